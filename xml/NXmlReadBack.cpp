// The read-back check: whether the text that GetXML writes for a tree reads
// back, through SetXML of the same node, as the same tree. The writer escapes
// nothing, so a node may hold what the reader takes for markup.
//
// Each node is judged where the writer puts it, by the reader's own rules: a
// start tag, a comment and the XML declaration by the scanner over their own
// text, the DOCTYPE by the prolog over its own text, line breaks, texts and
// names by the rules the scanner and the content parser apply to them. One
// thing is not decided node by node: the searches for an element's end tag,
// which cover its whole content, take a "</a>" or a start tag named a inside
// a name, an item, a comment or a CDATA section of a node within an element a
// for that element's own tags, and a "<![CDATA[" anywhere for the start of a
// section they step over; and a '<' in a text reads back as text only at the
// end of its element's content. A tree that holds such markup is read back
// once and compared with itself; every other tree is judged without a parse.
//
// The work is linear in the text: each character is looked at a few times,
// and each name after a '<' in a node's text is compared with the names of
// the elements around the node (the text times its depth at worst, as for a
// parse).
#include "NXmlReadBack.h"

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlAttributeItems.h"
#include "NXmlLimits.h"
#include "NXmlLines.h"
#include "NXmlModel.h"
#include "NXmlSearch.h"
#include "NXmlStatus.h"
#include "NXmlTagRules.h"

