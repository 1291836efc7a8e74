#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "NXmlLines.h"
#include "NXmlModel.h"
#include "NXmlParser.h"

namespace nxml {

namespace {

// How many of the top node's children the walk has taken, of how many.
struct Progress {
    size_t Taken = 0;
    size_t Total = 0;
};

// The text being written, straight into the string that is handed back.
// Its room grows as Grow says; what is left unused is cut off at the end.
// Each line's length is added up before it is written, so one check of the
// room serves the whole line.
class TextOut {
public:
    // Makes room for `bytes` more characters.
    void Reserve(size_t bytes) {
        if (static_cast<size_t>(End - Out) < bytes) Grow(bytes);
    }
    void Put(std::string_view piece) { Copy(piece.data(), piece.size()); }
    void Put(char c) { *Out++ = c; }
    void Spaces(size_t count) {
        static constexpr char kSpaces[] = "                ";
        if (count < sizeof kSpaces) {
            Copy(kSpaces, count);
            return;
        }
        std::memset(Out, ' ', count);
        Out += count;
    }
    // A whole piece, room included.
    void Append(std::string_view piece) {
        Reserve(piece.size());
        Put(piece);
    }

    // The walk whose progress foretells the final length.
    void Follow(const Progress& top) { Top = &top; }

    std::string Take() {
        Final.resize(Used());
        return std::move(Final);
    }

private:
    size_t Used() const { return static_cast<size_t>(Out - Final.data()); }

    // Most pieces are a few characters long (names, line breaks, indents,
    // short attributes): two overlapping moves of a fixed size copy them
    // without a call, reading nothing outside the piece.
    template <class Word>
    static void CopyEnds(char* to, const char* from, size_t count) {
        Word head;
        Word tail;
        std::memcpy(&head, from, sizeof(Word));
        std::memcpy(&tail, from + count - sizeof(Word), sizeof(Word));
        std::memcpy(to, &head, sizeof(Word));
        std::memcpy(to + count - sizeof(Word), &tail, sizeof(Word));
    }
    void Copy(const char* from, size_t count) {
        if (count >= 8) {
            if (count <= 16) {
                CopyEnds<uint64_t>(Out, from, count);
            } else {
                std::memcpy(Out, from, count);
            }
        } else if (count >= 4) {
            CopyEnds<uint32_t>(Out, from, count);
        } else if (count >= 2) {
            CopyEnds<uint16_t>(Out, from, count);
        } else if (count == 1) {
            *Out = *from;
        }
        Out += count;
    }

    // The room grows a step at a time inside the string's capacity, so that
    // the zeros resize writes are still in the cache when the text replaces
    // them. The capacity itself doubles, staying a little below each power
    // of two: the C library then serves every size below its mapping
    // threshold (32 MB at most) from the heap, whose pages a previous text
    // has mostly touched already, where a block of exactly 32 MB would be
    // mapped, and its pages faulted in, afresh on every call. When the text
    // so far foretells a longer one, the capacity goes there at once, so
    // that the text is copied fewer times on the way.
    void Grow(size_t bytes) {
        const size_t used = Used();
        const size_t needed = used + bytes;
        if (needed > Final.capacity()) {
            Final.reserve(std::max(CapacityFor(needed), Foreseen(used)));
        }
        Final.resize(std::max(needed, std::min(Final.capacity(), used + kStep)));
        Out = Final.data() + used;
        End = Final.data() + Final.size();
    }

    size_t CapacityFor(size_t size) const {
        size_t block = kFirstBlock;
        while (block - kMargin < size || block - kMargin <= Final.capacity()) block *= 2;
        return block - kMargin;
    }

    // The text so far, scaled by the share of the top node's children it
    // covers, and a little more, but not past the largest heap block for a
    // text that would fit it; never more than kMostAhead times the text so
    // far, so that a first child much longer than the rest costs a few
    // steps of growth, not a huge block.
    size_t Foreseen(size_t used) const {
        if (Top == nullptr || Top->Taken == 0) return 0;
        const double scaled = static_cast<double>(used) * static_cast<double>(Top->Total) /
                              static_cast<double>(Top->Taken);
        const double heapMost = static_cast<double>(kHeapMost);
        double foreseen = scaled * (1 + kForeseenMargin);
        if (scaled <= heapMost) foreseen = std::min(foreseen, heapMost);
        return static_cast<size_t>(std::min(foreseen, static_cast<double>(kMostAhead * used)));
    }

    static constexpr size_t kStep = 256 * 1024;
    static constexpr size_t kFirstBlock = 256 * 1024;
    static constexpr size_t kMargin = 64 * 1024;
    static constexpr size_t kHeapMost = 32 * 1024 * 1024 - kMargin;
    static constexpr double kForeseenMargin = 1.0 / 32;
    static constexpr size_t kMostAhead = 64;

