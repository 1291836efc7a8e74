// Running out of memory: every allocation of a few tree edits is made to
// fail in turn, alone or with every later one, and what is left must be
// sound.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <new>
#include <string>

#include "HeapCounter.h"
#include "NXmlParser.h"
#include "TreeDump.h"

using namespace nxml;
using nxml::testing::FailingHeap;

namespace {

// What a test starts from: a document, and a node of no tree.
struct State {
    std::unique_ptr<TXMLParser> Doc = std::make_unique<TXMLParser>();
    std::unique_ptr<TXMLNode> Loose;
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
