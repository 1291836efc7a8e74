// Internal to the library: the lines the writer makes of a node, and their
// lengths, shared by the writer and the read-back check, which must place
// every node where GetXML writes it. Not installed.
#ifndef NXML_NXMLLINES_H
#define NXML_NXMLLINES_H

#include <cstddef>
#include <string>
#include <string_view>
#include <typeinfo>

#include "NXmlParser.h"

namespace nxml::detail {

inline constexpr std::string_view kCommentOpen = "<!--", kCommentClose = "-->";
inline constexpr std::string_view kCDataOpen = "<![CDATA[", kCDataClose = "]]>";

inline size_t IndentOf(const TXMLNode& node) {
    return node.Level > 0 ? static_cast<size_t>(node.Level) : 0;
}

// The lengths of a node's lines without the indent and line break around
// them, which the rules' writer takes from the node and the data-keeping
// writer from its options.
inline size_t TextBodyLength(const TXMLNode& node) {
    return node.Text.size();
}

inline size_t MarkedBodyLength(const TXMLNode& node, std::string_view open,
                               std::string_view close) {
    return open.size() + node.Content.size() + close.size();
}

inline size_t StartTagBodyLength(const TXMLNode& node, bool hasChildren) {
    size_t length = 1 + node.Name.size() + (hasChildren ? 1 : 2);
    for (const TXMLString& item : node.Params) length += 1 + item.size();
    return length;
}

inline size_t EndTagBodyLength(const TXMLNode& node) {
    return 3 + node.Name.size();
}

// The lengths of the lines of the rules' writer.
inline size_t AroundLength(const TXMLNode& node) {
    return IndentOf(node) + node.LineBreak.size();
}

inline size_t TextLength(const TXMLNode& node) {
    return AroundLength(node) + TextBodyLength(node);
}

inline size_t MarkedLength(const TXMLNode& node, std::string_view open, std::string_view close) {
    return AroundLength(node) + MarkedBodyLength(node, open, close);
}

inline size_t StartTagLength(const TXMLNode& node, bool hasChildren) {
    return AroundLength(node) + StartTagBodyLength(node, hasChildren);
}

inline size_t EndTagLength(const TXMLNode& node) {
    return AroundLength(node) + EndTagBodyLength(node);
}

// Whether the node is of the library's own class; a node of any other class
// is written through its own GetXML.
inline bool IsPlainNode(const TXMLNode& node) {
    // The same type_info object stands for a plain node: comparing the
    // objects first spares the full comparison for nearly every node.
    const std::type_info& type = typeid(node);
    return &type == &typeid(TXMLNode) || type == typeid(TXMLNode);
}

// The XML declaration of a document, "<?xml version=\"...\" encoding=\"...\" ?>",
// each part there when its field is set; empty when neither is.
std::string DeclarationOf(const TXMLParser& doc);

// What a document writes before its root element: the declaration, a line
// break, and the DOCTYPE with a line break when there is one.
std::string HeadOf(const TXMLParser& doc);

// The document as the rules write it, whatever layout it keeps.
std::string RulesXML(const TXMLParser& doc);

}  // namespace nxml::detail

#endif  // NXML_NXMLLINES_H
