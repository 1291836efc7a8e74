// Parses a small document and walks its tree: node kinds, text, attributes.
#include <nxml/NXmlParser.h>

#include <algorithm>
#include <iostream>
#include <string>

// Prints one node and everything below it, indented by depth.
void Print(const nxml::TXMLNode& node, int depth) {
    const std::string indent(2 * static_cast<size_t>(depth), ' ');
    switch (node.Kind()) {
        case nxml::TXMLKind::Text: std::cout << indent << "text \"" << node.Text << "\"\n"; break;
        case nxml::TXMLKind::Comment:
            std::cout << indent << "comment \"" << node.Content << "\"\n";
            break;
        case nxml::TXMLKind::CData:
            std::cout << indent << "cdata \"" << node.Content << "\"\n";
            break;
        case nxml::TXMLKind::Element:
            std::cout << indent << "element " << node.Name;
            for (const nxml::TXMLAttribute& a : node.Params.Attributes())
                std::cout << " " << a.Name << "=[" << a.Value << "]";
            std::cout << "\n";
            for (const nxml::TXMLNode& child : node) Print(child, depth + 1);
            break;
    }
}

int main() {
    const std::string text =
        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n"
        "<library city='Oslo'>\n"
        "  <!-- two books -->\n"
        "  <book id=\"b1\" year=\"1999\">  The first  </book>\n"
        "  <book id=\"b2\"><![CDATA[a < b]]></book>\n"
        "</library>\n";

    nxml::TXMLParser doc;
    doc.SetXML(text);
    if (doc.Fault().Code != nxml::xeOK) return 1;

    std::cout << "version " << doc.Version << ", encoding " << doc.Encoding << "\n";
    Print(doc, 0);

    // The children form a forward range, for range-for and the algorithms.
    const auto books = std::count_if(doc.begin(), doc.end(), [](const nxml::TXMLNode& child) {
        return child.Kind() == nxml::TXMLKind::Element && child.Name == "book";
    });
    std::cout << "books: " << books << " of " << doc.Count() << " children\n";

    // FindNode gives the first child element of a name, ChildText its text.
    const nxml::TXMLNode* first = doc.FindNode("book");
    std::cout << "first book: \"" << first->ChildText() << "\"\n";

    // Attributes by name: ValueOf gives the value without its quotes, or an
    // empty string when there is no such attribute.
    std::cout << "city: " << doc.Params.ValueOf("city") << "\n";
    std::cout << "year: " << first->Params.ValueOf("year") << "\n";
    std::cout << "has 'lang': " << (first->Params.IndexOfParam("lang") >= 0 ? "yes" : "no") << "\n";
}
