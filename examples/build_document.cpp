// Builds a small document in code and prints its XML text.
#include <iostream>

#include <nxml/NXmlParser.h>

int main() {
    nxml::TXMLParser doc("MyFirstXML");
    doc.Version = "1.0";
    doc.Encoding = "windows-1251";

    nxml::TXMLNode* first = doc.NewNode("Subnode1");
    first->Params.SetValue("Param1", "1");
    first->Params.SetValue("Param2", "2");
    first->NewNode("SubSubNode1");
    first->NewNode("SubSubNode2");

    nxml::TXMLNode* second = doc.NewNode("Subnode2");
    second->NewNode("SubSubNode3");
    second->NewNode("SubSubNode4");

    std::cout << doc.GetXML();
}
