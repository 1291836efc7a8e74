// Internal to the library: what the parts of the document model share (the
// names that mark a node's kind and the rule that reads them, level
// arithmetic, the pool parsed nodes live in, what SetXML keeps until its
// parse is done). Not installed.
#ifndef NXML_NXMLMODEL_H
#define NXML_NXMLMODEL_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <new>
#include <string_view>
#include <type_traits>

#include "NXmlParser.h"
#include "NXmlScanner.h"

namespace nxml::detail {

inline constexpr std::string_view kCommentName = "!--";
inline constexpr std::string_view kCDataName = "![CDATA[";

// What a node is, by its Name alone: the rule of TXMLNode::Kind, which the
// writer follows too.
inline TXMLKind KindOf(const TXMLNode& node) noexcept {
    if (node.Name.empty()) return TXMLKind::Text;
    if (node.Name == kCommentName) return TXMLKind::Comment;
    if (node.Name == kCDataName) return TXMLKind::CData;
    return TXMLKind::Element;
}

// Level + 1 without overflow: Level is an open field and may hold any value.
inline int32_t NextLevel(int32_t level) {
    return static_cast<int32_t>(static_cast<uint32_t>(level) + 1u);
}

// The level NextLevel came from.
inline int32_t PreviousLevel(int32_t level) {
    return static_cast<int32_t>(static_cast<uint32_t>(level) - 1u);
}

// Copies of the texts that parses read, kept with the pool of the nodes made
// from them, whose strings are views into the copies (one copy and one block
// from the heap per parse instead of one string from the heap per field).
class TextBlocks {
public:
    TextBlocks() = default;
    ~TextBlocks() { Release(); }
    TextBlocks(const TextBlocks&) = delete;
    TextBlocks& operator=(const TextBlocks&) = delete;

    // A copy of `text`, kept until Release.
    const char* Keep(std::string_view text) {
        char* chars = Room(text.size());
        if (!text.empty()) std::memcpy(chars, text.data(), text.size());
        return chars;
    }
    // Room for `size` characters that the caller fills, kept until Release.
    char* Room(size_t size) {
        auto* block = static_cast<Block*>(::operator new(sizeof(Block) + size));
        block->Next = First;
        First = block;
        return reinterpret_cast<char*>(block + 1);
    }
    // Frees every copy: no string may view one any more.
    void Release() noexcept {
        while (First != nullptr) {
            Block* next = First->Next;
            ::operator delete(First);
            First = next;
        }
    }
    void Absorb(TextBlocks& other) noexcept {
        if (other.First == nullptr) return;
        Block* last = other.First;
        while (last->Next != nullptr) last = last->Next;
        last->Next = First;
        First = other.First;
        other.First = nullptr;
    }
    bool Empty() const noexcept { return First == nullptr; }

    // A string that views `text`, which lies in a kept copy.
    static TXMLString ViewOf(std::string_view text) noexcept { return TXMLString::ViewOf(text); }

private:
    struct alignas(alignof(std::max_align_t)) Block {
        Block* Next;
    };
    Block* First = nullptr;
};

// Room for the lists of the nodes a parse makes (their child arrays and
// attribute items), cut from blocks taken from the heap and given back only
// all at once: a list never frees its piece, so freeing a tree frees no list.
// A list that outgrows its piece moves to the heap, so a node changed again
// and again after the parse takes no more of this room.
class ListRoom {
public:
    ListRoom() = default;
    ~ListRoom() { Release(); }
    ListRoom(const ListRoom&) = delete;
    ListRoom& operator=(const ListRoom&) = delete;