    const Progress* Top = nullptr;
    std::string Final;
    char* Out = Final.data();
    char* End = Out;
};

using detail::EndTagLength;
using detail::IndentOf;
using detail::kCDataClose;
using detail::kCDataOpen;
using detail::kCommentClose;
using detail::kCommentOpen;
using detail::MarkedLength;
using detail::StartTagLength;
using detail::TextLength;

// How the writer takes a node, decided by Name alone.
enum class LineKind { Text, Comment, CData, Element };

LineKind KindOf(const TXMLNode& node) {
    if (node.Name.empty()) return LineKind::Text;
    if (node.Name == detail::kCommentName) return LineKind::Comment;
    if (node.Name == detail::kCDataName) return LineKind::CData;
    return LineKind::Element;
}

void WriteText(TextOut& out, const TXMLNode& node) {
    out.Reserve(TextLength(node));
    out.Spaces(IndentOf(node));
    out.Put(node.Text);
    out.Put(node.LineBreak);
}

// A line that wraps the content in two markers: a comment or a CDATA section.
void WriteMarked(TextOut& out, const TXMLNode& node, std::string_view open,
                 std::string_view close) {
    out.Reserve(MarkedLength(node, open, close));
    out.Spaces(IndentOf(node));
    out.Put(open);
    out.Put(node.Content);
    out.Put(close);
    out.Put(node.LineBreak);
}

// The line of an empty element, or the start line of one with children.
void WriteStartTag(TextOut& out, const TXMLNode& node, bool hasChildren) {
    out.Reserve(StartTagLength(node, hasChildren));
    out.Spaces(IndentOf(node));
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

void WriteEndTag(TextOut& out, const TXMLNode& node) {
    out.Reserve(EndTagLength(node));
    out.Spaces(IndentOf(node));
    out.Put("</");
    out.Put(node.Name);
    out.Put('>');
    out.Put(node.LineBreak);
}

// An element whose children, and then an end line, follow its start line.
struct Frame {
    const TXMLNode* Node;
    TXMLNode::const_iterator Next;
    TXMLNode::const_iterator End;
};

// Goes on through the open elements, in document order and without
// recursing once per level, until they are all closed. The visitor takes a
// node's first line (Open says whether children follow), an end line (Close)
// and a child of a class of its own (Foreign), which writes itself through
// its own GetXML.
template <class Visitor>
void Walk(std::vector<Frame>& open, Visitor& visitor, Progress& top) {
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.Next == frame.End) {
            visitor.Close(*frame.Node);
            open.pop_back();
            continue;
        }
        const TXMLNode& child = *frame.Next++;
        if (open.size() == 1) ++top.Taken;
        if (!detail::IsPlainNode(child)) {
            visitor.Foreign(child);
        } else if (visitor.Open(child)) {
            open.push_back({&child, child.begin(), child.end()});
        }
    }
}

// Writes the lines.
class Writer {
public:
    explicit Writer(TextOut& out) : Out(out) {}

    bool Open(const TXMLNode& node) {
        switch (KindOf(node)) {
            case LineKind::Text: WriteText(Out, node); return false;
            case LineKind::Comment:
                WriteMarked(Out, node, kCommentOpen, kCommentClose);
                return false;
            case LineKind::CData: WriteMarked(Out, node, kCDataOpen, kCDataClose); return false;
            case LineKind::Element: break;
        }
        const bool hasChildren = node.Count() > 0;
        WriteStartTag(Out, node, hasChildren);
        return hasChildren;
    }
    void Close(const TXMLNode& node) { WriteEndTag(Out, node); }
    void Foreign(const TXMLNode& node) { Out.Append(node.GetXML()); }

private:
    TextOut& Out;
};

// `head`, then `top` and its subtree.
std::string WriteDocument(std::string_view head, const TXMLNode& top) {
    TextOut out;
    out.Append(head);
    Writer writer(out);
    std::vector<Frame> open;
    // The top node is written here whatever its class: its own GetXML is
    // what runs this.
    if (writer.Open(top)) open.push_back({&top, top.begin(), top.end()});
    Progress progress{0, static_cast<size_t>(top.Count())};
    out.Follow(progress);
    Walk(open, writer, progress);
    return out.Take();
}

}  // namespace

std::string TXMLNode::GetXML() const {
    return WriteDocument({}, *this);
}

namespace detail {

std::string DeclarationOf(const TXMLParser& doc) {
    std::string declaration;
    if (doc.Version.empty() && doc.Encoding.empty()) return declaration;
    declaration = "<?xml ";
    if (!doc.Version.empty()) declaration.append("version=\"").append(doc.Version).append("\" ");
    if (!doc.Encoding.empty()) declaration.append("encoding=\"").append(doc.Encoding).append("\" ");
    declaration.append("?>");
    return declaration;
}

std::string HeadOf(const TXMLParser& doc) {
    std::string head = DeclarationOf(doc);
    head.append(doc.LineBreak);
    if (!doc.Doctype.empty()) head.append(doc.Doctype).append(doc.LineBreak);
    return head;
}

}  // namespace detail

std::string TXMLParser::GetXML() const {
    return WriteDocument(detail::HeadOf(*this), *this);
}

}  // namespace nxml
