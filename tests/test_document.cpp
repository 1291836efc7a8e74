// The document parser: prolog, document element, positions in the whole
// document, and the round trip through the writer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>

#include "NXmlParser.h"
#include "NXmlScanner.h"
#include "TestSupport.h"
#include "TreeDump.h"

using namespace nxml;
using nxml::testing::Strictness;
using namespace std::string_view_literals;

namespace {

struct DocumentCase {
    std::string_view text;
    bool strict;
    const char* version;
    const char* encoding;
    const char* tree;  // dump::Brief of the document node
    int32_t code;
    int32_t pos;  // checked when the code is not xeOK
};

const DocumentCase kDocuments[] = {
    {"<?xml version='1.0' encoding='utf-8'?>\r\n<r a='1'>x</r>\r\n", true, "1.0", "utf-8",
     "r[a='1'](\"x\")", xeOK, 0},
    {"<?xml version=1.0?>\r\n<r/>", true, "", "", "\"\"", xeWrongParameter, 1},
    {"  <?xml version=1.0?>\r\n<r/>", true, "", "", "\"\"", xeWrongParameter, 3},
    {"<!-- note -->\r\n<r/>", true, "", "", "r", xeOK, 0},
    {"<?xml version='1.0'?>\r\n<!-- note -->\r\n<r/>", true, "1.0", "", "r", xeOK, 0},
    {"<?xml-stylesheet href='a.xsl'?>\r\n<r/>", true, "", "", "\"\"", xeWrongParameter, 1},
    {"<?xml version='1.0'?>\r\n<?xml-stylesheet href='a.xsl'?>\r\n<r/>", true, "1.0", "", "\"\"",
     xeWrongParameter, 24},
    {"<?xml version='1.0' encoding='utf-8'?><?xml version='1.1'?><r/>", true, "1.1", "", "r", xeOK,
     0},
    {"<?xml?><r/>", true, "", "", "r", xeOK, 0},
    {"<?xml version='1.0'?>", true, "1.0", "", "\"\"", xeOK, 0},
    {"<?xml version='1.0'?>\r\n<r a='1'/>    ", true, "1.0", "", "r[a='1']", xeOK, 0},
    {"hello", true, "", "", "\"hello\"", xeOK, 0},
    {"  hello ", true, "", "", "\"hello \"", xeOK, 0},
    {"", true, "", "", "\"\"", xeOK, 0},
    {"   ", true, "", "", "\"   \"", xeOK, 0},
    {"<r/> tail <s/>", true, "", "", "r", xeOK, 0},
    {"<![CDATA[ raw ]]><r/>", true, "", "", "![CDATA[{ raw }", xeOK, 0},
    {"<?xml version='1.0'?>\r\n<r>\r\n <b>\r\n</r>", true, "1.0", "", "r", xeNoLastTag, 30},
    {"  <r>a < b</r>", true, "", "", "r", xeWrongTag, 8},
    {"<?xml version='1.0'?>\r\n<r x=1/>", true, "1.0", "", "\"\"", xeWrongParameter, 23},
    {"<?xml version='1.0'?>\r\n<r a='1'\vb=\"2\"/>", true, "1.0", "", "r", xeWrongParameter, 23},
    {"<?xml version='1.0'?>\r\n<r a='1'\vb=\"2\">x</r>", true, "1.0", "", "r(\"x\")", xeOK, 0},
    {"<!-- unterminated", true, "", "", "\"\"", xeWrongTag, 1},
    // Around the table above.
    {"<r x=1/>", true, "", "", "\"\"", xeWrongParameter, 0},
    {"<?xml version=1.0 encoding=x?><r/>", false, "1.0", "x", "r", xeOK, 0},
    {"<!-- a --> <?xml version='2'?>\t<!-- b -->\r\n<r/>", true, "2", "", "r", xeOK, 0},
    {"<?xml version='1.0'?><?xml?><r/>", true, "1.0", "", "r", xeOK, 0},
    {"<?xml version='1.0'?><?xml encoding='x'?><r/>", true, "", "x", "r", xeOK, 0},
    {"<?xml version='1''0'?><r/>", true, "1''0", "", "r", xeOK, 0},
    {"<?xml version='1.0'\vencoding='x'?><r/>", true, "1.0'\vencoding='x", "", "r", xeOK, 0},
    {"<?xml Version='1.0' version=\"2\" version='3'?><r/>", true, "2", "", "r", xeOK, 0},
    {"<?xml version='1.0'?> x <!-- c --><r/>", true, "1.0", "", "!--{ c }", xeOK, 0},
    {"<?xml version='1.0'?><r/><?xml version='2'?>", true, "1.0", "", "r", xeOK, 0},
    {"<?xml version='1.0'", true, "", "", "\"\"", xeWrongTag, 1},
    {"<?xml version='1.0'?><!-- c ", true, "1.0", "", "\"\"", xeWrongTag, 22},
    {"<?XML version='1.0'?><r/>", true, "", "", "\"\"", xeWrongTag, 1},
    {"\r\n<!-- c -->\r\n<r><b x='1'/><c></r>", true, "", "", "r(b[x='1'])", xeNoLastTag, 28},
    {"\t<r>\r\n x <!-- y -->\r\n</r>\r\n<r/>", true, "", "", "r(\"x\" !--{ y })", xeOK, 0},
    {"<?xml version='1.0'?>  ", true, "1.0", "", "\"\"", xeOK, 0},
    {"<?xml version='1.0'?>\0<r/>"sv, true, "1.0", "", "r", xeOK, 0},
    // A byte-order mark at the very start counts like leading blanks.
    {"\xEF\xBB\xBF<?xml version='1.0'?><r/>", true, "1.0", "", "r", xeOK, 0},
    {"\xEF\xBB\xBF<r>a < b</r>", true, "", "", "r", xeWrongTag, 9},
    {"\xEF\xBB\xBF  hello", true, "", "", "\"hello\"", xeOK, 0},
    {"\xEF\xBB\xBF \r\n", true, "", "", "\"\xEF\xBB\xBF \r\n\"", xeOK, 0},
    {"\xEF\xBB\xBF\xEF\xBB\xBF<r/>", true, "", "", "r", xeOK, 0},
    {" \xEF\xBB\xBF<?xml version='1.0'?><r/>", true, "", "", "?xml{ version='1.0'}", xeOK, 0},
};

TEST(TXMLParserSetXML, DocumentTable) {
    for (const DocumentCase& c : kDocuments) {
        Strictness strictness(c.strict);
        TXMLParser doc("old");
        doc.Version = "9";
        doc.Encoding = "e";
        doc.Params.Add("z='1'");
        doc.NewNode("child");
        doc.SetXML(c.text);
        const std::string what = dump::Escape(c.text);
        EXPECT_EQ(doc.Version, c.version) << what;
        EXPECT_EQ(doc.Encoding, c.encoding) << what;
        EXPECT_EQ(dump::Brief(doc), c.tree) << what;
        EXPECT_EQ(XMLErrorCode, c.code) << what;
        if (c.code != xeOK) {
            EXPECT_EQ(XMLErrorPos, c.pos) << what;
        }
    }
}

TEST(TXMLParserSetXML, TheElementIsParsedFromItsFirstPosition) {
    // Faults of the element are reported where they stand in the document.
    const std::string prolog = "<?xml version='1.0' encoding='utf-8'?>\r\n";
    ASSERT_EQ(prolog.size(), 40u);
    TXMLParser doc;
    doc.SetXML(prolog + "<r a='1'>x<</b></r>\r\n");
    EXPECT_EQ(XMLErrorCode, xeWrongTag);
    EXPECT_EQ(XMLErrorPos, 41 + 10);
}

TEST(TXMLParserSetXML, DepthLimitPositionsAreInTheWholeDocument) {
    std::string open, close;
    for (int i = 0; i <= 256; ++i) {
        open += "<n" + std::to_string(i) + ">";
        close = "</n" + std::to_string(i) + ">" + close;
    }
    const std::string text =
        "<?xml version='1.0'?>\r\n<!-- c -->\r\n" + open + "<b/>after" + close + "\r\n";
    TXMLParser doc;
    doc.SetXML(text);
    EXPECT_EQ(XMLErrorCode, xeUndefinedError);
    EXPECT_EQ(XMLErrorPos, static_cast<int32_t>(text.find("<b/>")) + 1);
    EXPECT_EQ(doc.Version, "1.0");
    // n0 is the document node; n256 is made and is the deepest node.
    const TXMLNode* node = &doc;
    while (node->Count() > 0) node = node->GetNode(0);
    EXPECT_EQ(node->Name, "n256");
    EXPECT_EQ(node->Level, 256);
}

TEST(TXMLParserSetXML, TheStrictnessHoldsForPrologAndElement) {
    const char* text = "<?xml version=1.0?><r a=1/>";
    {
        Strictness strictness(false);
        TXMLParser doc;
        doc.SetXML(text);
        EXPECT_EQ(doc.Version, "1.0");
        EXPECT_EQ(dump::Brief(doc), "r[a=1]");
        EXPECT_EQ(XMLErrorCode, xeOK);
    }
    TXMLParser doc;
    doc.SetXML(text);
    EXPECT_EQ(XMLErrorCode, xeWrongParameter);
    EXPECT_EQ(XMLErrorPos, 1);
}

using nxml::testing::kBuildText;

TEST(RoundTrip, TheBuildDocumentIsWrittenAgainByteForByte) {
    TXMLParser doc;
    doc.SetXML(kBuildText);
    ASSERT_EQ(XMLErrorCode, xeOK);
    EXPECT_EQ(doc.Version, "1.0");
    EXPECT_EQ(doc.Encoding, "windows-1251");
    EXPECT_EQ(dump::Brief(doc),
              "MyFirstXML(Subnode1[Param1=\"1\"|Param2=\"2\"](SubSubNode1 SubSubNode2) "
              "Subnode2(SubSubNode3 SubSubNode4))");
    EXPECT_EQ(doc.GetXML(), kBuildText);
}

TEST(RoundTrip, TextCommentsAndCDataComeBackInTheWritersLayout) {
    TXMLParser doc;
    doc.SetXML("<r>\n  head <![CDATA[ <raw> ]]>\n<e a='1'>  mid  </e><!--c-->tail</r>");
    ASSERT_EQ(XMLErrorCode, xeOK);
    const std::string written = doc.GetXML();
    EXPECT_EQ(written,
              "\r\n<r>\r\n head\r\n <![CDATA[ <raw> ]]>\r\n <e a='1'>\r\n  mid\r\n </e>\r\n"
              " <!--c-->\r\n tail\r\n</r>\r\n");
    TXMLParser again;
    again.SetXML(written);
    ASSERT_EQ(XMLErrorCode, xeOK);
    EXPECT_EQ(again.GetXML(), written);
}

TEST(TXMLParserSetXML, RefusesATextTooLongForItsPositions) {
    const std::size_t saved = detail::MaxTextLength;
    detail::MaxTextLength = 8;
    TXMLParser doc("old");
    doc.Version = "1";
    doc.SetXML("<r>12</r>");
    const std::string tree = dump::Brief(doc);
    const int32_t code = XMLErrorCode, pos = XMLErrorPos;
    TXMLNode node("old");
    node.SetXML("<r>12</r>");
    const int32_t nodeCode = XMLErrorCode;
    doc.SetXML("<r>1</r>");
    const std::string shortTree = dump::Brief(doc);
    detail::MaxTextLength = saved;

    EXPECT_EQ(tree, "\"\"");
    EXPECT_EQ(doc.Version, "");
    EXPECT_EQ(code, xeUndefinedError);
    EXPECT_EQ(pos, 0);
    EXPECT_EQ(dump::Brief(node), "\"\"");
    EXPECT_EQ(nodeCode, xeUndefinedError);
    EXPECT_EQ(shortTree, "r(\"1\")");
}

TEST(TXMLParserSetXML, ParsesOnThreadsDoNotDisturbEachOther) {
    struct Result {
        int32_t code = -1, pos = -1;
        std::string tree;
    };
    auto parse = [](const char* text, Result& result) {
        for (int i = 0; i < 200; ++i) {
            TXMLParser doc;
            doc.SetXML(text);
            if (i == 0 || (XMLErrorCode == result.code && XMLErrorPos == result.pos)) {
                result = {XMLErrorCode, XMLErrorPos, dump::Brief(doc)};
            } else {
                result = {-2, -2, "changed"};
                return;
            }
        }
    };
    Result a, b, c;
    std::thread ta(parse, "  <r>a < b</r>", std::ref(a));
    std::thread tb(parse, "<?xml version='1.0'?>\r\n<r>\r\n <b>\r\n</r>", std::ref(b));
    std::thread tc(parse, "<r><x/>y</r>", std::ref(c));
    ta.join();
    tb.join();
    tc.join();
    EXPECT_EQ(a.code, xeWrongTag);
    EXPECT_EQ(a.pos, 8);
    EXPECT_EQ(b.code, xeNoLastTag);
    EXPECT_EQ(b.pos, 30);
    EXPECT_EQ(c.code, xeOK);
    EXPECT_EQ(c.tree, "r(x \"y\")");
}

}  // namespace