    // `bytes` of room, aligned for a pointer.
    void* Take(size_t bytes) {
        bytes = (bytes + kAlign - 1) & ~(kAlign - 1);
        if (bytes > static_cast<size_t>(End - Next)) return TakeFresh(bytes);
        void* piece = Next;
        Next += bytes;
        return piece;
    }
    // Frees every block: no list may use a piece of one any more.
    void Release() noexcept {
        while (First != nullptr) {
            Block* next = First->Next;
            ::operator delete(First);
            First = next;
        }
        Next = End = nullptr;
        LastBytes = 0;
    }
    // Takes over other's blocks; this room goes on cutting from its own.
    void Absorb(ListRoom& other) noexcept {
        if (other.First != nullptr) {
            Block* last = other.First;
            while (last->Next != nullptr) last = last->Next;
            last->Next = First;
            First = other.First;
            other.First = nullptr;
        }
        other.Release();
    }

private:
    struct alignas(alignof(std::max_align_t)) Block {
        Block* Next;
    };
    static constexpr size_t kAlign = alignof(void*);
    // As for the nodes' blocks: small first, the largest below the size from
    // which the C library maps memory afresh. A piece too big to share a
    // block gets one of its own.
    static constexpr size_t kFirstBytes = 1024;
    static constexpr size_t kLargestBytes = 64 * 1024;

    void* TakeFresh(size_t bytes) {
        if (bytes > kLargestBytes / 4) return NewBlock(bytes);
        const size_t grown = LastBytes == 0 ? kFirstBytes : std::min(2 * LastBytes, kLargestBytes);
        const size_t size = std::max(grown, bytes);
        auto* piece = static_cast<unsigned char*>(NewBlock(size));
        Next = piece + bytes;
        End = piece + size;
        LastBytes = size;
        return piece;
    }
    void* NewBlock(size_t bytes) {
        auto* block = static_cast<Block*>(::operator new(sizeof(Block) + bytes));
        block->Next = First;
        First = block;
        return block + 1;
    }

    Block* First = nullptr;
    unsigned char* Next = nullptr;  // the fresh room in the newest block cut from
    unsigned char* End = nullptr;
    size_t LastBytes = 0;
};

// Where a parse's pieces of text go: views into the copy of the stretch
// [From, From + Size) of the text parsed, kept by the pool, for the pieces
// that lie in it; a string of its own for any other (and for every piece
// when there is no copy).
struct TextCopy {
    const char* From = nullptr;
    const char* To = nullptr;
    size_t Size = 0;

    TXMLString Keep(std::string_view piece) const {
        // A piece before the stretch has an offset past any size: one look
        // tells both (a parse keeps three or four pieces per element).
        const uintptr_t offset =
            reinterpret_cast<uintptr_t>(piece.data()) - reinterpret_cast<uintptr_t>(From);
        if (To == nullptr || offset > Size || piece.size() > Size - offset) {
            return TXMLString(piece);
        }
        return TextBlocks::ViewOf({To + offset, piece.size()});
    }
};

// Room for the nodes that the parses on one node make, taken from the heap in
// blocks that grow with the document instead of once per node. A node freed
// from the pool gives its slot back to a free list, and the next node made
// takes a freed slot before fresh room, so a node that is parsed into and
// emptied again and again keeps the same few blocks. The blocks go back to
// the heap all at once, without a free per node, when the pool is released
// or destroyed.
//
// When every node of the pool goes at once (the tree of the node that owns
// the pool is freed), the nodes are destroyed block by block instead of
// slot by slot: the members of the nodes in one block, then the block
// itself. The members were taken from the heap about when the block was
// filled, so they and the block go back while they are in the cache; the C
// library merges the small blocks freed so far when it gets a large one back,
// and that merging costs a miss per small block when it finds them cold (a
// 30 MB tree freed in one go spent two thirds of its time there).
//
// A pool is used by one thread at a time and shares nothing with other
// pools; a pool filled on another thread is handed over with Absorb.
class NodePool {
public:
    NodePool() = default;
    ~NodePool() { Release(); }
    NodePool(const NodePool&) = delete;
    NodePool& operator=(const NodePool&) = delete;

    // Uninitialised room for one TXMLNode.
    void* Take() {
        void* slot = nullptr;
        if (Free != nullptr) {
            slot = Free;
            Free = Free->Next;
        } else {
            if (Next == End) Grow();
            slot = Next;
            Next += sizeof(TXMLNode);
        }
        ++LiveSlots;
        return slot;
    }

    // A stretch of the pool's blocks, from First up to (not including) End,
    // that one thread frees.
    struct Stretch {
        const void* First = nullptr;
        const void* End = nullptr;
    };

    // Takes back the room of a node of this pool that was destroyed in place.
    void Give(void* slot) noexcept {
        assert(LiveSlots > 0);
        --LiveSlots;
        PushFree(slot);
    }

