#include <cstring>
#include <string>
#include <typeinfo>
#include <vector>

#include "NXmlModel.h"
#include "NXmlParser.h"

namespace nxml {

namespace {

// The writer runs twice over a tree: once with a Measure, which only adds up
// how long the text will be, and once with a Fill, which copies the pieces
// into a string of exactly that length. The same functions drive both, so
// the two passes cannot disagree.
class Measure {
public:
    void Put(std::string_view piece) { Size += piece.size(); }
    void Spaces(size_t count) { Size += count; }
    size_t Size = 0;
};

class Fill {
public:
    explicit Fill(char* out) : Out(out) {}
    void Put(std::string_view piece) {
        if (piece.empty()) return;  // an empty piece may have no data at all
        std::memcpy(Out, piece.data(), piece.size());
        Out += piece.size();
    }
    void Spaces(size_t count) {
        std::memset(Out, ' ', count);
        Out += count;
    }
    char* Out;
};

template <class Sink>
void PutIndent(Sink& sink, int32_t level) {
    if (level > 0) sink.Spaces(static_cast<size_t>(level));
}

template <class Sink>
void PutParams(Sink& sink, const TXMLParams& params) {
    for (const std::string& item : params) {
        sink.Spaces(1);
        sink.Put(item);
    }
}

// Writes a node that takes one line, or the start line of an element with
// children; returns whether the children and an end line must follow.
template <class Sink>
bool OpenNode(Sink& sink, const TXMLNode& node) {
    PutIndent(sink, node.Level);
    if (node.Name == detail::kCommentName) {
        sink.Put("<!--");
        sink.Put(node.Content);
        sink.Put("-->");
    } else if (node.Name == detail::kCDataName) {
        sink.Put("<![CDATA[");
        sink.Put(node.Content);
        sink.Put("]]>");
    } else if (node.Name.empty()) {
        sink.Put(node.Text);
    } else {
        sink.Put("<");
        sink.Put(node.Name);
        PutParams(sink, node.Params);
        const bool hasChildren = node.Count() > 0;
        sink.Put(hasChildren ? ">" : "/>");
        sink.Put(node.LineBreak);
        return hasChildren;
    }
    sink.Put(node.LineBreak);
    return false;
}

template <class Sink>
void CloseNode(Sink& sink, const TXMLNode& node) {
    PutIndent(sink, node.Level);
    sink.Put("</");
    sink.Put(node.Name);
    sink.Put(">");
    sink.Put(node.LineBreak);
}

// Writes `top` and its subtree without recursing once per level. A child of a
// class of its own writes itself through its own GetXML: `foreign` calls it
// for such a child and gives back its text.
template <class Sink, class Foreign>
void WriteTree(Sink& sink, const TXMLNode& top, Foreign foreign) {
    struct Frame {
        const TXMLNode* Node;
        int32_t Next;
    };
    std::vector<Frame> stack;
    if (OpenNode(sink, top)) stack.push_back({&top, 0});
    while (!stack.empty()) {
        Frame& frame = stack.back();
        if (frame.Next == frame.Node->Count()) {
            CloseNode(sink, *frame.Node);
            stack.pop_back();
            continue;
        }
        const TXMLNode& child = *frame.Node->GetNode(frame.Next++);
        // The same type_info object stands for a plain node: comparing the
        // objects first spares the full comparison for nearly every node.
        const std::type_info& type = typeid(child);
        if (&type != &typeid(TXMLNode) && type != typeid(TXMLNode)) {
            sink.Put(foreign(child));
        } else if (OpenNode(sink, child)) {
            stack.push_back({&child, 0});
        }
    }
}

// The text of `top` after `head`: measured first, then written into a string
// of exactly that length. The texts of children of a class of their own are
// kept from the first pass for the second.
std::string WriteDocument(std::string_view head, const TXMLNode& top) {
    std::vector<std::string> foreignTexts;
    Measure measure;
    measure.Put(head);
    WriteTree(measure, top, [&](const TXMLNode& child) -> std::string_view {
        foreignTexts.push_back(child.GetXML());
        return foreignTexts.back();
    });
    std::string out(measure.Size, '\0');
    Fill fill(out.data());
    fill.Put(head);
    size_t next = 0;
    WriteTree(fill, top, [&](const TXMLNode&) -> std::string_view { return foreignTexts[next++]; });
    return out;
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
    if (!Doctype.empty()) head.append(Doctype).append(LineBreak);
    return WriteDocument(head, *this);
}

}  // namespace nxml
