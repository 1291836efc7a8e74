// Parses a faulty document and reports the fault the way a compiler would:
// file, line and column, the message and the position.
#include <nxml/NXmlParser.h>

#include <iostream>
#include <string>

// Returns true when `text` parsed; otherwise prints one line about the fault.
bool Parse(nxml::TXMLParser& doc, const std::string& fileName, const std::string& text) {
    doc.SetXML(text);
    const nxml::TXMLFault fault = doc.Fault();
    if (fault.Code == nxml::xeOK) return true;
    const nxml::TLineColumn where = nxml::XMLLineColumn(text, fault.Pos);
    std::cout << fileName << ":" << where.Line << ":" << where.Column << ": "
              << nxml::XMLErrorText(fault.Code) << " at " << fault.Pos << "\n";
    return false;
}

int main() {
    nxml::TXMLParser doc;
    Parse(doc, "unclosed.xml", "<order>\r\n  <item>\r\n</order>\r\n");
    Parse(doc, "stray.xml", "<sum>\n1 < 2\n</sum>");
    Parse(doc, "quotes.xml", "<?xml version=1.0?>\n<r/>");
    std::cout << "root: '" << doc.Name << "'\n";  // a faulty declaration: nothing built

    // A fault keeps what was built before it; nothing is rolled back.
    Parse(doc, "partial.xml", "<r><a/><b></r>");
    std::cout << "root: '" << doc.Name << "', children: " << doc.Count() << "\n";
}
