// NXmlParser: the document model of the nxml library.
//
// A TXMLNode is one item of a document (element, text, CDATA section or
// comment; its Name decides which) and at the same time the owning list of its
// children. TXMLParser is the node that stands for a whole document: the root
// element itself, plus the version and encoding of its XML declaration.
//
//     nxml::TXMLParser doc("config");
//     doc.Version = "1.0";
//     nxml::TXMLNode* item = doc.NewNode("item");
//     item->Params.SetValue("id", "7");
//     std::string text = doc.GetXML();   // indented, every line ended by CR LF
//
//     doc.SetXML(text);                  // parse; faults go to the status
//     if (nxml::XMLErrorCode != nxml::xeOK) ...
#ifndef NXML_NXMLPARSER_H
#define NXML_NXMLPARSER_H

#include <cstddef>
#include <cstdint>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "NXmlUtils.h"

namespace nxml {

namespace detail {
class ContentParser;
class Layout;
class NodePool;
class OldContent;
class OnePass;
struct LayoutAccess;
struct NodeAccess;
}  // namespace detail

/// One attribute seen through its item: the name and the value as ParamName
/// and ParamValue give them, as views into the item (valid while the item is
/// neither changed nor removed).
struct TXMLAttribute {
    std::string_view Name;
    std::string_view Value;
};

/// The attributes of a list as TXMLAttribute views, in index order: a forward
/// range for range-for and the standard algorithms. Nothing is copied.
///
///     for (const nxml::TXMLAttribute& a : node->Params.Attributes())
///         std::cout << a.Name << " = " << a.Value << "\n";
class TXMLAttributeRange {
    using ItemIterator = const TXMLString*;

public:
    class iterator {
    public:
        using iterator_category = std::forward_iterator_tag;
        using value_type = TXMLAttribute;
        using difference_type = std::ptrdiff_t;
        using reference = TXMLAttribute;  // made on the spot, a view of the item
        struct pointer {
            TXMLAttribute Attribute;
            const TXMLAttribute* operator->() const noexcept { return &Attribute; }
        };

        iterator() = default;
        explicit iterator(ItemIterator it) : It(it) {}
        TXMLAttribute operator*() const noexcept {
            return {ParamNameView(*It), ParamValueView(*It)};
        }
        pointer operator->() const noexcept { return {**this}; }
        iterator& operator++() {
            ++It;
            return *this;
        }
        iterator operator++(int) {
            iterator before = *this;
            ++It;
            return before;
        }
        bool operator==(const iterator& other) const { return It == other.It; }
        bool operator!=(const iterator& other) const { return It != other.It; }

    private:
        ItemIterator It = nullptr;
    };

    TXMLAttributeRange(ItemIterator first, ItemIterator last) : First(first), Last(last) {}
    iterator begin() const { return iterator(First); }
    iterator end() const { return iterator(Last); }
    std::size_t size() const { return static_cast<std::size_t>(Last - First); }
    bool empty() const { return First == Last; }

private:
    ItemIterator First, Last;
};

/// An element's attributes: one "name=value" text per attribute, in the order
/// written, duplicates allowed; names and values are derived from the texts.
class NXML_API TXMLParams : public TStringList {
public:
    /// Every item as a TXMLAttribute view, in index order.
    TXMLAttributeRange Attributes() const { return {begin(), end()}; }
    /// All items joined by single spaces.
    std::string ParamsText() const;
    std::string NameAt(int32_t index) const;
    std::string ValueAt(int32_t index) const;
    /// The value of the first item named `name`, or empty.
    std::string ValueOf(std::string_view name) const;
    /// The index of the first item named `name` (case-sensitive), or -1.
    int32_t IndexOfParam(std::string_view name) const;
    /// Sets the first item named `name` to name="value", or appends one;
    /// returns its index. Nothing is escaped.
    int32_t SetValue(std::string_view name, std::string_view value);
    /// Rebuilds item `index` as its name, '=' and the value in double quotes.
    void SetValueAt(int32_t index, std::string_view value);

