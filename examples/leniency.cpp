// What the parser makes of text a strict XML parser would treat otherwise.
#include <nxml/NXmlParser.h>

#include <iostream>
#include <string>

// Parses `text` and prints either the fault or the document written back out,
// with the first thing the parse left out.
void Show(const std::string& title, const std::string& text) {
    nxml::TXMLParser doc;
    doc.SetXML(text);
    std::cout << "-- " << title << "\n";
    const nxml::TXMLFault fault = doc.Fault();
    if (fault.Code != nxml::xeOK) {
        std::cout << nxml::XMLErrorText(fault.Code) << " at " << fault.Pos << " (" << fault.Reason
                  << ")\n";
        return;
    }
    std::cout << doc.GetXML();
    const nxml::TXMLDropped dropped = doc.Dropped();
    if (dropped.Where != 0)
        std::cout << "left out at " << dropped.Where << ": " << dropped.Reason << "\n";
}

int main() {
    Show("entities are kept as written", "<r a='&lt;'>Tom &amp; Jerry</r>");
    Show("text is trimmed", "<r>\n   some   words  \n</r>");
    Show("a prefix is part of the name", "<x:r xmlns:x='urn:x'><x:item/></x:r>");
    Show("a byte-order mark is skipped", "\xEF\xBB\xBF<r/>");
    Show("unquoted values are refused", "<r a=1/>");
    Show("a DOCTYPE stops the parse", "<!DOCTYPE r>\n<r/>");
    Show("no blanks around '='", "<r a = '1'/>");
    Show("a second root is ignored", "<a/><b/>");

    std::string deep;
    for (int i = 0; i < 300; ++i) deep += "<a>";
    for (int i = 0; i < 300; ++i) deep += "</a>";
    Show("nesting deeper than 256 levels", deep);

    nxml::XMLStrictParams = false;  // process-wide: affects every thread
    Show("unquoted values, once allowed", "<r a=1/>");
    nxml::XMLStrictParams = true;
}
