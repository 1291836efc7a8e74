// Parsed trees edited afterwards: the nodes a parse makes are freed, replaced
// and mixed with nodes built in code through the ordinary operations. Under
// the sanitizers these cases catch a node freed twice, freed the wrong way or
// used after the memory it lives in was given back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "HeapCounter.h"
#include "NXmlParallel.h"
#include "NXmlParser.h"

using namespace nxml;
using nxml::testing::HeapNow;

namespace {

// Every expected shape in kEdits builds on this text: child 0 is `a` with one text child, 1 is
// `b`, 2 is `c`, so unedited it reads "r(a(#x),b,c)". A change here shifts the indexes the edits
// use.
constexpr char kDocument[] = "<r><a>x</a><b/><c/></r>";

// The tree as names, "#text" for a text node, attribute items in brackets,
// children in parentheses.
std::string Shape(const TXMLNode& node) {
    // An empty name is what marks a text node here. A named node's own Text is not shown, so an
    // edit that changes only that would go unnoticed.
    std::string out = node.Name.empty() ? "#" + node.Text : std::string(node.Name);
    // Items come out with the quotes they are stored with, which is why expected shapes mix k='1'
    // from a parse with m="2" from SetValue.
    if (node.Params.Count() > 0) out += '[' + node.Params.ParamsText() + ']';
    if (node.Count() == 0) return out;
    out += '(';
    for (int32_t i = 0; i < node.Count(); ++i) {
        if (i > 0) out += ',';
        out += Shape(*node.GetNode(i));
    }
    return out + ')';
}

struct EditCase {
    const char* what;
    // Runs on a document parsed just for this case, so edits may wreck the tree without touching
    // the next case.
    std::function<void(TXMLParser&)> edit;
    const char* shape;
};

const EditCase kEdits[] = {
    {"delete a parsed child", [](TXMLParser& doc) { doc.Delete(1); }, "r(a(#x),c)"},
    {"clear a parsed node's children", [](TXMLParser& doc) { doc.GetNode(0)->Clear(); },
     "r(a,b,c)"},
    {"replace a parsed text child", [](TXMLParser& doc) { doc.GetNode(0)->SetText("y"); },
     "r(a(#y),b,c)"},
    {"parse into a parsed node, then delete it",
     [](TXMLParser& doc) {
         // The node now holds children from a parse of its own while it still belongs to the tree
         // of the first parse; the delete has to release both.
         doc.GetNode(0)->SetXML("<n><m/><m/></n>");
         doc.Delete(0);
     },
     "r(b,c)"},
    {"parse into a parsed node, then clear the root",
     [](TXMLParser& doc) {
         doc.GetNode(0)->SetXML("<n><m><k/></m></n>");
         doc.Clear();
     },
     "r"},
    {"parse into a parsed node, then parse the root again",
     [](TXMLParser& doc) {
         doc.GetNode(0)->SetXML("<n><m><k/></m></n>");
         doc.SetXML("<s><t/></s>");
     },
     "s(t)"},
    {"parse more content into a parsed node",
     [](TXMLParser& doc) {
         // The range counts characters from 1 and includes its end: "<p/>q" is five long, hence
         // {1, 5}. ParseContent adds to the children already there, so #x stays in front.
         TXMLNode::ParseContent(doc.GetNode(0), "<p/>q", {1, 5});
     },
     "r(a(#x,p,#q),b,c)"},
    {"parse content into the root after clearing it",
     [](TXMLParser& doc) {
         doc.Clear();
         TXMLNode::ParseContent(&doc, "<p><q/></p>", {1, 11});
     },
     "r(p(q))"},
    {"attach a node built in code to a parsed node",
     [](TXMLParser& doc) {
         auto built = std::make_unique<TXMLParser>("u");
         built->NewNode("v");
         // The lambda's pointer ends here but the shape is compared afterwards, so the tree must
         // own the node by then. AddNode gives the new child's index, 0 because `b` was empty.
         EXPECT_EQ(doc.GetNode(1)->AddNode(built), 0);
     },
     "r(a(#x),b(u(v)),c)"},
    {"attach a parsed document to a parsed node, then delete it",
     [](TXMLParser& doc) {
         auto other = std::make_unique<TXMLNode>();
         other->SetXML("<u><v/><w>z</w></u>");
         EXPECT_EQ(doc.GetNode(2)->AddNode(other), 0);
         // Checked halfway because the delete below brings back the starting shape; the final
         // comparison alone could not tell whether the attach had worked.
         EXPECT_EQ(Shape(doc), "r(a(#x),b,c(u(v,w(#z))))");
         doc.GetNode(2)->Delete(0);
     },
     "r(a(#x),b,c)"},
    {"parse two levels below the root, then delete there",
     [](TXMLParser& doc) {
         TXMLNode::ParseContent(doc.GetNode(0), "<p><q/></p>", {1, 11});
         // Index 1, since the text x is still child 0. The next parse puts `s` after `q`; deleting
         // child 0 then removes `q`, which leaves `s` at index 0 to take the text.
         TXMLNode* p = doc.GetNode(0)->GetNode(1);
         TXMLNode::ParseContent(p, "<s/>", {1, 4});
         p->Delete(0);
         p->GetNode(0)->SetText("t");
     },
     "r(a(#x,p(s(#t))),b,c)"},
    {"attach a parsed document, then parse the root again",
     [](TXMLParser& doc) {
         auto other = std::make_unique<TXMLNode>();
         other->SetXML("<u><v/></u>");
         EXPECT_EQ(doc.GetNode(0)->AddNode(other), 1);
         doc.SetXML("<s><t/></s>");
     },
     "s(t)"},
    {"parse the root again and again",
     [](TXMLParser& doc) {
         // Each round replaces a tree that came from the round before, so memory reused between
         // parses is exercised more than once.
         for (int i = 0; i < 3; ++i) doc.SetXML(kDocument);
     },
     "r(a(#x),b,c)"},
};

// Parses `document`, makes each case's edit and compares the tree's shape.
template <size_t N>
void ExpectShapesAfterEdits(const char* document, const EditCase (&cases)[N]) {
    for (const EditCase& c : cases) {
        TXMLParser doc;
        doc.SetXML(document);
        // A fatal assertion leaves only this helper, not the test that called it; the cases after
        // the failing one are skipped.
        ASSERT_EQ(XMLErrorCode, xeOK) << c.what;
        c.edit(doc);
        EXPECT_EQ(Shape(doc), c.shape) << c.what;
    }
}

TEST(ParsedTree, EditsFreeAndKeepTheRightNodes) {
    ExpectShapesAfterEdits(kDocument, kEdits);
}

// The lists of parsed nodes lie in room the document lends: edits that
// outgrow it, take items out or copy them must leave every list whole.
constexpr char kListsDocument[] = "<r><a k='1'><p/><q/></a><b j='2' l='3'/></r>";

const EditCase kListEdits[] = {
    {"append items past the parsed room",
     [](TXMLParser& doc) {
         doc.GetNode(0)->Params.SetValue("m", "2");
         doc.GetNode(0)->Params.SetValue("n", "3");
     },
     "r(a[k='1' m=\"2\" n=\"3\"](p,q),b[j='2' l='3'])"},
    {"delete, replace and clear parsed items",
     [](TXMLParser& doc) {
         TXMLParams& items = doc.GetNode(1)->Params;
         // Deleting j moves l down to index 0, so the Put that follows replaces l and z is the
         // only item left.
         items.Delete(0);
         items.Put(0, "z='9'");
         doc.GetNode(0)->Params.Clear();
         doc.GetNode(0)->Params.Add("y='8'");
     },
     "r(a[y='8'](p,q),b[z='9'])"},
    {"append children past the parsed room, then delete one",
     [](TXMLParser& doc) {
         TXMLNode* a = doc.GetNode(0);
         a->NewNode("s");
         a->NewNode("t");
         a->Delete(0);
     },
     "r(a[k='1'](q,s,t),b[j='2' l='3'])"},
    {"move items from one parsed node to another",
     [](TXMLParser& doc) {
         // The items pass through a local list, so they leave one node before reaching the other.
         // `a` must end up with none, and the j and l that `b` held must give way to k.
         TXMLParams moved = std::move(doc.GetNode(0)->Params);
         doc.GetNode(1)->Params = std::move(moved);
     },
     "r(a(p,q),b[k='1'])"},
    {"copy parsed items, then parse the root again",
     [](TXMLParser& doc) {
         // The second parse frees the node these items came from, so the copy must hold its own
         // storage to be usable afterwards.
         const TXMLParams copy = doc.GetNode(1)->Params;
         doc.SetXML("<s/>");
         doc.Params = copy;
     },
     "s[j='2' l='3']"},
    {"parse into a parsed node with items",
     [](TXMLParser& doc) { doc.GetNode(1)->SetXML("<b i='0'><c/></b>"); },
     "r(a[k='1'](p,q),b[i='0'](c))"},
};

TEST(ParsedTree, EditsOfParsedListsKeepEveryListWhole) {
    ExpectShapesAfterEdits(kListsDocument, kListEdits);
}

TEST(ParsedTree, ParsedNodesKeepTheirLevelsAndParents) {
    TXMLParser doc;
    doc.SetXML(kDocument);
    // `b` sits at level 1, so content parsed into it must start at 2 and go on to 3, counted from
    // the tree's root and not from the parsed fragment.
    TXMLNode::ParseContent(doc.GetNode(1), "<p><q/></p>", {1, 11});
    const TXMLNode* p = doc.GetNode(1)->GetNode(0);
    EXPECT_EQ(p->Level, 2);
    EXPECT_EQ(p->Parent, doc.GetNode(1));
    EXPECT_EQ(p->GetNode(0)->Level, 3);
    EXPECT_EQ(p->GetNode(0)->Parent, p);
}

// A node built in code that counts the ones alive.
struct Counted : TXMLNode {
    // A plain int without locking, so nodes of this type must be made and destroyed on one thread
    // at a time. One that is leaked or destroyed twice leaves the count off zero.
    static int Alive;
    Counted() { ++Alive; }
    ~Counted() override { --Alive; }
};
int Counted::Alive = 0;

void AttachCounted(TXMLNode& parent) {
    auto built = std::make_unique<Counted>();
    built->NewNode("below");
    EXPECT_GE(parent.AddNode(built), 0);
}

struct BuildCase {
    const char* what;
    // Must attach exactly one: the test expects Alive to be 1 right after this call.
    std::function<void(TXMLParser&)> build;  // attaches one Counted node
};

const BuildCase kBuiltBeside[] = {
    {"built before the first parse",
     [](TXMLParser& doc) {
         AttachCounted(doc);
         TXMLNode::ParseContent(&doc, "<p><q/></p>", {1, 11});
     }},
    {"built after the parse",
     [](TXMLParser& doc) {
         TXMLNode::ParseContent(&doc, "<p><q/></p>", {1, 11});
         AttachCounted(doc);
     }},
    {"built after the tree was cleared",
     [](TXMLParser& doc) {
         // The clear leaves a node that has parsed before but has no children; the built node then
         // goes in ahead of a second parse.
         TXMLNode::ParseContent(&doc, "<p/>", {1, 4});
         doc.Clear();
         AttachCounted(doc);
         TXMLNode::ParseContent(&doc, "<p/>", {1, 4});
     }},
    {"built below a parsed node",
     [](TXMLParser& doc) {
         TXMLNode::ParseContent(&doc, "<p><q/></p>", {1, 11});
         AttachCounted(*doc.GetNode(0)->GetNode(0));
     }},
};

TEST(ParsedTree, NodesBuiltBesideParsedOnesGoWithTheTree) {
    for (const BuildCase& c : kBuiltBeside) {
        for (const bool byDestructor : {false, true}) {
            auto doc = std::make_unique<TXMLParser>("r");
            c.build(*doc);
            EXPECT_EQ(Counted::Alive, 1) << c.what;
            if (byDestructor) {
                doc.reset();
            } else {
                // The document outlives this call, so the count can reach zero only if Clear
                // itself destroys the attached node.
                doc->Clear();
            }
            EXPECT_EQ(Counted::Alive, 0) << c.what;
        }
    }
}

// Parses on several threads and frees on them, with the thresholds lowered
// so that a small document takes the threaded paths.
class ThreadedTree : public ::testing::Test {
protected:
    void SetUp() override {
        detail::ParallelSplit.MinRange = 256;
        detail::ParallelSplit.MinSegment = 64;
        detail::ParallelSplit.MinParallelFreeNodes = 64;
        // Document() has over 40,000 characters and makes 1,600 nodes below the root, well past
        // all three thresholds.
        XMLParseThreads = 4;  // at least two on any machine
    }
    void TearDown() override {
        XMLParseThreads = 1;
        detail::ParallelSplit = Saved;
    }