    /// The raw accessors above keep values as written: entities stay
    /// entities, and a value set with a quote in it makes an item no reader
    /// takes back. The plain ones convert: the value of the first item named
    /// `name` with its entities and character references decoded
    /// (XMLUnescape), or empty.
    ///
    ///     // stored as title="He said &quot;hi&quot;"
    ///     node->Params.SetPlainValue("title", "He said \"hi\"");
    ///     node->Params.PlainValueOf("title");  // He said "hi"
    std::string PlainValueOf(std::string_view name) const;
    /// SetValue with `value` escaped on the way in (XMLEscape), so that any
    /// text stands in the item and PlainValueOf gives it back unchanged.
    int32_t SetPlainValue(std::string_view name, std::string_view value);
};

/// What a node is; its Name decides, exactly as the writer reads it.
enum class TXMLKind {
    Element,  ///< any other Name
    Text,     ///< Name ""
    CData,    ///< Name "![CDATA["
    Comment,  ///< Name "!--"
};

class TXMLNode;

/// The line break GetDataXML writes, one for the whole text.
enum class TXMLLineBreak {
    LF,    ///< "\n"
    CRLF,  ///< "\r\n"
};

/// How GetDataXML lays a tree out.
struct TXMLWriteOptions {
    TXMLLineBreak LineBreak = TXMLLineBreak::LF;
    int32_t Indent = 1;  ///< spaces per level of an element's lines; below 0 taken as 0
};

/// A node that does not read back as itself from the text GetXML writes:
/// where that text puts it and why. Node is null when the whole tree reads
/// back.
///
///     const nxml::TXMLUnreadable bad = doc.FindUnreadable();
///     if (bad.Node != nullptr) std::cerr << bad.Reason << " at " << bad.Where << "\n";
struct TXMLUnreadable {
    const TXMLNode* Node = nullptr;
    int32_t Where = 0;        ///< 1-based position in GetXML()'s text where Node starts
    const char* Reason = "";  ///< a short English phrase (static storage)
};

/// One node of a document tree and the owning list of its children.
///
/// The nodes that parses make share their room with the other nodes of the
/// same parsed tree, so one tree is changed by one thread at a time; trees
/// that were parsed apart may be changed on different threads at once, and
/// reading a tree (GetXML included) from many threads at once is safe.
///
/// A parse (SetXML, ParseContent) that runs out of memory, wherever that
/// happens, throws std::bad_alloc, and the status then says xeUndefinedError
/// at position 0, "out of memory". The tree stays whole: the node keeps the
/// nodes the parse had handed to their parents, each with its Parent and
/// Level, the others are freed, and it is freed or parsed into as any other.
/// SetXML frees what the node held only once its parse is done, so `data` may
/// be a view into the node or its subtree (both trees are held while it parses).
/// Children are freed before their parent, the last index first.
class NXML_API TXMLNode {
public:
    /// A node at Level 256 or more accepts no children.
    static constexpr int32_t MaxLevel = 256;

    TXMLNode();
    explicit TXMLNode(std::string_view name);
    virtual ~TXMLNode();
    TXMLNode(const TXMLNode&) = delete;
    TXMLNode& operator=(const TXMLNode&) = delete;

    TXMLNode* Parent = nullptr;  ///< set by AddNode; not owned
    /// The strings below may be views into the text the node's document
    /// parsed (see TXMLString): a view taken from one is valid until that
    /// node is changed or freed.
    TXMLString LineBreak{TXMLString::LiteralTag{}, "\r\n", 2};
    TXMLString Name;     ///< "" text, "![CDATA[" CDATA, "!--" comment, else element
    TXMLString Text;     ///< the text of a text node
    TXMLString Content;  ///< the content of a CDATA section or comment
    TXMLParams Params;
    int32_t Level = 0;  ///< 0 unattached, else the parent's Level + 1

private:
    // Frees a child that belongs to no list yet, with its subtree.
    struct ChildDeleter {
        void operator()(TXMLNode* node) const noexcept { FreeTree(node); }
    };
    using ChildPtr = std::unique_ptr<TXMLNode, ChildDeleter>;

