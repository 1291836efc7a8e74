// The blanks XML allows and the rules do not (TXMLParser::AcceptBlanks):
// around an attribute's '=' before a quoted value, in start tags and the
// declaration, and before an end tag's '>'. Each case is read with the
// option off (the rules' fault, as before) and on (the XML reading, and
// fault positions in the text given).
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

#include "NXmlBlanks.h"
#include "NXmlParallel.h"
#include "NXmlParser.h"
#include "TestSupport.h"
#include "TreeDump.h"

using namespace nxml;
using nxml::testing::Repeat;
using nxml::testing::Strictness;
using namespace std::string_view_literals;

namespace {

constexpr const char* kNoEquals = "attribute name is not followed by '='";
constexpr const char* kNoValue = "'=' is not followed by a value";
constexpr const char* kUnquoted = "attribute value is not in quotes";
constexpr const char* kNoEndTag = "element has no end tag";
constexpr const char* kNotATagStart = "'<' does not start a tag";
constexpr const char* kBadItem = "attribute item is not name=\"value\"";

// How a document reads: its tree, version and encoding, and the fault (the
// position, place and reason are checked when the code is not xeOK).
struct Reading {
    const char* tree;  // dump::Brief of the document node
    const char* version;
    const char* encoding;
    int32_t code;
    int32_t pos;
    int32_t where;
    const char* reason;
};

constexpr Reading kOk(const char* tree, const char* version = "", const char* encoding = "") {
    return {tree, version, encoding, xeOK, 0, 0, ""};
}

constexpr Reading kFault(const char* tree, int32_t code, int32_t pos, int32_t where,
                         const char* reason) {
    return {tree, "", "", code, pos, where, reason};
}

struct BlankCase {
    std::string_view text;
    bool strict;
    Reading off;  // as the rules read it
    Reading on;   // with AcceptBlanks
};

const BlankCase kBlankCases[] = {
    // Blanks before, after and around '=', of every kind XML allows.
    {R"(<a x = "1"/>)", true, kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals),
     kOk(R"(a[x="1"])")},
    {"<a x= '1'/>", true, kFault("\"\"", xeWrongParameter, 0, 4, kNoValue), kOk("a[x='1']")},
    {R"(<a x ="1"/>)", true, kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals), kOk(R"(a[x="1"])")},
    {"<a\tx\t=\r\n\"1\"\ty\n= '2'/>", true, kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals),
     kOk(R"(a[x="1"|y='2'])")},
    // Blanks, '=' and "</a >" inside a value are its own.
    {R"(<a x = "a = b" y='c = d' z = "</a >"/>)", true,
     kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals), kOk(R"(a[x="a = b"|y='c = d'|z="</a >"])")},
    // Several levels, end tags with blanks before the '>' included.
    {R"(<r><b k = "v"><c m ="n"/></b ></r>)", true, kFault("r", xeWrongParameter, 0, 7, kNoEquals),
     kOk(R"(r(b[k="v"](c[m="n"])))")},
    {"<a></a >", true, kFault("\"\"", xeNoLastTag, 1, 1, kNoEndTag), kOk("a")},
    {"<a></a\t\r\n>", true, kFault("\"\"", xeNoLastTag, 1, 1, kNoEndTag), kOk("a")},
    {"<r><a>t</a  ></r >tail</r  >", true, kFault("\"\"", xeNoLastTag, 1, 1, kNoEndTag),
     kOk("r(a(\"t\"))")},
    // Other bytes up to 32 are no blanks to XML: the rules' faults stay.
    {"<r a\v= \"1\"/>", true, kFault("\"\"", xeWrongParameter, 0, 4, kNoValue),
     kOk("r[a\v=\"1\"]")},
    {"<r a =\v\"1\"/>", true, kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals),
     kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals)},
    {"<r></r \v>", true, kFault("\"\"", xeNoLastTag, 1, 1, kNoEndTag),
     kFault("\"\"", xeNoLastTag, 1, 1, kNoEndTag)},
    // Only blanks before an end tag's '>' go, not what XML does not allow.
    {"<a></a x></a>", true, kFault("a", xeWrongTag, 4, 4, kNotATagStart),
     kFault("a", xeWrongTag, 4, 4, kNotATagStart)},
    {"<r/ >", true, kFault("\"\"", xeNoLastTag, 1, 1, kNoEndTag),
     kFault("\"\"", xeNoLastTag, 1, 1, kNoEndTag)},
    // Unquoted values keep their blanks, and their fault: `x = y` may as
    // well be two attributes.
    {"<a x = 1/>", false, kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals),
     kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals)},
    {"<a x =1/>", false, kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals),
     kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals)},
    {"<a x= y=1/>", false, kFault("\"\"", xeWrongParameter, 0, 4, kNoValue),
     kFault("\"\"", xeWrongParameter, 0, 4, kNoValue)},
    {R"(<a x = "1" y=2/>)", false, kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals),
     kOk(R"(a[x="1"|y=2])")},
    // Strict, an unquoted value after one with blanks: the fault's place is
    // the attribute in the text given.
    {R"(<a x = "1" y=2/>)", true, kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals),
     kFault("\"\"", xeWrongParameter, 0, 12, kUnquoted)},
    // The declaration.
    {R"(<?xml version = '1.0' encoding = "utf-8"?><r/>)", true,
     kFault("\"\"", xeWrongParameter, 1, 7, kBadItem), kOk("r", "1.0", "utf-8")},
    {R"(<?xml version = '1.0' encoding = "utf-8" bad?><r/>)", true,
     kFault("\"\"", xeWrongParameter, 1, 7, kBadItem),
     kFault("\"\"", xeWrongParameter, 1, 42, kBadItem)},
    // Comments, CDATA sections, declarations in content and text are left
    // as they are.
    {R"(<r><!-- x = "1" </r > --></r>)", true, kOk(R"(r(!--{ x = "1" </r > }))"),
     kOk(R"(r(!--{ x = "1" </r > }))")},
    {R"(<r><![CDATA[<a x = "1"></a >]]></r>)", true, kOk(R"(r(![CDATA[{<a x = "1"></a >}))"),
     kOk(R"(r(![CDATA[{<a x = "1"></a >}))")},
    {R"(<r><?xml a = "1"?></r>)", true, kOk(R"(r(?xml{ a = "1"}))"), kOk(R"(r(?xml{ a = "1"}))")},
    {R"(<r>x = "1" </r >)", true, kFault("\"\"", xeNoLastTag, 1, 1, kNoEndTag),
     kOk(R"(r("x = "1""))")},
    // Faults after dropped blanks are placed in the text given.
    {R"(<r a = "1"><b c = "2"></r>)", true, kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals),
     kFault(R"(r[a="1"])", xeNoLastTag, 12, 12, kNoEndTag)},
    {R"(<r a = "1" b = 'x/>)", true, kFault("\"\"", xeWrongParameter, 0, 4, kNoEquals),
     kFault("\"\"", xeWrongParameter, 0, 12, "no closing quote")},
    {"<r><a></a >< b</r>", true, kFault("r", xeNoLastTag, 4, 4, kNoEndTag),
     kFault("r(a)", xeWrongTag, 12, 12, kNotATagStart)},
    {"<?xml version = \"1.0\"?>\n<r a = \"1\"><b></r>",
     true,
     kFault("\"\"", xeWrongParameter, 1, 7, kBadItem),
     {R"(r[a="1"])", "1.0", "", xeNoLastTag, 36, 36, kNoEndTag}},
};

