// Reports faults with their true place and a reason, as the nxml tool does:
// FILE:LINE:COL: the status text (reason).
#include <nxml/NXmlParser.h>

#include <iostream>
#include <string>

// Prints one line about the fault of the last parse of `text` into `doc`.
void Report(const nxml::TXMLParser& doc, const std::string& fileName, const std::string& text) {
    const nxml::TXMLFault fault = doc.Fault();
    if (fault.Code == nxml::xeOK) return;
    const nxml::TLineColumn at = nxml::XMLLineColumn(text, fault.Where);
    std::cout << fileName << ":" << at.Line << ":" << at.Column << ": "
              << nxml::XMLErrorText(fault.Code) << " at " << fault.Pos << " (" << fault.Reason
              << ")\n";
    // Standard XML that the rules read only on request stands at the fault.
    if (fault.NeedsStandardXml) std::cout << "  the document's options can read it\n";
}

int main() {
    const std::string unquoted = "<order>\n  <item id=7/>\n</order>\n";
    const std::string stray = "<sum>\n1 < 2\n</sum>";
    const std::string doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE order>\n<order/>\n";

    // Each document keeps the record of its own last parse.
    nxml::TXMLParser first, second, third;
    first.SetXML(unquoted);
    second.SetXML(stray);
    third.SetXML(doctype);
    Report(first, "unquoted.xml", unquoted);
    Report(second, "stray.xml", stray);
    Report(third, "doctype.xml", doctype);

    // A file that cannot be read: the tree stays as it was, the record says why.
    nxml::TXMLParser missing;
    if (!missing.LoadFromFile("missing.xml"))
        std::cout << "missing.xml: " << missing.Fault().Reason << "\n";
}