    // The children: their count and room, followed by the pointers to them,
    // in one block; a node without children has none, unless it holds a
    // pool. The pool of the nodes that the parses on this node make is kept
    // in front of the count, owned: such nodes are always descendants of
    // this node, so the pool outlives them. A pooled node owns none (its
    // parses use the pool it lives in), and its block has no room for one.
    struct ChildArray {
        uint32_t Size;
        uint32_t Capacity;
        TXMLNode** Slots() noexcept { return reinterpret_cast<TXMLNode**>(this + 1); }
        TXMLNode* const* Slots() const noexcept {
            return reinterpret_cast<TXMLNode* const*>(this + 1);
        }
    };
    struct OwnerBlock {
        detail::NodePool* Pool;
        ChildArray Kids;
    };
    static_assert(sizeof(ChildArray) % alignof(TXMLNode*) == 0, "the pointers follow the count");

    // A node that a parse made lives in the pool of the nearest ancestor that
    // is not pooled itself; it is destroyed in place and its slot goes back
    // to that pool.
    bool Pooled = false;
    // The child block is room that the pool lends (a pooled node's only);
    // it goes with the pool.
    bool KidsLent = false;

    // A node that a parse makes, in a slot of a pool, below `parent`.
    struct ParsedTag {};
    TXMLNode(ParsedTag, TXMLString&& name, TXMLNode& parent, int32_t level) noexcept
        : Parent(&parent), Name(std::move(name)), Level(level), Pooled(true) {}

public:
    int32_t Count() const noexcept { return Kids ? static_cast<int32_t>(Kids->Size) : 0; }
    /// The child at `index`; throws std::out_of_range outside 0 to Count() - 1.
    TXMLNode* GetNode(int32_t index);
    const TXMLNode* GetNode(int32_t index) const;
    /// Frees the child at `index`; the later children move down.
    void Delete(int32_t index);
    /// Frees all children, last index first.
    void Clear() noexcept;

    /// Attaches a node that belongs to no list and returns its index, taking
    /// it out of `node`. Refuses with -1, leaving `node` as it was, when this
    /// node is at MaxLevel or deeper, when `node` is null, and when `node` is
    /// this node or one of its ancestors. Without memory for one more child
    /// it throws std::bad_alloc, `node` again left as it was.
    template <class T>
    int32_t AddNode(std::unique_ptr<T>& node) {
        static_assert(std::is_base_of<TXMLNode, T>::value, "AddNode takes a TXMLNode");
        if (!CanAdopt(node.get())) return -1;
        // The room first: once the node is taken, nothing can fail.
        ReserveChildren(1);
        return Adopt(node.release());
    }
    /// Creates a child named `name` at the end; null when refused (depth limit,
    /// or no memory).
    TXMLNode* NewNode(std::string_view name);
    /// An element gets exactly one text child, at the end, holding `text`; a
    /// text node drops its children and attributes and takes `text`.
    void SetText(std::string_view text);
    /// Sets Level and renumbers the subtree below it.
    void SetLevel(int32_t level) noexcept;
    /// Gives every descendant its parent's Level + 1.
    void UpdateLevels() noexcept;
    /// Parses the range of `data` (clamped to it) into children of `node`.
    static void ParseContent(TXMLNode* node, std::string_view data, TTextRange range);

    /// Element, Text, CData or Comment, as Name says.
    TXMLKind Kind() const noexcept;
    /// The first child element named exactly `name`, or null.
    ///
    ///     if (const nxml::TXMLNode* title = doc.FindNode("title"))
    ///         std::cout << title->ChildText();
    TXMLNode* FindNode(std::string_view name) noexcept;
    const TXMLNode* FindNode(std::string_view name) const noexcept;
    /// The Text of the first text child, or "" when there is none.
    std::string ChildText() const;
    /// ChildText with its entities and character references decoded
    /// (XMLUnescape): the text as a reader means it.
    std::string ChildPlainText() const;
    /// SetText with `text` escaped on the way in (XMLEscape): any plain text,
    /// '<' and '&' included, is stored so that ChildPlainText (or, on a text
    /// node, XMLUnescape(Text)) gives it back unchanged.
    void SetPlainText(std::string_view text);

