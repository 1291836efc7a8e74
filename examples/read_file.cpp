// Loads a document from a file and reads the parts a program usually wants.
#include <nxml/NXmlParser.h>

#include <fstream>
#include <iostream>
#include <string>

int main() {
    std::ofstream("config.xml", std::ios::binary)
        << "<?xml version=\"1.0\"?>\n"
           "<config>\n"
           "  <server host=\"example.org\" port='8080'/>\n"
           "  <title>Tom &amp; Jerry</title>\n"
           "  <user name=\"ann\">Ann</user>\n"
           "  <user name=\"bob\">Bob</user>\n"
           "</config>\n";

    nxml::TXMLParser doc;
    if (!doc.LoadFromFile("config.xml")) {
        std::cerr << "config.xml: " << doc.Fault().Reason << "\n";  // "cannot open the file: ..."
        return 2;
    }
    if (doc.Fault().Code != nxml::xeOK) {
        std::cerr << "config.xml: " << nxml::XMLErrorText(doc.Fault().Code) << "\n";
        return 1;
    }

    // FindNode: the first child element of that name, or null.
    if (const nxml::TXMLNode* server = doc.FindNode("server")) {
        std::cout << "host " << server->Params.ValueOf("host") << ", port "
                  << server->Params.ValueOf("port") << "\n";
    }

    // ChildText: the element's text, as written; XMLUnescape decodes it.
    const nxml::TXMLNode* title = doc.FindNode("title");
    std::cout << "title as written: " << title->ChildText() << "\n";
    std::cout << "title decoded:    " << nxml::XMLUnescape(title->ChildText()) << "\n";

    // Every element of a name: walk the children and compare.
    for (const nxml::TXMLNode& child : doc) {
        if (child.Kind() == nxml::TXMLKind::Element && child.Name == "user")
            std::cout << "user " << child.Params.ValueOf("name") << ": " << child.ChildText()
                      << "\n";
    }

    // Missing things give null and empty strings, never an exception.
    std::cout << "missing: " << (doc.FindNode("proxy") == nullptr ? "null" : "found") << ", '"
              << doc.FindNode("server")->ChildText() << "'\n";
}
