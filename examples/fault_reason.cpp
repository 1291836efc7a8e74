// Reports faults with their true place and a reason, as the nxml tool does:
// FILE:LINE:COL: the status text (reason).
#include <nxml/NXmlParser.h>

#include <iostream>
#include <string>

// Prints one line about the fault of the last parse of `text`.
void Report(const std::string& fileName, const std::string& text) {
    const nxml::TXMLFault fault = nxml::XMLLastFault();
    if (fault.Code == nxml::xeOK) return;
    const nxml::TLineColumn at = nxml::XMLLineColumn(text, fault.Where);
    std::cout << fileName << ":" << at.Line << ":" << at.Column << ": "
              << nxml::XMLErrorText(fault.Code) << " at " << fault.Pos << " (" << fault.Reason
              << ")\n";
}

int main() {
    const std::string unquoted = "<order>\n  <item id=7/>\n</order>\n";
    const std::string stray = "<sum>\n1 < 2\n</sum>";

    nxml::TXMLParser doc;
    doc.SetXML(unquoted);
    Report("unquoted.xml", unquoted);
    doc.SetXML(stray);
    Report("stray.xml", stray);
}
