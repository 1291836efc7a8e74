#include "NXmlParser.h"

#include <algorithm>
#include <cstring>
#include <iterator>
#include <memory>
#include <new>
#include <stdexcept>
#include <typeinfo>

#include "NXmlScanner.h"

namespace nxml {

namespace {

constexpr std::string_view kCommentName = "!--";
constexpr std::string_view kCDataName = "![CDATA[";

// Level + 1 without overflow: Level is an open field and may hold any value.
int32_t NextLevel(int32_t level) {
    return static_cast<int32_t>(static_cast<uint32_t>(level) + 1u);
}

bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

}  // namespace

// ---------------------------------------------------------------------------
// Attribute list
// ---------------------------------------------------------------------------

std::string TXMLParams::ParamsText() const {
    std::string text;
    for (size_t i = 0; i < Items.size(); ++i) {
        if (i > 0) text += ' ';
        text += Items[i];
    }
    return text;
}

std::string TXMLParams::NameAt(int32_t index) const {
    return ParamName(Get(index));
}

std::string TXMLParams::ValueAt(int32_t index) const {
    return ParamValue(Get(index));
}

std::string TXMLParams::ValueOf(std::string_view name) const {
    const int32_t index = IndexOfParam(name);
    return index >= 0 ? ValueAt(index) : std::string();
}

int32_t TXMLParams::IndexOfParam(std::string_view name) const {
    for (int32_t i = 0; i < Count(); ++i) {
        if (NameAt(i) == name) return i;
    }
    return -1;
}

int32_t TXMLParams::SetValue(std::string_view name, std::string_view value) {
    const int32_t index = IndexOfParam(name);
    if (index < 0) {
        std::string item;
        item.reserve(name.size() + value.size() + 3);
        item.append(name).append("=\"").append(value).append("\"");
        return Add(std::move(item));
    }
    SetValueAt(index, value);
    return index;
}

void TXMLParams::SetValueAt(int32_t index, std::string_view value) {
    std::string item = NameAt(index);
    item.append("=\"").append(value).append("\"");
    Put(index, std::move(item));
}

// ---------------------------------------------------------------------------
// Node tree
// ---------------------------------------------------------------------------

namespace detail {

// Room for the nodes that the parses on one node make: blocks that grow with
// the document, each taken from the heap once instead of once per node. A
// node made here is destroyed in place when it is freed; its room comes back
// only with the whole pool, when a parse starts afresh on the owning node or
// the owner goes.
class NodePool {
public:
    NodePool() = default;
    ~NodePool() { Release(); }
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // Uninitialised room for one TXMLNode.
    void* Take() {
        if (Next == End) Grow();
        void* slot = Next;
        Next += sizeof(TXMLNode);
        return slot;
    }

    // Gives every block back; no node may live in the pool any more.
    void Release() noexcept {
        for (void* block : Blocks) ::operator delete(block);
        Blocks.clear();
        Next = End = nullptr;
        LastBlockNodes = 0;
    }

private:
    // Small first, so that a small document takes little; the largest block
    // stays below the size from which the C library maps memory afresh.
    static constexpr size_t kFirstBlockNodes = 16;
    static constexpr size_t kLargestBlockNodes = 256;

    void Grow() {
        const size_t nodes = LastBlockNodes == 0 ? kFirstBlockNodes
                                                 : std::min(2 * LastBlockNodes, kLargestBlockNodes);
        Blocks.reserve(Blocks.size() + 1);
        auto* block = static_cast<unsigned char*>(::operator new(nodes * sizeof(TXMLNode)));
        Blocks.push_back(block);
        Next = block;
        End = block + nodes * sizeof(TXMLNode);
        LastBlockNodes = nodes;
    }

    std::vector<void*> Blocks;
    unsigned char* Next = nullptr;
    unsigned char* End = nullptr;
    size_t LastBlockNodes = 0;
};

}  // namespace detail

TXMLNode::TXMLNode() = default;

TXMLNode::TXMLNode(std::string name) : Name(std::move(name)) {}

TXMLNode::~TXMLNode() {
    Clear();
}

void TXMLNode::CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("node index " + std::to_string(index) + " out of bounds (count " +
                                std::to_string(Count()) + ")");
    }
}

