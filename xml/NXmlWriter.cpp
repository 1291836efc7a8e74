#include <algorithm>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <string>
#include <vector>

#include "NXmlLayout.h"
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

// Short pieces (names, line breaks, indents, short attributes) are copied
// with two overlapping moves of a fixed size, without a call, reading
// nothing outside the piece.
template <class Word>
void CopyEnds(char* to, const char* from, size_t count) {
    Word head;
    Word tail;
    std::memcpy(&head, from, sizeof(Word));
    std::memcpy(&tail, from + count - sizeof(Word), sizeof(Word));
    std::memcpy(to, &head, sizeof(Word));
    std::memcpy(to + count - sizeof(Word), &tail, sizeof(Word));
}

// Each of these writes at `to`, into room made before, and returns the end
// of what it wrote.
char* Put(char* to, const char* from, size_t count) {
    if (count >= 8) {
        if (count <= 16) {
            CopyEnds<uint64_t>(to, from, count);
        } else {
            std::memcpy(to, from, count);
        }
    } else if (count >= 4) {
        CopyEnds<uint32_t>(to, from, count);
    } else if (count >= 2) {
        CopyEnds<uint16_t>(to, from, count);
    } else if (count == 1) {
        *to = *from;
    }
    return to + count;
}
char* Put(char* to, std::string_view piece) {
    return Put(to, piece.data(), piece.size());
}
char* Put(char* to, char c) {
    *to = c;
    return to + 1;
}
char* Spaces(char* to, size_t count) {
    static constexpr char kSpaces[] = "                ";
    if (count < sizeof kSpaces) return Put(to, kSpaces, count);
    std::memset(to, ' ', count);
    return to + count;
}

// The text being written, straight into the string that is handed back.
// Its room grows as Grow says; what is left unused is cut off at the end.
// Each line's length is added up before it is written, so one check of the
// room serves the whole line, which is then written through a cursor of the
// writer's own: a store through a char pointer may change any object, so a
// cursor kept here would be read back from memory after every piece.
class TextOut {
public:
    // Room for `bytes` more characters, from the cursor returned on; Advance
    // then takes the end of what was written there.
    char* Room(size_t bytes) {
        if (static_cast<size_t>(End - Out) < bytes) Grow(bytes);
        return Out;
    }
    void Advance(char* written) {
        assert(written >= Out && written <= End);
        Out = written;
    }
    // A whole piece, room included.
    void Append(std::string_view piece) { Advance(Put(Room(piece.size()), piece)); }

    // The walk whose progress foretells the final length.
    void Follow(const Progress& top) { Top = &top; }

    std::string Take() {
        Final.resize(Used());
        return std::move(Final);
    }

private:
    size_t Used() const { return static_cast<size_t>(Out - Final.data()); }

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
        Final.resize(std::max(needed, std::min(Final.capacity(), used + StepAfter(used))));
        Out = Final.data() + used;
        End = Final.data() + Final.size();
    }

    // How far the room grows past `used`: as far as the text so far, within
    // a small and a large step, so that a short text zeroes a few kilobytes
    // instead of a whole first block.
    static size_t StepAfter(size_t used) { return std::clamp(used, kFirstStep, kStep); }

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

    static constexpr size_t kFirstStep = 4 * 1024;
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

using detail::EndTagBodyLength;
using detail::IndentOf;
using detail::kCDataClose;
using detail::kCDataOpen;
using detail::kCommentClose;
using detail::kCommentOpen;
using detail::MarkedBodyLength;
using detail::StartTagBodyLength;
using detail::TextBodyLength;

// The line writers are shared by both writers' walks and inlined into each
// by force: called once per line instead, as g++ 12 did, they cost the rules'
// writer its speed.
#if defined(__GNUC__)
#define NXML_LINE_WRITER __attribute__((always_inline)) inline
#else
#define NXML_LINE_WRITER inline
#endif

// What the writer puts around a node's line: the blanks before it and the
// line break after it. The rules' writer takes them from the node; the
// data-keeping writer sets them for the whole text, and leaves both out
// inside an element written on one line.
struct Margins {
    size_t Indent;
    std::string_view Break;
};

Margins OwnMargins(const TXMLNode& node) {
    return {IndentOf(node), node.LineBreak};
}

size_t LengthOf(const Margins& margins) {
    return margins.Indent + margins.Break.size();
}

NXML_LINE_WRITER void WriteText(TextOut& out, const TXMLNode& node, const Margins& margins) {
    char* at = out.Room(LengthOf(margins) + TextBodyLength(node));
    at = Spaces(at, margins.Indent);
    at = Put(at, node.Text);
    out.Advance(Put(at, margins.Break));
}

