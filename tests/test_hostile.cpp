// Hostile inputs: deep, wide, huge or malformed documents must each end with a
// status and a tree, and the refusal of texts too long for 32-bit positions.
// How long each takes is measured by bench/hostile, not here.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlParser.h"
#include "NXmlScanner.h"
#include "TestSupport.h"

using namespace nxml;
using nxml::testing::Repeat;
using nxml::testing::RepeatTo;

namespace {

constexpr int kNested = 100000;
constexpr size_t kTenMB = 10 * 1000 * 1000;

std::string NestedOneName() {
    return Repeat("<a>", kNested) + Repeat("</a>", kNested);
}

std::string NestedName(int i) {
    return "e" + std::to_string(i);
}

std::string NestedDifferentNames() {
    std::string open, close;
    for (int i = 0; i < kNested; ++i) open += "<" + NestedName(i) + ">";
    for (int i = kNested - 1; i >= 0; --i) close += "</" + NestedName(i) + ">";
    return open + close;
}

// The '<' of the first start tag that would need a node at Level 257.
int32_t DifferentNamesLimitPos() {
    int32_t pos = 1;
    for (int i = 0; i <= TXMLNode::MaxLevel; ++i)
        pos += static_cast<int32_t>(NestedName(i).size()) + 2;
    return pos;
}

std::string MillionAttributes() {
    std::string doc = "<r";
    for (int i = 0; i < 1000000; ++i) doc += " a" + std::to_string(i) + "='v'";
    return doc + ">x</r>";
}

// Items that the scanner accepts, every second one invalid: a vertical tab after a
// closing quote separates attributes for the scanner but not for the split,
// so `x='1'<VT>y="2"` is one item whose quotes differ.
std::string AlternatingAttributes(std::string_view close) {
    std::string doc = "<r";
    for (int i = 0; i < kNested / 2; ++i) {
        const std::string n = std::to_string(i);
        doc += " v" + n + "='1' x" + n + "='1'\vy" + n + "=\"2\"";
    }
    return doc.append(close);
}

constexpr int kBodyItems = 80000;
std::string BodyItem() {
    return "<i n='1'>" + std::string(110, 't') + "</i>\r\n";
}

std::string PrologCommentsAndBigBody() {
    return Repeat("<!-- c -->\r\n", kNested) + "<r>\r\n" + Repeat(BodyItem(), kBodyItems) + "</r>";
}

// Follows the first child from `node` down; returns how many levels there are
// and checks that each node there is named by `name(level)`.
int32_t ChainDepth(const TXMLNode& node, const std::function<std::string(int)>& name) {
    int32_t depth = 0;
    const TXMLNode* at = &node;
    while (at->Count() > 0) {
        EXPECT_EQ(at->Count(), 1) << "at depth " << depth;
        at = at->GetNode(0);
        ++depth;
        EXPECT_EQ(at->Name, name(depth)) << "at depth " << depth;
        if (at->Name != name(depth)) break;
    }
    return depth;
}

void ExpectEmpty(const TXMLParser& doc) {
    EXPECT_EQ(doc.Name, "");
    EXPECT_EQ(doc.Count(), 0);
    EXPECT_EQ(doc.Params.Count(), 0);
}

struct HostileCase {
    const char* Name;
    std::function<std::string()> Make;
    int32_t Code;
    int32_t Pos;  // checked unless the code is xeOK
    std::function<void(const TXMLParser&)> CheckTree;
};

const std::vector<HostileCase>& Cases() {
    static const std::vector<HostileCase> cases = {
        {"NestedOneName", NestedOneName, xeUndefinedError, 3 * (TXMLNode::MaxLevel + 1) + 1,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, "a");
             EXPECT_EQ(ChainDepth(doc, [](int) { return std::string("a"); }), TXMLNode::MaxLevel);
         }},
        {"NestedDifferentNames", NestedDifferentNames, xeUndefinedError, DifferentNamesLimitPos(),
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, "e0");
             EXPECT_EQ(ChainDepth(doc, NestedName), TXMLNode::MaxLevel);
         }},
        {"MillionAttributes", MillionAttributes, xeOK, 0,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, "r");
             ASSERT_EQ(doc.Params.Count(), 1000000);
             EXPECT_EQ(doc.Params.Get(0), "a0='v'");
             EXPECT_EQ(doc.Params.Get(999999), "a999999='v'");
             ASSERT_EQ(doc.Count(), 1);
             EXPECT_EQ(doc.GetNode(0)->Text, "x");
         }},
        {"TenMegabyteName",
         [] {
             const std::string name(kTenMB, 'n');
             return "<" + name + "></" + name + ">";
         },
         xeOK, 0,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, std::string(kTenMB, 'n'));
             EXPECT_EQ(doc.Count(), 0);
         }},
        {"TenMegabytesOfLessThan", [] { return std::string(kTenMB, '<'); }, xeWrongTag, 1,
         ExpectEmpty},
        {"UnclosedCDataOpeners", [] { return RepeatTo("<![CDATA[", kTenMB); }, xeWrongTag, 1,
         ExpectEmpty},
        // The end-tag search steps over the first CDATA section, which never ends.
        {"UnclosedCDataOpenersInAnElement",
         [] { return "<r>" + RepeatTo("<![CDATA[", kTenMB) + "</r>"; }, xeNoLastTag, 1,
         ExpectEmpty},
        // Cut at the NUL, `a='x` and `d="` are invalid; c is the last thing in
        // r, so its dropped item is still reported at the end.
        {"NulInAttributeValues",
         [] { return std::string("<r a='x\0y' b='2'><c d=\"\0\"/></r>", 32); }, xeWrongParameter, 0,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, "r");
             EXPECT_EQ(doc.Params.Count(), 0);
             ASSERT_EQ(doc.Count(), 1);
             EXPECT_EQ(doc.GetNode(0)->Name, "c");
             EXPECT_EQ(doc.GetNode(0)->Params.Count(), 0);
         }},
        // A NUL is a blank to the scanner but ends the run for the split.
        {"NulBetweenAttributes", [] { return std::string("<r a='1'\0b='2'/>", 16); }, xeOK, 0,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, "r");
             ASSERT_EQ(doc.Params.Count(), 1);
             EXPECT_EQ(doc.Params.Get(0), "a='1'");
         }},
        {"CarriageReturnLineEnds",
         [] {
             return std::string("<?xml version='1.0'?>\r<r>\r <a x='1'\ry='2'/>\r text\r</r>\r");
         },
         xeOK, 0,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Version, "1.0");
             EXPECT_EQ(doc.Name, "r");
             ASSERT_EQ(doc.Count(), 2);
             const TXMLNode& a = *doc.GetNode(0);
             EXPECT_EQ(a.Name, "a");
             ASSERT_EQ(a.Params.Count(), 2);
             EXPECT_EQ(a.Params.Get(0), "x='1'");
             EXPECT_EQ(a.Params.Get(1), "y='2'");
             EXPECT_EQ(doc.GetNode(1)->Text, "text");
         }},
        {"CarriageReturnsOnly", [] { return std::string(1000, '\r'); }, xeOK, 0,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, "");
             EXPECT_EQ(doc.Text, std::string(1000, '\r'));
         }},
        // Every `<ab` is a candidate start tag whose name runs to the final '>'.
        {"UnfinishedLongerNames", [] { return "<a>" + Repeat("<ab", kNested) + "</a>"; },
         xeWrongTag, 4,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, "a");
             EXPECT_EQ(doc.Count(), 0);
         }},
        {"CommentShapedCandidates", [] { return "<a>" + Repeat("<a!--", kNested) + "</a>"; },
         xeWrongTag, 4,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, "a");
             EXPECT_EQ(doc.Count(), 0);
         }},
        // With content after the tag the next scan clears the dropped items' code.
        {"AlternatingAttributesWithContent", [] { return AlternatingAttributes(">x</r>"); }, xeOK,
         0,
         [](const TXMLParser& doc) {
             ASSERT_EQ(doc.Params.Count(), kNested / 2);
             EXPECT_EQ(doc.Params.Get(0), "v0='1'");
             EXPECT_EQ(doc.Params.Get(kNested / 2 - 1), "v49999='1'");
             ASSERT_EQ(doc.Count(), 1);
             EXPECT_EQ(doc.GetNode(0)->Text, "x");
         }},
        {"AlternatingAttributesSelfClosing", [] { return AlternatingAttributes("/>"); },
         xeWrongParameter, 0,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, "r");
             ASSERT_EQ(doc.Params.Count(), kNested / 2);
             EXPECT_EQ(doc.Params.Get(kNested / 2 - 1), "v49999='1'");
         }},
        {"PrologCommentsBeforeBigBody", PrologCommentsAndBigBody, xeOK, 0,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, "r");
             ASSERT_EQ(doc.Count(), kBodyItems);
             for (int32_t i : {0, kBodyItems - 1}) {
                 const TXMLNode& item = *doc.GetNode(i);
                 EXPECT_EQ(item.Name, "i");
                 EXPECT_EQ(item.Params.ValueOf("n"), "1");
                 ASSERT_EQ(item.Count(), 1);
                 EXPECT_EQ(item.GetNode(0)->Text, std::string(110, 't'));
             }
         }},
        {"ByteOrderMarkBeforeDeclaration",
         [] {
             return std::string("\xEF\xBB\xBF<?xml version='1.0' encoding='utf-8'?>\r\n<r a='1'/>");
         },
         xeOK, 0,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Version, "1.0");
             EXPECT_EQ(doc.Encoding, "utf-8");
             EXPECT_EQ(doc.Name, "r");
             EXPECT_EQ(doc.Params.ValueOf("a"), "1");
         }},
        // Positions count the mark's three bytes.
        {"ByteOrderMarkBeforeAFault", [] { return std::string("\xEF\xBB\xBF<r>a < b</r>"); },
         xeWrongTag, 9,
         [](const TXMLParser& doc) {
             EXPECT_EQ(doc.Name, "r");
             EXPECT_EQ(doc.Count(), 0);
         }},
    };
    return cases;
}

