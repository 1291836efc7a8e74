#include "NXmlLayout.h"

#include <algorithm>
#include <cassert>
#include <typeinfo>

#include "NXmlBlanks.h"
#include "NXmlContentParser.h"
#include "NXmlLines.h"
#include "NXmlScanner.h"
#include "NXmlStatus.h"

namespace nxml {

void TXMLParser::LayoutDeleter::operator()(detail::Layout* layout) const noexcept {
    delete layout;
}

namespace detail {

namespace {

// What the writer makes of a node, by its Name: a text, a tag with a marker
// of its own ("<!--", "<![CDATA[", "<?xml": the names the scanner gives
// them) or an element.
Layout::Shape ShapeOf(const TXMLNode& node) {
    if (node.Name.empty()) return Layout::Shape::Text;
    const bool marked = node.Name == kCommentName || node.Name == kCDataName || node.Name == "?xml";
    return marked ? Layout::Shape::Marked : Layout::Shape::Element;
}

bool IsLineBreak(char c) {
    return c == '\n' || c == '\r';
}

// The indent of the line a node starts, when the bytes before it, `lead`,
// hold a line break followed by blanks alone: those blanks. Empty otherwise:
// a lead may end in a processing instruction, which is no indent to copy.
std::string_view IndentIn(std::string_view lead, bool& onOwnLine) {
    size_t at = lead.size();
    while (at > 0 && !IsLineBreak(lead[at - 1])) --at;
    const std::string_view indent = lead.substr(at);
    onOwnLine = at > 0 && indent.find_first_not_of(" \t") == std::string_view::npos;
    return onOwnLine ? indent : std::string_view();
}

std::string_view IndentIn(std::string_view lead) {
    bool onOwnLine = false;
    return IndentIn(lead, onOwnLine);
}

// The line break a text uses: that of its first line, LF when it has none.
std::string LineBreakOf(std::string_view text) {
    const size_t at = text.find_first_of("\r\n");
    if (at == std::string_view::npos) return "\n";
    if (text[at] == '\n') return "\n";
    return at + 1 < text.size() && text[at + 1] == '\n' ? "\r\n" : "\r";
}

// One pseudo-attribute of a declaration: where its value's quotes stand.
struct DeclarationItem {
    size_t From = 0;   // the blanks before its name
    size_t Value = 0;  // after the opening quote
    size_t To = 0;     // after the closing quote
};

// The items `version` and `encoding` of the declaration `read` ("<?xml",
// items, "?>"); From is npos for an item that is missing.
void FindDeclarationItems(std::string_view read, DeclarationItem& version,
                          DeclarationItem& encoding) {
    version.From = encoding.From = std::string_view::npos;
    size_t at = std::min<size_t>(5, read.size());  // past "<?xml"
    while (at < read.size()) {
        const size_t from = at;
        while (at < read.size() && IsBlank(read[at])) ++at;
        const size_t name = at;
        while (at < read.size() && read[at] != '=' && !IsBlank(read[at]) && read[at] != '?') {
            ++at;
        }
        const std::string_view itemName = read.substr(name, at - name);
        while (at < read.size() && (IsBlank(read[at]) || read[at] == '=')) ++at;
        if (at >= read.size() || (read[at] != '"' && read[at] != '\'')) return;
        const size_t close = read.find(read[at], at + 1);
        if (close == std::string_view::npos) return;
        DeclarationItem item{from, at + 1, close + 1};
        if (itemName == "version") version = item;
        if (itemName == "encoding") encoding = item;
        at = close + 1;
    }
}

// The declaration `read` with its version and encoding set to `version` and
// `encoding`: a value changed in its quotes, an item emptied taken out with
// its blanks, one added after the version. Everything else it holds
// (standalone, its blanks and quotes) stays as read.
std::string DeclarationWith(std::string_view read, const std::string& version,
                            const std::string& encoding) {
    DeclarationItem v, e;
    FindDeclarationItems(read, v, e);
    constexpr size_t kMissing = std::string_view::npos;
    // Edits from the back, so that the places found stay true.
    struct Change {
        size_t From, To;
        std::string Text;
    };
    std::vector<Change> changes;
    const auto set = [&](const DeclarationItem& item, size_t insertAt, const char* name,
                         const std::string& value) {
        if (item.From == kMissing) {
            if (!value.empty())
                changes.push_back(
                    {insertAt, insertAt, std::string(" ") + name + "=\"" + value + "\""});
        } else if (value.empty()) {
            changes.push_back({item.From, item.To, {}});
        } else {
            changes.push_back({item.Value, item.To - 1, value});
        }
    };
    const size_t afterName = std::min<size_t>(5, read.size());
    set(v, afterName, "version", version);
    set(e, v.From == kMissing ? afterName : v.To, "encoding", encoding);
    std::sort(changes.begin(), changes.end(),
              [](const Change& a, const Change& b) { return a.From > b.From; });
    std::string text(read);
    for (const Change& c : changes) text.replace(c.From, c.To - c.From, c.Text);
    return text;
}

// How many nodes the tree of `top` holds, `top` included, how many of them
// are elements and how many attribute items: the records to make room for.
struct TreeSize {
    size_t Nodes = 0;
    size_t Elements = 0;
    size_t Items = 0;
};

TreeSize SizeOf(const TXMLNode& top) {
    TreeSize size;
    std::vector<const TXMLNode*> pending{&top};
    while (!pending.empty()) {
        const TXMLNode* node = pending.back();
        pending.pop_back();
        ++size.Nodes;
        if (ShapeOf(*node) == Layout::Shape::Element) ++size.Elements;
        size.Items += static_cast<size_t>(node->Params.Count());
        for (const TXMLNode& child : *node) pending.push_back(&child);
    }
    return size;
}

}  // namespace

void NodeIndex::Reserve(size_t count) {
    Nodes.reserve(count);
    size_t slots = 16;
    while (slots < 2 * count) slots *= 2;
    if (slots > Slots.size()) Grow(slots);
}

size_t NodeIndex::Home(const TXMLNode* node) const noexcept {
    // Fibonacci hashing of the address: nodes lie a node's size apart.
    const auto bits = static_cast<uint64_t>(reinterpret_cast<uintptr_t>(node));
    return static_cast<size_t>((bits * 0x9E3779B97F4A7C15ull) >> Shift);
}

void NodeIndex::Grow(size_t slots) {
    Slots.assign(slots, kEmpty);
    Shift = 64;
    for (size_t n = slots; n > 1; n /= 2) --Shift;
    for (size_t record = 0; record < Nodes.size(); ++record) {
        Place(static_cast<uint32_t>(record));
    }
}

// Puts `record` in the first free slot from its node's home.
void NodeIndex::Place(uint32_t record) {
    const size_t mask = Slots.size() - 1;
    size_t at = Home(Nodes[record]);
    while (Slots[at] != kEmpty) at = (at + 1) & mask;
    Slots[at] = record;
}

uint32_t NodeIndex::Insert(const TXMLNode* node) {
    assert(node != nullptr && Find(node) < 0 && Nodes.size() < kEmpty);
    const auto record = static_cast<uint32_t>(Nodes.size());
    Nodes.push_back(node);
    if (2 * Nodes.size() > Slots.size()) {
        Grow(Slots.empty() ? 16 : 2 * Slots.size());
    } else {
        Place(record);
    }
    return record;
}

int64_t NodeIndex::Find(const TXMLNode* node) const noexcept {
    if (Slots.empty()) return -1;
    const size_t mask = Slots.size() - 1;
    for (size_t at = Home(node);; at = (at + 1) & mask) {
        const uint32_t record = Slots[at];
        if (record == kEmpty) return -1;
        if (Nodes[record] == node) return record;
    }
}

// Walks the tree in document order beside the text it was parsed from: a
// node begins where the one before it ended, past what makes no node
// (blanks, and with AcceptDoctype processing instructions), and an element's
// end tag where its last child ended, past the same. A start tag is read
// from the node itself, its items one after the other; only a tag whose
// bytes hold more than its items and blanks (items the rules dropped) is
// scanned again as the parse scanned it. Every place is checked against the
// node's own bytes, so a tree that does not match its text gives no record
// rather than a wrong one.
class Layout::Builder {
public:
    Builder(const TXMLParser& doc, const ParsedText& text, Layout& layout)
        : Doc(doc),
          Text(text),
          Out(layout),
          E(text.Element->Text()),
          Scanner(E, text.Strict),
          Length(static_cast<int32_t>(E.size())) {}

