#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <new>
#include <string>
#include <typeinfo>
#include <vector>

#include "NXmlModel.h"
#include "NXmlParser.h"

namespace nxml {

namespace {

// The text being written, in one buffer that grows as the tree is walked
// once. Each line's length is added up from the fields it copies before it
// is written, so one check of the room serves the whole line. The buffer
// grows by realloc, which moves big blocks by remapping their pages instead
// of copying them, and leaves the room beyond the text untouched.
class TextOut {
public:
    TextOut() = default;
    ~TextOut() { std::free(Start); }
    TextOut(const TextOut&) = delete;
    TextOut& operator=(const TextOut&) = delete;

    // Makes room for `bytes` more characters.
    void Reserve(size_t bytes) {
        if (static_cast<size_t>(End - Out) < bytes) Grow(bytes);
    }
    void Put(std::string_view piece) {
        if (piece.empty()) return;  // an empty piece may have no data at all
        std::memcpy(Out, piece.data(), piece.size());
        Out += piece.size();
    }
    void Put(char c) { *Out++ = c; }
    void Spaces(size_t count) {
        std::memset(Out, ' ', count);
        Out += count;
    }
    // A whole piece, room included.
    void Append(std::string_view piece) {
        Reserve(piece.size());
        Put(piece);
    }

    // The text written. The buffer first gives back the room it did not
    // use, so that the copy and the buffer take no more than twice the text.
    std::string Text() {
        if (Start != nullptr && Out != End) {
            if (auto* shrunk = static_cast<char*>(std::realloc(Start, Used() + 1))) {
                Out = shrunk + (Out - Start);
                End = Out;
                Start = shrunk;
            }
        }
        return std::string(Start, Used());
    }

private:
    static constexpr size_t kFirstRoom = 64 * 1024;

    size_t Used() const { return static_cast<size_t>(Out - Start); }

    void Grow(size_t bytes) {
        const size_t used = Used();
        const size_t room =
            std::max({kFirstRoom, 2 * static_cast<size_t>(End - Start), used + bytes});
        auto* grown = static_cast<char*>(std::realloc(Start, room));
        if (grown == nullptr) throw std::bad_alloc();
        Start = grown;
        Out = grown + used;
        End = grown + room;
    }

    char* Start = nullptr;
    char* Out = nullptr;
    char* End = nullptr;
};

size_t IndentOf(const TXMLNode& node) {
    return node.Level > 0 ? static_cast<size_t>(node.Level) : 0;
}

constexpr std::string_view kCommentOpen = "<!--", kCommentClose = "-->";
constexpr std::string_view kCDataOpen = "<![CDATA[", kCDataClose = "]]>";

// A line that wraps `body` in two markers: a comment or a CDATA section.
void WriteMarked(TextOut& out, const TXMLNode& node, std::string_view open, std::string_view body,
                 std::string_view close) {
    const size_t indent = IndentOf(node);
    out.Reserve(indent + open.size() + body.size() + close.size() + node.LineBreak.size());
    out.Spaces(indent);
    out.Put(open);
    out.Put(body);
    out.Put(close);
    out.Put(node.LineBreak);
}

// The line of an empty element, or the start line of one with children.
void WriteStartTag(TextOut& out, const TXMLNode& node, bool hasChildren) {
    const size_t indent = IndentOf(node);
    size_t length = indent + 1 + node.Name.size() + (hasChildren ? 1 : 2) + node.LineBreak.size();
    for (const std::string& item : node.Params) length += 1 + item.size();
    out.Reserve(length);
    out.Spaces(indent);
    out.Put('<');
    out.Put(node.Name);
    for (const std::string& item : node.Params) {
        out.Put(' ');
        out.Put(item);
    }
    if (hasChildren) {
        out.Put('>');
    } else {
        out.Put("/>");
    }
    out.Put(node.LineBreak);
}

// Writes a node that takes one line, or the start line of an element with
// children; returns whether the children and an end line must follow.
bool OpenNode(TextOut& out, const TXMLNode& node) {
    if (node.Name.empty()) {
        const size_t indent = IndentOf(node);
        out.Reserve(indent + node.Text.size() + node.LineBreak.size());
        out.Spaces(indent);
        out.Put(node.Text);
        out.Put(node.LineBreak);
        return false;
    }
    if (node.Name == detail::kCommentName) {
        WriteMarked(out, node, kCommentOpen, node.Content, kCommentClose);
        return false;
    }
    if (node.Name == detail::kCDataName) {
        WriteMarked(out, node, kCDataOpen, node.Content, kCDataClose);
        return false;
    }
    const bool hasChildren = node.Count() > 0;
    WriteStartTag(out, node, hasChildren);
    return hasChildren;
}

void CloseNode(TextOut& out, const TXMLNode& node) {
    const size_t indent = IndentOf(node);
    out.Reserve(indent + 3 + node.Name.size() + node.LineBreak.size());
    out.Spaces(indent);
    out.Put("</");
    out.Put(node.Name);
    out.Put('>');
    out.Put(node.LineBreak);
}

bool IsPlainNode(const TXMLNode& node) {
    // The same type_info object stands for a plain node: comparing the
    // objects first spares the full comparison for nearly every node.
    const std::type_info& type = typeid(node);
    return &type == &typeid(TXMLNode) || type == typeid(TXMLNode);
}

// `head`, then `top` and its subtree, in one walk that does not recurse once
// per level. A child of a class of its own writes itself through its own
// GetXML.
std::string WriteDocument(std::string_view head, const TXMLNode& top) {
    struct Frame {
        const TXMLNode* Node;
        TXMLNode::const_iterator Next;
        TXMLNode::const_iterator End;
    };
    TextOut out;
    out.Append(head);
    std::vector<Frame> open;
    if (OpenNode(out, top)) open.push_back({&top, top.begin(), top.end()});
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.Next == frame.End) {
            CloseNode(out, *frame.Node);
            open.pop_back();
            continue;
        }
        const TXMLNode& child = *frame.Next++;
        if (!IsPlainNode(child)) {
            out.Append(child.GetXML());
        } else if (OpenNode(out, child)) {
            open.push_back({&child, child.begin(), child.end()});
        }
    }
    return out.Text();
}

}  // namespace

std::string TXMLNode::GetXML() const {
    return WriteDocument({}, *this);
}

std::string TXMLParser::GetXML() const {
    std::string head;
    if (!Version.empty() || !Encoding.empty()) {
        head = "<?xml ";
        if (!Version.empty()) head.append("version=\"").append(Version).append("\" ");
        if (!Encoding.empty()) head.append("encoding=\"").append(Encoding).append("\" ");
        head.append("?>");
    }
    head.append(LineBreak);
    return WriteDocument(head, *this);
}

}  // namespace nxml
