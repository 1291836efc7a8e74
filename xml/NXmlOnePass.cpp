// The one-pass parser: one forward pass with a stack of open elements, which
// gives up where the text is not ordinary (NXmlOnePass.h).
#include "NXmlOnePass.h"

#include <algorithm>
#include <array>
#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "NXmlContentParser.h"
#include "NXmlModel.h"
#include "NXmlParallel.h"
#include "NXmlScanner.h"
#include "NXmlSearch.h"
#include "NXmlStatus.h"
#include "NXmlTagRules.h"

namespace nxml::detail {

#if defined(NXML_TEST_SEAMS)
thread_local OnePassSeam OnePassSeams;
#endif

namespace {

constexpr std::string_view kDeclarationOpener = "<?xml";
constexpr std::string_view kCommentOpener = "<!--";
constexpr std::string_view kCDataOpener = "<![CDATA[";
constexpr std::string_view kDeclarationName = "?xml";

// What the pass asks of a byte, one bit each.
enum : uint8_t {
    // May stand in a plain name (of an element or an attribute): above 32 and
    // none of < > / = " '. The scanner reads more into names; such names are
    // left to it.
    kNameByte = 1,
    // Separates attributes, as both the scanner and the item split read it.
    kSeparator = 2,
    // Where the scan of a quoted value stops to look: either quote, a '<'
    // (which may mislead a search) and NUL (which cuts the item short).
    kValueStop = 4,
};

constexpr std::array<uint8_t, 256> MakeBytes() {
    std::array<uint8_t, 256> bytes{};
    for (int c = 33; c < 256; ++c) bytes[static_cast<size_t>(c)] = kNameByte;
    for (const char c : std::string_view("<>/=\"'")) {
        bytes[static_cast<unsigned char>(c)] = 0;
    }
    for (const char c : std::string_view(" \t\r\n")) {
        bytes[static_cast<unsigned char>(c)] = kSeparator;
    }
    for (const char c : std::string_view("\"'<")) {
        bytes[static_cast<unsigned char>(c)] |= kValueStop;
    }
    bytes[0] |= kValueStop;
    return bytes;
}

inline constexpr std::array<uint8_t, 256> kBytes = MakeBytes();

// The first position from `from` on, up to `last` + 1, whose byte is not of
// the class.
int32_t SpanClass(std::string_view text, uint8_t cls, int32_t from, int32_t last) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    int32_t i = from;
    while (i <= last && (kBytes[data[i - 1]] & cls) != 0) ++i;
    CountWork(int64_t{i} - from + 1);
    return i;
}

// The first position from `from` on, up to `last` + 1, that ends a value.
int32_t SpanValue(std::string_view text, int32_t from, int32_t last) {
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    int32_t i = from;
    while (i <= last && (kBytes[data[i - 1]] & kValueStop) == 0) ++i;
    CountWork(int64_t{i} - from + 1);
    return i;
}

// How many bytes the pass looks at itself for the next '<' before it hands
// the search to memchr: between the tags of markup the text is mostly a line
// break and an indent, which take less time to look at than a call.
constexpr size_t kNearBytes = 16;

// FindByte(text, '<', from, last), without a call when the '<' is near.
int32_t FindOpen(std::string_view text, int32_t from, int32_t last) {
    if (from > last) return 0;
    const char* const begin = text.data() + from - 1;
    const size_t size = static_cast<size_t>(last - from) + 1;
    const size_t near = std::min(size, kNearBytes);
    for (size_t i = 0; i < near; ++i) {
        if (begin[i] == '<') {
            CountWork(static_cast<int64_t>(i) + 1);
            return from + static_cast<int32_t>(i);
        }
    }
    CountWork(static_cast<int64_t>(near));
    return near == size ? 0 : FindByte(text, '<', from + static_cast<int32_t>(near), last);
}

// Whether the `length` bytes from the 1-based positions `a` and `b` are alike.
// A name is mostly a few bytes, which take less time to compare than a call.
bool SameBytes(std::string_view text, int32_t a, int32_t b, int32_t length) {
    const char* const x = text.data() + a - 1;
    const char* const y = text.data() + b - 1;
    for (int32_t i = 0; i < length; ++i) {
        if (x[i] != y[i]) return false;
    }
    return true;
}

bool StartsName(unsigned char c) {
    return (kBytes[c] & kNameByte) != 0 && c != '!' && c != '?';
}

// Why a '<' followed by `c` (neither '!' nor '?') starts no element: a name
// that begins with '=' or a quote is the scanner's to read, anything else
// there is a fault of the rules.
OnePassExit NotAnElement(unsigned char c) {
    return c == '=' || c == '"' || c == '\'' ? OnePassExit::Tag : OnePassExit::Markup;
}

bool Note(OnePassExit exit) {
#if defined(NXML_TEST_SEAMS)
    OnePassSeams.Last = exit;
#endif
    return exit == OnePassExit::Done;
}

// Whether the one pass is to be tried at all: it makes the one-thread result,
// so a text that the threaded parse may split stays with the content parser.
OnePassExit Gate(std::string_view data, bool mayRunOnThreads) {
#if defined(NXML_TEST_SEAMS)
    if (!OnePassSeams.Enabled) return OnePassExit::Disabled;
#endif
    if (mayRunOnThreads && ParseThreadsNow() > 1 &&
        data.size() >= static_cast<size_t>(ParallelSplit.MinRange)) {
        return OnePassExit::Threads;
    }
    return OnePassExit::Done;
}

// An open element of a pass.
struct OpenElement {
    TXMLNode* Node;
    int32_t NameStart;  // 0 for the range of ParseContent, which no end tag closes
    int32_t NameLen;
    size_t FirstChild;  // where its children begin in the pending list
    int32_t SameByte;   // the open element below it whose name starts alike, or -1
};

}  // namespace