    bool Run() {
        const TStatus saved = SaveStatus();
        const bool done = RecordAll();
        RestoreStatus(saved);
        return done;
    }

private:
    // An element whose children are being placed.
    struct Frame {
        uint32_t Record;
        const TXMLNode* Node;
        int32_t Next;     // the next child to place
        int32_t Cursor;   // where the text after the last child placed begins
        int32_t Last;     // the last position its content may reach
        int32_t EndOpen;  // its end tag's '<', when a scan found it; else 0
    };

    // The 0-based offset in the text read of the character at `pos` of E.
    uint32_t At(int32_t pos) const {
        return static_cast<uint32_t>(Text.Element->Original(pos) + Text.ElementFrom - 2);
    }
    Span Between(int32_t from, int32_t to) const { return {At(from), At(to)}; }
    // The same stretch of E itself (0-based).
    static Span PlainBetween(int32_t from, int32_t to) {
        return {static_cast<uint32_t>(from - 1), static_cast<uint32_t>(to - 1)};
    }
    // Whether `bytes` stand at `pos` of E.
    bool BytesAt(int32_t pos, std::string_view bytes) const {
        return pos >= 1 && static_cast<size_t>(pos) - 1 + bytes.size() <= E.size() &&
               E.compare(static_cast<size_t>(pos) - 1, bytes.size(), bytes) == 0;
    }
    char CharAt(int32_t pos) const {
        return pos >= 1 && pos <= Length ? E[static_cast<size_t>(pos) - 1] : '\0';
    }