namespace nxml {

namespace detail {

namespace {

// Why a node does not read back.
namespace why {
constexpr const char* kTooLong = "text is longer than the parser accepts";
constexpr const char* kTooDeep = "nested deeper than 256 levels";
constexpr const char* kLineBreak = "line break holds a character that is not a blank";
constexpr const char* kNestedDocument = "document inside another writes its declaration";
constexpr const char* kChildrenNotWritten =
    "text, comment or CDATA section holds children, which are not written";
constexpr const char* kItemsNotWritten =
    "text, comment or CDATA section holds attributes, which are not written";
constexpr const char* kTextAfterText = "text follows another text and reads back joined to it";
constexpr const char* kTextLessThan = "text holds '<'";
constexpr const char* kOpensWithByteOrderMark =
    "text begins with a byte-order mark, which the reader steps over";
constexpr const char* kTopComment = "comment at the top of a document is stepped over";
constexpr const char* kCommentEnd = "comment holds '-->'";
constexpr const char* kCDataEnd = "CDATA section holds ']]>'";
constexpr const char* kCDataOpener = "holds '<![CDATA[' outside a CDATA section";
constexpr const char* kEndTagInside = "holds the end tag of an element around it";
constexpr const char* kStartTagInside = "holds a start tag named like an element around it";
constexpr const char* kNameStart = "name begins with a blank, '<', '>' or '/'";
constexpr const char* kNameMarker =
    "name begins like a comment, a CDATA section or the XML declaration";
constexpr const char* kNameInstruction =
    "name begins with '?', which AcceptDoctype reads as a processing instruction";
constexpr const char* kNameDoctype = "name begins like a DOCTYPE, which AcceptDoctype steps over";
constexpr const char* kNameEnd = "name holds a blank or '>'";
constexpr const char* kNameSlash = "name ends in '/', so its start tag reads as an empty element";
constexpr const char* kOwnQuote = "attribute value holds its own quote";
constexpr const char* kUnquotedSlash = "unquoted attribute value holds '/'";
constexpr const char* kItemEndsTag = "attribute item ends the tag early";
constexpr const char* kItemNotPair = "attribute item is not name=\"value\"";
constexpr const char* kItemSplit = "attribute item reads back as other items";
constexpr const char* kDeclarationQuote = "Version or Encoding holds a double quote";
constexpr const char* kDeclarationEnd = "Version or Encoding holds '?>'";
constexpr const char* kDeclaration = "Version or Encoding does not read back";
constexpr const char* kDoctypeNotRead = "Doctype is read only with AcceptDoctype";
constexpr const char* kNotADoctype = "Doctype is not one DOCTYPE declaration";
constexpr const char* kReadsBackOtherwise = "reads back as a different tree";
}  // namespace why

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDoctypeOpen = "<!DOCTYPE";

// The check's own searches count the characters they examine (CountWork),
// so that a test can bound the work of a whole check by the text's length.
bool Holds(std::string_view text, std::string_view piece) {
    CountWork(static_cast<int64_t>(text.size()));
    return text.find(piece) != std::string_view::npos;
}

bool StartsWith(std::string_view text, std::string_view piece) {
    return text.substr(0, piece.size()) == piece;
}

bool EndsWith(std::string_view text, char c) {
    return !text.empty() && text.back() == c;
}

// Blanks alone, as the reader trims them: every byte up to 32.
bool IsBlanks(std::string_view text) {
    CountWork(static_cast<int64_t>(text.size()));
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return IsBlank(static_cast<unsigned char>(c)); });
}

std::string_view Trimmed(std::string_view text) {
    while (!text.empty() && IsBlank(static_cast<unsigned char>(text.front())))
        text.remove_prefix(1);
    while (!text.empty() && IsBlank(static_cast<unsigned char>(text.back()))) text.remove_suffix(1);
    return text;
}

// What the reader leaves out: a text of blanks alone (below the top), which
// the content parser trims to nothing. It must hold nothing else, for what
// it holds is not written.
bool IsDropped(const TXMLNode& node) {
    return node.Kind() == TXMLKind::Text && IsBlanks(node.Text) && node.Count() == 0 &&
           node.Params.Count() == 0;
}

// An item the scanner and the split certainly read back as it is, which
// spares writing the tag out to scan it: NAME="VALUE" or NAME='VALUE', the
// name without blanks, quotes or '=' and not opening with a closer ('/',
// '>'), the value without its quote and without a NUL. The run check takes
// the name up to the '=' and the value up to its quote, then finds the blank
// or the closer the writer puts after it; the split cuts at the same blanks
// and keeps the quoted value whole.
bool IsPlainItem(std::string_view item) {
    const size_t equals = item.find('=');
    if (equals == 0 || equals == std::string_view::npos || item.size() < equals + 3) return false;
    const char quote = item[equals + 1];
    if ((quote != '"' && quote != '\'') || item.back() != quote) return false;
    if (item.front() == '/' || item.front() == '>') return false;
    CountWork(static_cast<int64_t>(item.size()));
    const std::string_view name = item.substr(0, equals);
    const bool plainName = std::none_of(name.begin(), name.end(), [](char c) {
        return IsBlank(static_cast<unsigned char>(c)) || c == '"' || c == '\'';
    });
    const std::string_view value = item.substr(equals + 2, item.size() - equals - 3);
    return plainName && value.find(quote) == std::string_view::npos &&
           value.find('\0') == std::string_view::npos;
}

// Whether a '<' in `text` (a name, an attribute item, a comment or a CDATA
// section) may be read as more than a character by a search that covers the
// content of the elements around the node: a CDATA opener, which the
// searches for the end of a comment, of the declaration and of an end tag
// step over as a section, or a start or end tag named like one of those
// elements, which the search for its end tag counts. A name after the '<'
// that runs to the end of `text` may go on in what the writer puts after it,
// so it counts too. Each character is looked at once, and each name is
// compared with the names around.
bool MayBeMarkup(std::string_view text, const std::vector<std::string_view>& around) {
    const auto endsName = [](char c) {
        return (kClasses[static_cast<unsigned char>(c)] & kElementNameEnd) != 0;
    };
    // The '<'s and the name ends are each looked for once over the text.
    CountWork(2 * static_cast<int64_t>(text.size()));
    size_t nameEnd = 0;  // no name-ending character lies from the name's start to here
    for (size_t open = text.find('<'); open != std::string_view::npos;
         open = text.find('<', open + 1)) {
        if (text.compare(open, kCDataOpen.size(), kCDataOpen) == 0) return true;
        const bool closing = open + 1 < text.size() && text[open + 1] == '/';
        const size_t from = open + (closing ? 2 : 1);
        if (nameEnd < from) {
            nameEnd =
                static_cast<size_t>(std::find_if(text.begin() + static_cast<std::ptrdiff_t>(from),
                                                 text.end(), endsName) -
                                    text.begin());
        }
        if (nameEnd == text.size()) return true;
        if (closing && text[nameEnd] != '>') continue;
        const std::string_view name = text.substr(from, nameEnd - from);
        CountWork(static_cast<int64_t>(around.size()));
        if (std::find(around.begin(), around.end(), name) != around.end()) return true;
    }
    return false;
}

int32_t ToPosition(uint64_t pos) {
    return pos > static_cast<uint64_t>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(pos);
}

const TXMLParser* AsDocument(const TXMLNode& node) {
    return dynamic_cast<const TXMLParser*>(&node);
}

// The calling thread's status, put back when the check ends: the parts of
// the reader that the check runs record their faults there.
class StatusGuard {
public:
    StatusGuard() : Saved(SaveStatus()) {}
    ~StatusGuard() { RestoreStatus(Saved); }
    StatusGuard(const StatusGuard&) = delete;
    StatusGuard& operator=(const StatusGuard&) = delete;

private:
    TStatus Saved;
};

// The first tag the scanner finds in `text`, which holds one tag written on
// its own: its position (1 when the text starts with it), 0 on a fault.
int32_t ScanTagAlone(std::string_view text, bool strict, ScanStatus& status, FoundTag& tag) {
    assert(text.size() <= MaxTextLength);
    PlainLookup lookup{text, {}};
    return TagRules<PlainLookup>(text, strict, lookup, status)
        .FindTag(tag, 1, static_cast<int32_t>(text.size()), lookup.Steps);
}

// One line that the writer writes: a node's first (or only) line, or an
// element's end line. Positions are 1-based in the text GetXML gives.
struct Line {
    const TXMLNode* Node;
    TXMLKind Kind;
    uint64_t Start;  // the node's first character, after the indent
    uint64_t End;    // the line's last character, its line break included
    int32_t Depth;   // below the top, as the reader counts levels
    bool Top;
    bool Opens;  // an element's start line, which its children follow
};

size_t FirstLineLength(const TXMLNode& node, TXMLKind kind, bool opens) {
    switch (kind) {
        case TXMLKind::Text: return TextLength(node);
        case TXMLKind::Comment: return MarkedLength(node, kCommentOpen, kCommentClose);
        case TXMLKind::CData: return MarkedLength(node, kCDataOpen, kCDataClose);
        case TXMLKind::Element: break;
    }
    return StartTagLength(node, opens);
}

// What the writer puts before a node's lines: a document written inside
// another, through its own GetXML, writes its head there.
const TXMLParser* InnerDocument(const TXMLNode& node, bool top) {
    return top || IsPlainNode(node) ? nullptr : AsDocument(node);
}

// Goes through the lines of `top` in the writer's order, without recursion:
// visitor.Enter(line) for each node's first line, visitor.Leave(line) for an
// element's end line; either stops the walk by returning false. Gives the
// position right after the whole text.
template <class Visitor>
uint64_t WalkLines(const TXMLNode& top, const TXMLParser* document, Visitor& visitor) {
    struct Frame {
        const TXMLNode* Node;
        TXMLNode::const_iterator Next;
        TXMLNode::const_iterator End;
        int32_t Depth;
    };
    std::vector<Frame> open;
    uint64_t pos = 1 + (document != nullptr ? HeadOf(*document).size() : 0);
    const auto enter = [&](const TXMLNode& node, int32_t depth, bool isTop) {
        if (const TXMLParser* inner = InnerDocument(node, isTop)) pos += HeadOf(*inner).size();
        const TXMLKind kind = node.Kind();
        const bool opens = kind == TXMLKind::Element && node.Count() > 0;
        const Line line{
            &node, kind, pos + IndentOf(node), pos + FirstLineLength(node, kind, opens) - 1, depth,
            isTop, opens};
        CountWork(1 + static_cast<int64_t>(node.Params.Count()));
        pos = line.End + 1;
        if (opens) open.push_back({&node, node.begin(), node.end(), depth});
        return visitor.Enter(line);
    };
    if (!enter(top, 0, true)) return pos;
    while (!open.empty()) {
        Frame& frame = open.back();
        if (frame.Next == frame.End) {
            const TXMLNode& node = *frame.Node;
            const Line line{&node,
                            TXMLKind::Element,
                            pos + IndentOf(node),
                            pos + EndTagLength(node) - 1,
                            frame.Depth,
                            open.size() == 1,
                            false};
            pos = line.End + 1;
            open.pop_back();
            if (!visitor.Leave(line)) return pos;
            continue;
        }
        const TXMLNode& child = *frame.Next++;
        if (!enter(child, frame.Depth + 1, false)) return pos;
    }
    return pos;
}

// The rules each node must keep where it stands; it also tells whether the
// tree holds a '<' that only a reading of the whole text can judge.
class NodeRules {
public:
    NodeRules(const TXMLParser* document, bool strict) : Document(document), Strict(strict) {}

