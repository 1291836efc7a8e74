// Reading a tree without spelling out its rules: a node's kind, a child by
// name, an element's text (as written or decoded), an attribute's name and
// value as views.
#include "NXmlModel.h"
#include "NXmlParser.h"

namespace nxml {

namespace {

// The first child of `node` that `wanted` accepts, or null.
template <class Node, class Predicate>
Node* FirstChildWhere(Node& node, Predicate wanted) {
    for (Node& child : node) {
        if (wanted(child)) return &child;
    }
    return nullptr;
}

// Accepts an element named exactly `name`.
auto ElementNamed(std::string_view name) {
    return [name](const TXMLNode& child) {
        return child.Kind() == TXMLKind::Element && child.Name == name;
    };
}

bool IsText(const TXMLNode& node) {
    return node.Kind() == TXMLKind::Text;
}

}  // namespace

TXMLKind TXMLNode::Kind() const noexcept {
    return detail::KindOf(*this);
}

TXMLNode* TXMLNode::FindNode(std::string_view name) noexcept {
    return FirstChildWhere(*this, ElementNamed(name));
}

const TXMLNode* TXMLNode::FindNode(std::string_view name) const noexcept {
    return FirstChildWhere(*this, ElementNamed(name));
}

std::string TXMLNode::ChildText() const {
    const TXMLNode* text = FirstChildWhere(*this, IsText);
    return text != nullptr ? std::string(text->Text) : std::string();
}

std::string TXMLNode::ChildPlainText() const {
    return XMLUnescape(ChildText());
}

void TXMLNode::SetPlainText(std::string_view text) {
    SetText(XMLEscape(text));
}

}  // namespace nxml