    // The copies of the texts the pool's nodes view. A parse keeps one only
    // when the pool holds no node yet, and the copies kept before then go:
    // no node views them any more. (Not as the last node goes: nodes made
    // on the workers live in pools of their own until they are absorbed.)
    // They all go when the pool's tree is freed.
    TextBlocks& KeptTexts() noexcept { return Texts; }
    // The room of the lists of the nodes that view the kept copies; it goes
    // with them.
    ListRoom& Lists() noexcept { return Room; }

    // Takes over every block and free slot of `other`, which is left empty;
    // the nodes that live in other's blocks go on living in this pool.
    void Absorb(NodePool& other) noexcept {
        assert(&other != this);
        // Other's unused room is kept as free slots: this pool goes on
        // filling its own block first.
        for (; other.Next != other.End; other.Next += sizeof(TXMLNode)) PushFree(other.Next);
        if (other.FirstBlock != nullptr) {
            Block* last = other.FirstBlock;
            while (last->Next != nullptr) last = last->Next;
            last->Next = FirstBlock;
            FirstBlock = other.FirstBlock;
        }
        if (other.Free != nullptr) {
            FreeSlot* last = other.Free;
            while (last->Next != nullptr) last = last->Next;
            last->Next = Free;
            Free = other.Free;
        }
        Texts.Absorb(other.Texts);
        Room.Absorb(other.Room);
        LiveSlots += other.LiveSlots;
        AbsorbedBlocks += other.BlockCount + other.AbsorbedBlocks;
        BuiltBelow = BuiltBelow || other.BuiltBelow;
        BuiltAtOwner = BuiltAtOwner || other.BuiltAtOwner;
        BlockCount += other.BlockCount;
        BlockBytes += other.BlockBytes;
        LastBlockNodes = std::max(LastBlockNodes, other.LastBlockNodes);
        other.Forget();
    }

    // Gives every block back to the heap; no node may live in the pool.
    void Release() noexcept {
        assert(LiveSlots == 0);
        Texts.Release();
        Room.Release();
        while (FirstBlock != nullptr) {
            Block* next = FirstBlock->Next;
            ::operator delete(FirstBlock);
            FirstBlock = next;
        }
        Forget();
    }

    // Gives every block back to the heap when each node of the pool has
    // been destroyed in place without giving its slot back.
    void Discard() noexcept {
        LiveSlots = 0;
        Release();
    }

    // Cuts the blocks into at most `most` stretches holding about as many
    // slots each, stored in `out`; returns how many.
    size_t CutBlocks(Stretch* out, size_t most) const noexcept {
        assert(most > 0);
        size_t slots = 0;
        for (const Block* block = FirstBlock; block != nullptr; block = block->Next) {
            slots += block->Nodes;
        }
        size_t count = 0;
        size_t passed = 0;
        for (const Block* block = FirstBlock; block != nullptr; block = block->Next) {
            if (count == 0 || (count < most && passed * most >= slots * count)) {
                if (count > 0) out[count - 1].End = block;
                out[count++].First = block;
            }
            passed += block->Nodes;
        }
        if (count > 0) out[count - 1].End = nullptr;
        return count;
    }

    // Calls `destroy` on every node that lives in the stretch's blocks, one
    // block after the other, and gives each block back once its nodes are
    // destroyed. The pool itself is not changed: stretches that do not
    // overlap may be freed on different threads at once. Once every block
    // is freed, ForgetBlocks.
    void FreeStretch(const Stretch& stretch, void (*destroy)(void* node)) const noexcept {
        const auto* block = static_cast<const Block*>(stretch.First);
        while (block != stretch.End) {
            const Block* next = block->Next;
            unsigned char* slot = SlotsOf(block);
            unsigned char* const end = block == Current ? Next : slot + block->Nodes * kSlot;
            for (; slot != end; slot += kSlot) {
                if (!IsFreeSlot(slot)) destroy(slot);
            }
            ::operator delete(const_cast<Block*>(block));
            block = next;
        }
    }

    // After FreeStretch has freed every block: the pool is empty.
    void ForgetBlocks() noexcept {
        Texts.Release();
        Room.Release();
        Forget();
    }