// A line that wraps the content in two markers: a comment or a CDATA section.
NXML_LINE_WRITER void WriteMarked(TextOut& out, const TXMLNode& node, const Margins& margins,
                                  std::string_view open, std::string_view close) {
    char* at = out.Room(LengthOf(margins) + MarkedBodyLength(node, open, close));
    at = Spaces(at, margins.Indent);
    at = Put(at, open);
    at = Put(at, node.Content);
    at = Put(at, close);
    out.Advance(Put(at, margins.Break));
}

// The line of an empty element, or the start line of one with children.
NXML_LINE_WRITER void WriteStartTag(TextOut& out, const TXMLNode& node, const Margins& margins,
                                    bool hasChildren) {
    char* at = out.Room(LengthOf(margins) + StartTagBodyLength(node, hasChildren));
    at = Spaces(at, margins.Indent);
    at = Put(at, '<');
    at = Put(at, node.Name);
    for (const TXMLString& item : node.Params) {
        at = Put(at, ' ');
        at = Put(at, item);
    }
    at = hasChildren ? Put(at, '>') : Put(at, "/>");
    out.Advance(Put(at, margins.Break));
}

NXML_LINE_WRITER void WriteEndTag(TextOut& out, const TXMLNode& node, const Margins& margins) {
    char* at = out.Room(LengthOf(margins) + EndTagBodyLength(node));
    at = Spaces(at, margins.Indent);
    at = Put(at, "</");
    at = Put(at, node.Name);
    at = Put(at, '>');
    out.Advance(Put(at, margins.Break));
}

// The line of a node that has no lines below it (a text, a comment, a CDATA
// section, an empty element) or the start line of an element with children;
// true for the latter.
NXML_LINE_WRITER bool WriteFirstLine(TextOut& out, const TXMLNode& node, const Margins& margins) {
    switch (detail::KindOf(node)) {
        case TXMLKind::Text: WriteText(out, node, margins); return false;
        case TXMLKind::Comment:
            WriteMarked(out, node, margins, kCommentOpen, kCommentClose);
            return false;
        case TXMLKind::CData:
            WriteMarked(out, node, margins, kCDataOpen, kCDataClose);
            return false;
        case TXMLKind::Element: break;
    }
    const bool hasChildren = node.Count() > 0;
    WriteStartTag(out, node, margins, hasChildren);
    return hasChildren;
}

// An element whose children, and then an end line, follow its start line.
struct Frame {
    const TXMLNode* Node;
    TXMLNode::const_iterator Next;
    int32_t Left;  // children not taken yet
};

// A parsed node keeps its attribute items and its child list in blocks of
// their own on the heap, which a walk through a large tree finds in memory,
// not in the cache: a flat document's walk waited on them more than it
// wrote. So while a frame's children are taken, the lines of the child
// kNodeAhead places on are fetched, and the blocks of the one kBlocksAhead
// places on, whose addresses are read from that child's lines fetched
// before. A frame with no more than kNodeAhead children left is not looked
// ahead in: reading a node that was not fetched before would wait for
// memory, which cost a text-heavy document more than fetching gained.
constexpr int32_t kNodeAhead = 16;
constexpr int32_t kBlocksAhead = 4;
static_assert(kBlocksAhead < kNodeAhead);

#if defined(__GNUC__)
// Inlined by force: the compiler sees no effect in a function that only
// fetches, and drops a call of it (g++ 12 did).
__attribute__((always_inline)) inline void FetchAhead(const Frame& frame) {
    if (frame.Left <= kNodeAhead) return;
    // Every line the node spans: one every 64 bytes from its first, and the
    // line of its last byte.
    constexpr size_t kLine = 64;
    const char* far = reinterpret_cast<const char*>(&*std::next(frame.Next, kNodeAhead));
    for (size_t offset = 0; offset < sizeof(TXMLNode); offset += kLine) {
        __builtin_prefetch(far + offset);
    }
    __builtin_prefetch(far + sizeof(TXMLNode) - 1);
    const TXMLNode& near = *std::next(frame.Next, kBlocksAhead);
    if (near.Params.begin() != near.Params.end()) __builtin_prefetch(&*near.Params.begin());
    if (const void* children = detail::NodeAccess::ChildBlock(near)) {
        __builtin_prefetch(children);
    }
}
#else
void FetchAhead(const Frame&) {}
#endif

// Goes on through the open elements, in document order and without
// recursing once per level, until they are all closed. The visitor takes a
// node's first line (Open says whether children follow), an end line (Close)
// and a child of a class of its own (Foreign), which writes itself through
// its own GetXML.
template <class Visitor>
void Walk(std::vector<Frame>& open, Visitor& visitor, Progress& top) {
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.Left == 0) {
            visitor.Close(*frame.Node);
            open.pop_back();
            continue;
        }
        FetchAhead(frame);
        const TXMLNode& child = *frame.Next++;
        --frame.Left;
        if (open.size() == 1) ++top.Taken;
        if (!detail::IsPlainNode(child)) {
            visitor.Foreign(child);
        } else if (visitor.Open(child)) {
            open.push_back({&child, child.begin(), child.Count()});
        }
    }
}