    // Where the next node of a content begins, from `from` on: past blanks
    // and, with AcceptDoctype, processing instructions, which make no node
    // (the text before an instruction is a node of its own). 0 when nothing
    // is left. `text` is the text node looked for, if it is one: the rules
    // take a '<' among the last two characters of a content for text, so
    // "<?" right before the end tag of `parent` is that text.
    int32_t NextConstruct(int32_t from, int32_t last, std::string_view text = {},
                          const TXMLNode* parent = nullptr) {
        if (from > last) return 0;
        int32_t pos = SkipBlanks(E, {from, last});
        while (Doc.AcceptDoctype && pos > 0 && !IsLastText(pos, text, parent) && pos < last - 1 &&
               IsInstructionAt(E, pos)) {
            const int32_t end = InstructionEnd(E, pos, last);
            if (end == 0 || end > last) return 0;
            pos = SkipBlanks(E, {end, last});
        }
        return pos;
    }

    bool IsLastText(int32_t pos, std::string_view text, const TXMLNode* parent) const {
        if (parent == nullptr || text.size() > 2 || !BytesAt(pos, text)) return false;
        const auto end = pos + static_cast<int32_t>(text.size());
        const int32_t next = end <= Length ? SkipBlanks(E, {end, Length}) : 0;
        return next > 0 && BytesAt(next, "</") && BytesAt(next + 2, parent->Name) &&
               CharAt(next + 2 + static_cast<int32_t>(parent->Name.size())) == '>';
    }

    uint32_t NewRecord(const TXMLNode& node, const TXMLNode* parent) {
        const uint32_t index = Out.Index.Insert(&node);
        assert(index == Out.Nodes.size());
        Out.Nodes.emplace_back().Parent = parent;
        return index;
    }

    bool RecordAll() {
        const TTextRange root = Text.Root;
        if (root.First == 0) return RecordTextRoot();
        const uint32_t record = NewRecord(Doc, nullptr);
        std::vector<Frame> open;
        int32_t end = 0;
        if (ShapeOf(Doc) == Shape::Marked) {
            end = RecordMarked(Doc, record, root.First, Length);
        } else {
            end = RecordElement(Doc, record, root.First, Length, open);
            if (end != 0 && !open.empty()) BoundRootContent(open.back(), root);
            while (end != 0 && !open.empty()) {
                if (!Step(open, end)) return false;
            }
        }
        if (end == 0) return false;
        Out.Root = Out.Nodes[record].Whole;
        // The walk must end where the parse's first tag ended.
        return Out.Root.From == At(root.First) && Out.Root.To == At(root.Last + 1);
    }

    // The parse found where the document element ends: its content ends
    // before that end tag. Bounded so, the content's places follow the rules
    // exactly, where "<?" among its last two characters is text and not an
    // instruction (the same two characters earlier, before an end tag inside
    // an instruction, are an instruction).
    void BoundRootContent(Frame& frame, TTextRange root) const {
        const int32_t endOpen = root.Last - static_cast<int32_t>(Doc.Name.size()) - 2;
        if (endOpen < frame.Cursor || !BytesAt(endOpen, "</")) return;
        frame.EndOpen = endOpen;
        frame.Last = endOpen - 1;
    }

    // A document without an element is a text node of all that follows its
    // prolog.
    bool RecordTextRoot() {
        const auto from = static_cast<uint32_t>(Text.ElementFrom - 1);
        Out.Root = {from, static_cast<uint32_t>(Out.Source.size())};
        // A text of blanks alone starts at the text's start, its byte-order
        // mark included.
        Out.Prolog.Body = std::min(Out.Prolog.Body, from);
        const uint32_t record = NewRecord(Doc, nullptr);
        Out.Nodes[record].Kind = Shape::Text;
        Out.Nodes[record].Whole = Out.Root;
        return ShapeOf(Doc) == Shape::Text && Out.Bytes(Out.Root) == Doc.Text.view();
    }

    // A comment, CDATA section or declaration at `open`; returns where it
    // ends, or 0.
    int32_t RecordMarked(const TXMLNode& node, uint32_t record, int32_t open, int32_t last) {
        TTagInfo tag{};
        if (!Scanner.ScanTag(tag, {open, last}) || tag.NameStart != open + 1 ||
            tag.Kind != tkSpecial || !BytesAt(tag.NameStart, node.Name) ||
            tag.NameLen != static_cast<int32_t>(node.Name.size()) ||
            !BytesAt(tag.ContentStart, node.Content) ||
            tag.ContentLen != static_cast<int32_t>(node.Content.size())) {
            return 0;
        }
        NodeRecord& r = Out.Nodes[record];
        r.Kind = Shape::Marked;
        r.Whole = Between(open, tag.RestStart);
        r.NameSpan = {At(tag.NameStart), At(tag.NameStart) + static_cast<uint32_t>(tag.NameLen)};
        r.Plain = PlainBetween(tag.ContentStart, tag.ContentStart + tag.ContentLen);
        return tag.RestStart;
    }

