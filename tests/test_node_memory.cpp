// The memory of parsed trees, as the heap sees it: room that parses and
// frees reuse, trees freed whole, freeing that takes no memory, the order in
// which nodes go, and SetXML given a view into the very tree it replaces.
// HeapCounter.cpp counts this program's heap and overwrites what is freed.
#include <gtest/gtest.h>

#include <functional>
#include <iterator>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "HeapCounter.h"
#include "NXmlParallel.h"
#include "NXmlParser.h"
#include "TreeDump.h"

using namespace nxml;
using nxml::testing::FailingHeap;
using nxml::testing::HeapCount;
using nxml::testing::HeapNow;

namespace {

constexpr std::string_view kContent = "<a x='1'><b/>text<c><d/></c></a><e/>";
constexpr TTextRange kContentRange{1, static_cast<int32_t>(kContent.size())};

bool SameHeap(const HeapCount& a, const HeapCount& b) {
    return a.Blocks == b.Blocks && a.Bytes == b.Bytes;
}

// What a node that parsed `text` still holds from the heap once cleared.
HeapCount KeptAfterClear(const std::string& text) {
    TXMLParser doc;
    const HeapCount before = HeapNow();
    doc.SetXML(text);
    EXPECT_EQ(XMLErrorCode, xeOK);
    doc.Clear();
    const HeapCount after = HeapNow();
    return {after.Blocks - before.Blocks, after.Bytes - before.Bytes, 0};
}

std::string ManyChildren(int count, std::string_view child) {
    std::string text = "<r>";
    for (int i = 0; i < count; ++i) text += child;
    return text + "</r>";
}

constexpr std::string_view kWorkersChild =
    "\r\n  <e a='a value longer than a short string'><f/></e>";
const std::string kWorkersDocument = ManyChildren(2000, kWorkersChild);

// Parses on several threads, with the thresholds lowered so that a small
// document takes the threaded paths; puts the settings back.
class ThreadedParse {
public:
    ThreadedParse() {
        detail::ParallelSplit.MinRange = 256;
        detail::ParallelSplit.MinSegment = 64;
        detail::ParallelSplit.MinParallelFreeNodes = 64;
        XMLParseThreads = 4;  // at least two on any machine
        // The workers start, and take what they keep, before anything is
        // counted.
        TXMLParser().SetXML(kWorkersDocument);
    }
    ~ThreadedParse() {
        XMLParseThreads = 1;
        detail::ParallelSplit = Saved;
    }
    ThreadedParse(const ThreadedParse&) = delete;
    ThreadedParse& operator=(const ThreadedParse&) = delete;

private:
    detail::SplitPolicy Saved = detail::ParallelSplit;
};

TEST(NodeMemory, ParseAndDeleteCyclesKeepTheHeapAsItWas) {
    // A parsed child stays throughout, so the tree never comes empty.
    TXMLNode root("r");
    TXMLNode::ParseContent(&root, "<keep/>", {1, 7});
    TXMLNode::ParseContent(&root, kContent, kContentRange);
    ASSERT_EQ(XMLErrorCode, xeOK);
    const auto cycle = [&root] {
        root.Delete(1);
        root.Delete(1);
        TXMLNode::ParseContent(&root, kContent, kContentRange);
    };
    cycle();
    const HeapCount before = HeapNow();
    for (int i = 0; i < 100000; ++i) cycle();
    ASSERT_EQ(root.Count(), 3);
    EXPECT_TRUE(SameHeap(HeapNow(), before));
}

TEST(NodeMemory, NodesParsedIntoAParsedNodeLeaveNothingBehind) {
    TXMLParser doc;
    doc.SetXML("<r><s/></r>");
    TXMLNode& parsed = *doc.GetNode(0);
    const HeapCount before = HeapNow();
    for (int cycle = 0; cycle < 1000; ++cycle) {
        TXMLNode::ParseContent(&parsed, kContent, kContentRange);
        parsed.GetNode(0)->SetXML("<n><m/></n>");
        parsed.Clear();
    }
    EXPECT_TRUE(SameHeap(HeapNow(), before));
}

TEST(NodeMemory, ParsingAgainAndAgainKeepsTheHeapAsItWas) {
    // The old tree goes once the new one is made, a pooled node's too.
    TXMLParser doc;
    const std::string text = ManyChildren(100, "<e a='1'><f>text</f></e>");
    const auto parse = [&doc, &text] {
        doc.SetXML(text);
        doc.GetNode(7)->SetXML("<n><m/><m/></n>");
    };
    parse();
    parse();
    const HeapCount before = HeapNow();
    for (int i = 0; i < 1000; ++i) parse();
    EXPECT_TRUE(SameHeap(HeapNow(), before));
}

TEST(NodeMemory, AParseTakesTheHeapInBlocksNotPerList) {
    // Three nodes per child, two lists each for half of them: one heap block
    // per list would be thousands more for the bigger tree.
    const auto blocksOf = [](int children) {
        TXMLParser doc;
        const HeapCount before = HeapNow();
        doc.SetXML(ManyChildren(children, "<e a='1' b='2'><f/>t</e>"));
        EXPECT_EQ(XMLErrorCode, xeOK);
        return HeapNow().Blocks - before.Blocks;
    };
    const int64_t small = blocksOf(1000);
    const int64_t big = blocksOf(8000);
    EXPECT_LE(big - small, 3 * 7000 / 100);
}

TEST(NodeMemory, EditingParsedListsAgainAndAgainKeepsTheHeapAsItWas) {
    TXMLParser doc;
    doc.SetXML("<r><a k='1'><p/></a></r>");
    ASSERT_EQ(XMLErrorCode, xeOK);
    TXMLNode& a = *doc.GetNode(0);
    // The first round moves both lists of `a` out of the room the parse
    // lent them; the later ones reuse what that round took.
    const auto edit = [&a] {
        a.Params.SetValue("m", "2");
        a.Params.Delete(a.Params.IndexOfParam("m"));
        a.NewNode("s");
        a.Delete(a.Count() - 1);
    };
    edit();
    const HeapCount before = HeapNow();
    for (int i = 0; i < 100; ++i) edit();
    EXPECT_TRUE(SameHeap(HeapNow(), before));
    EXPECT_EQ(a.Params.Count(), 1);
    EXPECT_EQ(a.Count(), 1);
}

TEST(NodeMemory, ClearingAParsedTreeGivesBackAllItsRoom) {
    // What stays does not grow with the tree, but for the room of the child
    // list (which grows by doubling).
    const HeapCount small = KeptAfterClear("<r><e a='1'/></r>");
    const HeapCount big = KeptAfterClear(ManyChildren(5000, "<e a='1'/>"));
    EXPECT_EQ(big.Blocks, small.Blocks);
    EXPECT_LE(big.Bytes, small.Bytes + static_cast<int64_t>(2 * 5000 * sizeof(void*)));
}

TEST(NodeMemory, RoomOfNodesMadeOnTheWorkersServesLaterParses) {
    const ThreadedParse threaded;
    TXMLParser doc;
    const int64_t splits = detail::ParallelCounts.Splits.load();
    doc.SetXML(kWorkersDocument);
    ASSERT_EQ(XMLErrorCode, xeOK);
    ASSERT_GT(detail::ParallelCounts.Splits.load(), splits);
    const std::string more = ManyChildren(1000, kWorkersChild);
    // The last children were made on the workers; new ones take their room.
    for (int i = 0; i < 1000; ++i) doc.Delete(doc.Count() - 1);
    const HeapCount before = HeapNow();
    XMLParseThreads = 1;
    TXMLNode::ParseContent(&doc, more, {4, static_cast<int32_t>(more.size()) - 4});
    ASSERT_EQ(doc.Count(), 2000);
    const HeapCount parsed = HeapNow();
    // The new nodes' strings and lists are their own (parsed into a tree
    // that holds nodes), and deleting them gives those back; room for the
    // nodes themselves would stay with the document until the whole tree
    // goes. So the heap is back where it was only if the parse took no room.
    EXPECT_GT(parsed.Blocks, before.Blocks);
    for (int i = 0; i < 1000; ++i) doc.Delete(doc.Count() - 1);
    const HeapCount after = HeapNow();
    EXPECT_EQ(after.Blocks, before.Blocks);
    EXPECT_EQ(after.Bytes, before.Bytes);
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

    int64_t tried = 0;
    {
        const FailingHeap heap(1, FailingHeap::AndEveryLater);
        doc.GetNode(1)->GetNode(0)->Clear();
        doc.GetNode(0)->Delete(1);
        doc.Clear();
        top.reset();
        tried = heap.Tried();
    }
    EXPECT_EQ(tried, 0);
}

TEST(NodeMemory, ATreeMadeOnTheWorkersIsFreedHereWithoutMemory) {
    const HeapCount small = KeptAfterClear("<r><e a='a value longer than a short string'/></r>");
    const ThreadedParse threaded;
    TXMLParser doc;
    const HeapCount before = HeapNow();
    doc.SetXML(kWorkersDocument);
    ASSERT_EQ(XMLErrorCode, xeOK);
    const int64_t frees = detail::ParallelCounts.Frees.load();
    int64_t tried = 0;
    {
        // Handing the tree to the workers needs memory: without it, the
        // tree is freed on this thread.
        const FailingHeap heap(1, FailingHeap::AndEveryLater);
        doc.Clear();
        tried = heap.Tried();
    }
    EXPECT_GT(tried, 0);
    EXPECT_EQ(detail::ParallelCounts.Frees.load(), frees);
    EXPECT_EQ(doc.Count(), 0);
    const HeapCount after = HeapNow();
    EXPECT_EQ(after.Blocks - before.Blocks, small.Blocks);
    EXPECT_LE(after.Bytes - before.Bytes,
              small.Bytes + static_cast<int64_t>(2 * 2000 * sizeof(void*)));
}

// ---------------------------------------------------------------------------
// The order in which nodes go
// ---------------------------------------------------------------------------

using Log = std::vector<std::string>;

// A node built in code that writes its name to a log when it goes.
struct Recorder : TXMLNode {
    Recorder(std::string name, Log& log) : TXMLNode(std::move(name)), Written(log) {}
    ~Recorder() override { Written.push_back(Name); }
    Log& Written;
};

void Attach(TXMLNode& parent, const std::string& name, Log& log) {
    auto node = std::make_unique<Recorder>(name, log);
    ASSERT_GE(parent.AddNode(node), 0);
}

void AddParsed(TXMLNode& node, std::string_view content) {
    TXMLNode::ParseContent(&node, content, {1, static_cast<int32_t>(content.size())});
}

// A parsed document with nodes built in code between its parsed children,
// and below one of them.
std::unique_ptr<TXMLParser> MixedDocument(Log& log) {
    auto doc = std::make_unique<TXMLParser>();
    doc->SetXML("<r><p1/><p2><q/></p2></r>");
    Attach(*doc, "built 2", log);
    AddParsed(*doc, "<p3/><p4/>");
    Attach(*doc, "built 5", log);
    Attach(*doc, "built 6", log);
    AddParsed(*doc, "<p7/>");
    Attach(*doc, "built 8", log);
    return doc;
}

struct OrderCase {
    const char* What;
    std::function<void(std::unique_ptr<TXMLParser>&, Log&)> Free;
    Log Order;
};

const OrderCase kOrders[] = {
    {"Clear",
     [](std::unique_ptr<TXMLParser>& doc, Log&) { doc->Clear(); },
     {"built 8", "built 6", "built 5", "built 2"}},
    {"the destructor",
     [](std::unique_ptr<TXMLParser>& doc, Log&) { doc.reset(); },
     {"built 8", "built 6", "built 5", "built 2"}},
    {"SetXML",
     [](std::unique_ptr<TXMLParser>& doc, Log&) { doc->SetXML("<s/>"); },
     {"built 8", "built 6", "built 5", "built 2"}},
    {"Clear, with nodes built below a parsed one",
     [](std::unique_ptr<TXMLParser>& doc, Log& log) {
         Attach(*doc->GetNode(1), "below 1", log);
         Attach(*doc->GetNode(1), "below 2", log);
         doc->Clear();
     },
     {"built 8", "built 6", "built 5", "built 2", "below 2", "below 1"}},
    {"Delete: the children first",
     [](std::unique_ptr<TXMLParser>& doc, Log& log) {
         TXMLNode& outer = *doc->GetNode(5);
         Attach(outer, "inner 1", log);
         AddParsed(outer, "<parsed/>");
         Attach(outer, "inner 3", log);
         doc->Delete(5);
     },
     {"inner 3", "inner 1", "built 5"}},
};

TEST(NodeMemory, ChildrenGoLastIndexFirst) {
    for (const OrderCase& c : kOrders) {
        Log log;
        auto doc = MixedDocument(log);
        ASSERT_EQ(doc->Count(), 9) << c.What;
        c.Free(doc, log);
        EXPECT_EQ(log, c.Order) << c.What;
    }
}

// ---------------------------------------------------------------------------
// SetXML of a view into what it replaces
// ---------------------------------------------------------------------------

// Long enough that its texts take blocks of their own.
constexpr char kInner[] =
    "<n a='an attribute value longer than a short string'>"
    "<m>a text that is long enough to take a block</m><!-- a comment of some length --></n>";

// A parsed document whose strings hold XML texts, set in code: its Name and
// Doctype, the text of a descendant, an attribute item; and a node built in
// code with a parsed subtree of its own.
std::unique_ptr<TXMLParser> DocumentHoldingTexts() {
    auto doc = std::make_unique<TXMLParser>();
    doc->SetXML("<r><a x='1'>first</a><b/></r>");
    doc->Name = kInner;
    doc->Doctype = kInner;
    doc->GetNode(0)->GetNode(0)->Text = kInner;
    doc->GetNode(0)->Params.SetValue("v", kInner);
    TXMLNode* built = doc->NewNode("built");
    AddParsed(*built, "<p>text</p>");
    built->GetNode(0)->GetNode(0)->Text = kInner;
    return doc;
}

struct AliasCase {
    const char* What;
    std::function<TXMLNode&(TXMLParser&)> Target;  // the node whose SetXML is called
    std::function<std::string_view(TXMLParser&)> View;
};

TXMLNode& Doc(TXMLParser& doc) {
    return doc;
}
TXMLNode& FirstChild(TXMLParser& doc) {
    return *doc.GetNode(0);
}
TXMLNode& TextNode(TXMLParser& doc) {
    return *doc.GetNode(0)->GetNode(0);
}
TXMLNode& Built(TXMLParser& doc) {
    return *doc.GetNode(2);
}
std::string_view DescendantText(TXMLParser& doc) {
    return doc.GetNode(0)->GetNode(0)->Text;
}
std::string_view AttributeValue(TXMLParser& doc) {
    return std::next(doc.GetNode(0)->Params.Attributes().begin())->Value;
}

const AliasCase kAliases[] = {
    {"a document, the text of a descendant", Doc, DescendantText},
    {"a document, an attribute value below it", Doc, AttributeValue},
    {"a document, its own Name", Doc, [](TXMLParser& doc) { return std::string_view(doc.Name); }},
    {"a document, its own Doctype", Doc,
     [](TXMLParser& doc) { return std::string_view(doc.Doctype); }},
    {"a text node, its own Text", TextNode, DescendantText},
    {"a parsed element, the text of its child", FirstChild, DescendantText},
    {"a parsed element, its own attribute value", FirstChild, AttributeValue},
    {"a node built in code, the text of a parsed descendant", Built,
     [](TXMLParser& doc) {
         return std::string_view(doc.GetNode(2)->GetNode(0)->GetNode(0)->Text);
     }},
};

// Everything a caller can see of a document and the status.
std::string Seen(const TXMLParser& doc) {
    return std::to_string(XMLErrorCode) + " at " + std::to_string(XMLErrorPos) + ", " +
           XMLLastFault().Reason + "; " + doc.Version + ", " + doc.Doctype + "\n" + dump::Full(doc);
}

TEST(NodeMemory, SetXMLOfAViewIntoWhatItReplacesParsesWhatTheViewHeld) {
    for (const bool acceptDoctype : {false, true}) {
        for (const AliasCase& c : kAliases) {
            auto copied = DocumentHoldingTexts();
            copied->AcceptDoctype = acceptDoctype;
            const std::string copy(c.View(*copied));
            ASSERT_GT(copy.size(), 100u) << c.What;
            c.Target(*copied).SetXML(copy);
            const std::string expected = Seen(*copied);

            auto aliased = DocumentHoldingTexts();
            aliased->AcceptDoctype = acceptDoctype;
            c.Target(*aliased).SetXML(c.View(*aliased));
            EXPECT_EQ(Seen(*aliased), expected) << c.What;
        }
    }
}

}  // namespace