struct OnePassLists::Kept {
    std::vector<OpenElement> Stack;
    std::vector<TXMLNode*> Pending;  // made, not yet handed to their parents
    std::vector<TTextRange> Items;   // the attribute items of the tag just read
    std::array<int32_t, 256> Heads;  // the innermost open element by first byte
    bool InUse = false;

    Kept() { Heads.fill(-1); }

    // After a pass over `text`, which left Pending empty: the lists are left
    // empty and Heads all -1, for the next pass.
    void Finish(std::string_view text) noexcept {
        assert(Pending.empty());
        // The elements left open when a pass gave up.
        for (const OpenElement& open : Stack) {
            if (open.NameStart != 0) Heads[At(text, open.NameStart)] = -1;
        }
        Stack.clear();
        Items.clear();
        InUse = false;
    }
};

OnePassLists::OnePassLists() noexcept = default;
OnePassLists::~OnePassLists() = default;

OnePassLists::Kept& OnePassLists::Take() {
    if (!Lists) Lists = std::make_unique<Kept>();
    return *Lists;
}

// One forward pass over a text, making the nodes of one parse on `owner`.
// The children that the owner itself gets wait in a list of their own until
// the pass has succeeded, or go to the owner's list in batches after those it
// had (OwnerTakesBatches); a pass that gives up takes those back, frees the
// nodes it made and gives back a pool or a child block that it made, so that
// nothing of the owner is changed but the pool its new nodes live in.
class OnePass {
public:
    // `pool`: where the new nodes go; null for the pool of the owner's parses.
    OnePass(std::string_view text, TXMLNode& owner, int32_t last, bool stepOverInstructions,
            OnePassLists::Kept& lists, NodePool* pool = nullptr, const TextCopy& copy = {})
        : Text(text),
          Limit(last),
          Owner(owner),
          SkipInstructions(stepOverInstructions),
          Pool(pool),
          Copy(copy),
          Lists(lists) {
        // Lists serve one pass at a time.
        assert(!Lists.InUse);
        Lists.InUse = true;
    }

    ~OnePass() {
        if (!Committed) Discard();
        Lists.Finish(Text);
    }

    OnePass(const OnePass&) = delete;
    OnePass& operator=(const OnePass&) = delete;

    // The first tag of the text becomes the owner itself, as TXMLNode::SetXML
    // reads it.
    OnePassExit ParseFirstTag();
    // After ParseFirstTag: the first tag's '<' through the end of its
    // element, as the content parser gives it; First 0 when there is no tag.
    TTextRange Root() const noexcept { return RootRange; }

    // The range becomes children of the owner, as ParseContent reads it.
    OnePassExit ParseContent(int32_t first);

    // The top level of a segment goes to run.TakeNodes, as a worker's content
    // parser reads it.
    OnePassExit ParseSegment(SegmentRun& run);

private:
    using Open = OpenElement;

    // A comment, CDATA section or declaration: its node's name, its content
    // {From, Close - 1} and the position right after its terminator.
    struct Special {
        std::string_view Name;
        int32_t From = 0;
        int32_t Close = 0;
        int32_t End = 0;
    };