    // A node that the parses did not make was attached below one of the
    // pool's nodes: the pool's nodes can no longer be freed block by block,
    // since a node's children might not all be in the pool.
    void NoteBuiltBelow() noexcept { BuiltBelow = true; }
    bool FreesByBlocks() const noexcept { return !BuiltBelow; }
    // A node that the parses did not make may be a child of the pool's
    // owner (it was attached there, or was there before the pool).
    void NoteBuiltAtOwner() noexcept { BuiltAtOwner = true; }
    bool OwnerHoldsBuilt() const noexcept { return BuiltAtOwner; }
    // How many of the blocks were filled by other pools and absorbed.
    size_t AbsorbedBlockCount() const noexcept { return AbsorbedBlocks; }

    // How many nodes live in the pool.
    size_t Live() const noexcept { return LiveSlots; }
    // How many blocks, and how many bytes, the pool holds from the heap.
    size_t Blocks() const noexcept { return BlockCount; }
    size_t Bytes() const noexcept { return BlockBytes; }

private:
    struct alignas(alignof(std::max_align_t)) Block {
        Block* Next;
        size_t Nodes;  // slots in the block
    };
    // A free slot starts with the address of FreeMark; a node starts with
    // its pointer to the class's table of virtual functions, which can never
    // be that address. That tells free slots from nodes in a block.
    struct FreeSlot {
        const void* Mark;
        FreeSlot* Next;
    };
    static constexpr size_t kSlot = sizeof(TXMLNode);
    static_assert(kSlot % alignof(TXMLNode) == 0 && kSlot >= sizeof(FreeSlot));
    static_assert(std::is_polymorphic<TXMLNode>::value, "a node must start with its table pointer");
    static inline const char FreeMark = 0;

    static bool IsFreeSlot(const void* slot) noexcept {
        const void* first = nullptr;
        std::memcpy(&first, slot, sizeof first);
        return first == &FreeMark;
    }

    static unsigned char* SlotsOf(const Block* block) noexcept {
        return reinterpret_cast<unsigned char*>(const_cast<Block*>(block)) + sizeof(Block);
    }

    // Small first, so that a small document takes little; the largest block
    // stays below the size from which the C library maps memory afresh.
    static constexpr size_t kFirstBlockNodes = 16;
    static constexpr size_t kLargestBlockNodes = 512;

    void PushFree(void* slot) noexcept {
        auto* freed = static_cast<FreeSlot*>(slot);
        freed->Mark = &FreeMark;
        freed->Next = Free;
        Free = freed;
    }

    void Grow() {
        const size_t nodes = LastBlockNodes == 0 ? kFirstBlockNodes
                                                 : std::min(2 * LastBlockNodes, kLargestBlockNodes);
        const size_t bytes = sizeof(Block) + nodes * sizeof(TXMLNode);
        auto* block = static_cast<Block*>(::operator new(bytes));
        block->Next = FirstBlock;
        block->Nodes = nodes;
        FirstBlock = block;
        Current = block;
        Next = SlotsOf(block);
        End = Next + nodes * sizeof(TXMLNode);
        LastBlockNodes = nodes;
        ++BlockCount;
        BlockBytes += bytes;
    }

    void Forget() noexcept {
        FirstBlock = nullptr;
        Free = nullptr;
        Current = nullptr;
        Next = End = nullptr;
        LastBlockNodes = 0;
        LiveSlots = BlockCount = BlockBytes = AbsorbedBlocks = 0;
        BuiltBelow = false;
        BuiltAtOwner = false;
    }