    // The items of the start tag from `cursor` on, each where the blanks
    // after the one before it end, then blanks and ">" or "/>". Returns
    // where the tag ends (after its '>'), or 0 when its bytes hold more.
    int32_t ReadStartTag(const TXMLNode& node, int32_t& cursor, int32_t last, bool& empty) {
        for (const TXMLString& item : node.Params) {
            const int32_t at = SkipBlanks(E, {cursor, last});
            if (at == 0 || !EndsWithItsQuote(item) || !BytesAt(at, item)) return 0;
            const int32_t end = at + static_cast<int32_t>(item.size());
            Out.Items.push_back({Between(cursor, at), Between(at, end), PlainBetween(at, end)});
            cursor = end;
        }
        const int32_t close = SkipBlanks(E, {cursor, last});
        empty = CharAt(close) == '/';
        if (CharAt(close + (empty ? 1 : 0)) != '>') return 0;
        return close + (empty ? 2 : 1);
    }

    // Whether an item holds its whole value, closing quote included. The
    // rules may keep less of a value than its quotes enclose (up to a
    // control character, say): the tag then goes on past the item, and only
    // the scan below finds where.
    static bool EndsWithItsQuote(std::string_view item) {
        const size_t equals = item.find('=');
        if (equals == std::string_view::npos || equals + 2 >= item.size()) return false;
        const char quote = item[equals + 1];
        return (quote == '"' || quote == '\'') && item.back() == quote;
    }

    // The same from the scan of the tag at `open`, whose run holds items the
    // rules dropped: each item is searched for after the one before it.
    int32_t ScanStartTag(const TXMLNode& node, int32_t open, int32_t last, int32_t& cursor,
                         bool& empty, int32_t& endOpen) {
        TTagInfo tag{};
        if (!Scanner.ScanTag(tag, {open, last}) || tag.NameStart != open + 1 ||
            tag.Kind == tkSpecial) {
            return 0;
        }
        const int32_t runEnd = tag.ParamsLen > 0 ? tag.ParamsStart + tag.ParamsLen : cursor;
        for (const TXMLString& item : node.Params) {
            const size_t found = cursor <= runEnd
                                     ? E.substr(0, static_cast<size_t>(runEnd) - 1)
                                           .find(item.view(), static_cast<size_t>(cursor) - 1)
                                     : std::string_view::npos;
            if (found == std::string_view::npos) return 0;
            const auto at = static_cast<int32_t>(found) + 1;
            const int32_t end = at + static_cast<int32_t>(item.size());
            Out.Items.push_back({Between(cursor, at), Between(at, end), PlainBetween(at, end)});
            cursor = end;
        }
        empty = tag.Kind == tkEmpty;
        endOpen = empty ? 0 : tag.RestStart - tag.NameLen - 3;
        return empty ? tag.RestStart : tag.ContentStart;
    }

    // The element at `open`: its start tag and, when it is not self-closed,
    // a frame that places its children and finds its end tag. Returns where
    // the start tag ends, or 0.
    int32_t RecordElement(const TXMLNode& node, uint32_t record, int32_t open, int32_t last,
                          std::vector<Frame>& frames) {
        const int32_t nameStart = open + 1;
        if (node.Name.empty() || !BytesAt(nameStart, node.Name)) return 0;
        const int32_t nameEnd = nameStart + static_cast<int32_t>(node.Name.size());
        const auto firstItem = static_cast<uint32_t>(Out.Items.size());
        bool empty = false;
        int32_t endOpen = 0;
        int32_t itemsEnd = nameEnd;
        int32_t tagEnd = ReadStartTag(node, itemsEnd, last, empty);
        if (tagEnd == 0) {
            Out.Items.resize(firstItem);
            itemsEnd = nameEnd;
            tagEnd = ScanStartTag(node, open, last, itemsEnd, empty, endOpen);
            if (tagEnd == 0) return 0;
            Out.DroppedInTags = true;
        }
        NodeRecord& r = Out.Nodes[record];
        r.Kind = Shape::Element;
        r.NameSpan = {At(nameStart), At(nameEnd)};
        r.Whole = Between(open, tagEnd);
        r.Tag = static_cast<uint32_t>(Out.Tags.size());
        TagRecord& t = Out.Tags.emplace_back();
        t.FirstItem = firstItem;
        t.ItemCount = static_cast<uint32_t>(node.Params.Count());
        t.TagTail = Between(itemsEnd, tagEnd);
        t.SelfClosed = empty;
        if (empty) return node.Count() == 0 ? tagEnd : 0;
        frames.push_back({record, &node, 0, tagEnd, last, endOpen});
        return tagEnd;
    }