TEST(AcceptBlanks, BlankTable) {
    for (const BlankCase& c : kBlankCases) {
        Strictness strictness(c.strict);
        for (const bool on : {false, true}) {
            const Reading& expected = on ? c.on : c.off;
            TXMLParser doc;
            doc.AcceptBlanks = on;
            doc.SetXML(c.text);
            const TXMLFault fault = XMLLastFault();
            const std::string what = dump::Escape(c.text) + (on ? " (on)" : " (off)");
            EXPECT_EQ(dump::Brief(doc), expected.tree) << what;
            EXPECT_EQ(doc.Version, expected.version) << what;
            EXPECT_EQ(doc.Encoding, expected.encoding) << what;
            EXPECT_EQ(fault.Code, expected.code) << what;
            if (expected.code != xeOK) {
                EXPECT_EQ(fault.Pos, expected.pos) << what;
                EXPECT_EQ(XMLErrorPos, expected.pos) << what;
                EXPECT_EQ(fault.Where, expected.where) << what;
                EXPECT_STREQ(fault.Reason, expected.reason) << what;
            }
        }
    }
}

// With AcceptDoctype too: the DOCTYPE and processing instructions are left
// as they are, blanks inside them included.
TEST(AcceptBlanks, WithAcceptDoctype) {
    TXMLParser doc;
    doc.AcceptDoctype = true;
    doc.AcceptBlanks = true;
    const std::string doctype = R"(<!DOCTYPE r [<!ATTLIST r x CDATA "a = 'b'"><?pi y = "2"?>]>)";
    doc.SetXML("<?xml version = '1.0'?>\n" + doctype + "\n<r x = \"1\"><?pi <a x = '1'>?></r >");
    EXPECT_EQ(XMLErrorCode, xeOK);
    EXPECT_EQ(doc.Version, "1.0");
    EXPECT_EQ(doc.Doctype, doctype);
    EXPECT_EQ(dump::Brief(doc), R"(r[x="1"])");
}

// The depth limit, after blanks dropped at every level: the refused tag's
// '<' in the text given.
TEST(AcceptBlanks, DepthLimitIsPlacedInTheTextGiven) {
    const std::string level = "<a x = '1'>";
    const std::string text = Repeat(level, 300) + Repeat("</a >", 300);
    TXMLParser doc;
    doc.AcceptBlanks = true;
    doc.SetXML(text);
    const TXMLFault fault = XMLLastFault();
    const auto refused = static_cast<int32_t>(257 * level.size() + 1);
    EXPECT_EQ(fault.Code, xeUndefinedError);
    EXPECT_EQ(fault.Pos, refused);
    EXPECT_EQ(fault.Where, refused);
    EXPECT_EQ(dump::Depth(doc), 256);
}

