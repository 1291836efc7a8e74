// Where the nodes of parsed trees live: the pool that a parse fills, the room
// it reuses, the pools it takes over from other threads, and freeing that
// takes no memory. Allocations of this program can be made to fail, so that
// the freeing paths are shown to need none.
#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <new>
#include <string>
#include <vector>

#include "NXmlModel.h"
#include "NXmlParallel.h"
#include "NXmlParser.h"

namespace {

// While armed, every allocation through operator new fails; the count says
// how many were tried.
bool FailAllocations = false;
int AllocationsTried = 0;

void* Allocate(std::size_t size) {
    if (FailAllocations) {
        ++AllocationsTried;
        throw std::bad_alloc();
    }
    if (void* block = std::malloc(size == 0 ? 1 : size)) return block;
    throw std::bad_alloc();
}

// Arms the failure for the scope's lifetime.
class AllocationsFail {
public:
    AllocationsFail() {
        AllocationsTried = 0;
        FailAllocations = true;
    }
    ~AllocationsFail() { FailAllocations = false; }
    AllocationsFail(const AllocationsFail&) = delete;
    AllocationsFail& operator=(const AllocationsFail&) = delete;
};

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void operator delete(void* block) noexcept {
    std::free(block);
}
void operator delete[](void* block) noexcept {
    std::free(block);
}
void operator delete(void* block, std::size_t) noexcept {
    std::free(block);
}
void operator delete[](void* block, std::size_t) noexcept {
    std::free(block);
}

using namespace nxml;

namespace {

const detail::NodePool& PoolOf(const TXMLNode& node) {
    const detail::NodePool* pool = detail::NodeAccess::PoolOf(node);
    EXPECT_NE(pool, nullptr);
    return *pool;
}

constexpr std::string_view kContent = "<a x='1'><b/>text<c><d/></c></a><e/>";

TEST(NodePool, ParseAndDeleteCyclesReuseTheSameBlocks) {
    // A parsed child stays throughout, so the pool never comes empty.
    TXMLNode root("r");
    TXMLNode::ParseContent(&root, "<keep/>", {1, 7});
    const TTextRange range{1, static_cast<int32_t>(kContent.size())};
    TXMLNode::ParseContent(&root, kContent, range);
    ASSERT_EQ(XMLErrorCode, xeOK);
    const size_t blocks = PoolOf(root).Blocks();
    const size_t bytes = PoolOf(root).Bytes();
    for (int cycle = 0; cycle < 100000; ++cycle) {
        root.Delete(1);
        root.Delete(1);
        TXMLNode::ParseContent(&root, kContent, range);
    }
    ASSERT_EQ(root.Count(), 3);
    EXPECT_EQ(PoolOf(root).Blocks(), blocks);
    EXPECT_EQ(PoolOf(root).Bytes(), bytes);
    EXPECT_EQ(PoolOf(root).Live(), 7u);
}

TEST(NodePool, NodesParsedIntoAPooledNodeUseThePoolItLivesIn) {
    TXMLParser doc;
    doc.SetXML("<r><s/></r>");
    TXMLNode& pooled = *doc.GetNode(0);
    const TTextRange range{1, static_cast<int32_t>(kContent.size())};
    for (int cycle = 0; cycle < 1000; ++cycle) {
        TXMLNode::ParseContent(&pooled, kContent, range);
        pooled.GetNode(0)->SetXML("<n><m/></n>");
        pooled.Clear();
    }
    EXPECT_EQ(detail::NodeAccess::PoolOf(pooled), nullptr);
    EXPECT_EQ(PoolOf(doc).Live(), 1u);
    EXPECT_EQ(PoolOf(doc).Blocks(), 1u);
}

TEST(NodePool, ClearingTheOwnerGivesEveryBlockBack) {
    TXMLParser doc;
    std::string text = "<r>";
    for (int i = 0; i < 5000; ++i) text += "<e a='1'/>";
    doc.SetXML(text + "</r>");
    ASSERT_EQ(doc.Count(), 5000);
    EXPECT_GT(PoolOf(doc).Blocks(), 1u);
    doc.Clear();
    EXPECT_EQ(PoolOf(doc).Blocks(), 0u);
    EXPECT_EQ(PoolOf(doc).Bytes(), 0u);
}

TEST(NodePool, AbsorbTakesOverBlocksFreeSlotsAndLiveNodes) {
    detail::NodePool owner;
    detail::NodePool worker;
    std::vector<void*> ownerSlots;
    std::vector<void*> workerSlots;
    for (int i = 0; i < 40; ++i) ownerSlots.push_back(owner.Take());
    for (int i = 0; i < 100; ++i) workerSlots.push_back(worker.Take());
    for (int i = 0; i < 30; ++i) {
        worker.Give(workerSlots.back());
        workerSlots.pop_back();
    }
    const size_t blocks = owner.Blocks() + worker.Blocks();
    const size_t bytes = owner.Bytes() + worker.Bytes();

    owner.Absorb(worker);
    EXPECT_EQ(worker.Blocks(), 0u);
    EXPECT_EQ(worker.Bytes(), 0u);
    EXPECT_EQ(worker.Live(), 0u);
    EXPECT_EQ(owner.Blocks(), blocks);
    EXPECT_EQ(owner.Bytes(), bytes);
    EXPECT_EQ(owner.Live(), 110u);

    // The worker's freed slots and unused room serve the owner before a new
    // block does. (The block headers are smaller than one slot.)
    const size_t slots = bytes / sizeof(TXMLNode);
    while (owner.Live() < slots) ownerSlots.push_back(owner.Take());
    EXPECT_EQ(owner.Blocks(), blocks);
    ownerSlots.push_back(owner.Take());
    EXPECT_EQ(owner.Blocks(), blocks + 1);
    for (void* slot : ownerSlots) owner.Give(slot);
    for (void* slot : workerSlots) owner.Give(slot);
    EXPECT_EQ(owner.Live(), 0u);
    owner.Release();
    EXPECT_EQ(owner.Blocks(), 0u);
}

TEST(NodeMemory, FreeingTakesNoMemory) {
    TXMLParser doc;
    std::string text;
    for (int i = 1; i < TXMLNode::MaxLevel; ++i) text += "<n a='1'>t";
    for (int i = 1; i < TXMLNode::MaxLevel; ++i) text += "</n>";
    doc.SetXML("<r>" + text + "<w/><w/></r>");
    ASSERT_EQ(XMLErrorCode, xeOK);
    TXMLNode::ParseContent(doc.GetNode(1), "<p><q/></p>", {1, 11});

    // A tree built in code, deeper than any parse, with a parsed subtree.
    auto top = std::make_unique<TXMLNode>("top");
    TXMLNode* node = top.get();
    for (int i = 0; i < 100000; ++i) {
        auto child = std::make_unique<TXMLNode>("n");
        TXMLNode* next = child.get();
        node->Level = -1;  // keeps the depth limit away
        ASSERT_EQ(node->AddNode(child), 0);
        node = next;
    }
    auto parsed = std::make_unique<TXMLNode>();
    parsed->SetXML("<u><v/></u>");
    ASSERT_EQ(node->AddNode(parsed), 0);

    AllocationsFail fail;
    doc.GetNode(1)->GetNode(0)->Clear();
    doc.GetNode(0)->Delete(1);
    doc.Clear();
    top.reset();
    EXPECT_EQ(AllocationsTried, 0);
}

TEST(NodeMemory, ATreeMadeOnTheWorkersIsFreedHereWithoutMemory) {
    const detail::SplitPolicy saved = detail::ParallelSplit;
    detail::ParallelSplit.MinRange = 256;
    detail::ParallelSplit.MinSegment = 64;
    detail::ParallelSplit.MinParallelFreeNodes = 64;
    XMLParseThreads = 4;
    TXMLParser doc;
    std::string text = "<r>";
    for (int i = 0; i < 2000; ++i) text += "<e a='a value longer than a short string'><f/></e>";
    doc.SetXML(text + "</r>");
    ASSERT_EQ(XMLErrorCode, xeOK);
    const int64_t frees = detail::ParallelCounts.Frees.load();
    {
        // Handing the pool to the workers needs memory: without it, the
        // tree is freed on this thread.
        AllocationsFail fail;
        doc.Clear();
        EXPECT_GT(AllocationsTried, 0);
    }
    XMLParseThreads = 1;
    detail::ParallelSplit = saved;
    EXPECT_EQ(detail::ParallelCounts.Frees.load(), frees);
    EXPECT_EQ(doc.Count(), 0);
    EXPECT_EQ(PoolOf(doc).Blocks(), 0u);
    EXPECT_EQ(PoolOf(doc).Live(), 0u);
}

TEST(NodeMemory, NewNodeWithoutMemoryGivesNullAndChangesNothing) {
    TXMLParser doc("r");
    doc.NewNode("a");
    {
        AllocationsFail fail;
        EXPECT_EQ(doc.NewNode("b"), nullptr);
        EXPECT_GT(AllocationsTried, 0);
    }
    ASSERT_EQ(doc.Count(), 1);
    EXPECT_EQ(doc.GetNode(0)->Name, "a");
}

}  // namespace
