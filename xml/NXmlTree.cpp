#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "NXmlModel.h"
#include "NXmlParser.h"

namespace nxml {

TXMLNode::TXMLNode() = default;

TXMLNode::TXMLNode(std::string name) : Name(std::move(name)) {}

TXMLNode::~TXMLNode() {
    Clear();
    if (Kids != nullptr) {
        // A pooled node never owns a pool.
        if (!Pooled) delete Kids->Pool;
        ::operator delete(Kids);
    }
}

void TXMLNode::CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("node index " + std::to_string(index) + " out of bounds (count " +
                                std::to_string(Count()) + ")");
    }
}

TXMLNode* TXMLNode::GetNode(int32_t index) {
    CheckIndex(index);
    return Kids->Slots()[index];
}

const TXMLNode* TXMLNode::GetNode(int32_t index) const {
    CheckIndex(index);
    return Kids->Slots()[index];
}

detail::NodePool* TXMLNode::HomePool() const noexcept {
    // Pooled nodes are made only below a node that is not pooled, and are
    // never moved: the nearest such ancestor holds the pool.
    const TXMLNode* owner = this;
    while (owner->Pooled) owner = owner->Parent;
    assert(owner->Kids != nullptr && owner->Kids->Pool != nullptr);
    return owner->Kids->Pool;
}

detail::NodePool& TXMLNode::OwnPool() {
    assert(!Pooled);
    if (Kids == nullptr) MakeRoom(0);
    if (Kids->Pool == nullptr) Kids->Pool = new detail::NodePool();
    return *Kids->Pool;
}

void TXMLNode::DestroyPooled(TXMLNode* node, detail::NodePool* home) noexcept {
    assert(node->Pooled && node->Count() == 0 && home != nullptr);
    if (node->Kids != nullptr) node->Kids->Pool = nullptr;
    // Only the parsers make pooled nodes, always of this very class.
    node->TXMLNode::~TXMLNode();
    home->Give(node);
}

void TXMLNode::Doom(TXMLNode*& head, TXMLNode* node, detail::NodePool* home) noexcept {
    if (node->Pooled) {
        // A pooled leaf, the most common node, goes at once.
        if (node->Kids == nullptr) {
            DestroyPooled(node, home);
            return;
        }
        // Nothing reads the field of a pooled node but its freeing.
        node->Kids->Pool = home;
    }
    // The list runs through the Parent fields, which nothing reads once a
    // node is being freed.
    node->Parent = head;
    head = node;
}

void TXMLNode::FreeTrees(TXMLNode* head) noexcept {
    // Every node taken off the list hands its children to the list before it
    // goes, so no level recurses and nothing is allocated. The pools of the
    // nodes freed here go last, once no node that lives in them is left.
    detail::NodePool* doomedPools = nullptr;
    while (head != nullptr) {
        TXMLNode* node = head;
        head = node->Parent;
        ChildArray* kids = node->Kids;
        // A pooled node's children share its home; the others' live in the
        // node's own pool, which waits for them.
        detail::NodePool* childHome = kids != nullptr ? kids->Pool : nullptr;
        if (kids != nullptr) {
            if (!node->Pooled && childHome != nullptr) {
                kids->Pool = nullptr;
                childHome->NextDoomed = doomedPools;
                doomedPools = childHome;
            }
            TXMLNode** slots = kids->Slots();
            for (uint32_t i = 0; i < kids->Size; ++i) Doom(head, slots[i], childHome);
            kids->Size = 0;
        }
        if (node->Pooled) {
            DestroyPooled(node, childHome);
        } else {
            delete node;
        }
    }
    while (doomedPools != nullptr) {
        detail::NodePool* next = doomedPools->NextDoomed;
        delete doomedPools;
        doomedPools = next;
    }
}

void TXMLNode::FreeTree(TXMLNode* node) noexcept {
    if (node == nullptr) return;
    TXMLNode* head = nullptr;
    Doom(head, node, node->Pooled ? node->Parent->HomePool() : nullptr);
    FreeTrees(head);
}

void TXMLNode::Delete(int32_t index) {
    CheckIndex(index);
    TXMLNode** slots = Kids->Slots();
    TXMLNode* removed = slots[index];
    std::memmove(slots + index, slots + index + 1,
                 (Kids->Size - static_cast<uint32_t>(index) - 1) * sizeof(TXMLNode*));
    --Kids->Size;
    FreeTree(removed);
}

