// Builds a document in code and writes it out, to the screen and to a file.
#include <nxml/NXmlParser.h>

#include <iostream>
#include <memory>

int main() {
    nxml::TXMLParser doc("settings");
    doc.Version = "1.0";
    doc.Encoding = "utf-8";
    doc.Params.SetValue("profile", "home");

    nxml::TXMLNode* window = doc.NewNode("window");
    window->Params.SetValue("width", "640");
    window->Params.SetValue("height", "480");
    window->Params.SetValue("width", "800");  // replaces the first value

    doc.NewNode("title")->SetText(nxml::XMLEscape("Tom & Jerry"));  // the writer escapes nothing

    nxml::TXMLNode* note = doc.NewNode("!--");  // a comment
    note->Content = " saved by write_document ";

    // A node made on its own joins the tree through AddNode, which takes it over.
    auto script = std::make_unique<nxml::TXMLNode>("![CDATA[");
    script->Content = "if (a < b) swap(a, b);";
    doc.AddNode(script);

    std::cout << doc.GetXML();

    // Every node ends its lines with its own LineBreak, CR LF unless changed.
    std::cout << "-- one node, by itself:\n" << window->GetXML();

    // The bytes of GetXML, to a file; false when it could not be written.
    if (!doc.SaveToFile("settings.xml")) return 2;
}
