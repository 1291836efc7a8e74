// The fields of a node (Name, Text, Content, LineBreak) and its attribute
// items are TXMLString: views into the text the document parsed, or strings
// of their own once changed. Code written for standard strings keeps working.
#include <iostream>
#include <string>
#include <string_view>
#include <unordered_set>

#include <nxml/NXmlParser.h>

namespace {

void Show(const std::string& label, const std::string& value) {
    std::cout << label << ": " << value << "\n";
}

}  // namespace

int main() {
    nxml::TXMLParser doc;
    doc.SetXML("<config><item id='1'>first</item><!--note--></config>");
    nxml::TXMLNode* item = doc.GetNode(0);

    // Compare, copy, view, measure and print, as with a std::string.
    if (item->Name == "item" && doc.Name != std::string("other")) {
        std::string copy = item->Name;       // a copy of its own, valid for good
        std::string_view seen = item->Name;  // valid until `item` is changed or freed
        std::cout << copy << " " << seen.size() << " " << item->Name << "\n";
    }
    Show("text", item->GetNode(0)->Text);  // a const std::string& parameter
    std::string joined;
    joined = item->Name;
    joined += "/" + item->GetNode(0)->Text;
    std::cout << joined << "\n";

    // Assign from any string and append: the field gets a copy of its own.
    const std::string name = "entry";
    item->Name = name;
    item->GetNode(0)->Text += ", changed";
    doc.GetNode(1)->Content = std::string_view("a comment");
    item->Params.Put(0, "id=\"2\"");

    // The attribute items convert to both standard strings too.
    for (const auto& entry : item->Params) {
        std::string text = entry;
        std::string_view view = item->Params.Get(0);
        std::cout << text << " " << view.size() << "\n";
    }
    std::unordered_set<nxml::TXMLString> names{doc.Name, item->Name};
    std::cout << names.count("config") << " " << item->Name.empty() << "\n";
    std::cout << doc.GetXML();
}
