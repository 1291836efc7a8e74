#include "NXmlLayout.h"

#include <cassert>
#include <cstring>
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
// of its own ("<!--", "<![CDATA[", "<?xml") or an element.
Layout::Shape ShapeOf(const TXMLNode& node) {
    if (node.Name.empty()) return Layout::Shape::Text;
    const char first = node.Name[0];
    return first == '!' || first == '?' ? Layout::Shape::Marked : Layout::Shape::Element;
}

bool IsLineBreak(char c) {
    return c == '\n' || c == '\r';
}

// The indent of the line a node starts, when the bytes before it, `lead`,
// hold a line break: what follows the last one. Empty otherwise.
std::string_view IndentIn(std::string_view lead, bool& onOwnLine) {
    size_t at = lead.size();
    while (at > 0 && !IsLineBreak(lead[at - 1])) --at;
    onOwnLine = at > 0;
    return onOwnLine ? lead.substr(at) : std::string_view();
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

}  // namespace

// Walks the tree in document order beside the text it was parsed from: a
// node begins where the one before it ended, past what makes no node
// (blanks, and with AcceptDoctype processing instructions). Each tag is
// scanned again there, as the parse scanned it, which gives the extent of
// its start tag and its end tag; every place found is checked against the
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
    struct Frame {
        uint32_t Record;
        const TXMLNode* Node;
        int32_t Next;     // the next child to place
        int32_t Cursor;   // where the text after the last child placed begins
        int32_t Last;     // the content's last position
        int32_t EndOpen;  // the end tag's '<'
    };

    // The 0-based offset in the text read of the character at `pos` of E.
    uint32_t At(int32_t pos) const {
        return static_cast<uint32_t>(Text.Element->Original(pos) + Text.ElementFrom - 2);
    }
    Span Between(int32_t from, int32_t to) const { return {At(from), At(to)}; }
    std::string_view Piece(int32_t pos, size_t size) const {
        return E.substr(static_cast<size_t>(pos) - 1, size);
    }

    // Where the next node of a content begins, from `from` on: past blanks
    // and, with AcceptDoctype, processing instructions, which make no node
    // (the text before an instruction is a node of its own). 0 when nothing
    // but those is left.
    int32_t NextConstruct(int32_t from, int32_t last) {
        int32_t pos = SkipBlanks(E, {from, last});
        while (Doc.AcceptDoctype && pos > 0 && pos < last - 1 && IsInstructionAt(E, pos)) {
            const int32_t end = InstructionEnd(E, pos, last);
            if (end == 0) return 0;
            pos = SkipBlanks(E, {end, last});
        }
        return pos;
    }

    uint32_t NewRecord(const TXMLNode& node, const TXMLNode* parent) {
        const auto index = static_cast<uint32_t>(Out.Nodes.size());
        Out.Nodes.emplace_back();
        Out.Nodes.back().Parent = parent;
        Out.Index.emplace(&node, index);
        return index;
    }

    bool RecordAll() {
        const TTextRange root = Text.Root;
        if (root.First == 0) return RecordTextRoot();
        TTagInfo tag{};
        if (!Scanner.ScanTag(tag, {root.First, Length}) || tag.NameStart != root.First + 1) {
            return false;
        }
        Out.Root = {At(root.First), At(tag.RestStart)};
        const uint32_t record = NewRecord(Doc, nullptr);
        if (tag.Kind == tkSpecial) return RecordMarked(Doc, record, tag);
        std::vector<Frame> open;
        if (!RecordElement(Doc, record, tag, open)) return false;
        while (!open.empty()) {
            if (!Step(open)) return false;
        }
        return true;
    }

    // A document without an element is a text node of all that follows its
    // prolog.
    bool RecordTextRoot() {
        const auto from = static_cast<uint32_t>(Text.ElementFrom - 1);
        Out.Root = {from, static_cast<uint32_t>(Out.Source.size())};
        const uint32_t record = NewRecord(Doc, nullptr);
        Out.Nodes[record].Kind = Shape::Text;
        Out.Nodes[record].Whole = Out.Root;
        return ShapeOf(Doc) == Shape::Text && Out.Bytes(Out.Root) == Doc.Text.view();
    }

    bool RecordMarked(const TXMLNode& node, uint32_t record, const TTagInfo& tag) {
        NodeRecord& r = Out.Nodes[record];
        r.Kind = Shape::Marked;
        r.Whole = Between(tag.NameStart - 1, tag.RestStart);
        r.NameSpan = {At(tag.NameStart), At(tag.NameStart) + static_cast<uint32_t>(tag.NameLen)};
        r.ContentSpan = {At(tag.ContentStart),
                         At(tag.ContentStart) + static_cast<uint32_t>(tag.ContentLen)};
        return Piece(tag.NameStart, static_cast<size_t>(tag.NameLen)) == node.Name.view() &&
               Piece(tag.ContentStart, static_cast<size_t>(tag.ContentLen)) == node.Content.view();
    }

    // The items, each where the blanks after the one before it end, or
    // else searched for after it (past an item the rules dropped).
    bool RecordItems(const TXMLNode& node, NodeRecord& r, const TTagInfo& tag, int32_t& cursor) {
        r.FirstItem = static_cast<uint32_t>(Out.Items.size());
        r.ItemCount = static_cast<uint32_t>(node.Params.Count());
        const int32_t runEnd = tag.ParamsLen > 0 ? tag.ParamsStart + tag.ParamsLen : cursor;
        for (const TXMLString& item : node.Params) {
            int32_t at = cursor <= runEnd ? SkipBlanks(E, {cursor, runEnd}) : 0;
            if (at == 0 || at + static_cast<int32_t>(item.size()) > runEnd ||
                Piece(at, item.size()) != item.view()) {
                const size_t found = E.find(item.view(), static_cast<size_t>(cursor) - 1);
                if (found == std::string_view::npos) return false;
                at = static_cast<int32_t>(found) + 1;
                if (at + static_cast<int32_t>(item.size()) > runEnd) return false;
            }
            const int32_t end = at + static_cast<int32_t>(item.size());
            Out.Items.push_back({Between(cursor, at),
                                 Between(at, end),
                                 {static_cast<uint32_t>(at - 1), static_cast<uint32_t>(end - 1)}});
            cursor = end;
        }
        return true;
    }

    // The element scanned as `tag`: its start tag, its end tag and, when it
    // has children, a frame that places them.
    bool RecordElement(const TXMLNode& node, uint32_t record, const TTagInfo& tag,
                       std::vector<Frame>& open) {
        if (tag.Kind == tkSpecial) return false;
        const int32_t nameStart = tag.NameStart;
        if (Piece(nameStart, static_cast<size_t>(tag.NameLen)) != node.Name.view()) return false;
        NodeRecord& r = Out.Nodes[record];
        r.Kind = Shape::Element;
        r.NameSpan = {At(nameStart), At(nameStart) + static_cast<uint32_t>(tag.NameLen)};
        int32_t cursor = nameStart + tag.NameLen;
        if (!RecordItems(node, r, tag, cursor)) return false;
        r.SelfClosed = tag.Kind == tkEmpty;
        const int32_t tagEnd = r.SelfClosed ? tag.RestStart : tag.ContentStart;
        r.TagTail = Between(cursor, tagEnd);
        r.Whole = Between(nameStart - 1, tag.RestStart);
        if (r.SelfClosed) return node.Count() == 0;
        const int32_t endOpen = tag.RestStart - tag.NameLen - 3;
        if (endOpen < tagEnd || !IsStrAt("</", E, endOpen) ||
            Piece(endOpen + 2, static_cast<size_t>(tag.NameLen)) != node.Name.view()) {
            return false;
        }
        r.EndTag = Between(endOpen, tag.RestStart);
        r.EndNameTo = At(endOpen) + 2 + static_cast<uint32_t>(tag.NameLen);
        if (node.Count() == 0) {
            r.Tail = Between(tagEnd, endOpen);
            return true;
        }
        if (tag.ContentLen <= 0) return false;
        open.push_back(
            {record, &node, 0, tag.ContentStart, tag.ContentStart + tag.ContentLen - 1, endOpen});
        return true;
    }

    // Places the next child of the innermost element, or closes it.
    bool Step(std::vector<Frame>& open) {
        Frame& frame = open.back();
        if (frame.Next == frame.Node->Count()) {
            Out.Nodes[frame.Record].Tail = Between(frame.Cursor, frame.EndOpen);
            open.pop_back();
            return true;
        }
        const TXMLNode& child = *frame.Node->GetNode(frame.Next);
        const bool first = frame.Next++ == 0;
        const uint32_t record = NewRecord(child, frame.Node);
        int32_t start = frame.Cursor <= frame.Last ? NextConstruct(frame.Cursor, frame.Last) : 0;
        // An empty text, which a parse may make, takes no room.
        if (ShapeOf(child) == Shape::Text && child.Text.empty()) start = frame.Cursor;
        if (start < frame.Cursor || start > frame.Last + 1) return false;
        const Span lead = Between(frame.Cursor, start);
        if (first) {
            NodeRecord& parent = Out.Nodes[frame.Record];
            parent.HasChildren = true;
            parent.FirstChildLead = lead;
        }
        Out.Nodes[record].Lead = lead;
        if (ShapeOf(child) == Shape::Text) {
            const auto end = start + static_cast<int32_t>(child.Text.size());
            if (end > frame.Last + 1 || Piece(start, child.Text.size()) != child.Text.view()) {
                return false;
            }
            Out.Nodes[record].Kind = Shape::Text;
            Out.Nodes[record].Whole = Between(start, end);
            frame.Cursor = end;
            return true;
        }
        TTagInfo tag{};
        if (!Scanner.ScanTag(tag, {start, frame.Last}) || tag.NameStart != start + 1) return false;
        frame.Cursor = tag.RestStart;
        const uint32_t parent = open.back().Record;
        if (ShapeOf(child) == Shape::Marked) {
            return tag.Kind == tkSpecial && RecordMarked(child, record, tag);
        }
        NoteIndentStep(parent, record);
        return RecordElement(child, record, tag, open);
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
    if (!Builder(doc, text, *layout).Run()) return nullptr;
    if (layout->IndentStep.empty()) layout->IndentStep = "  ";
    return layout;
}