class HostileTest : public ::testing::Test {
public:
    explicit HostileTest(const HostileCase& c) : Case(c) {}
    void TestBody() override {
        XMLStrictParams = true;
        const std::string text = Case.Make();
        TXMLParser doc;
        doc.SetXML(text);
        EXPECT_EQ(XMLErrorCode, Case.Code) << XMLErrorText(XMLErrorCode);
        if (Case.Code != xeOK) {
            EXPECT_EQ(XMLErrorPos, Case.Pos);
        }
        Case.CheckTree(doc);
    }

private:
    const HostileCase& Case;
};

// One test per case, named after it, so that each runs (and is timed) on its own.
const bool kRegistered = [] {
    for (const HostileCase& c : Cases()) {
        ::testing::RegisterTest("Hostile", c.Name, nullptr, nullptr, __FILE__, __LINE__,
                                [&c]() -> ::testing::Test* { return new HostileTest(c); });
    }
    return true;
}();

// ---------------------------------------------------------------------------
// Texts longer than 32-bit positions can describe, tried through a lowered
// limit.
// ---------------------------------------------------------------------------

class TextLengthLimit : public ::testing::Test {
protected:
    static constexpr std::size_t kLimit = 16;
    void SetUp() override { detail::MaxTextLength = kLimit; }
    void TearDown() override { detail::MaxTextLength = Saved; }

