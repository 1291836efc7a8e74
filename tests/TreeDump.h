// Text forms of a parsed tree for the parser tests.
//
// Brief() is a one-line form for tables of expected trees:
//   element   name, then [item|item] for its attributes, then (child child)
//   text      "text"
//   CDATA     ![CDATA[{content}      comment  !--{content}
// Any node shows {Content} when its Content is set and "Text" when its Text
// is set (a text node always shows its Text, even when empty). So
// `<r a='1'>x<!-- c --></r>` reads r[a='1']("x" !--{ c }).
//
// Full() is a complete multi-line form for comparing two trees: every field
// of every node, bytes outside printable ASCII escaped, and a mark wherever a
// child's Parent or Level does not fit its place in the tree.
//
// ReadBackForm() is what reading a written tree back must keep of it.
#ifndef NXML_TESTS_TREEDUMP_H
#define NXML_TESTS_TREEDUMP_H

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NXmlParser.h"

namespace dump {

inline std::string Brief(const nxml::TXMLNode& node) {
    std::string out = node.Name;
    if (node.Params.Count() > 0) {
        out += '[';
        for (int32_t i = 0; i < node.Params.Count(); ++i) {
            if (i > 0) out += '|';
            out += node.Params.Get(i);
        }
        out += ']';
    }
    if (!node.Content.empty()) out += '{' + node.Content + '}';
    if (node.Name.empty() || !node.Text.empty()) out += '"' + node.Text + '"';
    if (node.Count() > 0) {
        out += '(';
        for (int32_t i = 0; i < node.Count(); ++i) {
            if (i > 0) out += ' ';
            out += Brief(*node.GetNode(i));
        }
        out += ')';
    }
    return out;
}

// Printable ASCII as it is; backslash, double quote and every other byte as
// an escape, so that NUL bytes, tabs and line ends are visible.
inline std::string Escape(std::string_view text) {
    std::string out;
    for (const char c : text) {
        const auto u = static_cast<unsigned char>(c);
        if (u >= 32 && u < 127 && c != '\\' && c != '"') {
            out += c;
        } else {
            char buf[8];
            std::snprintf(buf, sizeof buf, "\\x%02X", u);
            out += buf;
        }
    }
    return out;
}

inline std::string Full(const nxml::TXMLNode& root) {
    std::string out;
    // Iterative, so that a tree of any depth can be shown.
    std::vector<std::pair<const nxml::TXMLNode*, int32_t>> pending{{&root, 0}};
    while (!pending.empty()) {
        const auto [node, depth] = pending.back();
        pending.pop_back();
        out.append(static_cast<size_t>(depth) * 2, ' ');
        out += "L" + std::to_string(node->Level) + " name=\"" + Escape(node->Name) + "\" text=\"" +
               Escape(node->Text) + "\" content=\"" + Escape(node->Content) + "\" params=[";
        for (int32_t i = 0; i < node->Params.Count(); ++i) {
            if (i > 0) out += ", ";
            out += '"' + Escape(node->Params.Get(i)) + '"';
        }
        out += "] lb=\"" + Escape(node->LineBreak) + "\" children=" + std::to_string(node->Count());
        out += '\n';
        for (int32_t i = node->Count() - 1; i >= 0; --i) {
            const nxml::TXMLNode* child = node->GetNode(i);
            if (child->Parent != node) out += "  !! wrong Parent below\n";
            if (static_cast<int64_t>(child->Level) != static_cast<int64_t>(node->Level) + 1)
                out += "  !! wrong Level below\n";
            pending.push_back({child, depth + 1});
        }
    }
    return out;
}

// The deepest level below `root` (0 for a node without children), found
// without recursion.
inline int32_t Depth(const nxml::TXMLNode& root) {
    int32_t depth = 0;
    std::vector<std::pair<const nxml::TXMLNode*, int32_t>> pending = {{&root, 0}};
    while (!pending.empty()) {
        const auto [node, level] = pending.back();
        pending.pop_back();
        depth = std::max(depth, level);
        for (const nxml::TXMLNode& child : *node) pending.push_back({&child, level + 1});
    }
    return depth;
}

// The tree as the contract of FindUnreadable compares it: kinds, names,
// attribute items, contents and structure of every node, whatever its kind
// (a text, comment or CDATA section with children or items does not read
// back with them); texts without their blanks at either end, and texts of
// blanks alone that hold nothing below the top left out, as the reader
// trims them. An element's Content, which the writer never writes, shows on
// the side read back only: there it is what the reader made of a
// "<?xml ... ?>". A document adds its declaration and DOCTYPE. Iterative, for
// trees of any depth.
inline std::string ReadBackForm(const nxml::TXMLNode& top, bool read) {
    const auto isBlank = [](char c) { return static_cast<unsigned char>(c) <= 32; };
    const auto trim = [&](std::string_view text) {
        while (!text.empty() && isBlank(text.front())) text.remove_prefix(1);
        while (!text.empty() && isBlank(text.back())) text.remove_suffix(1);
        return std::string(text);
    };
    const auto isLeftOut = [&](const nxml::TXMLNode& node) {
        return node.Kind() == nxml::TXMLKind::Text && node.Count() == 0 &&
               node.Params.Count() == 0 && trim(node.Text).empty();
    };
    std::string out;
    if (const auto* doc = dynamic_cast<const nxml::TXMLParser*>(&top)) {
        out += "V{" + Escape(doc->Version) + "}N{" + Escape(doc->Encoding) + "}D{" +
               Escape(doc->Doctype) + "}";
    }
    std::vector<std::pair<const nxml::TXMLNode*, bool>> pending{{&top, false}};  // node, closing
    while (!pending.empty()) {
        const auto [node, closing] = pending.back();
        pending.pop_back();
        if (closing) {
            out += ")";
            continue;
        }
        switch (node->Kind()) {
            case nxml::TXMLKind::Text: out += "T{" + Escape(trim(node->Text)) + "}"; break;
            case nxml::TXMLKind::Comment: out += "C{" + Escape(node->Content) + "}"; break;
            case nxml::TXMLKind::CData: out += "D{" + Escape(node->Content) + "}"; break;
            case nxml::TXMLKind::Element:
                out += "E{" + Escape(node->Name) + "}";
                if (read && !node->Content.empty()) out += "+{" + Escape(node->Content) + "}";
                break;
        }
        out += "[";
        for (const nxml::TXMLString& item : node->Params) out += "{" + Escape(item) + "}";
        out += "](";
        pending.push_back({node, true});
        for (int32_t i = node->Count() - 1; i >= 0; --i) {
            const nxml::TXMLNode* child = node->GetNode(i);
            if (!isLeftOut(*child)) pending.push_back({child, false});
        }
    }
    return out;
}

}  // namespace dump

#endif  // NXML_TESTS_TREEDUMP_H
