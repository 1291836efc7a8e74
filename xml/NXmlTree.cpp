#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstddef>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <utility>

#include "NXmlModel.h"
#include "NXmlParallel.h"
#include "NXmlParser.h"
#include "NXmlScanner.h"

namespace nxml {

namespace {

// The most stretches one pool is cut into for the workers.
constexpr size_t kMostFreeTasks = 64;

// The stretches of one pool that the workers free, and which of them ran.
struct PoolFreeing {
    const detail::NodePool* Pool;
    void (*Destroy)(void*);
    detail::NodePool::Stretch Stretches[kMostFreeTasks];
    bool Freed[kMostFreeTasks];
};

void FreeStretchTask(void* context, size_t task, size_t) {
    auto& freeing = *static_cast<PoolFreeing*>(context);
    freeing.Pool->FreeStretch(freeing.Stretches[task], freeing.Destroy);
    freeing.Freed[task] = true;
}

// Freeing on several threads pays only for a big tree whose nodes were made
// on several threads: their members then lie in the heaps of several
// threads, which free apart.
bool WorthFreeingInParallel(const detail::NodePool& pool, int32_t threads) {
    return threads > 1 && pool.Live() >= detail::ParallelSplit.MinParallelFreeNodes &&
           2 * pool.AbsorbedBlockCount() >= pool.Blocks();
}

// Frees the stretches on the workers; those that no worker took are freed
// on this thread. Without a worker, or without memory to hand them over,
// everything is freed here.
void FreeStretches(PoolFreeing& freeing, size_t count, size_t helpers) noexcept {
    try {
        detail::TaskBatch batch(count, helpers, &FreeStretchTask, &freeing);
        if (batch.Start()) {
            detail::ParallelCounts.Frees.fetch_add(1, std::memory_order_relaxed);
            for (size_t task = 0; task < count; ++task) batch.Await(task);
        }
        batch.Finish();
    } catch (...) {
        // Nothing was handed over, or every task handed over has run.
    }
    for (size_t task = 0; task < count; ++task) {
        if (!freeing.Freed[task]) FreeStretchTask(&freeing, task, 0);
    }
}

}  // namespace

TXMLNode::TXMLNode() = default;

TXMLNode::TXMLNode(std::string_view name) : Name(name) {}

TXMLNode::~TXMLNode() {
    Clear();
    if (Kids != nullptr) {
        // A pooled node never owns a pool, nor a lent block.
        assert(!Pooled && !KidsLent);
        delete PoolSlot();
        FreeChildBlock();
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
    // Pooled nodes are made only below a node that is not pooled, and move
    // only into the holder of SetXML's old content, which stands where their
    // parent stood: the nearest such ancestor holds the pool.
    const TXMLNode* owner = this;
    while (owner->Pooled) owner = owner->Parent;
    assert(owner->Kids != nullptr && owner->PoolSlot() != nullptr);
    return owner->PoolSlot();
}

detail::NodePool& TXMLNode::OwnPool() {
    assert(!Pooled);
    if (Kids == nullptr) MakeRoom(0);
    detail::NodePool*& pool = PoolSlot();
    if (pool == nullptr) {
        pool = new detail::NodePool();
        if (Kids->Size > 0) pool->NoteBuiltAtOwner();
    }
    return *pool;
}

void TXMLNode::Destroy(TXMLNode* node, detail::NodePool* home, bool giveBack) noexcept {
    assert(node->Count() == 0);
    if (node->Pooled) {
        assert(home != nullptr);
        // Only the parsers make pooled nodes, always of this very class.
        node->TXMLNode::~TXMLNode();
        if (giveBack) home->Give(node);
        return;
    }
    // The nodes of its own pool went before it, keeping their slots.
    detail::NodePool* own = node->Kids != nullptr ? node->PoolSlot() : nullptr;
    if (own != nullptr) node->PoolSlot() = nullptr;
    delete node;
    if (own != nullptr) {
        own->Discard();
        delete own;
    }
}

bool TXMLNode::HoldsNoHeap() const noexcept {
    return (Kids == nullptr || KidsLent) && !Name.OwnsRoom() && !Text.OwnsRoom() &&
           !Content.OwnsRoom() && !LineBreak.OwnsRoom() &&
           detail::StringListAccess::HoldsNoHeap(Params);
}

void TXMLNode::DestroyInPlace(void* slot) noexcept {
    auto* node = static_cast<TXMLNode*>(slot);
    assert(node->Pooled);
    // Most parsed nodes: strings that view the kept text, lists in lent
    // room. Their destructor would free nothing, so it is not even called.
    if (node->HoldsNoHeap()) return;
    if (node->Kids != nullptr) node->Kids->Size = 0;
    node->TXMLNode::~TXMLNode();
}

void TXMLNode::FreeOwnTree(detail::NodePool& pool) noexcept {
    if (!pool.FreesByBlocks()) {
        // A node's children may lie outside the pool: the walk finds them.
        FreeSubtree(this, nullptr, false);
        pool.Discard();
        return;
    }
    // Every node below this one is in the pool, but for children built in
    // code and attached here, which go first, each with its subtree, the
    // last index first; each leaves the list before it goes.
    if (pool.OwnerHoldsBuilt()) {
        while (Kids->Size > 0) {
            TXMLNode* child = Kids->Slots()[--Kids->Size];
            if (!child->Pooled) FreeTree(child);
        }
    }
    Kids->Size = 0;
    PoolFreeing freeing{&pool, &DestroyInPlace, {}, {}};
    const int32_t threads = detail::ParseThreadsNow();
    const size_t most = WorthFreeingInParallel(pool, threads)
                            ? std::min(static_cast<size_t>(threads), kMostFreeTasks)
                            : 1;
    const size_t count = pool.CutBlocks(freeing.Stretches, most);
    if (count > 1) {
        // This thread frees a stretch too, so that a free takes no more
        // threads than a parse: a worker that only freed has a heap with no
        // room in it, and a parse it then takes part in makes its nodes in
        // pages the kernel hands out afresh.
        FreeStretches(freeing, count, count - 1);
    } else if (count == 1) {
        pool.FreeStretch(freeing.Stretches[0], &DestroyInPlace);
    }
    pool.ForgetBlocks();
}

void TXMLNode::FreeSubtree(TXMLNode* top, detail::NodePool* home, bool withTop) noexcept {
    // Children go before their parent, the last child first. The walk keeps
    // its place in the nodes themselves: a node's child count is the cursor
    // and the Parent fields lead back up, so nothing is allocated, nothing
    // recurses, and each node is reached about once. `home` is the pool of
    // the node the walk stands on, when that node is pooled. Only the pool
    // of a pooled `top` lives on: the slots of the other pools' nodes are
    // not given back, since those pools go with their owners.
    const detail::NodePool* const living = home;
    TXMLNode* node = top;
    for (;;) {
        ChildArray* kids = node->Kids;
        if (kids != nullptr && kids->Size > 0) {
            // A pooled node's pooled children share its home; those of any
            // other node live in its own pool.
            if (!node->Pooled) home = node->PoolSlot();
            node = kids->Slots()[--kids->Size];
            continue;
        }
        if (node == top) break;
        TXMLNode* parent = node->Parent;
        const bool pooled = node->Pooled;
        Destroy(node, home, home == living);
        node = parent;
        if (!pooled && node->Pooled) home = node->HomePool();
    }
    if (withTop) Destroy(top, home, home == living);
}

void TXMLNode::FreeTree(TXMLNode* node) noexcept {
    if (node == nullptr) return;
    FreeSubtree(node, node->Pooled ? node->Parent->HomePool() : nullptr, true);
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
    if (Kids == nullptr) return;
    detail::NodePool* ownPool = Pooled ? nullptr : PoolSlot();
    if (ownPool == nullptr) {
        if (Kids->Size > 0) FreeSubtree(this, Pooled ? HomePool() : nullptr, false);
        FreeChildBlock();
        Kids = nullptr;
        KidsLent = false;
        return;
    }
    // Every node of the pool lives below this node, so all of them go and
    // the pool gives its room back. The node keeps the block that holds the
    // pool: giving it up here would mean taking a new one for the next parse.
    FreeOwnTree(*ownPool);
}

}  // namespace nxml

namespace nxml::detail {

OldContent::OldContent(TXMLNode& node) noexcept {
    // A pooled node's children find their pool through their parents, so
    // the holder stands where the node stands.
    Held.Pooled = node.Pooled;
    Held.Parent = node.Parent;
    std::swap(Held.Kids, node.Kids);
    std::swap(Held.KidsLent, node.KidsLent);
    for (TXMLNode& child : Held) child.Parent = &Held;
    Held.Name.swap(node.Name);
    Held.Text.swap(node.Text);
    Held.Content.swap(node.Content);
    std::swap(Held.Params, node.Params);
}

OldContent::OldContent(TXMLParser& doc) noexcept : OldContent(static_cast<TXMLNode&>(doc)) {
    Held.Version.swap(doc.Version);
    Held.Encoding.swap(doc.Encoding);
    Held.Doctype.swap(doc.Doctype);
}

}  // namespace nxml::detail

namespace nxml {

void TXMLNode::ReserveChildren(size_t extra, detail::NodePool* lender) {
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
    MakeRoom(wanted, lender);
}

void TXMLNode::MakeRoom(size_t capacity, detail::NodePool* lender) {
    assert(capacity >= static_cast<size_t>(Count()) && capacity <= INT32_MAX);
    // Only a pooled node lives no longer than the pool that lends the room.
    assert(lender == nullptr || Pooled);
    const size_t front = Pooled ? 0 : offsetof(OwnerBlock, Kids);
    const size_t bytes = front + sizeof(ChildArray) + capacity * sizeof(TXMLNode*);
    auto* block = static_cast<unsigned char*>(lender != nullptr ? lender->Lists().Take(bytes)
                                                                : ::operator new(bytes));
    auto* grown = reinterpret_cast<ChildArray*>(block + front);
    grown->Capacity = static_cast<uint32_t>(capacity);
    detail::NodePool* pool = nullptr;
    if (Kids == nullptr) {
        grown->Size = 0;
    } else {
        grown->Size = Kids->Size;
        std::memcpy(grown->Slots(), Kids->Slots(), Kids->Size * sizeof(TXMLNode*));
        if (!Pooled) pool = PoolSlot();
        FreeChildBlock();
    }
    Kids = grown;
    KidsLent = lender != nullptr;
    if (!Pooled) PoolSlot() = pool;
}

detail::NodePool*& TXMLNode::PoolSlot() noexcept {
    assert(!Pooled && Kids != nullptr);
    return reinterpret_cast<OwnerBlock*>(reinterpret_cast<unsigned char*>(Kids) -
                                         offsetof(OwnerBlock, Kids))
        ->Pool;
}

detail::NodePool* TXMLNode::PoolSlot() const noexcept {
    return const_cast<TXMLNode*>(this)->PoolSlot();
}

void TXMLNode::FreeChildBlock() noexcept {
    if (KidsLent) return;
    ::operator delete(Pooled ? static_cast<void*>(Kids) : static_cast<void*>(&PoolSlot()));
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

int32_t TXMLNode::Adopt(TXMLNode* node) noexcept {
    node->SetLevel(detail::NextLevel(Level));
    node->Parent = this;
    AppendChild(node);
    if (Pooled) {
        HomePool()->NoteBuiltBelow();
    } else if (PoolSlot() != nullptr) {
        PoolSlot()->NoteBuiltAtOwner();
    }
    return Count() - 1;
}

TXMLNode* TXMLNode::NewNode(std::string_view name) {
    if (Level >= MaxLevel) return nullptr;
    try {
        std::unique_ptr<TXMLNode> node = std::make_unique<TXMLNode>(name);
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

void TXMLNode::SetLevel(int32_t level) noexcept {
    if (level == Level) return;
    Level = level;
    UpdateLevels();
}

void TXMLNode::UpdateLevels() noexcept {
    // A walk instead of recursion, since a tree built in code may be of any
    // depth, and one that takes no memory, so that attaching a node cannot
    // fail half done: while the walk is below a child, the child's Level
    // holds where the walk goes on among its siblings, and the levels on the
    // way down are counted. A subtree whose level is already right is left
    // alone.
    TXMLNode* node = this;
    int32_t level = Level;  // the level `node` gets
    uint32_t next = 0;      // the child of `node` the walk looks at next
    for (;;) {
        if (next < static_cast<uint32_t>(node->Count())) {
            TXMLNode* child = node->Kids->Slots()[next++];
            const int32_t childLevel = detail::NextLevel(level);
            if (child->Level == childLevel) continue;
            assert(child->Parent == node);
            child->Level = static_cast<int32_t>(next);
            node = child;
            level = childLevel;
            next = 0;
            continue;
        }
        if (node == this) return;
        next = static_cast<uint32_t>(node->Level);
        node->Level = level;
        node = node->Parent;
        level = detail::PreviousLevel(level);
    }
}

}  // namespace nxml
