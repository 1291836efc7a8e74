// The content parser: attribute runs (IsValidParam, ParseParams) and the
// parse of a tag and its content (TXMLNode::SetXML, ParseContent).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <string_view>

#include "NXmlParser.h"
#include "TestSupport.h"
#include "TreeDump.h"

using namespace nxml;
using nxml::testing::Strictness;
using namespace std::string_literals;
using namespace std::string_view_literals;

namespace {

// Joins the entries with '|' in list order, so two entries a=1 and b=2 read "a=1|b=2". An empty
// list gives an empty string, and so would a list holding one empty entry.
std::string Items(const TStringList& list) {
    std::string out;
    for (int32_t i = 0; i < list.Count(); ++i) out += (i > 0 ? "|" : "") + list.Get(i);
    return out;
}

// ---------------------------------------------------------------------------
// Attribute items and runs
// ---------------------------------------------------------------------------

TEST(IsValidParam, Table) {
    struct Case {
        // A view keeps its own length, so the sv row with a NUL between the quotes is tested with
        // all five characters. Cut at the NUL it would be a=' and fail the strict check.
        std::string_view item;
        bool strict;
        bool notStrict;
    };
    // Each item is split at its first '=': a='x'y' leaves 'x'y', which begins and ends with the
    // same quote, so both modes take it. An empty name (='1') or an empty value (a=) fails in both
    // modes; quotes that are absent or differ fail only in the strict one.
    const Case cases[] = {
        {"a='1'", true, true},        {"a=''", true, true},
        {"a='", false, true},     // one quote is both the opening and the closing one
        {"a='x\"", false, true},  // the quotes differ
        {"a='x'y'", true, true},  // only the two ends are looked at
        {"a=\"x\"", true, true},      {"a=1", false, true},
        {"a=", false, false},         {"='1'", false, false},
        {"abc", false, false},        {"", false, false},
        {"=", false, false},          {"ab=\"\"", true, true},
        {"a= '1'", false, true},  // a blank after '=' is not a quote
        {"a='1'\tb='2'", true, true}, {"a='1'\tb=\"2\"", false, true},
        {"a\t='1'", true, true},      {"a=b='c'", false, true},  // the first '=' decides
        {"'a b'=c", false, true},     {"a='\0'"sv, true, true},
    };
    for (const Case& c : cases) {
        // The mode is passed as an argument here, so these checks need no Strictness object.
        EXPECT_EQ(IsValidParam(c.item, true), c.strict) << dump::Escape(c.item);
        EXPECT_EQ(IsValidParam(c.item, false), c.notStrict) << dump::Escape(c.item);
    }
}

// A run is split at spaces, CR and LF outside quotes, up to its first NUL;
// items are checked afterwards and every dropped one sets the code.
TEST(ParseParams, SplitAndCheckTable) {
    struct Case {
        std::string_view run;
        bool strict;
        const char* items;  // the list afterwards, joined by '|'
        int32_t code;
    };
    // Two rows worth tracing: a='1\0' b='2' is cut at the NUL to a='1, whose last character is no
    // quote, so it is dropped. In a='x b='2' the second quote closes before the 2 and the third
    // opens again up to the end. The blank therefore lies inside quotes, and the item stays whole.
    const Case cases[] = {
        {"a='1' b='2'", true, "a='1'|b='2'", xeOK},
        {"a='1'\r\n  c='x y'", true, "a='1'|c='x y'", xeOK},
        {"a='1'\vb='2'", true, "a='1'\vb='2'", xeOK},  // a vertical tab separates nothing
        {"a='1'\vb=\"2\"", true, "", xeWrongParameter},
        {"'a b'=c", false, "'a b'=c", xeOK},
        {"a='1'\0b='2'"sv, true, "a='1'", xeOK},
        {"a='1\0' b='2'"sv, true, "", xeWrongParameter},  // cut inside the value
        {"\0a='1'"sv, true, "", xeOK},
        {"", true, "", xeOK},
        {" \r\n ", true, "", xeOK},
        {"  a=1   b=2  ", false, "a=1|b=2", xeOK},
        {"a=\"x 'y' z\" b='2'", true, "a=\"x 'y' z\"|b='2'", xeOK},
        {"a='x b='2'", true, "a='x b='2'", xeOK},  // quoted stretches, one after another
        {"a='x y", false, "a='x y", xeOK},         // an open quote runs to the end
        {"a=1\x01z=2", false, "a=1\x01z=2", xeOK},
        {"a=\"1\"'2 3' b=4", false, "a=\"1\"'2 3'|b=4", xeOK},
        {"a=1 'b c' d=e", false, "a=1|d=e", xeWrongParameter},
        {"a=1 b='2' c", true, "b='2'", xeWrongParameter},
        {"==x", false, "", xeWrongParameter},
        {"a='\xC3\xA9' b='\xC3\xBC'", true, "a='\xC3\xA9'|b='\xC3\xBC'", xeOK},
    };
    for (const Case& c : cases) {
        // The object needs a name: it then lives to the end of the iteration, and the mode with
        // it. An unnamed temporary would be gone before the parse.
        Strictness strictness(c.strict);
        // ParseParams sets a code but does not reset one, so without this line the fault of one
        // row would show up in the next.
        XMLErrorCode = xeOK;
        // No row would produce 77 by itself. Finding it unchanged below shows that ParseParams
        // leaves the position alone, even when it drops an item.
        XMLErrorPos = 77;
        // The list has to be new for each row, because ParseParams keeps what is already in it and
        // checks it again.
        TXMLParams list;
        const int32_t count = ParseParams(c.run, list);
        EXPECT_EQ(Items(list), c.items) << dump::Escape(c.run);
        // The result is the size of the list after the check, not the number of items found in the
        // run.
        EXPECT_EQ(count, list.Count()) << dump::Escape(c.run);
        EXPECT_EQ(XMLErrorCode, c.code) << dump::Escape(c.run);
        EXPECT_EQ(XMLErrorPos, 77) << dump::Escape(c.run);
    }
}

// ParseParams checks the whole list once the run has been split into it. Three items are in it by
// then, a=1, b='2' and c='3'; strict mode drops the unquoted a=1, which was there before the call,
// and 2 remain.
TEST(ParseParams, ChecksTheItemsAlreadyInTheList) {
    Strictness strictness(true);
    TXMLParams list;
    list.Add("a=1");
    list.Add("b='2'");
    XMLErrorCode = xeOK;
    EXPECT_EQ(ParseParams("c='3'", list), 2);
    EXPECT_EQ(Items(list), "b='2'|c='3'");
    EXPECT_EQ(XMLErrorCode, xeWrongParameter);
}

// A run without a fault leaves an older code and position standing. A caller that wants to read
// the result from XMLErrorCode must set it to xeOK first.
TEST(ParseParams, NeverClearsACode) {
    TXMLParams list;
    XMLErrorCode = xeWrongTag;
    XMLErrorPos = 9;
    EXPECT_EQ(ParseParams("a='1' b=\"2\"", list), 2);
    EXPECT_EQ(XMLErrorCode, xeWrongTag);
    EXPECT_EQ(XMLErrorPos, 9);
}

// Good and bad items alternate, so every removal has a kept item beside it. Dropping one must
// neither skip its neighbour nor change the order of the rest.
TEST(ParseParams, KeepsTheOrderOfTheValidItemsAmongManyBadOnes) {
    Strictness strictness(true);
    std::string run;
    std::string expected;
    for (int i = 0; i < 2000; ++i) {
        // For i = 7 the run gains g7='7' and then bad7, which has no '=' and is invalid in either
        // mode. Of 4000 items, 2000 stay.
        const std::string good = "g" + std::to_string(i) + "='" + std::to_string(i) + "'";
        run += good + " bad" + std::to_string(i) + " ";
        expected += (i > 0 ? "|" : "") + good;
    }
    TXMLParams list;
    EXPECT_EQ(ParseParams(run, list), 2000);
    EXPECT_EQ(Items(list), expected);
}

// ---------------------------------------------------------------------------
// TXMLNode::SetXML and ParseContent
// ---------------------------------------------------------------------------

struct ParseCase {
    const char* what;
    // A view, so that the rows written with sv keep the NUL bytes inside them.
    std::string_view text;
    bool strict;
    // Notation: name[attributes](children), with attributes joined by '|', text nodes in quotes
    // and the content of a special tag in braces. A node with neither name nor text shows as "".
    const char* tree;  // dump::Brief of the node afterwards
    int32_t code;
    // Positions count from 1, and 0 is a result that many rows expect, so only a negative number
    // can mean that the position is not checked.
    int32_t pos;  // -1: not checked
};

// In "<r>x <</r>" the '<' is the last character of the content and stays text. In "<r>a < b</r>"
// two characters follow it, so it is read as a tag and fails at position 6. In "fault deep inside"
// t and b are made, <c> at 11 has no end tag, and <d/> is never reached. The "dropped" rows show
// that the code of a dropped attribute lasts only if no further tag or text is parsed after it.
const ParseCase kContentCases[] = {
    // Text between tags.
    {"text around tags", "<r>x<b/><c/>tail</r>", true, "r(\"x\" b c \"tail\")", xeOK, -1},
    {"text between tags", "<r>x<b/>y<c/><d/></r>", true, "r(\"x\" b \"y\" c d)", xeOK, -1},
    {"blanks make no node", "<r> <b/> </r>", true, "r(b)", xeOK, -1},
    {"text is trimmed", "<r>  x  <b/>  y  </r>", true, "r(\"x\" b \"y\")", xeOK, -1},
    {"tabs and line ends are blanks", "<r>\t\r\n x \r\n\t<b/>\r\n</r>", true, "r(\"x\" b)", xeOK,
     -1},
    {"control bytes are blanks", "<r>\x01\0x\0\x1F</r>"sv, true, "r(\"x\")", xeOK, -1},
    {"bytes above 127 are not blanks", "<r>\xA0x\xFF</r>", true, "r(\"\xA0x\xFF\")", xeOK, -1},
    {"only blanks", "<r>   </r>", true, "r", xeOK, -1},
    {"empty content", "<r></r>", true, "r", xeOK, -1},
    {"'<' among the last two characters is text", "<r>x <</r>", true, "r(\"x <\")", xeOK, -1},
    {"a lone '<' is text", "<r><b>x<</b></r>", true, "r(b(\"x<\"))", xeOK, -1},
    {"markup characters in text", "<r>a & b > c</r>", true, "r(\"a & b > c\")", xeOK, -1},
    // Special tags.
    {"CDATA", "<r><![CDATA[ a<b ]]></r>", true, "r(![CDATA[{ a<b })", xeOK, -1},
    {"empty CDATA", "<r><![CDATA[]]>x</r>", true, "r(![CDATA[ \"x\")", xeOK, -1},
    {"end tag inside CDATA", "<a><![CDATA[</a>]]></a>", true, "a(![CDATA[{</a>})", xeOK, -1},
    {"comment", "<r><!-- note --></r>", true, "r(!--{ note })", xeOK, -1},
    {"tags inside a comment stay content", "<r><!--<b>x</b>--></r>", true, "r(!--{<b>x</b>})", xeOK,
     -1},
    {"nested declaration", "<r><?xml v='1'?></r>", true, "r(?xml{ v='1'})", xeOK, -1},
    {"nested declaration-like", "<r><?xml-x a='1'?>t</r>", true, "r(?xml{-x a='1'} \"t\")", xeOK,
     -1},
    // Elements.
    {"same-name nesting", "<a><a>1</a><!-- x --></a>", true, "a(a(\"1\") !--{ x })", xeOK, -1},
    {"paired with attributes and blanks", "<r>\r\n  <b x=\"1\">  hi  </b>\r\n</r>", true,
     "r(b[x=\"1\"](\"hi\"))", xeOK, -1},
    {"paired, empty", "<r><b></b></r>", true, "r(b)", xeOK, -1},
    {"duplicate attributes are kept", "<r a='1' a='2'/>", true, "r[a='1'|a='2']", xeOK, -1},
    {"a name runs to the first blank but a vertical tab", "<r><b\vc/></r>", true, "r(b\vc)", xeOK,
     -1},
    {"quoted '>' in a value", "<r><b x='a>b'>c</b></r>", true, "r(b[x='a>b'](\"c\"))", xeOK, -1},
    {"doubled quotes in a value", "<r x='it''s'/>", true, "r[x='it''s']", xeOK, -1},
    // Faults stop the parse; the nodes made before stay.
    {"'<' and a blank", "<r>a < b</r>", true, "r", xeWrongTag, 6},
    {"an end tag met as a tag", "<r>a</x>b</r>", true, "r", xeWrongTag, 5},
    {"no end tag", "<r><b></r>", true, "r", xeNoLastTag, 4},
    {"text before a failed tag is not made", "<r>a<b></r>", true, "r", xeNoLastTag, 5},
    {"fault deep inside", "<r><a>t<b><c></b></a><d/></r>", true, "r(a(\"t\" b))", xeNoLastTag, 11},
    {"nothing after a fault", "<r><a/>x<b>y</b><c x='1></r>", true, "r(a \"x\" b(\"y\"))",
     xeWrongParameter, 0},
    {"unterminated comment", "<r><b/><!-- x </r>", true, "r(b)", xeWrongTag, 8},
    {"unterminated CDATA hides the end tag", "<r><![CDATA[ x </r>", true, "\"\"", xeNoLastTag, 1},
    {"unterminated second CDATA", "<r><![CDATA[a]]><![CDATA[b</r>", true, "r(![CDATA[{a})",
     xeWrongTag, 17},
    {"document type as an element", "<r><!DOCTYPE x></r>", true, "r", xeWrongParameter, 0},
    {"processing instruction as an element", "<r><?pi?></r>", true, "r", xeNoLastTag, 4},
    {"same name inside a comment counts", "<a><!-- <a> --></a>", true, "\"\"", xeNoLastTag, 1},
    {"code left by the scan of the element", "<a><a x=1></a>", true, "a", xeWrongParameter, 0},
    {"the same, not strict", "<a><a x=1></a>", false, "\"\"", xeNoLastTag, 1},
    // The end-tag search of the outer <a> scans <a y="..."> as a candidate
    // over the whole text; inside <b>, whose range ends within that value,
    // the same candidate's value is not closed.
    {"a candidate scanned in a longer range, again in a shorter one",
     "<r><a><b><a><a y=\"</a></b></a>\"></a></b></a></r>", true, "r(a(b(a)))", xeWrongParameter, 0},
    // Attribute runs.
    {"run split at blanks", "<r a='1' b='2' c='x y'\r\n d='4'/>", true,
     "r[a='1'|b='2'|c='x y'|d='4']", xeOK, -1},
    {"a vertical tab joins two attributes", "<r a='1'\vb='2'/>", true, "r[a='1'\vb='2']", xeOK, -1},
    {"joined attributes with quotes that differ", "<r a='1'\vb=\"2\"/>", true, "r",
     xeWrongParameter, 0},
    {"dropped, last in its range", "<r><b x='1'\vy=\"2\"/></r>", true, "r(b)", xeWrongParameter, 0},
    {"dropped, more follows", "<r><b x='1'\vy=\"2\"/> <c/></r>", true, "r(b c)", xeOK, -1},
    {"dropped, text follows", "<r><b x='1'\vy=\"2\"/>z</r>", true, "r(b \"z\")", xeOK, -1},
    {"dropped, with content", "<r><b x='1'\vy=\"2\">z</b></r>", true, "r(b(\"z\"))", xeOK, -1},
    {"dropped, paired without content", "<r><b x='1'\vy=\"2\"></b></r>", true, "r(b)",
     xeWrongParameter, 0},
    {"dropped in the last child of a nested element", "<r><a><b x='1'\vy=\"2\"/></a><c/></r>", true,
     "r(a(b))", xeWrongParameter, 0},
    {"dropped on the first tag without content", "<r a='1'\vb=\"2\"></r>", true, "r",
     xeWrongParameter, 0},
    {"dropped on the first tag with content", "<r a='1'\vb=\"2\">x</r>", true, "r(\"x\")", xeOK,
     -1},
    {"NUL inside a value", "<r x='a\0b' y='2'/>"sv, true, "r", xeWrongParameter, 0},
    {"NUL between attributes", "<r x='1'\0 y='2'/>"sv, true, "r[x='1']", xeOK, -1},
    {"a name that begins with '='", "<r ==x/>", false, "r", xeWrongParameter, 0},
    {"unquoted, strict", "<r x=1/>", true, "\"\"", xeWrongParameter, 0},
    {"unquoted, not strict", "<r x=1/>", false, "r[x=1]", xeOK, -1},
    {"unquoted value holding a vertical tab, not strict", "<r x=1\v2 y=3/>", false, "r[x=1\v2|y=3]",
     xeOK, -1},
    // The first tag of the text is the node itself.
    {"text without a tag", "plain text  ", true, "\"plain text  \"", xeOK, 1},
    {"empty text", "", true, "\"\"", xeOK, 1},
    {"'<' among the last two characters", "a <", true, "\"a <\"", xeOK, 1},
    {"further tags are ignored", "<a/><b/>", true, "a", xeOK, -1},
    {"text around the first tag is ignored", "x <a/> y", true, "a", xeOK, -1},
    {"faults after the first tag are ignored", "<a/></x <", true, "a", xeOK, -1},
    {"a comment first", "<!-- note --><r/>", true, "!--{ note }", xeOK, -1},
    {"a CDATA section first", "<![CDATA[<r/>]]>", true, "![CDATA[{<r/>}", xeOK, -1},
    {"a declaration first", "<?xml version='1.0'?><r/>", true, "?xml{ version='1.0'}", xeOK, -1},
    {"an end tag first", "</x><r/>", true, "\"\"", xeWrongTag, 1},
};

TEST(SetXML, ContentTable) {
    for (const ParseCase& c : kContentCases) {
        Strictness strictness(c.strict);
        TXMLNode node;
        // The code is not reset between rows. Rows expecting xeOK come after failing ones, so
        // SetXML itself has to clear the old code.
        node.SetXML(c.text);
        EXPECT_EQ(dump::Brief(node), c.tree) << c.what;
        EXPECT_EQ(XMLErrorCode, c.code) << c.what;
        // The position is compared on success too where a row gives one: text without a tag must
        // leave 1.
        if (c.pos >= 0) {
            EXPECT_EQ(XMLErrorPos, c.pos) << c.what;
        }
    }
}

// An item that the split drops is placed at its first character in the
// text the parse was given; ParseContent's positions are those of its text.
// A vertical tab does not separate, so it merges two items into one whose
// quotes differ.
TEST(XMLLastFault, ADroppedItemIsPlacedAtItsFirstCharacter) {
    // Where counts from the start of the whole text, even if the parse begins later. In the row
    // that starts at 6, "junk " takes 1 to 5, <b 6 and 7, c='3' 9 to 13, so the merged item begins
    // at 15. Text after the dropped item clears the record, and Where is then 0.
    const struct {
        const char* text;
        int32_t first;  // 0: SetXML, else ParseContent from here to the end
        int32_t code;
        int32_t where;
    } cases[] = {
        {"<r a='1'\vb=\"2\"/>", 0, xeWrongParameter, 4},
        {"<r><b x='1'\vy=\"2\"/></r>", 0, xeWrongParameter, 7},
        {"<r>\r\n <a>\r\n  <b y='1' x='1'\vy=\"2\"/></a></r>", 0, xeWrongParameter, 23},
        {"<r><b x='1'\vy=\"2\"/> </r>", 0, xeWrongParameter, 7},
        {"<r><b x='1'\vy=\"2\"/>t</r>", 0, xeOK, 0},
        {"junk <b c='3' x='1'\vy=\"2\"/>", 6, xeWrongParameter, 15},
        {"junk <b x='1'\vy=\"2\">t</b>", 6, xeOK, 0},
    };
    for (const auto& c : cases) {
        TXMLNode node("n");
        if (c.first == 0) {
            node.SetXML(c.text);
        } else {
            // Both ends of the range are inclusive and count from 1, so the length of the text is
            // also its last position.
            TXMLNode::ParseContent(&node, c.text,
                                   {c.first, static_cast<int32_t>(std::strlen(c.text))});
        }
        // Read the record right after the parse; the next parse replaces it.
        const TXMLFault fault = XMLLastFault();
        EXPECT_EQ(fault.Code, c.code) << dump::Escape(c.text);
        EXPECT_EQ(fault.Where, c.where) << dump::Escape(c.text);
        // The reason without a fault has to be an empty string. EXPECT_STREQ treats a null pointer
        // as different from "".
        EXPECT_STREQ(fault.Reason, c.code == xeOK ? "" : "attribute item is not name=\"value\"")
            << dump::Escape(c.text);
    }
}

TEST(SetXML, ReplacesEverythingButLevelAndLineBreak) {
    TXMLNode parent("p");
    TXMLNode* node = parent.NewNode("old");
    // Attributes, text, content and descendants are all filled in, so that anything SetXML failed
    // to discard would appear in the dump below.
    node->Params.Add("a='1'");
    node->Text = "t";
    node->Content = "c";
    node->NewNode("child")->NewNode("grandchild");
    // This differs from the "\r\n" that the new child has below, so the two checks can tell a kept
    // line break from a default one.
    node->LineBreak = "\n";
    node->SetXML("<new b='2'><x/></new>");
    EXPECT_EQ(dump::Brief(*node), "new[b='2'](x)");
    EXPECT_EQ(node->Level, 1);
    EXPECT_EQ(node->LineBreak, "\n");
    EXPECT_EQ(node->Parent, &parent);
    // The child's level is derived from the kept one: the node is at 1, so <x/> is at 2.
    EXPECT_EQ(node->GetNode(0)->Level, 2);
    EXPECT_EQ(node->GetNode(0)->LineBreak, "\r\n");

    // A failed parse does not bring back the earlier tree. The tag is never closed, and the node
    // ends up empty.
    node->SetXML("<broken");
    EXPECT_EQ(dump::Brief(*node), "\"\"");
    EXPECT_EQ(XMLErrorCode, xeWrongTag);
}

TEST(SetXML, TextNodesAreMadeWithSetText) {
    // A text node is an ordinary node of the tree: one level down, its own
    // line break, nothing but Text set.
    TXMLNode node;
    node.SetXML("<r> a b </r>");
    // This must be an ASSERT: the next line dereferences the first child, so the test has to stop
    // here if there is none.
    ASSERT_EQ(node.Count(), 1);
    const TXMLNode& text = *node.GetNode(0);
    EXPECT_EQ(text.Text, "a b");
    EXPECT_EQ(text.Name, "");
    EXPECT_EQ(text.Level, 1);
    EXPECT_EQ(text.Parent, &node);
    EXPECT_EQ(text.Count(), 0);
}

TEST(ParseContent, FillsTheGivenNodeFromARangeOfTheText) {
    const std::string data = "xx<a>1</a> tail <b/>yy";
    TXMLNode node("n");
    // ParseContent adds to the children that are there, whereas SetXML discards them.
    node.NewNode("kept");
    // A stale code, to show that ParseContent clears it, which ParseParams does not do.
    XMLErrorCode = xeWrongTag;
    // Position 3 is the '<' of <a> and 20 the '>' of <b/>, both included, so the x and y
    // characters around them stay out.
    TXMLNode::ParseContent(&node, data, {3, 20});
    EXPECT_EQ(dump::Brief(node), "n(kept a(\"1\") \"tail\" b)");
    EXPECT_EQ(XMLErrorCode, xeOK);
}

TEST(ParseContent, ClampsARangeToTheText) {
    // The text "<a/>t" has five characters, so {-5, 1000} becomes 1 to 5, and {4, 1000} begins at
    // the '>' and reads ">t" as text. The length of {INT32_MIN, INT32_MAX} does not fit an
    // int32_t, so the ends must be clamped before one is subtracted from the other.
    const struct {
        TTextRange range;
        const char* tree;
    } cases[] = {
        {{-5, 1000}, "n(a \"t\")"},
        {{4, 1000}, "n(\">t\")"},
        {{INT32_MIN, INT32_MAX}, "n(a \"t\")"},
        {{9, 3}, "n(\"\")"},  // an empty range leaves an empty text
        {{INT32_MAX, INT32_MIN}, "n(\"\")"},
    };
    for (const auto& c : cases) {
        TXMLNode node("n");
        TXMLNode::ParseContent(&node, "<a/>t", c.range);
        EXPECT_EQ(dump::Brief(node), c.tree) << c.range.First << ", " << c.range.Last;
        EXPECT_EQ(XMLErrorCode, xeOK);
    }
    // A null node is accepted. There is nothing to compare afterwards; the test passes if the call
    // returns.
    TXMLNode::ParseContent(nullptr, "<a/>", {1, 4});
}

// ---------------------------------------------------------------------------
// The depth limit
// ---------------------------------------------------------------------------

// `depth` nested elements n1 ... n<depth>, the innermost holding `inner`.
std::string Chain(int depth, const std::string& inner) {
    std::string open, close;
    for (int i = 1; i <= depth; ++i) {
        open += "<n" + std::to_string(i) + ">";
        // End tags are put in front, which reverses their order: Chain(2, "x") gives
        // <n1><n2>x</n2></n1>.
        close = "</n" + std::to_string(i) + ">" + close;
    }
    return open + inner + close;
}

// The root is at Level 0, so n256 is at 256 and can hold nothing.
TEST(DepthLimit, StopsWithCodeFiveAtTheRefusedConstruct) {
    struct Case {
        const char* what;
        std::string text;
        std::string marker;  // the text at the reported position
    } cases[] = {
        {"trailing text", Chain(256, " \r\n y z "), "y z"},
        {"text before a tag", Chain(256, "  x <c/>"), "x <c/>"},
        {"a tag", Chain(256, "  <c/> x"), "<c/> x"},
        {"a CDATA section", Chain(256, "<![CDATA[x]]>"), "<![CDATA["},
        {"an element", Chain(257, ""), "<n257>"},
    };
    for (const Case& c : cases) {
        TXMLNode root("root");
        root.SetXML("<root>" + c.text + "</root>");
        const TXMLFault fault = XMLLastFault();
        // find counts from 0 and positions from 1. <root> and the tags n1 to n256 take 6 + 1428
        // characters, so the CDATA section and <n257> are both expected at 1435, and <c/> after
        // two blanks at 1437.
        const auto refused = static_cast<int32_t>(("<root>" + c.text).find(c.marker)) + 1;
        EXPECT_EQ(fault.Code, xeUndefinedError) << c.what;
        EXPECT_EQ(fault.Pos, refused) << c.what;
        // For the depth limit both positions name the same character, unlike a dropped attribute,
        // where Pos lies before the element and Where on the item.
        EXPECT_EQ(fault.Where, refused) << c.what;
        EXPECT_STREQ(fault.Reason, "nested deeper than 256 levels") << c.what;
        const TXMLNode* node = &root;
        // At most 255 steps lead from the root at Level 0 to n255. The Count test stops the walk
        // early if the tree is too shallow, and the ASSERT on Level then reports it.
        for (int level = 1; level < 256 && node->Count() > 0; ++level) node = node->GetNode(0);
        ASSERT_EQ(node->Level, 255) << c.what;
        ASSERT_EQ(node->Count(), 1) << c.what;
        // The dump shows no parentheses, so n256 was made but holds nothing: the refused node left
        // no trace.
        EXPECT_EQ(dump::Brief(*node->GetNode(0)), "n256") << c.what;
    }
}

// ParseContent may be handed a range that holds blanks alone, or none at
// all past the end of the text: the text node refused is placed at its
// start, and never past the text.
TEST(DepthLimit, ARefusedStretchOfBlanksIsPlacedInTheText) {
    // The text has six characters. {7, 6} is empty and starts one past the end: Pos keeps the 7,
    // while Where is held to 6, the last character.
    const struct {
        TTextRange range;
        int32_t pos, where;
    } cases[] = {{{5, 6}, 5, 5}, {{3, 2}, 3, 3}, {{7, 6}, 7, 6}};
    for (const auto& c : cases) {
        TXMLNode node("n");
        // Setting the level by hand puts a child at 257 at once, without building a deep chain.
        node.Level = 256;
        TXMLNode::ParseContent(&node, "<a/>  ", c.range);
        const TXMLFault fault = XMLLastFault();
        EXPECT_EQ(fault.Code, xeUndefinedError) << c.range.First;
        EXPECT_EQ(fault.Pos, c.pos) << c.range.First;
        EXPECT_EQ(fault.Where, c.where) << c.range.First;
    }
}

TEST(DepthLimit, ReachesLevelTwoHundredFiftySixWithoutAFault) {
    TXMLNode root("root");
    // The first two chains put a CDATA section and an element at 256, as children of n255. In the
    // third, n256 holds only blanks, which make no node and so meet no limit.
    for (const std::string& text :
         {Chain(255, "<![CDATA[c]]>"), Chain(255, " <last/> "), Chain(256, " \r\n ")}) {
        root.SetXML("<root>" + text + "</root>");
        EXPECT_EQ(XMLErrorCode, xeOK);
        const TXMLNode* node = &root;
        while (node->Count() > 0) node = node->GetNode(0);
        EXPECT_EQ(node->Level, 256);
    }
}

TEST(DepthLimit, EverythingBuiltBeforeStaysAndNothingAfterIsMade) {
    TXMLNode root("r");
    // SetXML keeps Level, so b lands at 255, d and e at 256, and the x inside e would be at 257.
    // That x is character 16; f and g come after it and are not made.
    root.Level = 254;
    root.SetXML("<r>a<b>c<d/><e>x</e><f/></b><g/></r>");
    // d and e are at 256: e cannot take its text.
    EXPECT_EQ(dump::Brief(root), "r(\"a\" b(\"c\" d e))");
    EXPECT_EQ(XMLErrorCode, xeUndefinedError);
    EXPECT_EQ(XMLErrorPos, 16);
}

// The text x at 5 would be refused at this level, but it is only made once the tag after it has
// been scanned. <c> at 7 has no end tag, so that fault is found first and is the one reported.
TEST(DepthLimit, AScannerFaultWins) {
    TXMLNode root("r");
    root.Level = 256;
    root.SetXML("<r> x <c></r>");
    EXPECT_EQ(XMLErrorCode, xeNoLastTag);
    EXPECT_EQ(XMLErrorPos, 7);
}

TEST(DepthLimit, CountsFromTheNodesOwnLevel) {
    // From 255, b fits at 256 and its text t, character 7, is refused. At INT32_MAX, computing
    // Level + 1 would overflow, so the limit has to be tested without it. Negative levels simply
    // leave more room.
    const struct {
        int32_t level;
        const char* text;
        const char* tree;
        int32_t code;
        int32_t pos;
    } cases[] = {
        {255, "<r><b/></r>", "r(b)", xeOK, -1},
        {255, "<r><b>t</b></r>", "r(b)", xeUndefinedError, 7},
        {256, "<r/>", "r", xeOK, -1},
        {256, "<r a='1'/>", "r[a='1']", xeOK, -1},  // the node itself is never refused
        {256, "<r>t</r>", "r", xeUndefinedError, 4},
        {256, "<!--c-->", "!--{c}", xeOK, -1},
        {300, "<r> <x/></r>", "r", xeUndefinedError, 5},
        {INT32_MAX, "<r>t</r>", "r", xeUndefinedError, 4},
        {-3, "<r><b/></r>", "r(b)", xeOK, -1},
        {INT32_MIN, "<r><b/></r>", "r(b)", xeOK, -1},
    };
    for (const auto& c : cases) {
        TXMLNode root;
        root.Level = c.level;
        root.SetXML(c.text);
        EXPECT_EQ(dump::Brief(root), c.tree) << c.level << " " << c.text;
        EXPECT_EQ(XMLErrorCode, c.code) << c.level << " " << c.text;
        if (c.pos >= 0) {
            EXPECT_EQ(XMLErrorPos, c.pos) << c.level << " " << c.text;
        }
    }
}

TEST(DepthLimit, ADeepDocumentOfOneNameStopsAtTheLimit) {
    // The tags balance, so no missing end tag can be reported before the limit. As all share one
    // name, each search for an end tag has to count the nested ones.
    std::string text;
    for (int i = 0; i < 300; ++i) text += "<a>";
    for (int i = 0; i < 300; ++i) text += "</a>";
    TXMLNode root;
    root.SetXML(text);
    EXPECT_EQ(XMLErrorCode, xeUndefinedError);
    // The first <a> is the root itself, so Levels 0 to 256 use 257 tags of three characters, 771
    // in all, and the refused '<' is character 772.
    EXPECT_EQ(XMLErrorPos, 257 * 3 + 1);  // the 258th <a>, at Level 257
}

}  // namespace