    // Places the next child of the innermost element, or finds its end tag
    // and closes it; `end` gets where the outermost element ends.
    bool Step(std::vector<Frame>& open, int32_t& end) {
        Frame& frame = open.back();
        if (frame.Next == frame.Node->Count()) {
            const int32_t restStart = Close(frame);
            if (restStart == 0) return false;
            open.pop_back();
            if (open.empty()) {
                end = restStart;
            } else {
                open.back().Cursor = restStart;
            }
            return true;
        }
        const TXMLNode& child = *frame.Node->GetNode(frame.Next);
        const bool first = frame.Next++ == 0;
        const uint32_t record = NewRecord(child, frame.Node);
        const Shape shape = ShapeOf(child);
        int32_t start = NextConstruct(frame.Cursor, frame.Last,
                                      shape == Shape::Text ? child.Text.view() : std::string_view(),
                                      frame.Node);
        // An empty text, which a parse may make, takes no room.
        if (shape == Shape::Text && child.Text.empty()) start = frame.Cursor;
        if (start < frame.Cursor) return false;
        const Span lead = Between(frame.Cursor, start);
        if (first) {
            TagRecord& parent = Out.Tags[Out.Nodes[frame.Record].Tag];
            parent.HasChildren = true;
            parent.FirstChildLead = lead;
        }
        Out.Nodes[record].Lead = lead;
        switch (shape) {
            case Shape::Text: {
                if (!BytesAt(start, child.Text)) return false;
                const int32_t textEnd = start + static_cast<int32_t>(child.Text.size());
                Out.Nodes[record].Kind = Shape::Text;
                Out.Nodes[record].Whole = Between(start, textEnd);
                Out.Nodes[record].Plain = PlainBetween(start, textEnd);
                frame.Cursor = textEnd;
                return true;
            }
            case Shape::Marked:
                frame.Cursor = RecordMarked(child, record, start, frame.Last);
                return frame.Cursor != 0;
            case Shape::Element: break;
        }
        const uint32_t parent = frame.Record;
        const int32_t last = frame.Last;
        const size_t depth = open.size();
        const int32_t tagEnd = RecordElement(child, record, start, last, open);
        if (tagEnd == 0) return false;
        NoteIndentStep(parent, record);
        // A self-closed child ends with its start tag.
        if (open.size() == depth) open.back().Cursor = tagEnd;
        return true;
    }

    // The end tag of the element of `frame`, after its last child; returns
    // where the element ends, or 0.
    int32_t Close(const Frame& frame) {
        const TXMLString& name = frame.Node->Name;
        const int32_t endOpen =
            frame.EndOpen != 0 ? frame.EndOpen : NextConstruct(frame.Cursor, frame.Last);
        const auto nameLen = static_cast<int32_t>(name.size());
        if (endOpen < frame.Cursor || !BytesAt(endOpen, "</") || !BytesAt(endOpen + 2, name) ||
            CharAt(endOpen + 2 + nameLen) != '>') {
            return 0;
        }
        const int32_t restStart = endOpen + nameLen + 3;
        NodeRecord& r = Out.Nodes[frame.Record];
        r.Whole.To = At(restStart);
        TagRecord& t = Out.Tags[r.Tag];
        t.Tail = Between(frame.Cursor, endOpen);
        t.EndTag = Between(endOpen, restStart);
        t.EndNameTo = At(endOpen) + 2 + static_cast<uint32_t>(nameLen);
        return restStart;
    }

    // One level of indent, as the text has it: the first element on a line
    // of its own whose parent's line is indented less.
    void NoteIndentStep(uint32_t parent, uint32_t child) {
        if (!Out.IndentStep.empty()) return;
        bool childOwnLine = false;
        bool parentOwnLine = false;
        const std::string_view inner = IndentIn(Out.Bytes(Out.Nodes[child].Lead), childOwnLine);
        const std::string_view outer =
            parent == 0 ? std::string_view()
                        : IndentIn(Out.Bytes(Out.Nodes[parent].Lead), parentOwnLine);
        if (!childOwnLine || (parent != 0 && !parentOwnLine)) return;
        if (inner.size() > outer.size() && inner.substr(0, outer.size()) == outer) {
            Out.IndentStep.assign(inner.substr(outer.size()));
        }
    }

