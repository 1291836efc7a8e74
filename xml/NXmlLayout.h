// Internal to the library: what a document read with KeepLayout keeps beside
// its tree (the bytes it was read from and where each parsed node stood in
// them), and the writer that puts the document back together from them.
// Not installed.
//
// The tree stays the rules' tree; the record is keyed by node address and
// made once, after a parse without fault, in one forward walk. Writing takes
// a node's bytes from the text read while its fields still hold what was
// read there, and writes anew only what was changed, added or moved.
#ifndef NXML_NXMLLAYOUT_H
#define NXML_NXMLLAYOUT_H

#include <cassert>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlParser.h"

namespace nxml::detail {

class BlankFreeText;

// The record of each node, found by the node's address: an open-addressing
// hash table with linear probing, kept at most half full, whose slots hold
// record numbers; the node of each record is kept beside them, in record
// order. (A node-based map took one allocation and about 110 bytes per
// node; slots of address and number together about 56; this 16 to 24.)
class NodeIndex {
public:
    // Room for `count` nodes without growing.
    void Reserve(size_t count);
    // Records `node` under the next record number (from 0, in the order
    // the nodes are inserted) and returns that number.
    uint32_t Insert(const TXMLNode* node);
    // The record of `node`, or -1.
    int64_t Find(const TXMLNode* node) const noexcept;

private:
    static constexpr uint32_t kEmpty = UINT32_MAX;
    size_t Home(const TXMLNode* node) const noexcept;
    void Grow(size_t slots);
    void Place(uint32_t record);

    std::vector<uint32_t> Slots;         // a power of two of them, or none
    std::vector<const TXMLNode*> Nodes;  // the node of each record
    unsigned Shift = 64;                 // 64 - log2 of the slot count
};

// Where the prolog's declaration and DOCTYPE stood, as 0-based offsets into
// the text parsed; From == To when there was none.
struct PrologSpans {
    uint32_t Body = 0;  // where the text begins after a byte-order mark
    uint32_t DeclarationFrom = 0, DeclarationTo = 0;
    uint32_t DoctypeFrom = 0, DoctypeTo = 0;
    bool HasDeclaration = false;
    bool HasDoctype = false;
};

// What the parse of one document into `doc` saw of its text.
struct ParsedText {
    std::string_view Data;         // the whole text given to SetXML
    const BlankFreeText* Element;  // the text the element was parsed from
    int32_t ElementFrom;           // where that text begins in Data (1-based)
    TTextRange Root;               // the first tag through its end tag, in Element's text
    PrologSpans Prolog;
    bool Strict;
};

class Layout {
public:
    // The record of `doc`, just parsed from `text` without fault.
    static std::unique_ptr<Layout> Record(const TXMLParser& doc, const ParsedText& text);

    // The document's text: the bytes read where the tree still holds what
    // was read, the tree's own data where it was changed.
    std::string Write(const TXMLParser& doc) const;

    // Whether a start tag holds bytes the rules dropped (a run that is not
    // all items and blanks). Such bytes are written back as read, and how
    // they read may depend on the text after them: an edit nearby can make
    // them read as something else.
    bool KeepsDroppedBytes() const noexcept { return DroppedInTags; }
    // Whether the text is kept whole, not node by node.
    bool KeptWholeOnly() const noexcept { return KeptWhole; }

    struct Span {
        uint32_t From = 0;
        uint32_t To = 0;
    };
    enum class Shape : uint8_t { Text, Marked, Element };
    // An attribute item: the blanks before it and its own bytes in the text
    // read, and the item the tree got from it (in the text without the
    // blanks AcceptBlanks drops).
    struct ItemRecord {
        Span Separator, Bytes, Plain;
    };
    // One parsed node. Whole is the node in the text read; Lead the bytes
    // between the sibling before it (or its parent's start tag) and it.
    // The Name of an element or a marked node is NameSpan; an element's
    // tags are Tags[Tag].
    struct NodeRecord {
        const TXMLNode* Parent = nullptr;
        Span Whole, Lead, NameSpan;
        // A text's Text, a marked node's Content, in the text the parse
        // read (without the blanks AcceptBlanks drops, which it may drop
        // in what turns out to be text): what tells the node unchanged.
        Span Plain;
        Shape Kind = Shape::Text;
        uint32_t Tag = 0;
    };
    // The tags of an element, kept apart from the other nodes' records,
    // which need none of it (a node's record is 48 bytes, an element's 96).
    // Its items are Items[FirstItem, +ItemCount), TagTail runs from its last
    // item to the end of its start tag ("/>" or ">", blanks before), Tail
    // from its last child to its end tag, EndTag the end tag with the blanks
    // before its '>' (EndNameTo: after the name).
    struct TagRecord {
        Span TagTail, Tail, EndTag;
        Span FirstChildLead;  // the lead of the first child, for children added
        uint32_t EndNameTo = 0;
        uint32_t FirstItem = 0, ItemCount = 0;
        bool SelfClosed = false;
        bool HasChildren = false;
    };

private:
    class Builder;
    class Writer;

    static std::unique_ptr<Layout> Whole(const TXMLParser& doc, const ParsedText& text);

    const NodeRecord* Find(const TXMLNode* node) const;
    const TagRecord& TagOf(const NodeRecord& element) const {
        assert(element.Kind == Shape::Element && element.Tag < Tags.size());
        return Tags[element.Tag];
    }
    std::string_view Bytes(Span span) const {
        assert(span.From <= span.To && span.To <= Source.size());
        return std::string_view(Source).substr(span.From, span.To - span.From);
    }

    std::string Source;      // the text read
    std::string Plain;       // the element's text without dropped blanks, when it differs
    uint32_t PlainFrom = 0;  // where Plain's text begins in Source (0-based)
    std::vector<NodeRecord> Nodes;
    std::vector<TagRecord> Tags;
    std::vector<ItemRecord> Items;
    NodeIndex Index;
    Span Root;  // the document element (or the text taken for it)
    PrologSpans Prolog;
    std::string Version, Encoding, Doctype;  // as read
    std::string LineBreak;                   // the text's own
    std::string IndentStep;                  // one level of indent, as the text has it
    bool DroppedInTags = false;
    bool KeptWhole = false;  // Source whole, and the tree as the rules wrote it then
    std::string WholeTree;
};

// What the tests read of a document's layout record.
struct LayoutAccess {
    // Null when the document keeps no layout.
    static const Layout* Of(const TXMLParser& doc) noexcept { return doc.KeptLayout.get(); }
};

}  // namespace nxml::detail

#endif  // NXML_NXMLLAYOUT_H