    struct StartTag {
        int32_t NameStart = 0;
        int32_t NameLen = 0;
        int32_t End = 0;  // its '>'
        bool Empty = false;
    };

    // How many open elements may share the first byte of their names: a '<'
    // in a comment, CDATA section or value is compared with each of them.
    static constexpr int kMostSharingAByte = 8;
    // How many children a node collects before they are handed over, as in
    // the content parser.
    static constexpr size_t kBatch = 64;

    bool Fail(OnePassExit why) {
        Exit = why;
        return false;
    }

    // The text {from, to}, which lies in the text: no check on the way (the
    // pass takes three or four pieces per element).
    std::string_view Piece(int32_t from, int32_t to) const {
        assert(from >= 1 && to >= from - 1 && static_cast<size_t>(to) <= Text.size());
        return {Text.data() + from - 1, static_cast<size_t>(to - from + 1)};
    }

    bool Run();
    bool SegmentEnds();
    bool ReadConstruct(int32_t open);
    bool ReadSpecial(int32_t open, Special& special);
    bool ReadStartTag(int32_t open, StartTag& tag);
    bool ReadAttribute(int32_t& pos);
    bool CloseElement(int32_t open, int32_t ink);
    bool StepOverInstruction(int32_t open, int32_t ink);
    bool CheckProtected(int32_t from, int32_t to);
    bool CheckHidden(int32_t open);
    bool CheckTail(int32_t from);

    // The first byte that is not a blank from Pos on, `ink` (0 when there is
    // none up to the limit), within the text that ends at `to`: 0 when that
    // text is blanks alone. Run looks for it once from Pos, before the next
    // '<': most texts between the tags of markup are a line break and an
    // indent, and the '<' follows them.
    static int32_t InkUpTo(int32_t ink, int32_t to) { return ink != 0 && ink <= to ? ink : 0; }
    // The text from Pos to `to` with blanks removed from both ends, as a text
    // node when anything is left; `evenEmpty` for the first scan of a range
    // that holds no tag, whose text node is made whatever it holds.
    bool AddText(int32_t ink, int32_t to, bool evenEmpty) {
        const int32_t first = InkUpTo(ink, to);
        return (first == 0 && !evenEmpty) || MakeText(first, to);
    }
    // The text node of {first, to} less its trailing blanks; empty when
    // `first` is 0.
    bool MakeText(int32_t first, int32_t to);
    TXMLNode* NewChild(std::string_view name);
    void Push(TXMLNode& node, const StartTag& tag);
    void HandOver(const Open& frame);
    // Gives `node` the attribute items of the tag just read.
    void TakeItems(TXMLNode& node) const;
    // Who lends room to the lists of `node`, if anyone.
    NodePool* Lender(const TXMLNode& node) const {
        return NodeAccess::ListLender(node, Pool, Copy);
    }
    NodePool& TakePool();
    // Whether the owner's children are handed over in batches too, as the
    // pass makes them, instead of all at its end: when the owner's list
    // grows on the heap, which takes back the room it outgrows, and it is
    // not a segment's (whose children go to the join). A document element
    // with many children otherwise holds them twice at the end, in Pending
    // and in its list (flat-distinct 10 MB: 0.4 bytes per byte parsed).
    bool OwnerTakesBatches() const { return Segment == nullptr && Lender(Owner) == nullptr; }
    // Room in the owner's list for `batch` more children, the list growing
    // by half of what it holds instead of doubling: the room left over at
    // the end, and the old list and the new one side by side as it grows,
    // are the largest part of the heap beyond the nodes and the text for a
    // document element with many children.
    void RoomForOwnerBatch(size_t batch);
    // Keeps a copy of the text from `first` to the limit for the strings of
    // the nodes the pass makes, as the content parser keeps one: only into
    // the owner's own pool while it holds no node.
    void KeepText(int32_t first);

    // The scans of the rules that the pass stands for: one that found a tag,
    // one from `from` that found none (its rest becomes a text node).
    void ScanFoundTag() { LastScan = 0; }
    void ScanFoundNone(int32_t from) { LastScan = LastNoTag = from; }
    void Commit() noexcept;
    void Discard() noexcept;