    TXMLUnreadable Found;
    bool NeedsReading = false;

    // What the document writes before its root: the declaration and the
    // DOCTYPE. Where: the place of the first one that does not read back.
    const char* HeadFault(int32_t& where);

    bool Enter(const Line& line) {
        if (const char* fault = NodeFault(line)) {
            Found = {line.Node, ToPosition(line.Start), fault};
            return false;
        }
        if (line.Opens) {
            Around.push_back(line.Node->Name);
            TextLast.push_back(false);
        }
        return true;
    }
    bool Leave(const Line& /*line*/) {
        Around.pop_back();
        TextLast.pop_back();
        return true;
    }

private:
    const char* NodeFault(const Line& line);
    const char* TextFault(const Line& line);
    const char* CommentFault(const Line& line);
    const char* CDataFault(const TXMLNode& node);
    const char* ElementFault(const Line& line);
    const char* NameFault(const Line& line) const;
    const char* StartTagFault(const TXMLNode& node, bool opens);
    const char* RunFault(const ScanStatus& status) const;
    void NoteMarkup(std::string_view text);
    const char* DeclarationFault();
    const char* DoctypeFault();
    const char* ItemsFault(std::string_view run, int32_t runPos, const TStringList& expected);

    const TXMLParser* Document;  // null: the reader is TXMLNode::SetXML
    bool Strict;
    // The names of the open elements, around the node the walk is at.
    std::vector<std::string_view> Around;
    // Per open element: whether the last of its children that the reader
    // makes a node of is a text.
    std::vector<bool> TextLast;
    std::string Tag;   // a tag or comment written on its own
    TXMLParams Items;  // the items read back from an attribute run
};

const char* NodeRules::NodeFault(const Line& line) {
    const TXMLNode& node = *line.Node;
    if (const TXMLParser* inner = InnerDocument(node, line.Top)) {
        if (!DeclarationOf(*inner).empty() || !inner->Doctype.empty()) return why::kNestedDocument;
    }
    // Blanks after a line are dropped with the text around them; anything
    // else becomes text of its own or joins the next one.
    if (!IsBlanks(node.LineBreak)) return why::kLineBreak;
    const TXMLKind kind = line.Kind;
    if (kind != TXMLKind::Element) {
        if (!std::all_of(node.begin(), node.end(), IsDropped)) return why::kChildrenNotWritten;
        if (node.Params.Count() > 0) return why::kItemsNotWritten;
    }
    // A text of blanks alone makes no node, so none of the rules below
    // applies to it.
    if (kind == TXMLKind::Text && IsBlanks(node.Text)) return nullptr;
    if (line.Depth > TXMLNode::MaxLevel) return why::kTooDeep;
    if (!TextLast.empty()) {
        const bool textAfterText = kind == TXMLKind::Text && TextLast.back();
        TextLast.back() = kind == TXMLKind::Text;
        if (textAfterText) return why::kTextAfterText;
    }
    switch (kind) {
        case TXMLKind::Text: return TextFault(line);
        case TXMLKind::Comment: return CommentFault(line);
        case TXMLKind::CData: return CDataFault(node);
        case TXMLKind::Element: break;
    }
    return ElementFault(line);
}

const char* NodeRules::TextFault(const Line& line) {
    const std::string_view text = line.Node->Text;
    // A document reader steps over a byte-order mark that opens the text.
    if (Document != nullptr && line.Start == 1 && StartsWith(text, kByteOrderMark))
        return why::kOpensWithByteOrderMark;
    // Most such texts do not read back; one that ends its parent's content
    // with the '<' among its last two characters does.
    if (Holds(text, "<")) NeedsReading = true;
    return nullptr;
}

const char* NodeRules::CommentFault(const Line& line) {
    // The prolog steps over a comment before the root element.
    if (line.Top && Document != nullptr) return why::kTopComment;
    const std::string_view content = line.Node->Content;
    NoteMarkup(content);
    if (Holds(content, kCDataOpen)) {
        // The search for the comment's end steps over the section that an
        // opener inside begins: the scanner decides.
        Tag.assign(kCommentOpen).append(content).append(kCommentClose);
        if (Tag.size() > MaxTextLength) return why::kTooLong;
        ScanStatus status{xeOK, 0, 0, nullptr};
        FoundTag tag;
        if (ScanTagAlone(Tag, Strict, status, tag) == 1 && tag.Kind == tkSpecial &&
            tag.TagLen == static_cast<int64_t>(Tag.size())) {
            return nullptr;
        }
        if (!Holds(content, kCommentClose)) return why::kCDataOpener;
    }
    // The first "-->" ends the comment. One cannot begin inside the content
    // and end in the closer, whose first character is not a '>'.
    return Holds(content, kCommentClose) ? why::kCommentEnd : nullptr;
}

const char* NodeRules::CDataFault(const TXMLNode& node) {
    const std::string_view content = node.Content;
    // The first "]]>" ends the section; as with a comment, none can begin
    // inside the content and end in the closer.
    if (Holds(content, kCDataClose)) return why::kCDataEnd;
    NoteMarkup(content);
    return nullptr;
}

const char* NodeRules::ElementFault(const Line& line) {
    const TXMLNode& node = *line.Node;
    if (const char* fault = NameFault(line)) return fault;
    NoteMarkup(node.Name);
    bool plain = true;
    for (const TXMLString& item : node.Params) {
        NoteMarkup(item);
        plain = plain && IsPlainItem(item);
    }
    return plain ? nullptr : StartTagFault(node, line.Opens);
}

// The scanner's rules for the name of a tag (FindTag, and the prolog and the
// content parser with AcceptDoctype).
const char* NodeRules::NameFault(const Line& line) const {
    const std::string_view name = line.Node->Name;
    const auto first = static_cast<unsigned char>(name.front());
    if (IsBlank(first) || first == '<' || first == '>' || first == '/') return why::kNameStart;
    if (StartsWith(name, kCommentName) || StartsWith(name, kCDataName) || StartsWith(name, "?xml"))
        return why::kNameMarker;
    if (Document != nullptr && Document->AcceptDoctype) {
        if (first == '?') return why::kNameInstruction;
        if (line.Top && Document->Doctype.empty() && StartsWith(name, kDoctypeOpen.substr(1)))
            return why::kNameDoctype;
    }
    const bool endsEarly = std::any_of(name.begin() + 1, name.end(), [](char c) {
        return (kClasses[static_cast<unsigned char>(c)] & kElementNameEnd) != 0;
    });
    if (endsEarly) return why::kNameEnd;
    // "<a/>" is an empty element a, whatever follows it.
    if (line.Opens && line.Node->Params.Count() == 0 && EndsWith(name, '/')) return why::kNameSlash;
    return nullptr;
}

// The start tag written on its own, read by the scanner: it must end where
// it was written to, be of the kind written, and its attribute run must split
// into the items written. The scanner reads a start tag by its own text
// alone, so this is what it makes of the tag in the whole text too.
const char* NodeRules::StartTagFault(const TXMLNode& node, bool opens) {
    Tag.assign("<").append(node.Name);
    for (const TXMLString& item : node.Params) Tag.append(" ").append(item);
    Tag.append(opens ? ">" : "/>");
    CountWork(static_cast<int64_t>(Tag.size()));
    // A piece too long for positions makes the whole text too long.
    if (Tag.size() > MaxTextLength) return why::kTooLong;
    const auto length = static_cast<int32_t>(Tag.size());
    ScanStatus status{xeOK, 0, 0, nullptr};
    FoundTag tag;
    if (ScanTagAlone(Tag, Strict, status, tag) != 1) return RunFault(status);
    if (tag.TagLen != length || tag.Kind != (opens ? tkPaired : tkEmpty)) return why::kItemEndsTag;
    assert(tag.NameLen == static_cast<int32_t>(node.Name.size()));
    // The run between the name and the closer, without the blanks at either
    // end, is what the content parser splits into items.
    const int32_t runLast = length - (opens ? 1 : 2);
    const int32_t runFirst = FirstNonBlank(Tag, tag.NameLen + 2, runLast);
    const std::string_view run =
        runFirst == 0
            ? std::string_view()
            : std::string_view(Tag).substr(
                  static_cast<size_t>(runFirst) - 1,
                  static_cast<size_t>(TrimmedLength(Tag, runFirst, runLast - runFirst + 1)));
    return ItemsFault(run, runFirst, node.Params);
}

// Why ParseParams of the run does not give exactly the items expected: it
// drops an item that IsValidParam refuses, or splits them otherwise.
const char* NodeRules::ItemsFault(std::string_view run, int32_t runPos,
                                  const TStringList& expected) {
    Items.Clear();
    XMLErrorCode = xeOK;
    CountWork(static_cast<int64_t>(run.size()));
    ParseParams(run, Items, Strict, std::max(runPos, 1));
    if (XMLErrorCode != xeOK) return why::kItemNotPair;
    const bool same = std::equal(Items.begin(), Items.end(), expected.begin(), expected.end());
    return same ? nullptr : why::kItemSplit;
}

void NodeRules::NoteMarkup(std::string_view text) {
    if (!NeedsReading && MayBeMarkup(text, Around)) NeedsReading = true;
}

// Why the scanner refused the attribute run of a start tag written alone.
const char* NodeRules::RunFault(const ScanStatus& status) const {
    if (status.Reason == reason::kNoSeparator) {
        // A value followed by neither a blank nor the tag's end: a quoted
        // value that a quote of its own closed, or an unquoted one cut at a
        // '/'. The name ends at the first '=' after its first character.
        const size_t equals = Tag.find('=', static_cast<size_t>(status.Where));
        const char opener = equals + 1 < Tag.size() ? Tag[equals + 1] : '\0';
        return opener == '"' || opener == '\'' ? why::kOwnQuote : why::kUnquotedSlash;
    }
    return status.Reason != nullptr ? status.Reason : reason::kTagNotClosed;
}

const char* NodeRules::HeadFault(int32_t& where) {
    where = 1;
    if (const char* fault = DeclarationFault()) return fault;
    where = ToPosition(DeclarationOf(*Document).size() + Document->LineBreak.size() + 1);
    return DoctypeFault();
}

// The declaration as the prolog reads it: the scanner finds where it ends,
// and its items give Version and Encoding.
const char* NodeRules::DeclarationFault() {
    const std::string declaration = DeclarationOf(*Document);
    if (declaration.empty()) return nullptr;
    if (declaration.size() > MaxTextLength) return why::kTooLong;
    ScanStatus status{xeOK, 0, 0, nullptr};
    FoundTag tag;
    // After "<?xml" come the items, up to the "?>".
    constexpr int32_t kItemsPos = 6;
    bool read = ScanTagAlone(declaration, Strict, status, tag) == 1 && tag.Kind == tkSpecial &&
                tag.TagLen == static_cast<int32_t>(declaration.size());
    if (read) {
        const std::string_view run =
            std::string_view(declaration)
                .substr(kItemsPos - 1, static_cast<size_t>(tag.ContentLen));
        Items.Clear();
        XMLErrorCode = xeOK;
        ParseParams(run, Items, Strict, kItemsPos);
        read = XMLErrorCode == xeOK && Items.ValueOf("version") == Document->Version &&
               Items.ValueOf("encoding") == Document->Encoding;
    }
    if (read) return nullptr;
    const auto holds = [this](std::string_view piece) {
        return Holds(Document->Version, piece) || Holds(Document->Encoding, piece);
    };
    if (holds("\"")) return why::kDeclarationQuote;
    if (holds("?>")) return why::kDeclarationEnd;
    return why::kDeclaration;
}

// The DOCTYPE as the prolog reads it, on its own text: it must end right
// where the field ends. The prolog reads it forwards and stops at its end,
// so what follows it in the whole text makes no difference.
const char* NodeRules::DoctypeFault() {
    const std::string& doctype = Document->Doctype;
    if (doctype.empty()) return nullptr;
    if (!Document->AcceptDoctype) return why::kDoctypeNotRead;
    if (!StartsWith(doctype, kDoctypeOpen)) return why::kNotADoctype;
    if (doctype.size() > MaxTextLength) return why::kTooLong;
    // The search for the end of the declaration before it steps over a
    // CDATA section that an opener in here would begin.
    if (Holds(doctype, kCDataOpen)) NeedsReading = true;
    TXMLParser probe;
    probe.AcceptDoctype = true;
    probe.SetXML(doctype + "\n<r/>");
    return XMLErrorCode == xeOK && probe.Doctype == doctype ? nullptr : why::kNotADoctype;
}

// The node whose line holds the position `pos` (the top for one in the head).
const TXMLNode& NodeAt(const TXMLNode& top, const TXMLParser* document, int64_t pos) {
    struct Finder {
        int64_t Pos;
        const TXMLNode* Found;
        bool Enter(const Line& line) { return Leave(line); }
        bool Leave(const Line& line) {
            if (static_cast<uint64_t>(std::max<int64_t>(Pos, 1)) > line.End) return true;
            Found = line.Node;
            return false;
        }
    } finder{pos, &top};
    WalkLines(top, document, finder);
    return *finder.Found;
}

// Where `node` starts in the text.
int32_t StartOf(const TXMLNode& top, const TXMLParser* document, const TXMLNode& node) {
    struct Finder {
        const TXMLNode* Node;
        uint64_t Start;
        bool Enter(const Line& line) {
            if (line.Node != Node) return true;
            Start = line.Start;
            return false;
        }
        bool Leave(const Line& /*line*/) { return true; }
    } finder{&node, 0};
    WalkLines(top, document, finder);
    return ToPosition(finder.Start);
}

bool IsSameNode(const TXMLNode& a, const TXMLNode& b) {
    CountWork(1 + static_cast<int64_t>(a.Name.size() + a.Text.size() + a.Content.size()) +
              a.Params.Count());
    if (a.Kind() != b.Kind()) return false;
    switch (a.Kind()) {
        case TXMLKind::Text: return Trimmed(a.Text) == Trimmed(b.Text);
        case TXMLKind::Comment:
        case TXMLKind::CData: return a.Content == b.Content;
        case TXMLKind::Element: break;
    }
    // An element read back with a Content is what the reader makes of a
    // "<?xml ... ?>", not an element that was written.
    return a.Name == b.Name && b.Content.empty() &&
           std::equal(a.Params.begin(), a.Params.end(), b.Params.begin(), b.Params.end());
}

// The first node of `tree`, in document order, that `read` does not give
// back; an element whose content reads back with more nodes stands for them.
const TXMLNode* FirstDifference(const TXMLNode& tree, const TXMLNode& read,
                                const TXMLParser* document) {
    if (document != nullptr) {
        const auto& readDocument = static_cast<const TXMLParser&>(read);
        if (readDocument.Version != document->Version ||
            readDocument.Encoding != document->Encoding ||
            readDocument.Doctype != document->Doctype) {
            return &tree;
        }
    }
    if (!IsSameNode(tree, read)) return &tree;
    struct Frame {
        const TXMLNode* Node;
        TXMLNode::const_iterator Next, End, ReadNext, ReadEnd;
    };
    std::vector<Frame> open{{&tree, tree.begin(), tree.end(), read.begin(), read.end()}};
    while (!open.empty()) {
        Frame& frame = open.back();
        while (frame.Next != frame.End && IsDropped(*frame.Next)) ++frame.Next;
        if (frame.Next == frame.End) {
            if (frame.ReadNext != frame.ReadEnd) return frame.Node;
            open.pop_back();
            continue;
        }
        const TXMLNode& node = *frame.Next++;
        if (frame.ReadNext == frame.ReadEnd) return &node;
        const TXMLNode& readNode = *frame.ReadNext++;
        if (!IsSameNode(node, readNode)) return &node;
        open.push_back({&node, node.begin(), node.end(), readNode.begin(), readNode.end()});
    }
    return nullptr;
}

// The texts of a node that the writer copies as they are.
template <class Use>
bool AnyOwnText(const TXMLNode& node, Use use) {
    switch (node.Kind()) {
        case TXMLKind::Text: return use(node.Text);
        case TXMLKind::Comment:
        case TXMLKind::CData: return use(node.Content);
        case TXMLKind::Element: break;
    }
    return use(node.Name) || std::any_of(node.Params.begin(), node.Params.end(), use);
}

// Whether `text` holds "</N>" or "<N" and a '>', '/' or blank after it, for
// a name N of `names`: what the search for the end tag of an element named N
// takes for one of its tags.
bool HoldsTagNamed(std::string_view text, const std::vector<std::string_view>& names,
                   bool closing) {
    for (size_t open = text.find('<'); open != std::string_view::npos;
         open = text.find('<', open + 1)) {
        const size_t from = open + (closing ? 2 : 1);
        if (closing && (from > text.size() || text[open + 1] != '/')) continue;
        const std::string_view rest = text.substr(from);
        CountWork(static_cast<int64_t>(names.size()));
        const bool found = std::any_of(names.begin(), names.end(), [&](std::string_view name) {
            if (!StartsWith(rest, name) || rest.size() == name.size()) return false;
            const auto after = static_cast<unsigned char>(rest[name.size()]);
            return closing ? after == '>' : after == '>' || after == '/' || IsBlank(after);
        });
        if (found) return true;
    }
    return false;
}

// A node and why it does not read back.
struct Blame {
    const TXMLNode* Node = nullptr;
    const char* Reason = nullptr;
};

// The node that a reading back found to differ, or to hold its fault, may be
// an element whose end tag was taken from a text inside it: the first node
// from there on, in its subtree, whose own text holds a tag named like it or
// like an element around it is to blame.
Blame BlameInside(const TXMLNode& top, const TXMLParser* document, const TXMLNode& found) {
    struct Search {
        const TXMLNode* Found;
        std::vector<std::string_view> Open;   // the names of the elements around
        std::vector<std::string_view> Names;  // ... when the walk reached Found
        bool Inside = false;
        Blame Result;
        bool Enter(const Line& line) {
            if (line.Node == Found) {
                Inside = true;
                Names = Open;
                if (line.Opens) Names.push_back(Found->Name);
            }
            if (line.Opens) Open.push_back(line.Node->Name);
            if (!Inside) return true;
            for (const bool closing : {true, false}) {
                const auto holds = [&](std::string_view text) {
                    return HoldsTagNamed(text, Names, closing);
                };
                if (AnyOwnText(*line.Node, holds)) {
                    Result = {line.Node, closing ? why::kEndTagInside : why::kStartTagInside};
                    return false;
                }
            }
            return line.Node != Found || line.Opens;
        }
        bool Leave(const Line& line) {
            Open.pop_back();
            return line.Node != Found;
        }
    } search{&found, {}, {}, false, {}};
    WalkLines(top, document, search);
    return search.Result;
}

// A reason that a node found by reading back gives by itself.
const char* OwnFault(const TXMLNode& node) {
    if (node.Kind() == TXMLKind::Text && Holds(node.Text, "<")) return why::kTextLessThan;
    if (node.Kind() == TXMLKind::CData) return nullptr;
    const bool opener =
        AnyOwnText(node, [](std::string_view text) { return Holds(text, kCDataOpen); });
    return opener ? why::kCDataOpener : nullptr;
}

// The written text read back as the top's SetXML reads it.
std::unique_ptr<TXMLNode> ReadWritten(const TXMLParser* document, const std::string& text,
                                      bool withBlanks = false) {
    std::unique_ptr<TXMLNode> read;
    if (document != nullptr) {
        auto readDocument = std::make_unique<TXMLParser>();
        readDocument->AcceptDoctype = document->AcceptDoctype;
        readDocument->AcceptBlanks = withBlanks && document->AcceptBlanks;
        read = std::move(readDocument);
    } else {
        read = std::make_unique<TXMLNode>();
    }
    read->SetXML(text);
    return read;
}

// Reads the written text back as the top's SetXML does and compares.
TXMLUnreadable ReadBack(const TXMLNode& top, const TXMLParser* document, const std::string& text) {
    const std::unique_ptr<TXMLNode> read = ReadWritten(document, text);
    const TXMLNode* node = nullptr;
    const char* fault = why::kReadsBackOtherwise;
    if (XMLErrorCode != xeOK) {
        const TXMLFault parseFault = XMLLastFault();
        node = &NodeAt(top, document, parseFault.Where != 0 ? parseFault.Where : parseFault.Pos);
        if (*parseFault.Reason != '\0') fault = parseFault.Reason;
    } else {
        node = FirstDifference(top, *read, document);
        if (node == nullptr) return {};
    }
    Blame blame = BlameInside(top, document, *node);
    if (blame.Node == nullptr) {
        const char* own = OwnFault(*node);
        blame = {node, own != nullptr ? own : fault};
    }
    return {blame.Node, StartOf(top, document, *blame.Node), blame.Reason};
}

}  // namespace