void TXMLNode::Clear() noexcept {
    ChildArray* kids = Kids;
    if (kids == nullptr) return;
    detail::NodePool* ownPool = Pooled ? nullptr : kids->Pool;
    TXMLNode* head = nullptr;
    if (kids->Size > 0) {
        detail::NodePool* childHome = Pooled ? HomePool() : ownPool;
        // Pushed first to last, so that the last child is freed first.
        TXMLNode** slots = kids->Slots();
        for (uint32_t i = 0; i < kids->Size; ++i) Doom(head, slots[i], childHome);
        kids->Size = 0;
    }
    // A node that holds a pool keeps the block that holds it: giving it
    // up here would mean taking a new one for the next parse.
    if (ownPool == nullptr) {
        ::operator delete(kids);
        Kids = nullptr;
    }
    FreeTrees(head);
    // With its last node gone, the pool gives its room back.
    if (ownPool != nullptr && ownPool->Live() == 0) ownPool->Release();
}

void TXMLNode::ClearNode() noexcept {
    Clear();
    Params.Clear();
    Name.clear();
    Text.clear();
    Content.clear();
}

void TXMLNode::ReserveChildren(size_t extra) {
    const uint32_t size = Kids ? Kids->Size : 0;
    const uint32_t capacity = Kids ? Kids->Capacity : 0;
    if (extra <= capacity - size) return;
    if (extra > static_cast<size_t>(INT32_MAX) - size) throw std::length_error("too many children");
    // A node without children gets exactly the room asked for; a growing one
    // doubles, so that appending one by one stays linear.
    size_t wanted = size + extra;
    if (size > 0) {
        wanted = std::max<size_t>(wanted, std::min<size_t>(2 * size_t{capacity}, INT32_MAX));
    }
    MakeRoom(wanted);
}

void TXMLNode::MakeRoom(size_t capacity) {
    assert(capacity >= static_cast<size_t>(Count()) && capacity <= INT32_MAX);
    auto* grown =
        static_cast<ChildArray*>(::operator new(sizeof(ChildArray) + capacity * sizeof(TXMLNode*)));
    grown->Capacity = static_cast<uint32_t>(capacity);
    if (Kids == nullptr) {
        grown->Size = 0;
        grown->Pool = nullptr;
    } else {
        grown->Size = Kids->Size;
        grown->Pool = Kids->Pool;
        std::memcpy(grown->Slots(), Kids->Slots(), Kids->Size * sizeof(TXMLNode*));
        ::operator delete(Kids);
    }
    Kids = grown;
}

void TXMLNode::AppendChild(TXMLNode* child) noexcept {
    assert(Kids != nullptr && Kids->Size < Kids->Capacity);
    Kids->Slots()[Kids->Size++] = child;
}

bool TXMLNode::CanAdopt(const TXMLNode* node) const {
    if (node == nullptr || Level >= MaxLevel) return false;
    if (node->Count() == 0) return node != this;
    // Attaching this node or one of its ancestors would make a cycle.
    for (const TXMLNode* up = this; up != nullptr; up = up->Parent) {
        if (up == node) return false;
    }
    return true;
}

int32_t TXMLNode::Adopt(TXMLNode* node) {
    ChildPtr owned(node);
    ReserveChildren(1);
    node->SetLevel(detail::NextLevel(Level));
    node->Parent = this;
    AppendChild(owned.release());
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
    if (Kids != nullptr) {
        TXMLNode** slots = Kids->Slots();
        uint32_t kept = 0;
        for (uint32_t i = 0; i < Kids->Size; ++i) {
            if (slots[i]->Name.empty()) {
                FreeTree(slots[i]);
            } else {
                slots[kept++] = slots[i];
            }
        }
        Kids->Size = kept;
    }
    if (TXMLNode* textNode = NewNode("")) textNode->Text.assign(text);
}

void TXMLNode::SetLevel(int32_t level) {
    if (level == Level) return;
    Level = level;
    UpdateLevels();
}

void TXMLNode::UpdateLevels() {
    if (Count() == 0) return;
    // A work list instead of recursion: a tree built in code may be of any
    // depth. A subtree whose level is already right is left alone.
    std::vector<TXMLNode*> pending{this};
    while (!pending.empty()) {
        TXMLNode* node = pending.back();
        pending.pop_back();
        const int32_t childLevel = detail::NextLevel(node->Level);
        for (TXMLNode& child : *node) {
            if (child.Level == childLevel) continue;
            child.Level = childLevel;
            pending.push_back(&child);
        }
    }
}

}  // namespace nxml
