// Documents as they come from other programs: a DOCTYPE, processing
// instructions, attributes indented with tabs.
#include <nxml/NXmlParser.h>

#include <iostream>
#include <string>

int main() {
    const std::string text =
        "<?xml version=\"1.0\"?>\n"
        "<?xml-stylesheet href=\"style.xsl\"?>\n"
        "<!DOCTYPE busconfig PUBLIC \"-//example//DTD//EN\" \"busconfig.dtd\">\n"
        "<busconfig>\n"
        "  <?reload now?>\n"
        "  <policy\tuser=\"root\"\n"
        "\t\tgroup=\"wheel\"/>\n"
        "</busconfig>\n";

    // By default the prolog may hold XML declarations and comments only.
    nxml::TXMLParser strict;
    strict.SetXML(text);
    std::cout << "default: " << nxml::XMLErrorText(strict.Fault().Code) << " ("
              << strict.Fault().Reason << ")\n";

    // AcceptDoctype steps over one DOCTYPE (kept in Doctype) and over
    // processing instructions, which make no node.
    nxml::TXMLParser doc;
    doc.AcceptDoctype = true;
    doc.SetXML(text);
    if (doc.Fault().Code != nxml::xeOK) return 1;
    std::cout << "doctype: " << doc.Doctype << "\n";
    std::cout << "children of " << doc.Name << ": " << doc.Count() << "\n";

    // A tab separates attributes like a space.
    const nxml::TXMLNode* policy = doc.FindNode("policy");
    for (const nxml::TXMLAttribute& a : policy->Params.Attributes())
        std::cout << a.Name << " = " << a.Value << "\n";

    // The DOCTYPE is written back on a line of its own.
    std::cout << doc.GetXML();
}
