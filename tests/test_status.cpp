// The per-thread parse status: its messages, when the scanner clears and
// sets it, what a successful scan can leave behind, and its independence
// between threads.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

#include "NXmlParser.h"
#include "NXmlUtils.h"
#include "TestSupport.h"

using namespace nxml;
using nxml::testing::Strictness;

namespace {

TEST(XMLErrorText, GivesTheMessageOfEachCode) {
    const std::pair<int32_t, const char*> cases[] = {
        {0, "OK"},
        {1, "XML ERROR: NOT A TAG"},
        {2, "XML ERROR: WRONG TAG"},
        {3, "XML ERROR: WRONG PARAMETER"},
        {4, "XML ERROR: NO LAST TAG"},
        {5, "XML ERROR: UNDEFINED ERROR"},
        {6, "XML ERROR: UNKNOWN ERROR"},
        {100, "XML ERROR: UNKNOWN ERROR"},
        {-1, "XML ERROR: UNKNOWN ERROR"},
        {INT32_MIN, "XML ERROR: UNKNOWN ERROR"},
    };
    for (const auto& [code, text] : cases) EXPECT_EQ(XMLErrorText(code), text) << code;
}

struct ScanCase {
    std::string Text;
    TTextRange Range;
    bool Strict;
    bool Found;
    int32_t Code;
    int32_t Pos;
};

// Each scan starts from a status that an earlier fault left behind.
const ScanCase kScans[] = {
    {"<b/>", {1, 4}, true, true, xeOK, 0},
    {"<a x=1>y</a>", {1, 12}, true, false, xeWrongParameter, 0},
    {"<a x=1>y</a>", {1, 12}, false, true, xeOK, 0},
    {"hello world", {1, 11}, true, false, xeNotATag, 1},
    {"hello world", {5, 11}, true, false, xeNotATag, 5},
    {"</a>", {1, 4}, true, false, xeWrongTag, 1},
    {"x<a>", {1, 4}, true, false, xeNoLastTag, 2},
    // A successful scan keeps what a candidate start tag left in the status.
    {"<a><a x=1></a>", {1, 14}, true, true, xeWrongParameter, 0},
    {"<a><a x=\"1\"y></a>", {1, 17}, true, true, xeWrongTag, 4},
    // A later candidate that fails quietly does not replace an earlier code...
    {"<a><a x=1><a x=\"1\"y></a>", {1, 24}, true, true, xeWrongParameter, 0},
    // ...and one that sets a code without a position keeps the earlier position.
    {"<a><a x=\"1\"y><a x=1></a>", {1, 24}, true, true, xeWrongParameter, 4},
    // A missing end tag replaces whatever the candidates left.
    {"<a><a x=\"1\"y>", {1, 13}, true, false, xeNoLastTag, 1},
    {"<a><a x=1/></a>", {1, 15}, false, true, xeOK, 0},
};

TEST(ParseStatus, EveryScanStartsCleanAndRecordsItsOwnFault) {
    for (const ScanCase& c : kScans) {
        SCOPED_TRACE(c.Text + " from " + std::to_string(c.Range.First));
        Strictness strict(c.Strict);
        XMLErrorCode = xeNoLastTag;
        XMLErrorPos = 99;
        TTagInfo info{};
        EXPECT_EQ(ScanTag(info, c.Text, c.Range), c.Found);
        EXPECT_EQ(XMLErrorCode, c.Code);
        EXPECT_EQ(XMLErrorPos, c.Pos);
    }
}

// FindTag and ScanParams do not clear the status: they add to it.
TEST(ParseStatus, InnerStepsAddToTheStatusTheyFind) {
    Strictness strict(true);
    int32_t tagLen = 0, nameLen = 0, contentLen = 0, kind = 0;

    XMLErrorCode = xeOK;
    XMLErrorPos = 7;
    EXPECT_EQ(ScanParams(" x>", {1, 3}), 0);
    EXPECT_EQ(XMLErrorCode, xeWrongParameter);
    EXPECT_EQ(XMLErrorPos, 7) << "no position is recorded for an attribute fault";

    // A run that fails without a code of its own is a wrong tag...
    XMLErrorCode = xeOK;
    XMLErrorPos = 0;
    EXPECT_EQ(FindTag(tagLen, nameLen, contentLen, kind, "  <a x=\"1\"y>", {1, 12}), 0);
    EXPECT_EQ(kind, 0);
    EXPECT_EQ(XMLErrorCode, xeWrongTag);
    EXPECT_EQ(XMLErrorPos, 3);
    // ...unless a code is already set, which is then left alone.
    XMLErrorCode = xeWrongParameter;
    XMLErrorPos = 0;
    EXPECT_EQ(FindTag(tagLen, nameLen, contentLen, kind, "  <a x=\"1\"y>", {1, 12}), 0);
    EXPECT_EQ(XMLErrorCode, xeWrongParameter);
    EXPECT_EQ(XMLErrorPos, 0);
    // Other faults of FindTag overwrite any code.
    EXPECT_EQ(FindTag(tagLen, nameLen, contentLen, kind, "  </a>", {1, 6}), 0);
    EXPECT_EQ(XMLErrorCode, xeWrongTag);
    EXPECT_EQ(XMLErrorPos, 3);
    // Finding nothing, and finding a tag, leave the status as it was.
    XMLErrorCode = xeNoLastTag;
    XMLErrorPos = 5;
    EXPECT_EQ(FindTag(tagLen, nameLen, contentLen, kind, "ab<", {1, 3}), 0);
    EXPECT_EQ(FindTag(tagLen, nameLen, contentLen, kind, "<a x='1'>", {1, 9}), 1);
    EXPECT_EQ(kind, tkPaired);
    EXPECT_EQ(tagLen, 9);
    EXPECT_EQ(XMLErrorCode, xeNoLastTag);
    EXPECT_EQ(XMLErrorPos, 5);
}

TEST(ParseStatus, DroppedAttributeItemsSetACodeWithoutAPosition) {
    Strictness strict(true);
    XMLErrorCode = xeOK;
    XMLErrorPos = 7;
    TStringList list;
    EXPECT_EQ(ParseParams("a=1 b=\"2\"", list), 1);
    EXPECT_EQ(XMLErrorCode, xeWrongParameter);
    EXPECT_EQ(XMLErrorPos, 7);
}

TEST(ParseStatus, ANewThreadStartsClean) {
    XMLErrorCode = xeNoLastTag;
    XMLErrorPos = 42;
    int32_t code = -1, pos = -1;
    std::thread([&] {
        code = XMLErrorCode;
        pos = XMLErrorPos;
    }).join();
    EXPECT_EQ(code, 0);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(XMLErrorCode, xeNoLastTag);
    EXPECT_EQ(XMLErrorPos, 42);
}

// Threads that parse at the same time each find their own fault, and a
// thread that parses nothing keeps its status.
TEST(ParseStatus, EachThreadSeesOnlyItsOwnStatus) {
    struct Job {
        std::string Text;
        int32_t Code;
        int32_t Pos;
    };
    const Job jobs[] = {
        {"</a>", xeWrongTag, 1},
        {"x<a>", xeNoLastTag, 2},
        {"<a x=\"1\"y=\"2\">z</a>", xeWrongTag, 1},
        {"<r><item/></r>", xeOK, 0},
    };
    std::atomic<int> mismatches{0};
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    for (const Job& job : jobs) {
        threads.emplace_back([&, job] {
            while (!go) std::this_thread::yield();
            for (int round = 0; round < 2000; ++round) {
                TTagInfo info{};
                ScanTag(info, job.Text, {1, static_cast<int32_t>(job.Text.size())});
                if (XMLErrorCode != job.Code || XMLErrorPos != job.Pos) ++mismatches;
                TXMLParser doc;
                doc.SetXML(job.Text);
                if (XMLErrorCode != job.Code) ++mismatches;
            }
        });
    }
    XMLErrorCode = 77;
    XMLErrorPos = 78;
    go = true;
    for (std::thread& t : threads) t.join();
    EXPECT_EQ(mismatches, 0);
    EXPECT_EQ(XMLErrorCode, 77);
    EXPECT_EQ(XMLErrorPos, 78);
}

// The setting may change while other threads scan: each scan sees one value
// of it throughout.
TEST(ParseStatus, ChangingTheSettingDuringScansIsSafe) {
    const bool saved = XMLStrictParams;
    constexpr int kThreads = 3, kScansPerThread = 3000;
    std::atomic<int> running{kThreads}, strictSeen{0}, lenientSeen{0}, mixed{0};
    std::vector<std::thread> scanners;
    for (int i = 0; i < kThreads; ++i) {
        scanners.emplace_back([&] {
            const std::string text = "<a x=1>y</a>";
            for (int n = 0; n < kScansPerThread; ++n) {
                TTagInfo info{};
                const bool found = ScanTag(info, text, {1, 12});
                if (!found && XMLErrorCode == xeWrongParameter && XMLErrorPos == 0) {
                    ++strictSeen;
                } else if (found && XMLErrorCode == xeOK && info.ParamsLen == 3) {
                    ++lenientSeen;
                } else {
                    ++mixed;
                }
            }
            --running;
        });
    }
    for (int i = 0; running > 0; ++i) XMLStrictParams = (i % 2) != 0;
    for (std::thread& t : scanners) t.join();
    XMLStrictParams = saved;
    EXPECT_EQ(mixed, 0);
    EXPECT_EQ(strictSeen + lenientSeen, kThreads * kScansPerThread);
}

}  // namespace
