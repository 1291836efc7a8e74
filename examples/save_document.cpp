// Saves a document only when it reads back: asks FindUnreadable first, and
// shows what SaveToFile says when it refuses.
#include <nxml/NXmlParser.h>

#include <iostream>
#include <string>

int main() {
    nxml::TXMLParser doc("note");
    doc.Version = "1.0";
    doc.Params.SetValue("title", "He said \"hi\"");  // the writer escapes nothing
    doc.NewNode("body")->SetText("1 < 2");

    // Ask before saving: the first node that would not read back, where it
    // starts in GetXML's text, and why.
    const nxml::TXMLUnreadable bad = doc.FindUnreadable();
    if (bad.Node != nullptr)
        std::cout << "<" << bad.Node->Name << "> at " << bad.Where << ": " << bad.Reason << "\n";

    // SaveToFile checks the same, writes nothing and records the fault.
    if (!doc.SaveToFile("note.xml")) {
        const nxml::TXMLFault fault = nxml::XMLLastFault();
        std::cout << "not saved: " << nxml::XMLErrorText(fault.Code) << " at " << fault.Where
                  << " (" << fault.Reason << ")\n";
    }

    // Escaped, the value and the text read back as written.
    doc.Params.SetValue("title", nxml::XMLEscape("He said \"hi\""));
    doc.FindNode("body")->Clear();
    doc.FindNode("body")->SetText(nxml::XMLEscape("1 < 2"));
    if (doc.FindUnreadable().Node == nullptr && doc.SaveToFile("note.xml")) std::cout << "saved\n";
}