    const std::size_t Saved = detail::MaxTextLength;
    const std::string AtLimit = "<r a='1'>xy</r> ";  // 16 bytes
    const std::string OverLimit = AtLimit + " ";
};

TEST_F(TextLengthLimit, DocumentParserRefusesALongerTextAndKeepsNothing) {
    ASSERT_EQ(AtLimit.size(), kLimit);
    TXMLParser doc("old");
    doc.Version = "1.0";
    doc.Params.Add("k='v'");
    doc.NewNode("c");

    doc.SetXML(OverLimit);
    EXPECT_EQ(XMLErrorCode, xeUndefinedError);
    EXPECT_EQ(XMLErrorPos, 0);
    EXPECT_EQ(doc.Name, "");
    EXPECT_EQ(doc.Count(), 0);
    EXPECT_EQ(doc.Params.Count(), 0);
    EXPECT_EQ(doc.Version, "");

    doc.SetXML(AtLimit);
    EXPECT_EQ(XMLErrorCode, xeOK);
    EXPECT_EQ(doc.Name, "r");
    ASSERT_EQ(doc.Count(), 1);
    EXPECT_EQ(doc.GetNode(0)->Text, "xy");
}

TEST_F(TextLengthLimit, ContentParserRefusesALongerTextAndKeepsNothing) {
    TXMLNode node("old");
    node.NewNode("c");
    XMLErrorCode = xeOK;
    node.SetXML(OverLimit);
    EXPECT_EQ(XMLErrorCode, xeUndefinedError);
    EXPECT_EQ(XMLErrorPos, 0);
    EXPECT_EQ(node.Name, "");
    EXPECT_EQ(node.Text, "");
    EXPECT_EQ(node.Count(), 0);

    node.SetXML(AtLimit);
    EXPECT_EQ(XMLErrorCode, xeOK);
    EXPECT_EQ(node.Name, "r");
    EXPECT_EQ(node.Params.ValueOf("a"), "1");
}

TEST_F(TextLengthLimit, ParseContentRefusesALongerTextAndAddsNothing) {
    TXMLNode node("old");
    node.NewNode("c");
    TXMLNode::ParseContent(&node, OverLimit, {1, 8});
    EXPECT_EQ(XMLErrorCode, xeUndefinedError);
    EXPECT_EQ(XMLErrorPos, 0);
    EXPECT_EQ(node.Count(), 1);

    XMLErrorCode = xeOK;
    TXMLNode::ParseContent(&node, AtLimit, {1, static_cast<int32_t>(AtLimit.size())});
    EXPECT_EQ(XMLErrorCode, xeOK);
    ASSERT_EQ(node.Count(), 2);
    EXPECT_EQ(node.GetNode(1)->Name, "r");
}

// A text that is refused is not mistaken for one without tags either.
TEST_F(TextLengthLimit, TextWithoutTagsIsRefusedToo) {
    TXMLParser doc;
    doc.SetXML(std::string(kLimit + 1, 'x'));
    EXPECT_EQ(XMLErrorCode, xeUndefinedError);
    EXPECT_EQ(XMLErrorPos, 0);
    EXPECT_EQ(doc.Text, "");
}

}  // namespace