    std::string_view Text;
    int32_t Limit;  // no construct reaches past it
    TXMLNode& Owner;
    bool SkipInstructions;  // processing instructions in content make no node
    NodePool* Pool;
    bool MadeRoom = false;  // the owner had no child block: the pass made one for its pool
    bool MadePool = false;  // ... nor a pool
    // The owner's children already handed over to it, the last ones of its
    // list: a pass that gives up takes them back.
    size_t HandedToOwner = 0;
    bool Committed = false;
    OnePassExit Exit = OnePassExit::Done;
    TTextRange RootRange{0, -1};
    TextCopy Copy;          // the kept copy the new nodes' strings view, if any
    bool KeptCopy = false;  // ... kept by this pass
    int32_t Pos = 0;        // where the pass goes on
    int32_t LastScan = 0;   // the position the last scan left in the status
    int32_t LastNoTag = 0;  // where the last scan that found no tag started, or 0
    // The segment whose top level the range is, if any.
    SegmentRun* Segment = nullptr;
    OnePassLists::Kept& Lists;
    std::vector<Open>& Stack = Lists.Stack;
    std::vector<TXMLNode*>& Pending = Lists.Pending;
    std::vector<TTextRange>& Items = Lists.Items;
    std::array<int32_t, 256>& Heads = Lists.Heads;
};

NodePool& OnePass::TakePool() {
    if (Pool != nullptr) return *Pool;
    if (Owner.Pooled) {
        Pool = Owner.HomePool();
    } else {
        MadeRoom = Owner.Kids == nullptr;
        MadePool = MadeRoom || Owner.PoolSlot() == nullptr;
        Pool = &Owner.OwnPool();
    }
    return *Pool;
}

TXMLNode* OnePass::NewChild(std::string_view name) {
    const Open& top = Stack.back();
    TXMLNode& parent = *top.Node;
    if (parent.Level >= TXMLNode::MaxLevel) {
        Fail(OnePassExit::Depth);
        return nullptr;
    }
    NodePool& pool = TakePool();
    // A text node's empty name needs no look at the copy (nor a call to make
    // a string of its own).
    TXMLString ownName = name.empty() ? TXMLString() : Copy.Keep(name);
    Pending.push_back(nullptr);  // the room first, so that a node made is always listed
    auto* child = new (pool.Take())
        TXMLNode(TXMLNode::ParsedTag{}, std::move(ownName), parent, NextLevel(parent.Level));
    Pending.back() = child;
    const bool ownersChild = Stack.size() == 1;
    if (Pending.size() - top.FirstChild >= kBatch && (!ownersChild || OwnerTakesBatches())) {
        const size_t batch = Pending.size() - top.FirstChild;
        if (ownersChild) RoomForOwnerBatch(batch);
        HandOver(top);
        if (ownersChild) HandedToOwner += batch;
    }
    return child;
}

void OnePass::RoomForOwnerBatch(size_t batch) {
    const size_t size = static_cast<size_t>(Owner.Count());
    const size_t capacity = Owner.Kids != nullptr ? Owner.Kids->Capacity : 0;
    if (batch <= capacity - size) return;
    // Each child stands for one character of the text at least.
    assert(size + batch <= static_cast<size_t>(INT32_MAX));
    Owner.MakeRoom(std::min(size + std::max(batch, size / 2), static_cast<size_t>(INT32_MAX)));
}

void OnePass::HandOver(const Open& frame) {
    assert(frame.FirstChild <= Pending.size());
    const auto first = Pending.begin() + static_cast<std::ptrdiff_t>(frame.FirstChild);
    if (first == Pending.end()) return;
    TXMLNode& node = *frame.Node;
    const auto count = static_cast<size_t>(Pending.end() - first);
    NodePool* const lender = Lender(node);
    if (lender != nullptr && node.Kids == nullptr) {
        NodeAccess::LendFirstList(node, *lender, &*first, count);
    } else {
        // A list that grows moves to the heap, which takes back the room it
        // outgrows: in the lent room every list it outgrew would stay until
        // the tree goes, as many pointers again as it ends with.
        node.ReserveChildren(count);
        for (auto it = first; it != Pending.end(); ++it) node.AppendChild(*it);
    }
    Pending.erase(first, Pending.end());
}

void OnePass::Push(TXMLNode& node, const StartTag& tag) {
    assert(tag.NameLen > 0 && tag.NameStart > 1);
    const unsigned char first = At(Text, tag.NameStart);
    Stack.push_back({&node, tag.NameStart, tag.NameLen, Pending.size(), Heads[first]});
    Heads[first] = static_cast<int32_t>(Stack.size()) - 1;
}

void OnePass::TakeItems(TXMLNode& node) const {
    ReserveItems(node.Params, Items.size(), Lender(node));
    for (const TTextRange& item : Items) {
        StringListAccess::Append(node.Params, Copy.Keep(Piece(item.First, item.Last)));
    }
}

