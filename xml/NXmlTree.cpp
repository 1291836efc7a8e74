#include <cassert>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <vector>

#include "NXmlModel.h"
#include "NXmlParser.h"

namespace nxml {

namespace {

// Links `node` in front of a list of trees to be freed. The list runs through
// the Parent fields, which nothing reads once a node is being freed; a pooled
// node carries the pool it goes back to in its Pool field meanwhile.
void PushDoomed(TXMLNode*& head, TXMLNode* node, bool pooled, detail::NodePool* home,
                detail::NodePool*& nodePool) noexcept {
    node->Parent = head;
    head = node;
    if (pooled) nodePool = home;
}

}  // namespace

TXMLNode::TXMLNode() = default;

TXMLNode::TXMLNode(std::string name) : Name(std::move(name)) {}

TXMLNode::~TXMLNode() {
    Clear();
    // A pooled node never owns a pool (the field may only carry, while the
    // node is freed, the pool it goes back to).
    if (!Pooled) delete Pool;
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
    return owner->Pool;
}

void TXMLNode::FreeTrees(TXMLNode* head) noexcept {
    // Every node taken off the list hands its children to the list before it
    // goes, so no level recurses and nothing is allocated. The pools of the
    // nodes freed here go last, once no node that lives in them is left.
    detail::NodePool* doomedPools = nullptr;
    while (head != nullptr) {
        TXMLNode* node = head;
        head = node->Parent;
        detail::NodePool* home = node->Pooled ? node->Pool : nullptr;
        detail::NodePool* childHome = home;
        if (!node->Pooled && node->Pool != nullptr) {
            childHome = node->Pool;
            childHome->NextDoomed = doomedPools;
            doomedPools = childHome;
        }
        node->Pool = nullptr;
        if (node->Kids != nullptr) {
            TXMLNode** slots = node->Kids->Slots();
            for (uint32_t i = 0; i < node->Kids->Size; ++i) {
                TXMLNode* child = slots[i];
                PushDoomed(head, child, child->Pooled, childHome, child->Pool);
            }
            node->Kids->Size = 0;
        }
        if (node->Pooled) {
            assert(home != nullptr);
            // Only the parsers make pooled nodes, always of this very class.
            node->TXMLNode::~TXMLNode();
            home->Give(node);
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
    detail::NodePool* home = node->Pooled ? node->Parent->HomePool() : nullptr;
    TXMLNode* head = nullptr;
    PushDoomed(head, node, node->Pooled, home, node->Pool);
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
    Kids = nullptr;
    TXMLNode* head = nullptr;
    if (kids != nullptr && kids->Size > 0) {
        detail::NodePool* childHome = Pooled ? HomePool() : Pool;
        // Pushed first to last, so that the last child is freed first.
        TXMLNode** slots = kids->Slots();
        for (uint32_t i = 0; i < kids->Size; ++i) {
            TXMLNode* child = slots[i];
            PushDoomed(head, child, child->Pooled, childHome, child->Pool);
        }
    }
    ::operator delete(kids);
    FreeTrees(head);
    // With its last node gone, the pool gives its room back.
    if (!Pooled && Pool != nullptr && Pool->Live() == 0) Pool->Release();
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
    if (size > 0)
        wanted = std::max<size_t>(wanted, std::min<size_t>(2 * size_t{capacity}, INT32_MAX));
    auto* grown =
        static_cast<ChildArray*>(::operator new(sizeof(ChildArray) + wanted * sizeof(TXMLNode*)));
    grown->Size = size;
    grown->Capacity = static_cast<uint32_t>(wanted);
    if (Kids != nullptr) {
        std::memcpy(grown->Slots(), Kids->Slots(), size * sizeof(TXMLNode*));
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