    const TXMLParser& Doc;
    const ParsedText& Text;
    Layout& Out;
    std::string_view E;  // the text the element was parsed from
    TextScanner Scanner;
    int32_t Length;
};

std::unique_ptr<Layout> Layout::Record(const TXMLParser& doc, const ParsedText& text) {
    auto layout = std::make_unique<Layout>();
    layout->Source.assign(text.Data);
    const std::string_view element = text.Element->Text();
    layout->PlainFrom = static_cast<uint32_t>(text.ElementFrom - 1);
    if (element.data() != text.Data.data() + layout->PlainFrom) layout->Plain.assign(element);
    layout->Prolog = text.Prolog;
    layout->Version = doc.Version;
    layout->Encoding = doc.Encoding;
    layout->Doctype = doc.Doctype;
    layout->LineBreak = LineBreakOf(text.Data);
    const TreeSize size = SizeOf(doc);
    layout->Nodes.reserve(size.Nodes);
    layout->Tags.reserve(size.Elements);
    layout->Items.reserve(size.Items);
    layout->Index.Reserve(size.Nodes);
    if (!Builder(doc, text, *layout).Run()) return Whole(doc, text);
    if (layout->IndentStep.empty()) layout->IndentStep = "  ";
    // The record is kept only if it gives the text back: lenient texts hold
    // stretches that the walk may place wrongly (blanks AcceptBlanks drops in
    // what turns out to be a text, runs the rules take for no item), and an
    // unchanged document must come back byte for byte whatever it holds.
    if (layout->Write(doc) != layout->Source) return Whole(doc, text);
    return layout;
}

const Layout::NodeRecord* Layout::Find(const TXMLNode* node) const {
    const int64_t found = Index.Find(node);
    return found < 0 ? nullptr : &Nodes[static_cast<size_t>(found)];
}

// Writes the tree from the record: a node that still holds what was read
// gets the bytes it was read from, a changed one its own data in their
// place, a node added or moved the layout of the siblings it now has. No
// recursion: open elements are a stack.
class Layout::Writer {
public:
    Writer(const Layout& layout, const TXMLParser& doc) : L(layout), Doc(doc) {
        Out.reserve(L.Source.size() + L.Source.size() / 8 + 64);
    }

    std::string Run() {
        WriteProlog();
        WriteRoot();
        Copy({L.Root.To, static_cast<uint32_t>(L.Source.size())});
        return std::move(Out);
    }

private:
    struct Frame {
        const TXMLNode* Node;
        const NodeRecord* Record;
        int32_t Next;
        std::string Lead;  // the bytes before the child written last
    };
    // An element added in code, written line by line.
    struct NewOpen {
        const TXMLNode* Node;
        int32_t Next;
    };

    void Copy(Span span) { Out.append(L.Bytes(span)); }
    void Put(std::string_view text) { Out.append(text); }
    bool Same(std::string_view now, Span span) const { return now == L.Bytes(span); }
    std::string_view PlainBytes(Span span) const {
        const std::string_view plain = L.Plain.empty()
                                           ? std::string_view(L.Source).substr(L.PlainFrom)
                                           : std::string_view(L.Plain);
        return plain.substr(span.From, span.To - span.From);
    }

    // The declaration and the DOCTYPE as read, or anew where the document's
    // fields no longer hold what was read.
    void WriteProlog() {
        const PrologSpans& p = L.Prolog;
        const bool declarationKept = Doc.Version == L.Version && Doc.Encoding == L.Encoding;
        const bool doctypeKept = Doc.Doctype == L.Doctype;
        Span declaration{p.DeclarationFrom, p.DeclarationTo};
        Span doctype{p.DoctypeFrom, p.DoctypeTo};
        if (!p.HasDeclaration) declaration = {p.Body, p.Body};
        if (!p.HasDoctype) doctype = {declaration.To, declaration.To};
        std::string newDeclaration;
        if (!declarationKept) {
            newDeclaration = p.HasDeclaration
                                 ? DeclarationWith(L.Bytes(declaration), Doc.Version, Doc.Encoding)
                                 : DeclarationOf(Doc);
        }
        std::string newDoctype;
        if (!doctypeKept && !Doc.Doctype.empty()) {
            newDoctype = Doc.Doctype;
            if (!p.HasDoctype) {
                const bool afterDeclaration = p.HasDeclaration || !newDeclaration.empty();
                newDoctype = afterDeclaration ? L.LineBreak + newDoctype : newDoctype + L.LineBreak;
            }
        }
        std::string declarationText = newDeclaration;
        if (!declarationKept && !p.HasDeclaration && !newDeclaration.empty()) {
            declarationText += L.LineBreak;
        }
        // The two replaced stretches in the order they stand in the text.
        struct Piece {
            Span At;
            bool Kept;
            const std::string* Text;
        };
        Piece first{declaration, declarationKept, &declarationText};
        Piece second{doctype, doctypeKept, &newDoctype};
        // A declaration added goes before a DOCTYPE at the text's start.
        if (second.At.From < first.At.From) std::swap(first, second);
        uint32_t from = 0;
        for (const Piece& piece : {first, second}) {
            Copy({from, piece.At.From});
            if (piece.Kept) {
                Copy(piece.At);
            } else {
                Put(*piece.Text);
            }
            from = piece.At.To;
        }
        Copy({from, L.Root.From});
    }

    void WriteRoot() {
        const NodeRecord* record = L.Find(&Doc);
        assert(record != nullptr);
        std::vector<Frame> open;
        if (Start(Doc, record, {}, open)) Walk(open);
    }