void OnePass::KeepText(int32_t first) {
    if (Owner.Pooled || first < 1 || first > Limit) return;
    NodePool& pool = TakePool();
    if (pool.Live() > 0) return;
    Copy = KeepTextIn(pool, Piece(first, Limit));
    KeptCopy = true;
}

bool OnePass::MakeText(int32_t first, int32_t to) {
    TXMLNode* node = NewChild({});
    if (node == nullptr) return false;
    if (first == 0) return true;
    int32_t last = to;
    while (IsBlank(At(Text, last))) --last;
    CountWork(int64_t{to} - last + 1);
    node->Text = Copy.Keep(Piece(first, last));
    return true;
}

// A '<' in a comment, CDATA section or attribute value at `open`: whether no
// search of the scanner can take it for markup. A CDATA opener there would
// be the section that searches step over; "<" or "</" and the name of an
// open element would be a candidate or an end tag to its end-tag search.
bool OnePass::CheckHidden(int32_t open) {
    const int32_t size = Length(Text);
    int32_t from = open + 1;
    if (from > size) return true;
    if (At(Text, from) == '!' && IsStrAt(kCDataOpener, Text, open)) {
        return Fail(OnePassExit::Hidden);
    }
    if (At(Text, from) == '/' && ++from > size) return true;
    int32_t k = Heads[At(Text, from)];
    if (k < 0) return true;
    // A plain name is a prefix of what follows only within the name bytes.
    const int32_t run = SpanClass(Text, kNameByte, from, size) - from;
    for (int compared = 0; k >= 0; k = Stack[static_cast<size_t>(k)].SameByte) {
        if (++compared > kMostSharingAByte) return Fail(OnePassExit::Hidden);
        const Open& element = Stack[static_cast<size_t>(k)];
        if (element.NameLen > run) continue;
        CountWork(element.NameLen);
        if (std::memcmp(Text.data() + from - 1, Text.data() + element.NameStart - 1,
                        static_cast<size_t>(element.NameLen)) == 0) {
            return Fail(OnePassExit::Hidden);
        }
    }
    return true;
}

bool OnePass::CheckProtected(int32_t from, int32_t to) {
    for (int32_t at = from; (at = FindByte(Text, '<', at, to)) != 0; ++at) {
        if (!CheckHidden(at)) return false;
    }
    return true;
}

// After the document element: the searches that ran to the end of the text
// stepped over the first CDATA section after their start, and one whose
// opener has no terminator fails them. Inside the element every opener is a
// closed section (or the pass has given up), so only the first one after it
// can be that.
bool OnePass::CheckTail(int32_t from) {
    const int32_t opener = MemFind(Text, kCDataOpener, from, Limit);
    if (opener == 0 || MemFind(Text, "]]>", opener + 7, Limit) != 0) return true;
    return Fail(OnePassExit::CDataAfter);
}

// One attribute from `pos`: a plain name, '=', and a value in quotes; `pos`
// moves past its closing quote.
bool OnePass::ReadAttribute(int32_t& pos) {
    const int32_t start = pos;
    const int32_t equals = SpanClass(Text, kNameByte, pos, Limit);
    if (equals == start || equals >= Limit || At(Text, equals) != '=') {
        return Fail(OnePassExit::Attribute);
    }
    const unsigned char quote = At(Text, equals + 1);
    if (quote != '"' && quote != '\'') return Fail(OnePassExit::Attribute);
    int32_t close = equals + 2;
    for (;; ++close) {
        close = SpanValue(Text, close, Limit);
        if (close > Limit) return Fail(OnePassExit::Attribute);
        const unsigned char c = At(Text, close);
        if (c == quote) break;
        if (c == '\0') return Fail(OnePassExit::Attribute);
        if (c == '<' && !CheckHidden(close)) return false;
    }
    // A doubled quote, which stands for one literal quote, fails at the
    // next step: the quote after the first neither separates nor closes.
    Items.push_back({start, close});
    pos = close + 1;
    return true;
}