TXMLNode* TXMLNode::GetNode(int32_t index) {
    CheckIndex(index);
    return Children[static_cast<size_t>(index)].get();
}

const TXMLNode* TXMLNode::GetNode(int32_t index) const {
    CheckIndex(index);
    return Children[static_cast<size_t>(index)].get();
}

void TXMLNode::Delete(int32_t index) {
    CheckIndex(index);
    ChildPtr removed = std::move(Children[static_cast<size_t>(index)]);
    Children.erase(Children.begin() + index);
}

void TXMLNode::Clear() noexcept {
    // Frees the subtree without recursing once per level: every node taken
    // off the work list hands its own children to the list before it goes.
    // The pools of the nodes freed here are released last, once no node
    // that lives in them is left.
    std::vector<ChildPtr> pending = std::move(Children);
    Children.clear();
    std::vector<std::unique_ptr<detail::NodePool>> pools;
    while (!pending.empty()) {
        ChildPtr node = std::move(pending.back());
        pending.pop_back();
        if (!node) continue;
        while (!node->Children.empty()) {
            pending.push_back(std::move(node->Children.back()));
            node->Children.pop_back();
        }
        if (node->Pool) pools.push_back(std::move(node->Pool));
    }
}

void TXMLNode::ClearNode() noexcept {
    Clear();
    Params.Clear();
    Name.clear();
    Text.clear();
    Content.clear();
}

bool TXMLNode::CanAdopt(const TXMLNode* node) const {
    if (node == nullptr || Level >= MaxLevel) return false;
    if (node->Children.empty()) return node != this;
    // Attaching this node or one of its ancestors would make a cycle.
    for (const TXMLNode* up = this; up != nullptr; up = up->Parent) {
        if (up == node) return false;
    }
    return true;
}

int32_t TXMLNode::Adopt(TXMLNode* node) {
    ChildPtr owned(node);
    node->SetLevel(NextLevel(Level));
    node->Parent = this;
    Children.push_back(std::move(owned));
    return Count() - 1;
}

