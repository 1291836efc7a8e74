// Standard XML that the rules refuse: blanks around '=' and before the '>' of
// an end tag, read with AcceptBlanks.
#include <nxml/NXmlParser.h>

#include <iostream>
#include <string>

int main() {
    const std::string text =
        "<?xml version = \"1.0\"?>\n"
        "<config>\n"
        "  <server host = \"example.org\" port ='8080'/>\n"
        "  <user name= \"ann\">admin</user >\n"
        "</config\n"
        ">\n";

    // By default an attribute is name="value" with nothing in between.
    nxml::TXMLParser plain;
    plain.SetXML(text);
    const nxml::TXMLFault refused = nxml::XMLLastFault();
    std::cout << "default: " << nxml::XMLErrorText(refused.Code) << " (" << refused.Reason << ")\n";

    // AcceptBlanks reads them as XML does: the items are kept without them.
    nxml::TXMLParser doc;
    doc.AcceptBlanks = true;
    doc.SetXML(text);
    if (nxml::XMLErrorCode != nxml::xeOK) return 1;
    std::cout << "port: " << doc.FindNode("server")->Params.ValueOf("port") << "\n";
    std::cout << doc.GetXML();

    // Fault positions stay positions in the text given.
    const std::string broken = "<a x = \"1\">\n  <b y = '2'>\n</a >\n";
    doc.SetXML(broken);
    const nxml::TXMLFault fault = nxml::XMLLastFault();
    const nxml::TLineColumn at = nxml::XMLLineColumn(broken, fault.Where);
    std::cout << "line " << at.Line << ", column " << at.Column << ": " << fault.Reason << "\n";
}
