// Internal to the library: what the parts of the document model share (the
// names that mark a node's kind, level arithmetic, the pool parsed nodes live
// in). Not installed.
#ifndef NXML_NXMLMODEL_H
#define NXML_NXMLMODEL_H

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <new>
#include <string_view>
#include <vector>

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

    // Takes all of other's blocks, with the nodes that live in them; new
    // nodes still come from this pool's own current block.
    void Absorb(NodePool& other) noexcept {
        Blocks.insert(Blocks.end(), other.Blocks.begin(), other.Blocks.end());
        other.Blocks.clear();
        other.Next = other.End = nullptr;
        other.LastBlockNodes = 0;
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

}  // namespace nxml::detail

#endif  // NXML_NXMLMODEL_H