// The copy is made only when there is something to drop, and positions map
// back through the runs dropped before them.
TEST(BlankFreeText, CopiesOnlyWhenABlankIsDropped) {
    // Nothing to drop: no separator beside an '=' at all, or only in text.
    for (const std::string plain : {R"(<r a="1"><b c='2'/> x </r>)", R"(<r a="1"> x = "1" </r>)"}) {
        detail::BlankFreeText kept(plain);
        kept.DropInElement(false);
        EXPECT_EQ(kept.Text().data(), plain.data()) << plain;
        EXPECT_EQ(kept.Original(5), 5);
    }

    const std::string spaced = R"(<r a = "1"><b c  ='2'/></r  >)";
    detail::BlankFreeText dropped(spaced);
    dropped.DropInElement(false);
    EXPECT_EQ(dropped.Text(), R"(<r a="1"><b c='2'/></r>)");
    const std::string_view text = dropped.Text();
    for (const char c : {'a', '=', '"', 'b', 'c', '\'', '/', '>'}) {
        for (size_t at = text.find(c); at != std::string_view::npos; at = text.find(c, at + 1)) {
            const int32_t original = dropped.Original(static_cast<int32_t>(at) + 1);
            EXPECT_EQ(spaced[static_cast<size_t>(original) - 1], c) << at;
        }
    }
    EXPECT_EQ(dropped.Original(0), 0);
    EXPECT_EQ(dropped.Original(static_cast<int32_t>(text.size()) + 1),
              static_cast<int32_t>(spaced.size()) + 1);
}

TEST(BlankFreeText, DropsAroundEveryEqualsOfTheDeclarationItems) {
    detail::BlankFreeText items(R"( version = '1.0'  encoding= "x" a = b >c = '1')");
    items.DropInItems();
    EXPECT_EQ(items.Text(), R"( version='1.0'  encoding="x" a = b >c='1')");
}

TEST(AcceptBlanks, LoadFromFileReadsBlanks) {
    char name[] = "/tmp/nxml-blanks-XXXXXX";
    const int fd = ::mkstemp(name);
    ASSERT_GE(fd, 0);
    const std::string text = "<?xml version = \"1.0\"?>\r\n<r>\r\n <a x = \"1\"/>\r\n</r >\r\n";
    ASSERT_EQ(::write(fd, text.data(), text.size()), static_cast<ssize_t>(text.size()));
    ::close(fd);
    TXMLParser doc;
    doc.AcceptBlanks = true;
    EXPECT_TRUE(doc.LoadFromFile(name));
    EXPECT_EQ(XMLErrorCode, xeOK);
    EXPECT_EQ(doc.Version, "1.0");
    EXPECT_EQ(dump::Brief(doc), R"(r(a[x="1"]))");
    std::remove(name);
}

// Everything a caller sees after a parse of `text` with AcceptBlanks.
std::string Observe(const std::string& text) {
    TXMLParser doc;
    doc.AcceptBlanks = true;
    doc.SetXML(text);
    const TXMLFault fault = XMLLastFault();
    return dump::Full(doc) + doc.GetXML() + std::to_string(fault.Code) + " " +
           std::to_string(fault.Pos) + " " + std::to_string(fault.Where) + " " + fault.Reason;
}

// A big document with blanks, split among the workers, reads as on one
// thread: whole, and with a fault near its end.
TEST(AcceptBlanks, ThreadedParseEqualsOneThread) {
    const std::string item =
        "\r\n <item id = \"7\" name= 'x'>\r\n  <v k =\"1\">text</v >\r\n </item >";
    const std::string body = Repeat(item, 8000);
    const std::string whole = "<?xml version = '1.0'?>\r\n<list>" + body + "\r\n</list\r\n>";
    const std::string faulty =
        "<?xml version = '1.0'?>\r\n<list>" + body + "<bad x = 1/>" + item + "\r\n</list >";
    const int32_t saved = XMLParseThreads.load();
    for (const std::string* text : {&whole, &faulty}) {
        XMLParseThreads = 1;
        const std::string alone = Observe(*text);
        XMLParseThreads = 4;
        const int64_t splits = detail::ParallelCounts.Splits.load();
        EXPECT_EQ(Observe(*text), alone);
        EXPECT_GT(detail::ParallelCounts.Splits.load(), splits);
    }
    XMLParseThreads = saved;
    TXMLParser doc;
    doc.AcceptBlanks = true;
    doc.SetXML(faulty);
    EXPECT_EQ(XMLLastFault().Where, static_cast<int32_t>(faulty.find("x = 1")) + 1);
}

}  // namespace