// Writes the rules' lines: each node on its own, indented by its Level and
// ended by its own line break.
class Writer {
public:
    explicit Writer(TextOut& out) : Out(out) {}

    NXML_LINE_WRITER bool Open(const TXMLNode& node) {
        return WriteFirstLine(Out, node, OwnMargins(node));
    }
    NXML_LINE_WRITER void Close(const TXMLNode& node) { WriteEndTag(Out, node, OwnMargins(node)); }
    void Foreign(const TXMLNode& node) { Out.Append(node.GetXML()); }

private:
    TextOut& Out;
};

std::string_view BreakOf(TXMLLineBreak lineBreak) {
    return lineBreak == TXMLLineBreak::CRLF ? std::string_view("\r\n") : std::string_view("\n");
}

// Whether an element's content carries character data, which a blank added
// between its children would change.
bool HoldsCharacterData(const TXMLNode& element) {
    return std::any_of(element.begin(), element.end(), [](const TXMLNode& child) {
        const TXMLKind kind = detail::KindOf(child);
        return kind == TXMLKind::Text || kind == TXMLKind::CData;
    });
}

// Writes the lines that keep the data: one line break for the whole text,
// indents by the depth below the top, and an element whose content carries
// character data on one line with all of it (its Line), nothing added
// between its children at any depth.
class DataWriter {
public:
    DataWriter(TextOut& out, const TXMLWriteOptions& options)
        : Out(out),
          Break(BreakOf(options.LineBreak)),
          Step(options.Indent > 0 ? static_cast<size_t>(options.Indent) : 0) {}

    NXML_LINE_WRITER bool Open(const TXMLNode& node) {
        Margins margins = Around();
        if (Line == nullptr && detail::KindOf(node) == TXMLKind::Element && node.Count() > 0 &&
            HoldsCharacterData(node)) {
            Line = &node;
            margins.Break = {};
        }
        const bool opens = WriteFirstLine(Out, node, margins);
        if (opens) ++Depth;
        assert(opens || Line != &node);
        return opens;
    }
    NXML_LINE_WRITER void Close(const TXMLNode& node) {
        assert(Depth > 0);
        --Depth;
        Margins margins = Around();
        if (Line == &node) {
            Line = nullptr;
            margins = {0, Break};
        }
        WriteEndTag(Out, node, margins);
    }
    // As in the rules' form: its GetXML decides every byte, blanks included.
    void Foreign(const TXMLNode& node) { Out.Append(node.GetXML()); }

private:
    Margins Around() const {
        if (Line != nullptr) return {0, {}};
        return {Depth * Step, Break};
    }

    TextOut& Out;
    const std::string_view Break;
    const size_t Step;
    size_t Depth = 0;                // of the node being written, below the top
    const TXMLNode* Line = nullptr;  // the element being written on one line
};

// `head`, then `top` and its subtree, written by `visitor` into `out`.
template <class Visitor>
std::string WriteDocument(TextOut& out, Visitor& visitor, std::string_view head,
                          const TXMLNode& top) {
    out.Append(head);
    std::vector<Frame> open;
    // The top node is written here whatever its class: its own GetXML is
    // what runs this.
    if (visitor.Open(top)) open.push_back({&top, top.begin(), top.Count()});
    Progress progress{0, static_cast<size_t>(top.Count())};
    out.Follow(progress);
    Walk(open, visitor, progress);
    return out.Take();
}

std::string WriteRules(std::string_view head, const TXMLNode& top) {
    TextOut out;
    Writer writer(out);
    return WriteDocument(out, writer, head, top);
}

std::string WriteData(std::string_view head, const TXMLNode& top, const TXMLWriteOptions& options) {
    TextOut out;
    DataWriter writer(out, options);
    return WriteDocument(out, writer, head, top);
}

}  // namespace

std::string TXMLNode::GetXML() const {
    return WriteRules({}, *this);
}

std::string TXMLNode::GetDataXML(const TXMLWriteOptions& options) const {
    return WriteData({}, *this, options);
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

// The data-keeping writer's head leaves out the line of a declaration that
// is not there.
std::string DataHeadOf(const TXMLParser& doc, std::string_view lineBreak) {
    std::string head = DeclarationOf(doc);
    if (!head.empty()) head.append(lineBreak);
    if (!doc.Doctype.empty()) head.append(doc.Doctype).append(lineBreak);
    return head;
}

}  // namespace detail

std::string detail::RulesXML(const TXMLParser& doc) {
    return WriteRules(HeadOf(doc), doc);
}

std::string TXMLParser::GetXML() const {
    if (KeepLayout && KeptLayout != nullptr) return KeptLayout->Write(*this);
    return detail::RulesXML(*this);
}

std::string TXMLParser::GetDataXML(const TXMLWriteOptions& options) const {
    return WriteData(detail::DataHeadOf(*this, BreakOf(options.LineBreak)), *this, options);
}

}  // namespace nxml