TXMLUnreadable FindUnreadable(const TXMLNode& top, const std::string* written) {
    const StatusGuard status;
    const TXMLParser* document = AsDocument(top);
    NodeRules rules(document, XMLStrictParams.load(std::memory_order_relaxed));
    const auto tooLong = [&] {
        return TXMLUnreadable{&top, StartOf(top, document, top), why::kTooLong};
    };
    if (document != nullptr) {
        int32_t where = 0;
        if (const char* fault = rules.HeadFault(where)) {
            return fault == why::kTooLong ? tooLong() : TXMLUnreadable{&top, where, fault};
        }
    }
    const uint64_t end = WalkLines(top, document, rules);
    if (rules.Found.Reason == why::kTooLong || end - 1 > MaxTextLength) return tooLong();
    if (rules.Found.Node != nullptr) return rules.Found;
    if (!rules.NeedsReading) return {};
    if (written != nullptr) return ReadBack(top, document, *written);
    return ReadBack(top, document, top.GetXML());
}

TXMLUnreadable FindUnreadableText(const TXMLNode& top, const std::string& written,
                                  bool withBlanks) {
    const StatusGuard status;
    const TXMLParser* document = AsDocument(top);
    const std::unique_ptr<TXMLNode> read = ReadWritten(document, written, withBlanks);
    if (XMLErrorCode != xeOK) {
        const TXMLFault fault = XMLLastFault();
        const char* reason = *fault.Reason != '\0' ? fault.Reason : why::kReadsBackOtherwise;
        const TXMLNode* node = FirstDifference(top, *read, document);
        return {node != nullptr ? node : &top, fault.Where != 0 ? fault.Where : fault.Pos, reason};
    }
    const TXMLNode* node = FirstDifference(top, *read, document);
    if (node == nullptr) return {};
    return {node, 0, why::kReadsBackOtherwise};
}

}  // namespace detail

TXMLUnreadable TXMLNode::FindUnreadable() const {
    return detail::FindUnreadable(*this, nullptr);
}

}  // namespace nxml