// The start tag whose '<' is at `open` and whose name starts at open + 1:
// its name, its end and its attribute items (in Items).
bool OnePass::ReadStartTag(int32_t open, StartTag& tag) {
    Items.clear();
    tag.NameStart = open + 1;
    int32_t pos = SpanClass(Text, kNameByte, open + 2, Limit);
    tag.NameLen = pos - tag.NameStart;
    bool separated = false;
    for (;;) {
        const OnePassExit fault =
            separated || !Items.empty() ? OnePassExit::Attribute : OnePassExit::Tag;
        if (pos > Limit) return Fail(fault);
        const unsigned char c = At(Text, pos);
        if (c == '>' || (c == '/' && pos < Limit && At(Text, pos + 1) == '>')) {
            tag.Empty = c == '/';
            tag.End = tag.Empty ? pos + 1 : pos;
            return true;
        }
        if ((kBytes[c] & kSeparator) != 0) {
            pos = SpanClass(Text, kSeparator, pos, Limit);
            separated = true;
            continue;
        }
        if (!separated) return Fail(fault);
        if (!ReadAttribute(pos)) return false;
        separated = false;
    }
}

// The comment, CDATA section or declaration at `open` ('<' and '!' or '?').
// Any tag that begins with "<?xml" is a declaration.
bool OnePass::ReadSpecial(int32_t open, Special& special) {
    std::string_view terminator;
    if (IsStrAt(kCommentOpener, Text, open)) {
        special.Name = kCommentName;
        terminator = "-->";
    } else if (IsStrAt(kCDataOpener, Text, open)) {
        special.Name = kCDataName;
        terminator = "]]>";
    } else if (IsStrAt(kDeclarationOpener, Text, open)) {
        special.Name = kDeclarationName;
        terminator = "?>";
    } else {
        return Fail(OnePassExit::Markup);
    }
    // The name as it stands in the text, so that a node's name views the
    // kept copy as its other strings do.
    special.Name = Text.substr(static_cast<size_t>(open), special.Name.size());
    special.From = open + 1 + static_cast<int32_t>(special.Name.size());
    special.Close = MemFind(Text, terminator, special.From, Limit);
    if (special.Close == 0) return Fail(OnePassExit::Unclosed);
    special.End = special.Close + static_cast<int32_t>(terminator.size());
    return CheckProtected(special.From, special.Close - 1);
}

// The construct at `open`, a '<' with at least two characters after it, in
// the content of the innermost open element.
bool OnePass::ReadConstruct(int32_t open) {
    const unsigned char c = At(Text, open + 1);
    if (c == '!' || c == '?') {
        Special special;
        if (!ReadSpecial(open, special)) return false;
        TXMLNode* node = NewChild(special.Name);
        if (node == nullptr) return false;
        node->Content = Copy.Keep(Piece(special.From, special.Close - 1));
        Pos = special.End;
        return true;
    }
    if (!StartsName(c)) return Fail(NotAnElement(c));
    StartTag tag;
    if (!ReadStartTag(open, tag)) return false;
    TXMLNode* node = NewChild(Piece(tag.NameStart, tag.NameStart + tag.NameLen - 1));
    if (node == nullptr) return false;
    if (!Items.empty()) TakeItems(*node);
    Pos = tag.End + 1;
    if (!tag.Empty) Push(*node, tag);
    return true;
}

// The end tag at `open` closes the innermost open element: the text before it
// (its first non-blank at `ink`) is that element's last child.
bool OnePass::CloseElement(int32_t open, int32_t ink) {
    const Open& top = Stack.back();
    const int32_t end = open + 2 + top.NameLen;  // its '>'
    if (end > Limit || At(Text, end) != '>' ||
        !SameBytes(Text, open + 2, top.NameStart, top.NameLen)) {
        return Fail(OnePassExit::EndTag);
    }
    CountWork(top.NameLen + 3);
    // The content's last scan happens only when more than blanks is left.
    const int32_t first = InkUpTo(ink, open - 1);
    if (first != 0) {
        ScanFoundNone(Pos);
        if (!MakeText(first, open - 1)) return false;
    }
    Pos = end + 1;
    Heads[At(Text, top.NameStart)] = top.SameByte;
    if (Stack.size() > 1) HandOver(top);
    Stack.pop_back();
    return true;
}

// A processing instruction at `open` in content, stepped over: the text
// before it is a text node of its own, and it takes the place of a scan
// without leaving a position.
bool OnePass::StepOverInstruction(int32_t open, int32_t ink) {
    const int32_t close = MemFind(Text, "?>", open + 2, Limit);
    if (close == 0) return Fail(OnePassExit::Unclosed);
    if (!CheckProtected(open + 2, close - 1) || !AddText(ink, open - 1, false)) return false;
    Pos = close + 2;
    return true;
}

