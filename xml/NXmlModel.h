// Internal to the library: what the parts of the document model share (the
// names that mark a node's kind, level arithmetic, the pool parsed nodes live
// in). Not installed.
#ifndef NXML_NXMLMODEL_H
#define NXML_NXMLMODEL_H

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>

#include "NXmlParser.h"

namespace nxml::detail {

inline constexpr std::string_view kCommentName = "!--";
inline constexpr std::string_view kCDataName = "![CDATA[";

// Level + 1 without overflow: Level is an open field and may hold any value.
inline int32_t NextLevel(int32_t level) {
    return static_cast<int32_t>(static_cast<uint32_t>(level) + 1u);
}

inline bool IsBlank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// Room for the nodes that the parses on one node make, taken from the heap in
// blocks that grow with the document instead of once per node. A node freed
// from the pool gives its slot back to a free list, and the next node made
// takes a freed slot before fresh room, so a node that is parsed into and
// emptied again and again keeps the same few blocks. The blocks go back to
// the heap all at once, without a free per node, when the pool is released
// or destroyed.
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

    // Takes back the room of a node of this pool that was destroyed in place.
    void Give(void* slot) noexcept {
        assert(LiveSlots > 0);
        --LiveSlots;
        PushFree(slot);
    }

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
        LiveSlots += other.LiveSlots;
        BlockCount += other.BlockCount;
        BlockBytes += other.BlockBytes;
        LastBlockNodes = std::max(LastBlockNodes, other.LastBlockNodes);
        other.Forget();
    }

    // Gives every block back to the heap; no node may live in the pool.
    void Release() noexcept {
        assert(LiveSlots == 0);
        while (FirstBlock != nullptr) {
            Block* next = FirstBlock->Next;
            ::operator delete(FirstBlock);
            FirstBlock = next;
        }
        Forget();
    }

    // How many nodes live in the pool.
    size_t Live() const noexcept { return LiveSlots; }
    // How many blocks, and how many bytes, the pool holds from the heap.
    size_t Blocks() const noexcept { return BlockCount; }
    size_t Bytes() const noexcept { return BlockBytes; }

private:
    struct alignas(alignof(std::max_align_t)) Block {
        Block* Next;
    };
    struct FreeSlot {
        FreeSlot* Next;
    };
    static_assert(sizeof(TXMLNode) % alignof(TXMLNode) == 0 &&
                  sizeof(TXMLNode) >= sizeof(FreeSlot));

    // Small first, so that a small document takes little; the largest block
    // stays below the size from which the C library maps memory afresh.
    static constexpr size_t kFirstBlockNodes = 16;
    static constexpr size_t kLargestBlockNodes = 512;

    void PushFree(void* slot) noexcept {
        auto* freed = static_cast<FreeSlot*>(slot);
        freed->Next = Free;
        Free = freed;
    }

    void Grow() {
        const size_t nodes = LastBlockNodes == 0 ? kFirstBlockNodes
                                                 : std::min(2 * LastBlockNodes, kLargestBlockNodes);
        const size_t bytes = sizeof(Block) + nodes * sizeof(TXMLNode);
        auto* block = static_cast<Block*>(::operator new(bytes));
        block->Next = FirstBlock;
        FirstBlock = block;
        Next = reinterpret_cast<unsigned char*>(block) + sizeof(Block);
        End = Next + nodes * sizeof(TXMLNode);
        LastBlockNodes = nodes;
        ++BlockCount;
        BlockBytes += bytes;
    }

    void Forget() noexcept {
        FirstBlock = nullptr;
        Free = nullptr;
        Next = End = nullptr;
        LastBlockNodes = 0;
        LiveSlots = BlockCount = BlockBytes = 0;
    }

    Block* FirstBlock = nullptr;    // newest first
    FreeSlot* Free = nullptr;       // slots of freed nodes, last freed first
    unsigned char* Next = nullptr;  // fresh room in the newest block
    unsigned char* End = nullptr;
    size_t LastBlockNodes = 0;
    size_t LiveSlots = 0;
    size_t BlockCount = 0;
    size_t BlockBytes = 0;
};

// What the tests read of a node's private state.
struct NodeAccess {
    static const NodePool* PoolOf(const TXMLNode& node) {
        return node.Kids != nullptr ? node.Kids->Pool : nullptr;
    }
};

}  // namespace nxml::detail

#endif  // NXML_NXMLMODEL_H