const Layout::NodeRecord* Layout::Find(const TXMLNode* node) const {
    const auto found = Index.find(node);
    return found == Index.end() ? nullptr : &Nodes[found->second];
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
        const std::string newDeclaration = declarationKept ? std::string() : DeclarationOf(Doc);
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
        if (second.At.From < first.At.From ||
            (second.At.From == first.At.From && !p.HasDeclaration && p.HasDoctype)) {
            std::swap(first, second);
        }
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
        if (r.HasChildren) return std::string(L.Bytes(r.FirstChildLead));
        const std::string_view own =
            frame.Node == &Doc ? std::string_view() : IndentIn(L.Bytes(r.Lead));
        return L.LineBreak + std::string(own) + L.IndentStep;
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
                if (Same(node.Text, record->Whole)) {
                    Copy(record->Whole);
                } else {
                    Put(node.Text);
                }
                return false;
            case Shape::Marked:
                if (Same(node.Name, record->NameSpan) && Same(node.Content, record->ContentSpan)) {
                    Copy(record->Whole);
                } else {
                    WriteNew(node, indent);
                }
                return false;
            case Shape::Element: break;
        }
        WriteStartTag(node, *record);
        if (node.Count() == 0) {
            Copy(record->TagTail);
            if (!record->SelfClosed) {
                Copy(record->Tail);
                WriteEndTag(node, *record);
            }
            return false;
        }
        if (record->SelfClosed) {
            // "/>" becomes ">": the element has children now.
            std::string_view tail = L.Bytes(record->TagTail);
            const size_t slash = tail.rfind('/');
            if (slash != std::string_view::npos) tail = tail.substr(0, slash);
            Put(tail);
            Put(">");
        } else {
            Copy(record->TagTail);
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
        bool childOnLine = false;
        IndentIn(frame.Lead, childOnLine);
        bool tailOnLine = false;
        IndentIn(L.Bytes(r.Tail), tailOnLine);
        if (r.SelfClosed || (!r.HasChildren && !tailOnLine)) {
            if (childOnLine) {
                Put(L.LineBreak);
                Put(frame.Node == &Doc ? std::string_view() : IndentIn(L.Bytes(r.Lead)));
            }
            if (!r.SelfClosed) {
                WriteEndTag(*frame.Node, r);
                return;
            }
            Put("</");
            Put(frame.Node->Name);
            Put(">");
            return;
        }
        Copy(r.Tail);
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
        const ItemRecord* items = L.Items.data() + r.FirstItem;
        const uint32_t count = r.ItemCount;
        uint32_t k = 0;
        std::string_view separator = " ";
        for (const TXMLString& item : node.Params) {
            if (k + 1 < count && item.view() != PlainBytes(items[k].Plain) &&
                item.view() == PlainBytes(items[k + 1].Plain)) {
                ++k;  // the item read at k was deleted
            }
            if (k < count) {
                separator = L.Bytes(items[k].Separator);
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
        if (Same(node.Name, r.NameSpan)) {
            Copy(r.EndTag);
            return;
        }
        Put("</");
        Put(node.Name);
        Copy({r.EndNameTo, r.EndTag.To});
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

std::string Layout::Write(const TXMLParser& doc) const {
    return Writer(*this, doc).Run();
}

}  // namespace detail
}  // namespace nxml