    static std::string Document() {
        std::string text = "<r>";
        for (int i = 0; i < 400; ++i) {
            // The long value and the long text below exceed what common std::string
            // implementations store inline, so they take heap blocks and a string left behind
            // shows in the block count.
            text += "<e a='" + std::to_string(i) + "' b='a value longer than a short string'>";
            text += "<f>some text that is long enough to take a block</f><g/></e>";
        }
        return text + "</r>";
    }

    // Initialized when the fixture is constructed, before SetUp lowers the thresholds, so TearDown
    // puts back the policy found at the start.
    detail::SplitPolicy Saved = detail::ParallelSplit;
};

// How many blocks a document keeps from the heap after it parsed `text` and
// was cleared.
int64_t BlocksKeptByClear(const char* text) {
    TXMLParser doc;
    // Read after the document exists, and compared while it is still alive, so the result covers
    // just what parsing and clearing leave behind.
    const int64_t before = HeapNow().Blocks;
    doc.SetXML(text);
    doc.Clear();
    return HeapNow().Blocks - before;
}

struct FreeCase {
    const char* what;
    std::function<void(TXMLParser&)> edit;  // before the tree goes
    // Expected change of the Frees counter: one threaded free if true, none if false. Only the
    // case that attaches nodes below parsed ones expects none.
    bool onWorkers;                         // whether its pool is freed there
};

const FreeCase kFrees[] = {
    {"as parsed", [](TXMLParser&) {}, true},
    {"some parsed nodes deleted first",
     [](TXMLParser& doc) {
         // Later children move down after each delete, so this removes every other one: the
         // original children 0, 2, 4 up to 98. Child 3 is then the original child 7.
         for (int i = 0; i < 50; ++i) doc.Delete(i);
         doc.GetNode(3)->Clear();
     },
     true},
    {"nodes built in code attached to the root",
     [](TXMLParser& doc) {
         doc.NewNode("built")->NewNode("below");
         auto parsed = std::make_unique<TXMLNode>();
         parsed->SetXML("<u><v/></u>");
         EXPECT_GE(doc.AddNode(parsed), 0);
     },
     true},
    {"a node built in code attached below a parsed node",
     [](TXMLParser& doc) {
         doc.GetNode(7)->NewNode("built");
         auto parsed = std::make_unique<TXMLNode>();
         parsed->SetXML("<u><v/></u>");
         EXPECT_GE(doc.GetNode(8)->GetNode(0)->AddNode(parsed), 0);
     },
     false},
};

TEST_F(ThreadedTree, WholeTreesGoAtOnceAndOnTheWorkersWhenMadeThere) {
    const std::string text = Document();
    // The workers start before the heap is counted.
    TXMLParser().SetXML(text);
    // A small tree sets the measure: clearing the large one may leave no more blocks than this.
    const int64_t keptByClear = BlocksKeptByClear(kDocument);
    for (const FreeCase& c : kFrees) {
        for (const bool byDestructor : {false, true}) {
            const int64_t blocks = HeapNow().Blocks;
            auto doc = std::make_unique<TXMLParser>();
            const int64_t splits = detail::ParallelCounts.Splits.load();
            doc->SetXML(text);
            ASSERT_EQ(XMLErrorCode, xeOK) << c.what;
            // Without a split the tree would not have been made on the workers, and the check on
            // Frees below would prove nothing.
            ASSERT_GT(detail::ParallelCounts.Splits.load(), splits) << c.what;
            c.edit(*doc);
            // Read after the edit, so that only the freeing of the whole tree counts.
            const int64_t frees = detail::ParallelCounts.Frees.load();
            if (byDestructor) {
                doc.reset();
                EXPECT_EQ(HeapNow().Blocks, blocks) << c.what;
            } else {
                doc->Clear();
                EXPECT_EQ(doc->Count(), 0) << c.what;
                // The document itself, and what a small tree leaves.
                EXPECT_EQ(HeapNow().Blocks - blocks, 1 + keptByClear) << c.what;
                // The node parses again into the pool it kept.
                doc->SetXML(kDocument);
                EXPECT_EQ(Shape(*doc), "r(a(#x),b,c)") << c.what;
            }
            // After a Clear this also covers the small parse above, which must not add a threaded
            // free of its own.
            EXPECT_EQ(detail::ParallelCounts.Frees.load() - frees, c.onWorkers ? 1 : 0) << c.what;
        }
    }
}

TEST_F(ThreadedTree, TreesMadeOnOneThreadAreFreedOnIt) {
    XMLParseThreads = 1;
    TXMLParser doc;
    doc.SetXML(Document());
    // Threads are allowed again before the old tree goes, and it has far more nodes than the
    // threshold of 64. What keeps the free off the workers is therefore how the tree was made, not
    // the current setting.
    XMLParseThreads = 4;
    const int64_t frees = detail::ParallelCounts.Frees.load();
    doc.SetXML(kDocument);
    EXPECT_EQ(detail::ParallelCounts.Frees.load(), frees);
    EXPECT_EQ(Shape(doc), "r(a(#x),b,c)");
}

}  // namespace
