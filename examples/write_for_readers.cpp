// Writes a document built in code so that any XML reader reads its data:
// GetDataXML, and SaveToFile with the same options.
#include <nxml/NXmlParser.h>

#include <iostream>

int main() {
    nxml::TXMLParser doc("busconfig");
    doc.Version = "1.0";
    doc.NewNode("user")->SetText("messagebus");
    nxml::TXMLNode* policy = doc.NewNode("policy");
    policy->Params.SetValue("context", "default");
    policy->NewNode("allow")->Params.SetValue("own", "org.example.Service");

    nxml::TXMLNode* note = doc.NewNode("note");  // mixed content
    note->NewNode("")->Text = "Read by ";
    note->NewNode("b")->SetText("every");
    note->NewNode("")->Text = " reader.";

    // An element holding text goes on one line with all its content; the
    // others are indented, one line break for the whole text (LF here).
    std::cout << doc.GetDataXML();

    // CR LF and two spaces per level; the same form to a file, saved as
    // SaveToFile saves, once its text reads back as this tree.
    nxml::TXMLWriteOptions options;
    options.LineBreak = nxml::TXMLLineBreak::CRLF;
    options.Indent = 2;
    if (!doc.SaveToFile("busconfig.xml", options)) return 2;
    std::cout << "-- two spaces:\n" << doc.GetDataXML(options);
}