// From Pos to the end tag of the element at the bottom of the stack, or to
// the end of ParseContent's range.
bool OnePass::Run() {
    bool rangeStarted = false;
    while (!Stack.empty()) {
        const bool range = Stack.back().NameStart == 0;
        const int32_t ink = FirstNonBlank(Text, Pos, Limit);
        // After a construct a range is looked at again only when more than
        // blanks is left.
        if (range && rangeStarted && ink == 0) return true;
        if (range && Segment != nullptr && SegmentEnds()) return true;
        // The blanks before `ink` hold no '<'.
        const int32_t open = ink == 0 ? 0 : At(Text, ink) == '<' ? ink : FindOpen(Text, ink, Limit);
        // A '<' among the last two characters of a range is text, not a tag.
        const bool tag = open != 0 && open < Limit - 1;
        if (tag && SkipInstructions && IsInstructionAt(Text, open)) {
            rangeStarted = true;
            if (!StepOverInstruction(open, ink)) return false;
            continue;
        }
        if (range) {
            const bool first = !rangeStarted;
            rangeStarted = true;
            if (!tag) {
                ScanFoundNone(Pos);
                return AddText(ink, Limit, first);
            }
            if (At(Text, open + 1) == '/') return Fail(OnePassExit::Markup);
        } else if (!tag) {
            return Fail(OnePassExit::EndTag);
        } else if (At(Text, open + 1) == '/') {
            if (!CloseElement(open, ink)) return false;
            continue;
        }
        ScanFoundTag();
        if (!AddText(ink, open - 1, false) || !ReadConstruct(open)) return false;
    }
    return true;
}

OnePassExit OnePass::ParseFirstTag() {
    const int32_t open = FindByte(Text, '<', 1, Limit);
    if (open == 0 || open >= Limit - 1) {
        // No tag: the node becomes a text node holding the whole text.
        Owner.Text.assign(Text);
        ScanFoundNone(1);
        Commit();
        return OnePassExit::Done;
    }
    ScanFoundTag();
    // The node's own strings are its own; those of the nodes below it view
    // the kept copy.
    TXMLString name;
    TXMLString content;
    TXMLParams items;
    // Whether the searches of the rules ran to the end of the text: those for
    // the terminator of a comment or declaration and for an element's end
    // tag (a CDATA section's terminator steps over nothing).
    bool searchedToEnd = false;
    const unsigned char c = At(Text, open + 1);
    if (c == '!' || c == '?') {
        Special special;
        if (!ReadSpecial(open, special)) return Exit;
        searchedToEnd = special.Name != kCDataName;
        name.assign(special.Name);
        content.assign(Piece(special.From, special.Close - 1));
        Pos = special.End;
    } else {
        if (!StartsName(c)) return NotAnElement(c);
        StartTag tag;
        if (!ReadStartTag(open, tag)) return Exit;
        name.assign(Piece(tag.NameStart, tag.NameStart + tag.NameLen - 1));
        ReserveItems(items, Items.size(), nullptr);
        for (const TTextRange& item : Items) {
            StringListAccess::Append(items, TXMLString(Piece(item.First, item.Last)));
        }
        Pos = tag.End + 1;
        if (!tag.Empty) {
            searchedToEnd = true;
            KeepText(Pos);
            Push(Owner, tag);
            if (!Run()) return Exit;
            assert(Stack.empty());
        }
    }
    if (searchedToEnd && !CheckTail(Pos)) return Exit;
    RootRange = {open, Pos - 1};
    HandOver({&Owner, 0, 0, 0, -1});
    Owner.Name.swap(name);
    Owner.Content.swap(content);
    std::swap(Owner.Params, items);
    Commit();
    return OnePassExit::Done;
}

OnePassExit OnePass::ParseContent(int32_t first) {
    Stack.push_back({&Owner, 0, 0, 0, -1});
    Pos = first;
    KeepText(first);
    if (!Run()) return Exit;
    assert(Stack.size() == 1 && Stack.front().FirstChild == 0);
    HandOver(Stack.front());
    Commit();
    return OnePassExit::Done;
}

// At the top level of a segment, before the next scan from Pos: whether the
// segment ends here, as the content parser's chain of scans would end it.
bool OnePass::SegmentEnds() {
    SegmentRun& run = *Segment;
    if (run.Cancelled.load(std::memory_order_relaxed)) {
        run.Abandoned = true;
        return true;
    }
    if (!ChainMeetsCut(Text, run.Cuts, run.NextCut, Pos)) return false;
    run.StoppedAt = Pos;
    return true;
}

