// Running out of memory: every allocation of a few small parses and tree
// edits is made to fail in turn, alone or with every later one, and what is
// left must be sound. A parse that fails throws std::bad_alloc with the
// status saying "out of memory", never another fault; a parse that goes on
// (a worker's failure is made good by the calling thread) gives exactly its
// usual result; the tree is consistent either way, and freeing it gives back
// every block.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "HeapCounter.h"
#include "NXmlParallel.h"
#include "NXmlParser.h"
#include "TestSupport.h"
#include "TreeDump.h"

using namespace nxml;
using nxml::testing::FailingHeap;
using nxml::testing::HeapNow;

namespace {

// What a test starts from: a document, and a node of no tree.
struct State {
    std::unique_ptr<TXMLParser> Doc = std::make_unique<TXMLParser>();
    std::unique_ptr<TXMLNode> Loose;
};

struct Case {
    const char* What;
    std::function<void(State&)> Make;  // on a sound heap
    std::function<void(State&)> Act;   // on the failing one
};

// Everything a caller can see of the state and the status.
std::string Seen(const State& state) {
    const TXMLFault fault = XMLLastFault();
    std::string seen = "status " + std::to_string(fault.Code) + " at " + std::to_string(fault.Pos) +
                       " (" + std::to_string(fault.Where) + ", " + fault.Reason + ")\n";
    seen += "version " + state.Doc->Version + ", encoding " + state.Doc->Encoding + ", doctype " +
            state.Doc->Doctype + "\n" + dump::Full(*state.Doc);
    if (state.Loose) seen += "loose:\n" + dump::Full(*state.Loose);
    return seen;
}

// Every child's Parent and Level fit its place, in both trees.
bool Consistent(const State& state) {
    const bool doc = dump::Full(*state.Doc).find("!!") == std::string::npos;
    return doc && (!state.Loose || dump::Full(*state.Loose).find("!!") == std::string::npos);
}

// What is wrong after the case ran with allocation `n` failing ("" when
// nothing is); `reached` tells whether allocation `n` was tried.
std::string RunFailing(const Case& c, const std::string& expected, int64_t n,
                       FailingHeap::Mode mode, bool& reached) {
    std::string wrong;
    const int64_t blocksBefore = HeapNow().Blocks;
    {
        State state;
        c.Make(state);
        bool threw = false;
        {
            FailingHeap heap(n, mode);
            try {
                c.Act(state);
            } catch (const std::bad_alloc&) {
                threw = true;
            }
            reached = heap.Reached();
        }
        if (threw) {
            const TXMLFault fault = XMLLastFault();
            if (fault.Code != xeUndefinedError ||
                std::string_view(fault.Reason) != "out of memory") {
                wrong += "status " + std::to_string(fault.Code) + " (" + fault.Reason + "); ";
            }
            if (!Consistent(state)) wrong += "tree not consistent; ";
            if (!reached) wrong += "threw without a failed allocation; ";
        } else if (Seen(state) != expected) {
            wrong += "a result other than the usual one:\n" + Seen(state);
        }
    }
    const int64_t left = HeapNow().Blocks - blocksBefore;
    if (left != 0) wrong += std::to_string(left) + " blocks left; ";
    return wrong;
}

// Runs the case with allocation 1, 2, ... failing until one run makes fewer
// allocations than that.
void FailEveryAllocationInTurn(const Case& c, FailingHeap::Mode mode) {
    std::string expected;
    {
        State state;
        c.Make(state);
        c.Act(state);
        expected = Seen(state);
    }
    for (int64_t n = 1;; ++n) {
        bool reached = false;
        const std::string wrong = RunFailing(c, expected, n, mode, reached);
        if (!wrong.empty()) {
            ADD_FAILURE() << c.What << ", allocation " << n
                          << (mode == FailingHeap::OnlyThat ? "" : " and later") << ": " << wrong;
            return;
        }
        if (!reached) {
            EXPECT_GT(n, 1) << c.What << " allocates nothing";
            return;
        }
    }
}

constexpr char kDocument[] =
    "<?xml version='1.0' encoding='utf-8'?>\r\n"
    "<!-- before -->\r\n"
    "<root kind='a longer value than fits a short string' n='1'>\r\n"
    "  <item id='1'>first text, long enough to need a block</item>\r\n"
    "  <item id='2'><![CDATA[ <not a='tag'/> ]]><!-- a comment --></item>\r\n"
    "  <deep><er><est x='1'>in the middle</est>after</er></deep>\r\n"
    "  trailing text\r\n"
    "</root>";

const std::string kManyChildren = "<r>" + nxml::testing::Repeat("<c a='1'>t</c>", 70) + "</r>";

const Case kCases[] = {
    {"a document", [](State&) {}, [](State& s) { s.Doc->SetXML(kDocument); }},
    {"a document with a DOCTYPE and instructions", [](State& s) { s.Doc->AcceptDoctype = true; },
     [](State& s) {
         s.Doc->SetXML(
             "<?xml version='1.0'?><!DOCTYPE r [<!ENTITY e 'x'>]><?pi a?>"
             "<r>one<?pi b?>two<s/></r>");
     }},
    {"a document kept with its layout",
     [](State& s) { s.Doc->KeepLayout = s.Doc->AcceptDoctype = s.Doc->AcceptBlanks = true; },
     [](State& s) { s.Doc->SetXML(kDocument); }},
    {"a node with more children than a batch", [](State&) {},
     [](State& s) { s.Doc->SetXML(kManyChildren); }},
    {"a document over a tree with nodes built in code",
     [](State& s) {
         s.Doc->SetXML(kDocument);
         s.Doc->NewNode("built")->NewNode("below");
         TXMLNode::ParseContent(s.Doc->GetNode(0), "<p a='1'/>", {1, 10});
     },
     [](State& s) { s.Doc->SetXML(kManyChildren); }},
    {"a node of a parsed tree", [](State& s) { s.Doc->SetXML(kDocument); },
     [](State& s) { s.Doc->GetNode(2)->SetXML("<n a='1' b='2'>text<m>more</m><!-- c --></n>"); }},
    {"a node of no tree", [](State& s) { s.Loose = std::make_unique<TXMLNode>("x"); },
     [](State& s) { s.Loose->SetXML(kManyChildren); }},
    {"content added to parsed and built children",
     [](State& s) {
         s.Doc->SetXML(kDocument);
         s.Doc->NewNode("built");
     },
     [](State& s) {
         const std::string_view content = "text<a x='1'><b/>more</a><!-- c --><d><e/></d>";
         TXMLNode::ParseContent(s.Doc.get(), content, {1, static_cast<int32_t>(content.size())});
     }},
};

TEST(OutOfMemory, EachAllocationOfAParseFailsInTurn) {
    for (const Case& c : kCases) {
        FailEveryAllocationInTurn(c, FailingHeap::OnlyThat);
        FailEveryAllocationInTurn(c, FailingHeap::AndEveryLater);
    }
}

TEST(OutOfMemory, EachAllocationOfAThreadedParseFailsInTurn) {
    const detail::SplitPolicy saved = detail::ParallelSplit;
    detail::ParallelSplit.MinRange = 256;
    detail::ParallelSplit.MinSegment = 64;
    XMLParseThreads = 4;  // at least two on any machine
    const int64_t splits = detail::ParallelCounts.Splits.load();
    // A worker that fails leaves the rest of its range to the calling thread,
    // which must end with the one-thread status also when earlier segments
    // recorded faults: dropped attributes, a lenient '<', a missing end tag.
    struct Shape {
        const char* Child;
        const char* End;
    };
    for (const Shape& shape :
         {Shape{"<f>t</f><g/>", "</r>"}, Shape{"<f>t</f><g q='1'\vp=\"2\"/>", "</r>"},
          Shape{"<f>t < u</f><g/>", "</r>"}, Shape{"<g q='1'\vp=\"2\"/><f>t</f>", ""}}) {
        std::string text = "<r>";
        for (int i = 0; i < 40; ++i) {
            text += "\r\n  <e a='" + std::to_string(i) + "'>" + shape.Child + "</e>";
        }
        text += shape.End;
        const Case threaded{"a document parsed in segments", [](State&) {},
                            [&text](State& s) { s.Doc->SetXML(text); }};
        SCOPED_TRACE(text.substr(0, 60));
        FailEveryAllocationInTurn(threaded, FailingHeap::OnlyThat);
        FailEveryAllocationInTurn(threaded, FailingHeap::AndEveryLater);
    }
    XMLParseThreads = 1;
    detail::ParallelSplit = saved;
    EXPECT_GT(detail::ParallelCounts.Splits.load(), splits);
}

// AddNode and NewNode change nothing when they fail: the node offered stays
// with the caller, whole, and the tree is as it was.
TEST(OutOfMemory, AttachingANodeWithoutMemoryChangesNothing) {
    for (const auto mode : {FailingHeap::OnlyThat, FailingHeap::AndEveryLater}) {
        for (int64_t n = 1;; ++n) {
            State state;
            state.Doc->SetXML("<r><a/></r>");
            state.Loose = std::make_unique<TXMLNode>("loose");
            state.Loose->SetXML("<loose><x/><y/></loose>");
            const std::string before = Seen(state);
            int32_t index = -1;
            bool threw = false;
            bool reached = false;
            {
                FailingHeap heap(n, mode);
                try {
                    index = state.Doc->AddNode(state.Loose);
                } catch (const std::bad_alloc&) {
                    threw = true;
                }
                reached = heap.Reached();
            }
            if (!reached) {
                EXPECT_EQ(index, 1);
                break;
            }
            EXPECT_TRUE(threw) << "allocation " << n;
            ASSERT_NE(state.Loose, nullptr) << "allocation " << n;
            EXPECT_EQ(Seen(state), before) << "allocation " << n;
        }
    }
    for (int64_t n = 1;; ++n) {
        TXMLParser doc;
        doc.SetXML("<r><a/></r>");
        const std::string before = dump::Full(doc);
        TXMLNode* made = nullptr;
        bool reached = false;
        {
            FailingHeap heap(n, FailingHeap::AndEveryLater);
            made = doc.NewNode("a name longer than a short string");
            reached = heap.Reached();
        }
        if (!reached) {
            EXPECT_NE(made, nullptr);
            break;
        }
        EXPECT_EQ(made, nullptr) << "allocation " << n;
        EXPECT_EQ(dump::Full(doc), before) << "allocation " << n;
    }
}

}  // namespace

// A document's own record says so too, not what its last good parse left.
TEST(OutOfMemory, TheDocumentsRecordSaysSo) {
    TXMLParser doc;
    doc.SetXML("<a/>");
    ASSERT_EQ(doc.Fault().Code, xeOK);
    {
        FailingHeap heap(1, FailingHeap::AndEveryLater);
        EXPECT_THROW(doc.SetXML(kDocument), std::bad_alloc);
    }
    EXPECT_EQ(doc.Fault().Code, xeUndefinedError);
    EXPECT_STREQ(doc.Fault().Reason, "out of memory");
}