    /// The node and its subtree as indented XML text.
    virtual std::string GetXML() const;
    /// The node and its subtree as XML text that any XML reader reads as the
    /// same data: an element whose children hold a text or a CDATA section is
    /// written on one line with its whole content, nothing added inside it
    /// (`<user>messagebus</user>`, `<p>a <b>bold</b> word</p>`); the others
    /// each start a line, indented by `options.Indent` spaces per level below
    /// this node, every line ended by `options.LineBreak` (the nodes' own
    /// LineBreak is not used). A node of a class of its own writes itself
    /// through its GetXML, as in GetXML. Escapes nothing, as GetXML.
    virtual std::string GetDataXML(const TXMLWriteOptions& options = {}) const;
    /// Whether the text GetXML writes reads back, through SetXML of this same
    /// node (a TXMLParser with its AcceptDoctype; XMLStrictParams as it is
    /// now), as the same tree: the same kinds, names, attribute items,
    /// contents and structure, texts compared without the blanks around them,
    /// texts of blanks alone left out. GetXML escapes nothing, so a value
    /// holding its own quote, a name with a blank, a '<' in a text, "-->" in
    /// a comment or "]]>" in a CDATA section makes a text that reads back as
    /// something else, or not at all; docs/usage.md lists what is refused.
    /// Gives the first such node found, or a null Node. Linear in the text
    /// (times its depth at worst, as a parse), without recursion; the status
    /// is left as it was.
    TXMLUnreadable FindUnreadable() const;
    /// Replaces the node and its subtree by the first tag of `data`.
    virtual void SetXML(std::string_view data);

    /// Range-for over the children, in index order.
    template <class Node, class Iter>
    class ChildIterator {
    public:
        // A forward iterator, so the standard algorithms take it too.
        using iterator_category = std::forward_iterator_tag;
        using value_type = std::remove_const_t<Node>;
        using difference_type = std::ptrdiff_t;
        using pointer = Node*;
        using reference = Node&;

        ChildIterator() = default;
        explicit ChildIterator(Iter it) : It(it) {}
        Node& operator*() const { return **It; }
        Node* operator->() const { return *It; }
        ChildIterator& operator++() {
            ++It;
            return *this;
        }
        ChildIterator operator++(int) {
            ChildIterator before = *this;
            ++It;
            return before;
        }
        bool operator!=(const ChildIterator& other) const { return It != other.It; }
        bool operator==(const ChildIterator& other) const { return It == other.It; }

    private:
        Iter It{};
    };
    using iterator = ChildIterator<TXMLNode, TXMLNode* const*>;
    using const_iterator = ChildIterator<const TXMLNode, TXMLNode* const*>;
    iterator begin() { return iterator(FirstChild()); }
    iterator end() { return iterator(FirstChild() + Count()); }
    const_iterator begin() const { return const_iterator(FirstChild()); }
    const_iterator end() const { return const_iterator(FirstChild() + Count()); }
    const_iterator cbegin() const { return begin(); }
    const_iterator cend() const { return end(); }

private:
    friend class detail::ContentParser;
    friend class detail::OldContent;
    friend class detail::OnePass;
    friend struct detail::NodeAccess;

    bool CanAdopt(const TXMLNode* node) const;
    // Takes ownership of `node`; there must be room for it.
    int32_t Adopt(TXMLNode* node) noexcept;
    void CheckIndex(int32_t index) const;
    TXMLNode* const* FirstChild() const noexcept { return Kids ? Kids->Slots() : nullptr; }
    // Room for `extra` more children; exactly that much for a node without.
    // A pooled node's new block is lent by `lender` when given.
    void ReserveChildren(size_t extra, detail::NodePool* lender = nullptr);
    // Moves the children to a block with room for `capacity` of them.
    void MakeRoom(size_t capacity, detail::NodePool* lender = nullptr);
    // Whether destroying the node would give nothing back to the heap.
    bool HoldsNoHeap() const noexcept;
    // The pool of this node's parses, or null; the node is not pooled and
    // has a child block.
    detail::NodePool*& PoolSlot() noexcept;
    detail::NodePool* PoolSlot() const noexcept;
    // Gives the child block back (unless it is lent); Kids is left dangling.
    void FreeChildBlock() noexcept;
    // Appends a child; there must be room for it.
    void AppendChild(TXMLNode* child) noexcept;
    // The pool this node's own parses fill, made when missing; the node
    // must not be pooled.
    detail::NodePool& OwnPool();
    // The pool this node's pooled children live in.
    detail::NodePool* HomePool() const noexcept;
    // Frees `node` and its subtree; it belongs to no list any more.
    static void FreeTree(TXMLNode* node) noexcept;
    // Frees the subtree below `top`, and `top` itself when `withTop`;
    // `home` is the pool `top` lives in when it is pooled.
    static void FreeSubtree(TXMLNode* top, detail::NodePool* home, bool withTop) noexcept;
    // Destroys a node whose children are gone; a pooled node's slot goes
    // back to `home` when `giveBack` (its pool lives on).
    static void Destroy(TXMLNode* node, detail::NodePool* home, bool giveBack) noexcept;
    // Frees every child of this node, which owns `pool`: the whole of the
    // pool goes, block by block, on several threads where that pays.
    void FreeOwnTree(detail::NodePool& pool) noexcept;
    // Destroys a pooled node in place, its pooled children being destroyed
    // apart and the slot given back with its block; a node that holds
    // nothing on the heap is left as it is.
    static void DestroyInPlace(void* node) noexcept;