    void Walk(std::vector<Frame>& open) {
        while (!open.empty()) {
            Frame& frame = open.back();
            if (frame.Next == frame.Node->Count()) {
                Close(frame);
                open.pop_back();
                continue;
            }
            const TXMLNode& child = *frame.Node->GetNode(frame.Next++);
            const NodeRecord* record = L.Find(&child);
            if (record != nullptr && record->Parent == frame.Node) {
                frame.Lead.assign(L.Bytes(record->Lead));
            } else if (frame.Next == 1) {
                frame.Lead = LeadForFirst(frame);
            }
            Put(frame.Lead);
            const std::string indent(IndentIn(frame.Lead));
            // `frame` may move once a frame is pushed.
            Start(child, record, indent, open);
        }
    }

    // The lead of a first child added where no child was read before it.
    std::string LeadForFirst(const Frame& frame) const {
        const NodeRecord& r = *frame.Record;
        const TagRecord& t = L.TagOf(r);
        if (t.HasChildren) return std::string(L.Bytes(t.FirstChildLead));
        // Blanks around a text would be part of it for every other reader.
        if (HoldsOnlyTexts(*frame.Node)) return {};
        const std::string_view own =
            frame.Node == &Doc ? std::string_view() : IndentIn(L.Bytes(r.Lead));
        return L.LineBreak + std::string(own) + L.IndentStep;
    }

    static bool HoldsOnlyTexts(const TXMLNode& node) {
        return std::all_of(node.begin(), node.end(), [](const TXMLNode& child) {
            return child.Kind() == TXMLKind::Text || child.Kind() == TXMLKind::CData;
        });
    }

    // Writes `node`; true when it is an element whose children follow (its
    // frame is pushed).
    bool Start(const TXMLNode& node, const NodeRecord* record, std::string_view indent,
               std::vector<Frame>& open) {
        if (record == nullptr || record->Kind != ShapeOf(node)) {
            WriteNew(node, indent);
            return false;
        }
        switch (record->Kind) {
            case Shape::Text:
                if (node.Text.view() == PlainBytes(record->Plain)) {
                    Copy(record->Whole);
                } else {
                    Put(node.Text);
                }
                return false;
            case Shape::Marked:
                // Given children or items, it is written as an element would be.
                if (Same(node.Name, record->NameSpan) &&
                    node.Content.view() == PlainBytes(record->Plain) && node.Count() == 0 &&
                    node.Params.Count() == 0) {
                    Copy(record->Whole);
                } else {
                    WriteNew(node, indent);
                }
                return false;
            case Shape::Element: break;
        }
        WriteStartTag(node, *record);
        const TagRecord& t = L.TagOf(*record);
        if (node.Count() == 0) {
            Copy(t.TagTail);
            if (!t.SelfClosed) {
                Copy(t.Tail);
                WriteEndTag(node, *record);
            }
            return false;
        }
        if (t.SelfClosed) {
            // "/>" becomes ">": the element has children now.
            std::string_view tail = L.Bytes(t.TagTail);
            const size_t slash = tail.rfind('/');
            if (slash != std::string_view::npos) tail = tail.substr(0, slash);
            Put(tail);
            Put(">");
        } else {
            Copy(t.TagTail);
        }
        open.push_back({&node, record, 0, {}});
        return true;
    }

    // The end of an element whose children were written. One read without
    // children whose new children went on lines of their own gets its end
    // tag on a line of its own, at its own indent, unless the blanks read
    // before its end tag hold a line break already.
    void Close(const Frame& frame) {
        const NodeRecord& r = *frame.Record;
        const TagRecord& t = L.TagOf(r);
        bool childOnLine = false;
        IndentIn(frame.Lead, childOnLine);
        bool tailOnLine = false;
        IndentIn(L.Bytes(t.Tail), tailOnLine);
        if (t.SelfClosed || (!t.HasChildren && !tailOnLine)) {
            if (childOnLine) {
                Put(L.LineBreak);
                Put(frame.Node == &Doc ? std::string_view() : IndentIn(L.Bytes(r.Lead)));
            }
            if (!t.SelfClosed) {
                WriteEndTag(*frame.Node, r);
                return;
            }
            Put("</");
            Put(frame.Node->Name);
            Put(">");
            return;
        }
        Copy(t.Tail);
        WriteEndTag(*frame.Node, r);
    }