OnePassExit OnePass::ParseSegment(SegmentRun& run) {
    Segment = &run;
    Stack.push_back({&Owner, 0, 0, 0, -1});
    Pos = run.Range.First;
    if (!Run()) return Exit;
    assert(Stack.size() == 1 && Stack.front().FirstChild == 0);
    // The scans before the cut looked for the first CDATA section after their
    // start up to the range's end: each met a closed one before the cut, or
    // the first one after it.
    if (run.StoppedAt != 0 && run.Scanner.UnclosedCData(run.StoppedAt, Limit) != 0) {
        return OnePassExit::CDataAfter;
    }
    run.TakeNodes(run.Sink, Pending.data(), Pending.size());
    Pending.clear();
    Commit();
    return OnePassExit::Done;
}

// The status that the scans of the rules leave after the parse: the code
// cleared, the position of the last scan, and the record of the last scan
// that found no tag.
void OnePass::Commit() noexcept {
    if (LastNoTag != 0) SetFault(xeNotATag, LastNoTag, LastNoTag, reason::kNoTag);
    XMLErrorCode = xeOK;
    XMLErrorPos = LastScan;
    Committed = true;
}

void OnePass::Discard() noexcept {
    // The last made first: a node's children were made after it, and the
    // nodes still pending after those handed to the owner.
    for (; !Pending.empty(); Pending.pop_back()) {
        if (TXMLNode* node = Pending.back()) TXMLNode::FreeSubtree(node, Pool, true);
    }
    for (; HandedToOwner > 0; --HandedToOwner) {
        TXMLNode::FreeSubtree(Owner.Kids->Slots()[--Owner.Kids->Size], Pool, true);
    }
    // No node views the copy kept for this pass any more, nor has a list in
    // the room lent with it.
    if (KeptCopy) {
        Pool->KeptTexts().Release();
        Pool->Lists().Release();
    }
    // The owner of a segment's pass is being filled on another thread.
    if ((!MadePool && !MadeRoom) || Owner.Kids == nullptr) return;
    if (MadePool && Owner.PoolSlot() != nullptr) {
        delete Owner.PoolSlot();
        Owner.PoolSlot() = nullptr;
    }
    if (MadeRoom) {
        Owner.FreeChildBlock();
        Owner.Kids = nullptr;
    }
}

bool ParseFirstTagInOnePass(TXMLNode& node, std::string_view text, bool stepOverInstructions,
                            TTextRange* root) {
    const OnePassExit gate = Gate(text, true);
    if (gate != OnePassExit::Done) return Note(gate);
    OnePassLists::Kept lists;
    OnePass pass(text, node, static_cast<int32_t>(text.size()), stepOverInstructions, lists);
    const bool done = Note(pass.ParseFirstTag());
    if (done && root != nullptr) *root = pass.Root();
    return done;
}

bool ParseContentInOnePass(TXMLNode& node, std::string_view data, TTextRange range) {
    // ParseContent never splits its range among threads.
    const OnePassExit gate = Gate(data, false);
    if (gate != OnePassExit::Done) return Note(gate);
    const Bounds bounds = Clamp(data, range);
    OnePassLists::Kept lists;
    OnePass pass(data, node, bounds.Last, false, lists);
    return Note(pass.ParseContent(bounds.First));
}

bool ParseSubtreeInOnePass(TXMLNode& node, std::string_view data, TTextRange range,
                           bool stepOverInstructions, NodePool& pool, const TextCopy& copy,
                           OnePassLists& lists) {
    const OnePassExit gate = Gate(data, false);
    if (gate != OnePassExit::Done) return Note(gate);
    const Bounds bounds = Clamp(data, range);
    OnePass pass(data, node, bounds.Last, stepOverInstructions, lists.Take(), &pool, copy);
    return Note(pass.ParseContent(bounds.First));
}

bool ParseSegmentInOnePass(TXMLNode& node, std::string_view data, bool stepOverInstructions,
                           NodePool& pool, const TextCopy& copy, OnePassLists& lists,
                           SegmentRun& run) {
    const OnePassExit gate = Gate(data, false);
    if (gate != OnePassExit::Done) return Note(gate);
    const Bounds bounds = Clamp(data, run.Range);
    run.Range = {bounds.First, bounds.Last};
    OnePass pass(data, node, bounds.Last, stepOverInstructions, lists.Take(), &pool, copy);
    return Note(pass.ParseSegment(run));
}

}  // namespace nxml::detail