    ChildArray* Kids = nullptr;
};

/// What a document's parse left out of its tree, or made up for an element
/// that is missing: where the first such thing begins and what it is.
///
///     doc.SetXML("<r/> tail");
///     doc.Dropped()   // {6, "text after the document element"}
struct TXMLDropped {
    int32_t Where;       ///< 1-based position in the text parsed; 0 when nothing was
    const char* Reason;  ///< a short English phrase (static storage); "" when nothing was
};

/// A whole document: the root element itself, with the version and encoding
/// of its XML declaration.
class NXML_API TXMLParser : public TXMLNode {
public:
    using TXMLNode::TXMLNode;

    std::string Version;
    std::string Encoding;
    /// Reads real-world prologs when true: one DOCTYPE declaration (kept in
    /// Doctype) and processing instructions other than the XML declaration
    /// are stepped over. False (the default): the document rules exactly.
    bool AcceptDoctype = false;
    /// "<!DOCTYPE" through its closing '>', as written; written back on a line
    /// of its own after the declaration. SetXML empties it first.
    std::string Doctype;
    /// Reads the blanks XML allows where the rules allow none when true:
    /// around the '=' of an attribute whose value is quoted, in start tags and
    /// the XML declaration (`x = "1"` is the item `x="1"`), and between an end
    /// tag's name and its '>' (`</a >` closes `a`). Fault positions still
    /// refer to the text given. False (the default): the document rules
    /// exactly.
    bool AcceptBlanks = false;
    /// Keeps what the rules drop or reshape when true, so that GetXML and
    /// SaveToFile(path) write the document back as it was read: the prolog
    /// and what follows the document element as written, texts with their
    /// blanks and the blanks between elements, each tag's layout (the blanks
    /// between and after its attributes, `<a/>` or `<a></a>`) and the line
    /// breaks. An unchanged document comes back byte for byte; a change
    /// touches only its own bytes (a node added takes the indent of its
    /// siblings, a node deleted takes its line with it). The tree, the
    /// status and Dropped() are the same as without it. A parse that ends in
    /// a fault keeps nothing. False (the default): nothing is kept.
    ///
    ///     doc.KeepLayout = true;
    ///     doc.LoadFromFile(path);
    ///     doc.FindNode("policy")->Params.SetValue("context", "mandatory");
    ///     doc.SaveToFile(path);   // only that value's bytes change
    bool KeepLayout = false;

    /// The declaration (when Version or Encoding is set), a line break and the
    /// root element; with KeepLayout, the text as it was read, changes put in.
    std::string GetXML() const override;
    /// The declaration (when Version or Encoding is set) and the Doctype (when
    /// set), each on a line of its own, then the root element as
    /// TXMLNode::GetDataXML writes it.
    std::string GetDataXML(const TXMLWriteOptions& options = {}) const override;
    /// Reads a whole document: steps over declarations and comments at its
    /// start, then parses the root element. Fault positions refer to `data`.
    void SetXML(std::string_view data) override;

