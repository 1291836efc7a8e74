// Changes a document: attributes set, renamed and removed, nodes removed,
// values escaped; then saves it and reads it back.
#include <nxml/NXmlParser.h>

#include <iostream>
#include <string>

int main() {
    nxml::TXMLParser doc;
    doc.SetXML(
        "<window id='main' debug=\"1\" width=\"640\">"
        "<!-- old --><title>Draft</title><button/></window>");
    if (doc.Fault().Code != nxml::xeOK) return 1;

    // Remove an attribute: find its index, delete that item.
    const int32_t debug = doc.Params.IndexOfParam("debug");
    if (debug >= 0) doc.Params.Delete(debug);

    // Change one (SetValue replaces the first of that name, or appends).
    doc.Params.SetValue("width", "800");

    // Values and text are stored and written as given: escape what a reader
    // must not take for markup.
    doc.Params.SetValue("caption", nxml::XMLEscape("Say \"hi\" & <wave>"));

    // Remove the comment, replace the title's text.
    for (int32_t i = doc.Count() - 1; i >= 0; --i) {
        if (doc.GetNode(i)->Kind() == nxml::TXMLKind::Comment) doc.Delete(i);
    }
    doc.FindNode("title")->Clear();
    doc.FindNode("title")->SetText(nxml::XMLEscape("Q&A"));

    // Every attribute as name and value views, no copies.
    for (const nxml::TXMLAttribute& a : doc.Params.Attributes())
        std::cout << a.Name << " -> " << nxml::XMLUnescape(a.Value) << "\n";

    // Save: written beside the target and renamed over it, so a failed save
    // (a full disk, no permission) leaves the old file whole.
    if (!doc.SaveToFile("window.xml")) {
        std::cerr << "window.xml: not saved\n";
        return 2;
    }
    nxml::TXMLParser again;
    if (!again.LoadFromFile("window.xml") || again.Fault().Code != nxml::xeOK) return 1;
    std::cout << again.GetXML();
    std::cout << "caption: " << nxml::XMLUnescape(again.Params.ValueOf("caption")) << "\n";
}