    TextBlocks Texts;
    ListRoom Room;
    Block* FirstBlock = nullptr;     // newest first
    FreeSlot* Free = nullptr;        // slots of freed nodes, last freed first
    const Block* Current = nullptr;  // the block that Next and End lie in
    unsigned char* Next = nullptr;   // fresh room in the pool's own newest block
    unsigned char* End = nullptr;
    size_t LastBlockNodes = 0;
    size_t LiveSlots = 0;
    size_t BlockCount = 0;
    size_t BlockBytes = 0;
    size_t AbsorbedBlocks = 0;
    bool BuiltBelow = false;
    bool BuiltAtOwner = false;
};

// Keeps a copy of `text` for the nodes a parse makes into `pool`, an empty
// pool of the node the parse runs on: the copies kept for earlier parses go
// (no node views them any more), with the room of the lists of their nodes,
// and the new nodes' strings view this one. `copy` fills the room with the
// text (a parse on several threads copies a long text on all of them).
inline TextCopy KeepTextIn(NodePool& pool, std::string_view text,
                           void (*copy)(char* to, std::string_view text) = nullptr) {
    assert(pool.Live() == 0);
    pool.KeptTexts().Release();
    pool.Lists().Release();
    if (copy == nullptr) return {text.data(), pool.KeptTexts().Keep(text), text.size()};
    char* to = pool.KeptTexts().Room(text.size());
    copy(to, text);
    return {text.data(), to, text.size()};
}

// What a node held before SetXML fills it again. The text SetXML is given may
// be a view into any of it (the node's own Name or one of its attribute items,
// the text of a descendant, a document's Doctype), so all of it moves here
// before the parse and is freed only once the parse is done, whatever way it
// ends. The move takes no memory: the node's children (with the pool of a node
// that owns one), strings and attribute items change hands whole, and only
// the children themselves learn of their new parent. So the parse makes its
// nodes beside the old ones: in a new pool on a node that owns its pool, in
// fresh slots of the pool a pooled node lives in. The price is the room of
// both trees while the parse runs; a walk to find out whether the text lies
// in the old tree would cost a pass over it on every parse.
class OldContent {
public:
    explicit OldContent(TXMLNode& node) noexcept;
    // A document's declaration and DOCTYPE too.
    explicit OldContent(TXMLParser& doc) noexcept;
    OldContent(const OldContent&) = delete;
    OldContent& operator=(const OldContent&) = delete;

private:
    TXMLParser Held;  // freed with its children in its destructor
};

// What the writer reads of a node's private state, and the parsers' rule
// for the room of a new node's lists.
struct NodeAccess {
    // The block that holds the node's child count and list, or null; its
    // address is known without reading it.
    static const void* ChildBlock(const TXMLNode& node) { return node.Kids; }

    // The pool that lends room to the lists of `node`, when a parse into
    // `pool` whose strings view `copy` makes them: the nodes of a parse that
    // keeps a copy all go when the copy goes, with the room, since the copy
    // is kept only into a pool that holds no node yet. Into any other pool
    // the lists take their room from the heap, so that parsing and deleting
    // again and again does not pile up room.
    static NodePool* ListLender(const TXMLNode& node, NodePool* pool, const TextCopy& copy) {
        return node.Pooled && copy.To != nullptr ? pool : nullptr;
    }

    // Gives `node`, pooled and without children, the `count` children at
    // `children` in a list of exactly that room, lent by `lender`: the block
    // ReserveChildren would make, without its call and the cases it weighs.
    // Nearly every element a parse makes gets its children so (a deep
    // document spent a tenth of its parse in the call).
    static void LendFirstList(TXMLNode& node, NodePool& lender, TXMLNode* const* children,
                              size_t count) {
        assert(node.Pooled && node.Kids == nullptr && count > 0 && count <= INT32_MAX);
        using Kids = TXMLNode::ChildArray;
        auto* kids =
            static_cast<Kids*>(lender.Lists().Take(sizeof(Kids) + count * sizeof(TXMLNode*)));
        kids->Size = kids->Capacity = static_cast<uint32_t>(count);
        TXMLNode** const slots = kids->Slots();
        for (size_t i = 0; i < count; ++i) slots[i] = children[i];
        node.Kids = kids;
        node.KidsLent = true;
    }
};

// Room for `count` items in `list`, the empty list of a node a parse makes:
// lent by `lender` when there is one, else the list's own.
inline void ReserveItems(TStringList& list, size_t count, NodePool* lender) {
    if (lender == nullptr) {
        StringListAccess::Reserve(list, count);
        return;
    }
    StringListAccess::Lend(list, lender->Lists().Take(count * sizeof(TXMLString)),
                           static_cast<uint32_t>(count));
}

}  // namespace nxml::detail

#endif  // NXML_NXMLMODEL_H
