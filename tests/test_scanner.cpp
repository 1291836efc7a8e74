// The tag scanner: what ScanTag reports for each kind of tag, how it finds a
// matching end tag, and how its faults are reported.
#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

#include "NXmlScanner.h"
#include "NXmlUtils.h"
#include "TestSupport.h"

using namespace nxml;
using nxml::testing::Strictness;

namespace {

struct Nine {
    int32_t NameStart, NameLen, ParamsStart, ParamsLen, ContentStart, ContentLen, RestStart,
        RestLen, Kind;
};

struct Strings {
    const char* Name;
    const char* Params;
    const char* Content;
    const char* Rest;
};

struct TagCase {
    std::string Text;
    Nine Expected;
    Strings Parts;
};

std::vector<int32_t> Fields(const TTagInfo& i) {
    return {i.NameStart,  i.NameLen,   i.ParamsStart, i.ParamsLen, i.ContentStart,
            i.ContentLen, i.RestStart, i.RestLen,     i.Kind};
}

std::vector<int32_t> Fields(const Nine& i) {
    return {i.NameStart,  i.NameLen,   i.ParamsStart, i.ParamsLen, i.ContentStart,
            i.ContentLen, i.RestStart, i.RestLen,     i.Kind};
}

// Each text is scanned over its whole length with strict attribute values.
const TagCase kFound[] = {
    {"<a x=\"1\">hi</a>  tail", {2, 1, 4, 5, 10, 2, 16, 6, 3}, {"a", "x=\"1\"", "hi", "  tail"}},
    {"<b/>", {2, 1, 0, 0, 0, 0, 5, 0, 2}, {"b", "", "", ""}},
    {"<a x=\"1\"/>", {2, 1, 4, 5, 0, 0, 11, 0, 2}, {"a", "x=\"1\"", "", ""}},
    {"<![CDATA[x]]>", {2, 8, 0, 0, 10, 1, 14, 0, 1}, {"![CDATA[", "", "x", ""}},
    {"<!-- x -->", {2, 3, 0, 0, 5, 3, 11, 0, 1}, {"!--", "", " x ", ""}},
    {"<?xml version=\"1.0\"?>",
     {2, 4, 0, 0, 6, 14, 22, 0, 1},
     {"?xml", "", " version=\"1.0\"", ""}},
    {"<a><a></a></a>", {2, 1, 0, 0, 4, 7, 15, 0, 3}, {"a", "", "<a></a>", ""}},
    // The content keeps its leading line break and spaces and loses its
    // trailing ones; so does the rest.
    {"<a>\r\n  text \r\n</a>\r\n", {2, 1, 0, 0, 4, 8, 19, 0, 3}, {"a", "", "\r\n  text", ""}},
    {"<a><names>x</names></a>", {2, 1, 0, 0, 4, 16, 24, 0, 3}, {"a", "", "<names>x</names>", ""}},
    {"<a><![CDATA[</a>]]></a>", {2, 1, 0, 0, 4, 16, 24, 0, 3}, {"a", "", "<![CDATA[</a>]]>", ""}},
    {"<a x='a>b'>c</a>", {2, 1, 4, 7, 12, 1, 17, 0, 3}, {"a", "x='a>b'", "c", ""}},
    {"<a x='it''s'/>", {2, 1, 4, 9, 0, 0, 15, 0, 2}, {"a", "x='it''s'", "", ""}},
    {"<?xml-stylesheet href=\"s\"?>",
     {2, 4, 0, 0, 6, 20, 28, 0, 1},
     {"?xml", "", "-stylesheet href=\"s\"", ""}},
    {"<a><a x=1></a>", {2, 1, 0, 0, 4, 7, 15, 0, 3}, {"a", "", "<a x=1>", ""}},
    // Text before the tag is stepped over; blanks around the run are not part of it.
    {"ab <c  y=\"\" \r\n>d</c>e ", {5, 1, 8, 4, 16, 1, 21, 1, 3}, {"c", "y=\"\"", "d", "e"}},
    // Only a paired element of exactly the same name counts as nested.
    {"<a><ab></a>", {2, 1, 0, 0, 4, 4, 12, 0, 3}, {"a", "", "<ab>", ""}},
    {"<a><a/></a>", {2, 1, 0, 0, 4, 4, 12, 0, 3}, {"a", "", "<a/>", ""}},
    {"<a></A></a>", {2, 1, 0, 0, 4, 4, 12, 0, 3}, {"a", "", "</A>", ""}},
    {"<a><a x=\"1\"y></a>", {2, 1, 0, 0, 4, 10, 18, 0, 3}, {"a", "", "<a x=\"1\"y>", ""}},
    // A name may hold '/', '=' and quotes; the '/' of "/>" is not part of it.
    {"<a/b>x</a/b>", {2, 3, 0, 0, 6, 1, 13, 0, 3}, {"a/b", "", "x", ""}},
    {"<a=\"1\"/>", {2, 5, 0, 0, 0, 0, 9, 0, 2}, {"a=\"1\"", "", "", ""}},
    // Any other tag beginning with '<?' or '<!' is an element.
    {"<?pi></?pi>", {2, 3, 0, 0, 6, 0, 12, 0, 3}, {"?pi", "", "", ""}},
    // Every tag beginning with "<?xml" is a declaration, whatever follows.
    {"<?xmlfoo?>", {2, 4, 0, 0, 6, 3, 11, 0, 1}, {"?xml", "", "foo", ""}},
    // Only the first CDATA section after the start of a search is stepped over.
    {"<!-- <![CDATA[-->]]> -->",
     {2, 3, 0, 0, 5, 17, 25, 0, 1},
     {"!--", "", " <![CDATA[-->]]> ", ""}},
};

TEST(ScanTag, ReportsEachKindOfTag) {
    Strictness strict(true);
    for (const TagCase& c : kFound) {
        SCOPED_TRACE(c.Text);
        TTagInfo info{};
        ASSERT_TRUE(ScanTag(info, c.Text, {1, static_cast<int32_t>(c.Text.size())}));
        EXPECT_EQ(Fields(info), Fields(c.Expected));

        std::string name, params, content, rest;
        ASSERT_TRUE(ScanTagStrings(name, params, content, rest, c.Text, 1));
        EXPECT_EQ(name, c.Parts.Name);
        EXPECT_EQ(params, c.Parts.Params);
        EXPECT_EQ(content, c.Parts.Content);
        EXPECT_EQ(rest, c.Parts.Rest);
    }
}

struct FaultCase {
    std::string Text;
    bool Strict;
    int32_t Code;
    int32_t Pos;
    int32_t Where;  // the place of the fault itself
    const char* Reason;
};

constexpr const char* kNoEndTag = "element has no end tag";
constexpr const char* kNotClosed = "tag is not closed";
constexpr const char* kNotATagStart = "'<' does not start a tag";
constexpr const char* kNoEquals = "attribute name is not followed by '='";
constexpr const char* kNoValue = "'=' is not followed by a value";
constexpr const char* kNoSeparator = "attribute is not followed by a blank or the tag's end";

const FaultCase kFaults[] = {
    // Nesting is counted wherever the opening text stands.
    {"<a><!-- <a> --></a>", true, xeNoLastTag, 1, 1, kNoEndTag},
    {"<a><![CDATA[1]]><![CDATA[<a>]]></a>", true, xeNoLastTag, 1, 1, kNoEndTag},
    // A vertical tab does not end a name: this one is seven characters long.
    {"<a\vx=\"1\">y</a>", true, xeNoLastTag, 1, 1, kNoEndTag},
    {"<a></a >", true, xeNoLastTag, 1, 1, kNoEndTag},
    {"<a>", true, xeNoLastTag, 1, 1, kNoEndTag},
    {"x<a>", true, xeNoLastTag, 2, 2, kNoEndTag},
    {"<a x=\"1\"y=\"2\">z</a>", true, xeWrongTag, 1, 4, kNoSeparator},
    {"<a p='1' x=\"1\"y=\"2\">z</a>", true, xeWrongTag, 1, 10, kNoSeparator},
    {"<a x=\"1\"", true, xeWrongTag, 1, 1, kNotClosed},
    {"<a x=\"1\" ", true, xeWrongTag, 1, 1, kNotClosed},
    {"<a x=b/c>y</a>", false, xeWrongTag, 1, 4, kNoSeparator},
    {"<a x=b/", false, xeWrongTag, 1, 1, kNotClosed},
    {"<a x=b", false, xeWrongTag, 1, 1, kNotClosed},
    {"</a>", true, xeWrongTag, 1, 1, kNotATagStart},
    {"< a>", true, xeWrongTag, 1, 1, kNotATagStart},
    {"<<a>", true, xeWrongTag, 1, 1, kNotATagStart},
    {"<ab", true, xeWrongTag, 1, 1, kNotClosed},
    {"x<!-- y", true, xeWrongTag, 2, 2, "comment is not closed"},
    {"<?xml x", true, xeWrongTag, 1, 1, "declaration is not closed"},
    {"<![CDATA[ x", true, xeWrongTag, 1, 1, "CDATA section is not closed"},
    // A terminator looked for outside CDATA sections is hidden by an unclosed
    // one: the fault is placed on that section.
    {"<!-- <![CDATA[ -->", true, xeWrongTag, 1, 6, "CDATA section is not closed"},
    {"<?xml <![CDATA[ ?>", true, xeWrongTag, 1, 7, "CDATA section is not closed"},
    {"<a><![CDATA[x</a>", true, xeNoLastTag, 1, 4, "CDATA section is not closed"},
    {"<a>t<a></a><![CDATA[</a>", true, xeNoLastTag, 1, 12, "CDATA section is not closed"},
    // Only the first section of the searched stretch is stepped over, so a
    // later one hides nothing.
    {"<a><![CDATA[x]]><![CDATA[</b>", true, xeNoLastTag, 1, 1, kNoEndTag},
    {"<a  x = \"1\" >b</a>", true, xeWrongParameter, 0, 5, kNoEquals},
    {"<a x=1>y</a>", true, xeWrongParameter, 0, 4, "attribute value is not in quotes"},
    {"<a p='1'\r\n x=1>y</a>", true, xeWrongParameter, 0, 12, "attribute value is not in quotes"},
    {"<a x= \"1\">y</a>", true, xeWrongParameter, 0, 4, kNoValue},
    {"<a x=\"1>y</a>", true, xeWrongParameter, 0, 4, "no closing quote"},
    {"<a x>", true, xeWrongParameter, 0, 4, kNoEquals},
    {"<a x=", true, xeWrongParameter, 0, 4, kNoValue},
    {"<!DOCTYPE html>", true, xeWrongParameter, 0, 11, kNoEquals},
    // A tab before '=' is a fault like a space there.
    {"<a x\t='1'/>", true, xeWrongParameter, 0, 4, kNoEquals},
    // A candidate's fault stays when the end tag is missing too: the last
    // fault is the one reported.
    {"<a><a x=1></b>", true, xeNoLastTag, 1, 1, kNoEndTag},
    {"ab<", true, xeNotATag, 1, 1, "no tag in the range"},
    {"x <a", true, xeNotATag, 1, 1, "no tag in the range"},
    {"", true, xeNotATag, 1, 1, "no tag in the range"},
};

TEST(ScanTag, ReportsFaultsWithCodePositionPlaceAndReason) {
    for (const FaultCase& c : kFaults) {
        SCOPED_TRACE(c.Text);
        Strictness strict(c.Strict);
        TTagInfo info{};
        EXPECT_FALSE(ScanTag(info, c.Text, {1, static_cast<int32_t>(c.Text.size())}));
        const TXMLFault fault = XMLLastFault();
        EXPECT_EQ(fault.Code, c.Code);
        EXPECT_EQ(fault.Pos, c.Pos);
        EXPECT_EQ(fault.Where, c.Where);
        EXPECT_STREQ(fault.Reason, c.Reason);
        EXPECT_EQ(XMLErrorCode, c.Code);
        EXPECT_EQ(XMLErrorPos, c.Pos);

        std::string parts[4] = {"n", "p", "c", "r"};
        EXPECT_FALSE(ScanTagStrings(parts[0], parts[1], parts[2], parts[3], c.Text, 1));
        EXPECT_EQ(XMLErrorCode, c.Code);
        EXPECT_EQ(parts[0] + parts[1] + parts[2] + parts[3], "npcr") << "left unchanged";
    }
}

// A successful scan can leave a candidate's fault behind; its record points
// at the candidate's attribute, or at the candidate's '<'.
TEST(ScanTag, FaultLeftByACandidateHasItsRecord) {
    Strictness strict(true);
    struct Case {
        const char* Text;
        int32_t Code, Pos, Where;
        const char* Reason;
    } cases[] = {
        {"<a><a x=1></a>", xeWrongParameter, 0, 7, "attribute value is not in quotes"},
        {"<a> <a p='1' x='1'y='2'></a>", xeWrongTag, 5, 14, kNoSeparator},
        {"<a><a x='1' </a>", xeWrongParameter, 0, 13, kNoEquals},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        TTagInfo info{};
        const auto size = static_cast<int32_t>(std::string_view(c.Text).size());
        ASSERT_TRUE(ScanTag(info, c.Text, {1, size}));
        const TXMLFault fault = XMLLastFault();
        EXPECT_EQ(fault.Code, c.Code);
        EXPECT_EQ(fault.Pos, c.Pos);
        EXPECT_EQ(fault.Where, c.Where);
        EXPECT_STREQ(fault.Reason, c.Reason);
    }
}

// The tab ends an element name, an attribute name and an unquoted value like
// a space, and separates attributes; every other control character stays an
// ordinary character.
TEST(ScanTag, TabSeparatesLikeASpace) {
    struct Case {
        const char* Text;
        bool Strict;
        const char* Name;
        const char* Params;
    } cases[] = {
        {"<a\tx=\"1\">y</a>", true, "a", "x=\"1\""},
        {"<a\t\tx='1'\tz='2'\t/>", true, "a", "x='1'\tz='2'"},
        {"<a\t/>", true, "a", ""},
        {"<a\t>y</a>", true, "a", ""},
        {"<a x=1\ty=2/>", false, "a", "x=1\ty=2"},
        {"<a\vx='1'/>", true, "a\vx='1'", ""},
        {"<a x=1\vy=2/>", false, "a", "x=1\vy=2"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Text);
        Strictness strict(c.Strict);
        std::string name, params, content, rest;
        ASSERT_TRUE(ScanTagStrings(name, params, content, rest, c.Text, 1));
        EXPECT_EQ(name, c.Name);
        EXPECT_EQ(params, c.Params);
    }
}

TEST(ScanTag, UnquotedValuesNeedTheLenientSetting) {
    Strictness lenient(false);
    TTagInfo info{};
    ASSERT_TRUE(ScanTag(info, "<a x=1>y</a>", {1, 12}));
    EXPECT_EQ(Fields(info), (std::vector<int32_t>{2, 1, 4, 3, 8, 1, 13, 0, 3}));
    EXPECT_EQ(XMLErrorCode, xeOK);
    // An unquoted value's first character is never taken as its end.
    ASSERT_TRUE(ScanTag(info, "<a x=/>", {1, 7}));
    EXPECT_EQ(info.Kind, tkEmpty);
    EXPECT_EQ(info.ParamsLen, 2);
    ASSERT_TRUE(ScanTag(info, "<a x=1 y=\"2\"/>", {1, 14}));
    EXPECT_EQ(info.ParamsLen, 9);
}

TEST(ScanTag, MarkersAreRecognisedInTheTextAndEndedInTheRange) {
    const std::string text = "<![CDATA[x]]>";
    TTagInfo info{};
    EXPECT_FALSE(ScanTag(info, text, {1, 5}));
    EXPECT_EQ(XMLErrorCode, xeWrongTag);
    EXPECT_EQ(XMLErrorPos, 1);
    // A tag in the middle of a text, scanned over a range that ends early.
    EXPECT_FALSE(ScanTag(info, "<r><a>1</a> <b/></r>", {4, 10}));
    EXPECT_EQ(XMLErrorCode, xeNoLastTag);
    EXPECT_EQ(XMLErrorPos, 4);
    ASSERT_TRUE(ScanTag(info, "<r><a>1</a> <b/></r>", {4, 16}));
    EXPECT_EQ(Fields(info), (std::vector<int32_t>{5, 1, 0, 0, 7, 1, 12, 5, 3}));
}

TEST(ScanTag, RangesOutsideTheTextAreCutToIt) {
    TTagInfo info{};
    ASSERT_TRUE(ScanTag(info, "<b/> ", {-5, 100}));
    EXPECT_EQ(Fields(info), (std::vector<int32_t>{2, 1, 0, 0, 0, 0, 5, 0, 2}));
    EXPECT_FALSE(ScanTag(info, "abc", {-3, 10}));
    EXPECT_EQ(XMLErrorCode, xeNotATag);
    EXPECT_EQ(XMLErrorPos, 1);
    EXPECT_FALSE(ScanTag(info, "<b/>", {3, -7}));
    EXPECT_EQ(XMLErrorCode, xeNotATag);
    EXPECT_EQ(XMLErrorPos, 3);
    std::string name, params, content, rest;
    EXPECT_TRUE(ScanTagStrings(name, params, content, rest, "<b/>", -2));
    EXPECT_EQ(name, "b");
    EXPECT_FALSE(ScanTagStrings(name, params, content, rest, "<b/>", 9));
}

TEST(ScanTag, NulBytesAreOrdinaryCharacters) {
    const std::string text("<a\0b x='\0'>\0</a\0b>", 18);
    TTagInfo info{};
    ASSERT_TRUE(ScanTag(info, text, {1, 18}));
    EXPECT_EQ(Fields(info), (std::vector<int32_t>{2, 3, 6, 5, 12, 0, 19, 0, 3}));
}

// A start tag with a million attributes is checked in a loop, not by one call
// per attribute.
TEST(ScanTag, ManyAttributesDoNotExhaustTheStack) {
    std::string text = "<a";
    for (int i = 0; i < 1000000; ++i) text += " x=\"1\"";
    text += "/>";
    TTagInfo info{};
    ASSERT_TRUE(ScanTag(info, text, {1, static_cast<int32_t>(text.size())}));
    EXPECT_EQ(info.Kind, tkEmpty);
    EXPECT_EQ(info.ParamsLen, 6000000 - 1);
}

// The scanner that the parsers share gives what the free function gives,
// under its own strictness whatever the process-wide setting says.
TEST(TextScanner, ScansWithItsOwnSetting) {
    Strictness strict(true);
    const std::string text = "<a x=1>y</a><b>";
    detail::TextScanner lenient(text, false);
    EXPECT_EQ(lenient.Text().data(), text.data());
    EXPECT_FALSE(lenient.Strict());
    TTagInfo info{};
    ASSERT_TRUE(lenient.ScanTag(info, {1, 15}));
    // Its RestLen says only whether anything but blanks follows.
    EXPECT_EQ(Fields(info), (std::vector<int32_t>{2, 1, 4, 3, 8, 1, 13, 1, 3}));
    ASSERT_TRUE(lenient.ScanTag(info, {1, 12}));
    EXPECT_EQ(info.RestLen, 0);
    EXPECT_FALSE(lenient.ScanTag(info, {13, 15}));
    EXPECT_EQ(XMLErrorCode, xeNoLastTag);
    EXPECT_EQ(XMLErrorPos, 13);

    detail::TextScanner strictScanner(text, true);
    EXPECT_FALSE(strictScanner.ScanTag(info, {1, 15}));
    EXPECT_EQ(XMLErrorCode, xeWrongParameter);
}

}  // namespace