    /// Reads the file's bytes, exactly, and parses them with SetXML (the
    /// status then tells how the parse went). False when the file cannot be
    /// read (missing, no permission), is not a regular file (a directory, a
    /// FIFO, a device: refused at once, never opened for long) or is longer
    /// than the parser accepts (XMLMaxTextLength bytes); the tree and the
    /// status are then left as they were, and Fault() says why.
    bool LoadFromFile(const std::string& path);
    /// Writes GetXML() to the file, exactly: into a new file beside it
    /// (".NAME.nxml-save-PID-N.tmp", left behind only by a process killed
    /// mid-save), flushed to the disk, then renamed over it, so that a reader
    /// sees the old file or the new one, never a part. The new file keeps the
    /// old one's permissions, and its owner and group where the process may
    /// set them; a symbolic link is followed and stays, the file it leads to
    /// is replaced. False, with nothing written, when the tree would not read
    /// back (FindUnreadable; the status then holds xeUndefinedError and
    /// XMLLastFault() the node's Where and Reason), when the target is not a
    /// regular file (a FIFO, a device, a directory) or has more than one name
    /// (hard links), and when writing fails (no room, no permission, no such
    /// directory); the old file is then left whole and the new one removed.
    /// Only the refusal of an unreadable tree changes the status. With a
    /// layout kept (KeepLayout), the text is instead read back, by SetXML
    /// of a document with this one's AcceptDoctype and AcceptBlanks, and
    /// refused as SaveToFile(path, options) refuses one that differs.
    bool SaveToFile(const std::string& path) const;
    /// Writes GetDataXML(options) to the file, as safely as SaveToFile. The
    /// text is first read back, by SetXML of a document with this one's
    /// AcceptDoctype, and compared with the tree as FindUnreadable compares
    /// (texts without the blanks around them, which this library's reader
    /// trims; texts of blanks alone left out); when it differs nothing is
    /// written, the status holds xeUndefinedError and XMLLastFault() the
    /// reason: the parse's own fault and its position in the text written,
    /// or "reads back as a different tree" at position 0.
    bool SaveToFile(const std::string& path, const TXMLWriteOptions& options) const;

    /// The record of this document's last SetXML or LoadFromFile: what
    /// XMLLastFault() gave right after it. The status belongs to the thread
    /// and the next parse there replaces it; this record stays with the
    /// document. A load that could not read its file leaves the status alone
    /// and records here xeUndefinedError, Pos 0 and Where 0 (no text was
    /// read), with the reason: "cannot open the file: no such file",
    /// "cannot open the file: permission denied", "cannot open the file",
    /// "the file is a directory", "the file is not a regular file", "the
    /// file is longer than the parser accepts", "cannot read the file" or
    /// "out of memory".
    ///
    ///     if (!doc.LoadFromFile(path) || doc.Fault().Code != nxml::xeOK)
    ///         std::cerr << path << ": " << doc.Fault().Reason << "\n";
    TXMLFault Fault() const noexcept { return LastFault; }

    /// The first thing the last SetXML (or LoadFromFile) left out of the tree
    /// or made up, when it had no fault; {0, ""} when there was none, or a
    /// fault. The rules read the prolog and the first tag after it, and
    /// ignore the rest. The reasons: "the document is empty", "the document
    /// holds only blanks" (the document is then a text node of them, Where
    /// 1), "the document has no element" (plain text, a prolog and nothing
    /// else, or a CDATA section after the prolog, taken for the element;
    /// Where is where the element should begin, one past the text's end
    /// when the prolog fills it), "text before the document element",
    /// "text after the document element" (CDATA sections included), "an
    /// element after the document element" (a second root), "an end tag
    /// after the document element" and, without AcceptDoctype, "a
    /// processing instruction after the document element". Blanks,
    /// comments, declarations, a DOCTYPE and, with AcceptDoctype,
    /// processing instructions outside the element carry no data.
    TXMLDropped Dropped() const noexcept { return LastDropped; }

private:
    TXMLFault LastFault{xeOK, 0, 0, ""};
    TXMLDropped LastDropped{0, ""};
    // Frees a record where its type is known, so that this header needs it not.
    struct LayoutDeleter {
        void operator()(detail::Layout* layout) const noexcept;
    };
    // What the last SetXML kept with KeepLayout on and no fault; null else.
    std::unique_ptr<detail::Layout, LayoutDeleter> KeptLayout;
    friend struct detail::LayoutAccess;
};

}  // namespace nxml

#endif  // NXML_NXMLPARSER_H