    // The start tag up to its tail: the name, and each item with the blanks
    // that stood before it. An item that still holds what was read gets its
    // bytes; an item deleted takes its blanks with it; one changed takes
    // the place of the item it replaces, one added the blanks of the last.
    void WriteStartTag(const TXMLNode& node, const NodeRecord& r) {
        Put("<");
        if (Same(node.Name, r.NameSpan)) {
            Copy(r.NameSpan);
        } else {
            Put(node.Name);
        }
        const TagRecord& t = L.TagOf(r);
        const ItemRecord* items = L.Items.data() + t.FirstItem;
        const uint32_t count = t.ItemCount;
        uint32_t k = 0;
        std::string_view separator = " ";
        for (const TXMLString& item : node.Params) {
            // The item read at k was deleted and takes the blanks before it
            // along; the first item's go to the item that follows, so that
            // the name keeps its blank (`<a x="1"` + line break + `y="2"/>`
            // without x is `<a y="2"/>`).
            const bool deleted = k + 1 < count && item.view() != PlainBytes(items[k].Plain) &&
                                 item.view() == PlainBytes(items[k + 1].Plain);
            const bool firstDeleted = deleted && k == 0;
            if (deleted) ++k;
            if (k < count) {
                separator = L.Bytes(firstDeleted ? items[0].Separator : items[k].Separator);
                Put(separator);
                if (item.view() == PlainBytes(items[k].Plain)) {
                    Copy(items[k].Bytes);
                } else {
                    Put(item);
                }
                ++k;
            } else {
                Put(separator);
                Put(item);
            }
        }
    }

    void WriteEndTag(const TXMLNode& node, const NodeRecord& r) {
        const TagRecord& t = L.TagOf(r);
        if (Same(node.Name, r.NameSpan)) {
            Copy(t.EndTag);
            return;
        }
        Put("</");
        Put(node.Name);
        Copy({t.EndNameTo, t.EndTag.To});
    }

    // A node without a record (built in code) or changed past its record:
    // as the data-keeping writer writes it, its lines indented by `indent`
    // and one IndentStep per level below it. An element of elements is laid
    // out here, line by line; what the data-keeping writer keeps on one line
    // (a leaf, an element holding text) is its text.
    void WriteNew(const TXMLNode& top, std::string_view indent) {
        std::vector<NewOpen> open;
        std::string margin(indent);
        if (!WriteNewNode(top, open)) return;
        margin += L.IndentStep;
        while (!open.empty()) {
            NewOpen& o = open.back();
            if (o.Next == o.Node->Count()) {
                margin.resize(margin.size() - L.IndentStep.size());
                Put(L.LineBreak);
                Put(margin);
                Put("</");
                Put(o.Node->Name);
                Put(">");
                open.pop_back();
                continue;
            }
            const TXMLNode& child = *o.Node->GetNode(o.Next++);
            Put(L.LineBreak);
            Put(margin);
            if (WriteNewNode(child, open)) margin += L.IndentStep;
        }
    }

    // Writes one node added in code; true when it is an element laid out
    // line by line, whose frame is pushed.
    bool WriteNewNode(const TXMLNode& node, std::vector<NewOpen>& open) {
        const bool laidOut = typeid(node) == typeid(TXMLNode) && ShapeOf(node) == Shape::Element &&
                             node.Count() > 0 &&
                             std::none_of(node.begin(), node.end(), [](const TXMLNode& child) {
                                 const TXMLKind kind = KindOf(child);
                                 return kind == TXMLKind::Text || kind == TXMLKind::CData;
                             });
        if (!laidOut) {
            TXMLWriteOptions options;
            options.LineBreak = L.LineBreak == "\r\n" ? TXMLLineBreak::CRLF : TXMLLineBreak::LF;
            options.Indent = static_cast<int32_t>(L.IndentStep.size());
            // The document's own head is the prolog, written apart.
            std::string text =
                &node == &Doc ? Doc.TXMLNode::GetDataXML(options) : node.GetDataXML(options);
            const std::string_view lineBreak =
                options.LineBreak == TXMLLineBreak::CRLF ? "\r\n" : "\n";
            if (text.size() >= lineBreak.size() &&
                std::string_view(text).substr(text.size() - lineBreak.size()) == lineBreak) {
                text.resize(text.size() - lineBreak.size());
            }
            Put(text);
            return false;
        }
        Put("<");
        Put(node.Name);
        for (const TXMLString& item : node.Params) {
            Put(" ");
            Put(item);
        }
        Put(">");
        open.push_back({&node, 0});
        return true;
    }

    const Layout& L;
    const TXMLParser& Doc;
    std::string Out;
};

// A text the walk cannot place node by node (lenient runs of bytes the rules
// read in ways it does not follow) is kept whole, with the tree as the rules
// write it: while the tree writes the same, it is unchanged and gets its
// bytes back; once changed, it is written as the rules write it.
std::unique_ptr<Layout> Layout::Whole(const TXMLParser& doc, const ParsedText& text) {
    auto layout = std::make_unique<Layout>();
    layout->Source.assign(text.Data);
    layout->WholeTree = RulesXML(doc);
    layout->KeptWhole = true;
    return layout;
}

std::string Layout::Write(const TXMLParser& doc) const {
    if (KeptWhole) {
        std::string now = RulesXML(doc);
        return now == WholeTree ? Source : now;
    }
    return Writer(*this, doc).Run();
}

}  // namespace detail
}  // namespace nxml