TXMLNode* TXMLNode::NewNode(std::string_view name) {
    if (Level >= MaxLevel) return nullptr;
    try {
        std::unique_ptr<TXMLNode> node = std::make_unique<TXMLNode>(std::string(name));
        TXMLNode* made = node.get();
        return AddNode(node) >= 0 ? made : nullptr;
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

void TXMLNode::SetText(std::string_view text) {
    if (Name.empty()) {
        Clear();
        Params.Clear();
        Content.clear();
        Text.assign(text);
        return;
    }
    // Every text child goes, in one pass; the others keep their order.
    Children.erase(std::remove_if(Children.begin(), Children.end(),
                                  [](const ChildPtr& child) { return child->Name.empty(); }),
                   Children.end());
    if (TXMLNode* textNode = NewNode("")) textNode->Text.assign(text);
}

void TXMLNode::SetLevel(int32_t level) {
    if (level == Level) return;
    Level = level;
    UpdateLevels();
}

void TXMLNode::UpdateLevels() {
    if (Children.empty()) return;
    // A work list instead of recursion: a tree built in code may be of any
    // depth. A subtree whose level is already right is left alone.
    std::vector<TXMLNode*> pending{this};
    while (!pending.empty()) {
        TXMLNode* node = pending.back();
        pending.pop_back();
        const int32_t childLevel = NextLevel(node->Level);
        for (const ChildPtr& child : node->Children) {
            if (child->Level == childLevel) continue;
            child->Level = childLevel;
            pending.push_back(child.get());
        }
    }
}

// ---------------------------------------------------------------------------
// XML writer
// ---------------------------------------------------------------------------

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
    if (node.Name == kCommentName) {
        sink.Put("<!--");
        sink.Put(node.Content);
        sink.Put("-->");
    } else if (node.Name == kCDataName) {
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
    return WriteDocument(head, *this);
}

// ---------------------------------------------------------------------------
// Content parser
// ---------------------------------------------------------------------------

namespace {

std::string_view Piece(std::string_view text, int64_t start, int64_t length) {
    if (length <= 0 || start < 1 || start > static_cast<int64_t>(text.size())) return {};
    return text.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(length));
}

// The stretch from..to (1-based, inclusive) without blanks at either end.
std::string_view TrimmedPiece(std::string_view text, int32_t from, int32_t to) {
    std::string_view piece = Piece(text, from, static_cast<int64_t>(to) - from + 1);
    while (!piece.empty() && IsBlank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsBlank(piece.back())) piece.remove_suffix(1);
    return piece;
}

// The depth limit stopped the parse: a node could not be made for the
// construct that starts at `pos`.
void ReportDepthLimit(int32_t pos) {
    XMLErrorCode = xeUndefinedError;
    XMLErrorPos = pos;
}

}  // namespace

namespace detail {

// Makes the nodes of a parse on `owner`, the node the parse runs on: the new
// nodes live in its pool. A node gets its children in one go, with room for
// exactly that many, when its content is done (or when a fault stops the
// parse, so that the nodes made so far stay in the tree); a node with many
// children gets them in batches, its list growing as usual.
class ContentParser {
public:
    ContentParser(TextScanner& scanner, TXMLNode& owner)
        : Scanner(scanner), Data(scanner.Text()), Owner(owner) {}

    // Fills `node` from the range, one element of the text after another;
    // nested content goes on a work list instead of the call stack.
    void Parse(TXMLNode& node, TTextRange range) {
        Stack.clear();
        Stack.push_back({&node, range.First, range.Last, false, Pending.size()});
        while (!Stack.empty()) {
            if (Stack.back().Done) {
                CloseFrame();
                // A fault inside the nested content stops every enclosing level.
                if (XMLErrorCode != xeOK) break;
                continue;
            }
            if (!Step()) break;
        }
        while (!Stack.empty()) CloseFrame();
    }

    // Takes the first tag of the text as the node itself.
    void ParseFirstTag(TXMLNode& node) {
        TTagInfo tag{};
        if (!Scanner.ScanTag(tag, {1, static_cast<int32_t>(Data.size())})) {
            if (XMLErrorCode == xeNotATag) {
                node.Text.assign(Data);
                XMLErrorCode = xeOK;
            }
            return;
        }
        node.Name.assign(Piece(Data, tag.NameStart, tag.NameLen));
        ReadParams(node, tag);
        if (tag.Kind == tkSpecial) {
            node.Content.assign(Piece(Data, tag.ContentStart, tag.ContentLen));
        } else if (tag.ContentLen > 0) {
            Parse(node, ContentRange(tag));
        }
    }

private:
    struct Frame {
        TXMLNode* Node;
        int32_t Pos;   // where the next scan of this node's content starts
        int32_t Last;  // the content's last position
        bool Done;
        size_t FirstChild;  // where this node's children begin in Pending
    };

    static TTextRange ContentRange(const TTagInfo& tag) {
        return {tag.ContentStart, tag.ContentStart + tag.ContentLen - 1};
    }

    // The attribute items of the tag just scanned; the scanner may have
    // taken the run apart already.
    void ReadParams(TXMLNode& node, const TTagInfo& tag) {
        if (tag.ParamsLen <= 0) return;
        const std::vector<TTextRange>* plain = Scanner.PlainItems();
        if (plain == nullptr || node.Params.Count() > 0) {
            ParseParams(Piece(Data, tag.ParamsStart, tag.ParamsLen), node.Params, Scanner.Strict());
            return;
        }
        std::vector<std::string>& items = StringListAccess::Items(node.Params);
        items.reserve(plain->size());
        for (const TTextRange& item : *plain) {
            items.emplace_back(Piece(Data, item.First, int64_t{item.Last} - item.First + 1));
        }
    }

    // The pool the new nodes go to. An owner without children has no node
    // left in its pool, so the pool starts afresh.
    NodePool& OwnerPool() {
        if (!Owner.Pool) {
            Owner.Pool = std::make_unique<NodePool>();
        } else if (Owner.Children.empty() && Pending.empty()) {
            Owner.Pool->Release();
        }
        return *Owner.Pool;
    }

    // A new child of the innermost open node, as NewNode makes it; null when
    // that node is at the depth limit or there is no memory.
    TXMLNode* NewChild(std::string_view name) {
        TXMLNode& parent = *Stack.back().Node;
        if (parent.Level >= TXMLNode::MaxLevel) return nullptr;
        try {
            if (Pool == nullptr) Pool = &OwnerPool();
            TXMLNode::ChildPtr child(new (Pool->Take()) TXMLNode(std::string(name)));
            child->Pooled = true;
            child->Level = NextLevel(parent.Level);
            child->Parent = &parent;
            Pending.push_back(std::move(child));
            TXMLNode* made = Pending.back().get();
            if (Pending.size() - Stack.back().FirstChild >= kBatch) HandOver(Stack.back());
            return made;
        } catch (const std::bad_alloc&) {
            return nullptr;
        }
    }

    // Adds a text node holding `text`; false (with the status set) at the
    // depth limit. `from` and `to` give the stretch the text came from.
    bool AddText(std::string_view text, int32_t from, int32_t to) {
        TXMLNode* textNode = NewChild({});
        if (textNode == nullptr) {
            const int32_t pos = SkipBlanks(Data, {from, to});
            ReportDepthLimit(pos > 0 ? pos : from);
            return false;
        }
        textNode->Text.assign(text);
        return true;
    }

    // Moves the children made for the innermost node to it. The first batch
    // gets exactly the room it needs; later ones let the list grow as usual.
    void HandOver(const Frame& frame) {
        std::vector<TXMLNode::ChildPtr>& children = frame.Node->Children;
        const auto first = Pending.begin() + static_cast<std::ptrdiff_t>(frame.FirstChild);
        const auto count = static_cast<size_t>(Pending.end() - first);
        if (children.empty()) children.reserve(count);
        std::move(first, Pending.end(), std::back_inserter(children));
        Pending.erase(first, Pending.end());
    }

    void CloseFrame() {
        HandOver(Stack.back());
        Stack.pop_back();
    }

    // Scans the next tag of the innermost open content and makes its nodes;
    // false when the parse must stop.
    bool Step() {
        Frame& frame = Stack.back();
        TTagInfo tag{};
        if (!Scanner.ScanTag(tag, {frame.Pos, frame.Last})) return EndContent(frame);

        const int32_t tagPos = tag.NameStart - 1;
        if (frame.Pos < tagPos) {
            const std::string_view before = TrimmedPiece(Data, frame.Pos, tagPos - 1);
            if (!before.empty() && !AddText(before, frame.Pos, tagPos - 1)) return false;
        }
        TXMLNode* child = NewChild(Piece(Data, tag.NameStart, tag.NameLen));
        if (child == nullptr) {
            ReportDepthLimit(tagPos);
            return false;
        }
        ReadParams(*child, tag);
        if (tag.Kind == tkSpecial) {
            child->Content.assign(Piece(Data, tag.ContentStart, tag.ContentLen));
        }
        if (tag.RestLen > 0) {
            frame.Pos = tag.RestStart;
        } else {
            frame.Done = true;
        }
        if (tag.ContentLen > 0 && tag.Kind != tkSpecial) {
            Stack.push_back(
                {child, tag.ContentStart, ContentRange(tag).Last, false, Pending.size()});
        }
        return true;
    }

    // No further tag: what is left of the range becomes a text node. Any
    // other fault of the scan stops the parse.
    bool EndContent(Frame& frame) {
        if (XMLErrorCode != xeNotATag) return false;
        const std::string_view rest = TrimmedPiece(Data, frame.Pos, frame.Last);
        if (!AddText(rest, frame.Pos, frame.Last)) return false;
        XMLErrorCode = xeOK;
        frame.Done = true;
        return true;
    }

    // How many children a node collects before they are handed over.
    static constexpr size_t kBatch = 64;

    TextScanner& Scanner;
    std::string_view Data;
    TXMLNode& Owner;
    NodePool* Pool = nullptr;
    std::vector<Frame> Stack;
    std::vector<TXMLNode::ChildPtr> Pending;  // made, not yet handed to their parents
};

}  // namespace detail

namespace {

bool RefuseLongText(std::string_view data) {
    if (data.size() <= detail::MaxTextLength) return false;
    XMLErrorCode = xeUndefinedError;
    XMLErrorPos = 0;
    return true;
}

bool CurrentStrictness() {
    return XMLStrictParams.load(std::memory_order_relaxed);
}

}  // namespace

void TXMLNode::ParseContent(TXMLNode* node, std::string_view data, TTextRange range) {
    if (node == nullptr) return;
    range.First = std::max<int32_t>(range.First, 1);
    range.Last = static_cast<int32_t>(
        std::min<int64_t>(range.Last, std::min<size_t>(data.size(), INT32_MAX)));
    detail::TextScanner scanner(data, CurrentStrictness());
    detail::ContentParser(scanner, *node).Parse(*node, range);
}

void TXMLNode::SetXML(std::string_view data) {
    ClearNode();
    if (RefuseLongText(data)) return;
    detail::TextScanner scanner(data, CurrentStrictness());
    detail::ContentParser(scanner, *this).ParseFirstTag(*this);
}

// ---------------------------------------------------------------------------
// Document parser
// ---------------------------------------------------------------------------

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads Version and Encoding from a declaration's attribute text; false when
// an item of it was invalid.
bool ReadDeclaration(TXMLParser& doc, std::string_view attributes, bool strict) {
    TXMLParams list;
    detail::ParseParams(attributes, list, strict);
    if (XMLErrorCode != xeOK) return false;
    doc.Version = list.ValueOf("version");
    doc.Encoding = list.ValueOf("encoding");
    return true;
}

// Steps over the declarations and comments at `p`; returns where the
// document element's text begins, or 0 when a fault ends the parse.
int32_t SkipProlog(TXMLParser& doc, detail::TextScanner& scanner, int32_t p) {
    const std::string_view data = scanner.Text();
    const auto length = static_cast<int32_t>(data.size());
    while (IsStrAt("<?xml", data, p) || IsStrAt("<!--", data, p)) {
        TTagInfo item{};
        if (!scanner.ScanTag(item, {p, length})) return 0;
        const std::string_view name = Piece(data, item.NameStart, item.NameLen);
        if (name == "?xml" && item.ContentLen > 0) {
            if (!ReadDeclaration(doc, Piece(data, item.ContentStart, item.ContentLen),
                                 scanner.Strict())) {
                XMLErrorPos = p;
                return 0;
            }
        }
        const int32_t next = SkipBlanks(data, {p + 7 + item.ContentLen, length});
        p = next > 0 ? next : length + 1;
    }
    return p;
}

}  // namespace

void TXMLParser::SetXML(std::string_view data) {
    ClearNode();
    Version.clear();
    Encoding.clear();
    XMLErrorCode = xeOK;
    XMLErrorPos = 1;
    if (RefuseLongText(data)) return;

    const bool strict = CurrentStrictness();
    const auto length = static_cast<int32_t>(data.size());
    // A byte-order mark at the start is stepped over like leading blanks.
    const int32_t bodyFrom = data.substr(0, kByteOrderMark.size()) == kByteOrderMark ? 4 : 1;
    int32_t p = SkipBlanks(data, {bodyFrom, length});
    if (p == 0) {
        p = 1;
    } else {
        detail::TextScanner prolog(data, strict);
        p = SkipProlog(*this, prolog, p);
        if (p == 0) return;
    }

    const std::string_view element = data.substr(static_cast<size_t>(p) - 1);
    detail::TextScanner scanner(element, strict);
    detail::ContentParser(scanner, *this).ParseFirstTag(*this);
    if (XMLErrorCode != xeOK) XMLErrorPos = p + XMLErrorPos - 1;
}

}  // namespace nxml
