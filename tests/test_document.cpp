// The document parser: prolog, document element, positions in the whole
// document, and the round trip through the writer.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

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
    // A DOCTYPE is read only on request: by the rules it is the first tag.
    {"<!DOCTYPE r>\r\n<r/>", true, "", "", "\"\"", xeWrongParameter, 0},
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

// ---------------------------------------------------------------------------
// Where a fault is, and why
// ---------------------------------------------------------------------------

struct FaultCase {
    std::string text;
    int32_t code;
    int32_t pos;  // checked when the code is not xeOK
    int32_t where;
    const char* reason;
};

void ExpectFaults(const std::vector<FaultCase>& cases) {
    for (const FaultCase& c : cases) {
        TXMLParser doc;
        doc.SetXML(c.text);
        const TXMLFault fault = XMLLastFault();
        const std::string what = dump::Escape(c.text.substr(0, 80));
        EXPECT_EQ(fault.Code, c.code) << what;
        // The position after a successful parse carries no meaning.
        if (c.code != xeOK) {
            EXPECT_EQ(fault.Pos, c.pos) << what;
        }
        EXPECT_EQ(fault.Where, c.where) << what;
        EXPECT_STREQ(fault.Reason, c.reason) << what;
    }
}

constexpr const char* kBadItem = "attribute item is not name=\"value\"";
constexpr const char* kTooDeep = "nested deeper than 256 levels";

// `inner` inside a chain of elements from n0 (the document node, Level 0) to
// n256, the deepest node that can be made.
std::string DeepDocument(const std::string& prolog, const std::string& inner) {
    std::string open, close;
    for (int i = 0; i <= 256; ++i) {
        open += "<n" + std::to_string(i) + ">";
        close = "</n" + std::to_string(i) + ">" + close;
    }
    return prolog + open + inner + close;
}

// Faults the parsers place themselves: declaration items, attribute items
// dropped by the split (a vertical tab merges two items into one whose
// quotes differ), and the depth limit, each also after a prolog.
TEST(XMLLastFault, TheParsersPlaceTheirFaults) {
    const std::string prolog = "<?xml version='1.0'?>\r\n<!-- c -->\r\n";
    const std::string deepTag = DeepDocument(prolog, "<b/>");
    const std::string deepText = DeepDocument(prolog, " \r\n  x y ");
    ExpectFaults({
        // The declaration keeps its '<' as the position; the item is the place.
        {"<?xml version=1.0?>\r\n<r/>", xeWrongParameter, 1, 7, kBadItem},
        {"  <?xml version=1.0?>\r\n<r/>", xeWrongParameter, 3, 9, kBadItem},
        {"<?xml version='1.0' x?><r/>", xeWrongParameter, 1, 21, kBadItem},
        // Dropped items of an element without content: the position is the
        // one before the element's text, the place is the item.
        {"<r a='1'\vb=\"2\"/>", xeWrongParameter, 0, 4, kBadItem},
        {"<?xml version='1.0'?>\r\n<r a='1'\vb=\"2\"/>", xeWrongParameter, 23, 27, kBadItem},
        {"<r a='1'\vb=\"2\" c='3'\vd=\"4\"/>", xeWrongParameter, 0, 4, kBadItem},
        {"<r><b x='1'\vy=\"2\"/></r>", xeWrongParameter, 0, 7, kBadItem},
        {"<!-- c -->\r\n<r>\r\n <a>\r\n  <b k='v' x='1'\vy=\"2\"/>\r\n </a>\r\n</r>",
         xeWrongParameter, 12, 35, kBadItem},
        // A later scan clears the code of a dropped item, and its place too.
        {"<r><b x='1'\vy=\"2\">t</b></r>", xeOK, 0, 0, ""},
        {"<r><b x='1'\vy=\"2\"/><c/></r>", xeOK, 0, 0, ""},
        {"<r a='1'\vb=\"2\">x</r>", xeOK, 0, 0, ""},
        // The depth limit: the refused tag's '<', the refused text's first
        // non-blank.
        {deepTag, xeUndefinedError, static_cast<int32_t>(deepTag.find("<b/>")) + 1,
         static_cast<int32_t>(deepTag.find("<b/>")) + 1, kTooDeep},
        {deepText, xeUndefinedError, static_cast<int32_t>(deepText.find("x y")) + 1,
         static_cast<int32_t>(deepText.find("x y")) + 1, kTooDeep},
    });
}

// Faults the scanner finds, as the document parser moves them into the
// whole text. These pass once the scanner records its faults' places.
TEST(XMLLastFault, TheScannersFaultsAreMovedIntoTheWholeText) {
    ExpectFaults({
        {"<r x=1/>", xeWrongParameter, 0, 4, "attribute value is not in quotes"},
        {"<?xml version='1.0'?>\r\n<r x=1/>", xeWrongParameter, 23, 27,
         "attribute value is not in quotes"},
        {"<r>\r\n <a>\r\n  <b y='1' x=2/>\r\n </a>\r\n</r>", xeWrongParameter, 0, 23,
         "attribute value is not in quotes"},
        {"<r a/>", xeWrongParameter, 0, 4, "attribute name is not followed by '='"},
        {"<r a='1/>", xeWrongParameter, 0, 4, "no closing quote"},
        {"<r a= '1'/>", xeWrongParameter, 0, 4, "'=' is not followed by a value"},
        {"<r a='1'b='2'/>", xeWrongTag, 1, 4,
         "attribute is not followed by a blank or the tag's end"},
        {"  <r>a < b</r>", xeWrongTag, 8, 8, "'<' does not start a tag"},
        {"<?xml version='1.0'?>\r\n<r>\r\n <b>\r\n</r>", xeNoLastTag, 30, 30,
         "element has no end tag"},
        {"<?xml version='1.0'?>\r\n<r a='1'", xeWrongTag, 24, 24, "tag is not closed"},
        {"<!-- unterminated", xeWrongTag, 1, 1, "comment is not closed"},
        {"<?xml version='1.0'", xeWrongTag, 1, 1, "declaration is not closed"},
        {"<![CDATA[x", xeWrongTag, 1, 1, "CDATA section is not closed"},
    });
}

// ---------------------------------------------------------------------------
// Faults at standard XML that a document reads only on request
// ---------------------------------------------------------------------------

struct StandardXmlCase {
    std::string text;
    bool acceptDoctype;
    int32_t code;
    int32_t pos;
    int32_t where;
    const char* reason;
    bool hint;  // NeedsStandardXml
};

constexpr const char* kDoctypeOnRequest = "DOCTYPE is read only with AcceptDoctype";
constexpr const char* kDoctypeOutOfPlace = "DOCTYPE is read only once, in the prolog";
constexpr const char* kPiOnRequest = "processing instruction is read only with AcceptDoctype";
constexpr const char* kPiAfterText =
    "processing instruction after text, where the document element begins";
constexpr const char* kPiNotClosed = "processing instruction is not closed";
constexpr const char* kCDataNotClosed = "CDATA section is not closed";
constexpr const char* kNoEquals = "attribute name is not followed by '='";
constexpr const char* kNoEndTag = "element has no end tag";

// Each construct in the prolog, after leading text, in content and after the
// document element. The code and the position are the rules' (as without
// the record); the reason names what the rules refused, the place is its
// '<', and the hint says whether AcceptDoctype (with AcceptBlanks) reads it.
const StandardXmlCase kStandardXml[] = {
    // A DOCTYPE: read on request in the prolog only, and only when closed.
    {"<!DOCTYPE r>\r\n<r/>", false, xeWrongParameter, 0, 1, kDoctypeOnRequest, true},
    {"<?xml version='1.0'?>\r\n<!DOCTYPE r [<!ENTITY e 'x'>]>\r\n<r/>", false, xeWrongParameter, 23,
     24, kDoctypeOnRequest, true},
    {"<!-- c --><!DOCTYPE r><r/>", false, xeWrongParameter, 10, 11, kDoctypeOnRequest, true},
    {"<!DOCTYPE>\r\n<r/>", false, xeNoLastTag, 1, 1, kDoctypeOnRequest, true},
    {"<!DOCTYPE r", false, xeWrongParameter, 0, 1, "DOCTYPE is not closed", false},
    {"<!DOCTYPE r [ <!ENTITY", false, xeWrongParameter, 0, 13, "internal subset is not closed",
     false},
    {"x <!DOCTYPE r><r/>", false, xeWrongParameter, 0, 3, kDoctypeOutOfPlace, false},
    {"x <!DOCTYPE r><r/>", true, xeWrongParameter, 0, 3, kDoctypeOutOfPlace, false},
    {"<!DOCTYPE a><!DOCTYPE b><r/>", true, xeWrongParameter, 12, 13, kDoctypeOutOfPlace, false},
    {"<r><!DOCTYPE x></r>", false, xeWrongParameter, 0, 4, kDoctypeOutOfPlace, false},
    {"<r><!DOCTYPE x></r>", true, xeWrongParameter, 0, 4, kDoctypeOutOfPlace, false},
    {"<r/><!DOCTYPE x>", false, xeOK, 0, 0, "", false},
    // A processing instruction: read on request in the prolog and in
    // content, and only when closed.
    {"<?pi x?>\r\n<r/>", false, xeWrongParameter, 0, 1, kPiOnRequest, true},
    {"<?pi?><r/>", false, xeNoLastTag, 1, 1, kPiOnRequest, true},
    {"<?pi a='1'?><r/>", false, xeWrongTag, 1, 1, kPiOnRequest, true},
    {"<?pi", false, xeWrongTag, 1, 1, kPiNotClosed, false},
    {"<?xml-stylesheet href='a.xsl'?>\r\n<r/>", false, xeWrongParameter, 1, 1, kPiOnRequest, true},
    {"<?xml version='1.0'?>\r\n<?xml-stylesheet href='a.xsl'?>\r\n<r/>", false, xeWrongParameter,
     24, 24, kPiOnRequest, true},
    {"<?xml-stylesheet href='a.xsl'", false, xeWrongTag, 1, 1, kPiNotClosed, false},
    {"<?xml version='1.0'?><?pi x?><r/>", false, xeWrongParameter, 21, 22, kPiOnRequest, true},
    {"x <?pi a?><r/>", false, xeWrongParameter, 0, 3, kPiAfterText, false},
    {"x <?pi a?><r/>", true, xeWrongParameter, 0, 3, kPiAfterText, false},
    {"<r><?pi x?></r>", false, xeWrongParameter, 0, 4, kPiOnRequest, true},
    {"<r>a<?pi x?>b</r>", false, xeWrongParameter, 0, 5, kPiOnRequest, true},
    {"<r><?pi?></r>", false, xeNoLastTag, 4, 4, kPiOnRequest, true},
    {"<r><?pi </r>", false, xeWrongTag, 4, 4, kPiNotClosed, false},
    {"<r><a><?pi x='1'?></a></r>", false, xeWrongTag, 7, 7, kPiOnRequest, true},
    {"<r/><?pi x?>", false, xeOK, 0, 0, "", false},
    // An unclosed CDATA section hides the terminator or end tag looked for
    // past it: the fault is placed on it.
    {"<![CDATA[x", false, xeWrongTag, 1, 1, kCDataNotClosed, false},
    {"<r><![CDATA[x</r>", false, xeNoLastTag, 1, 4, kCDataNotClosed, false},
    {"<?xml version='1.0'?>\r\n<r>\r\n<![CDATA[x</r>", false, xeWrongTag, 1, 29, kCDataNotClosed,
     false},
    {"<!-- <![CDATA[ --><r/>", false, xeWrongTag, 1, 6, kCDataNotClosed, false},
    {"<r><![CDATA[a]]><b><![CDATA[x</b></r>", false, xeNoLastTag, 17, 20, kCDataNotClosed, false},
    {"<r/><![CDATA[x", false, xeOK, 0, 0, "", false},
    // Blanks around '=' before a quoted value, and before an end tag's '>':
    // the record is the rules' one, with the hint, whatever AcceptDoctype.
    {"<r a = '1'/>", false, xeWrongParameter, 0, 4, kNoEquals, true},
    {"<r a ='1'/>", true, xeWrongParameter, 0, 4, kNoEquals, true},
    {"<r a= '1'/>", false, xeWrongParameter, 0, 4, "'=' is not followed by a value", true},
    {"<r><b c = \"1\"/></r>", false, xeWrongParameter, 0, 7, kNoEquals, true},
    {"<?xml version = '1.0'?><r/>", false, xeWrongParameter, 1, 7, kBadItem, true},
    {"<?xml version='1.0' encoding ='x'?><r/>", false, xeWrongParameter, 1, 21, kBadItem, true},
    {"<r>x</r >", false, xeNoLastTag, 1, 1, kNoEndTag, true},
    {"<r>\r\n <a>x</a\t>\r\n</r>", false, xeNoLastTag, 7, 7, kNoEndTag, true},
    // Not standard XML: no hint.
    {"<r a = 1/>", false, xeWrongParameter, 0, 4, kNoEquals, false},
    {"<r a/>", false, xeWrongParameter, 0, 4, kNoEquals, false},
    {"<r><a>x</ab ></r>", false, xeNoLastTag, 4, 4, kNoEndTag, false},
};

TEST(XMLLastFault, FaultsAtStandardXmlSayWhatItIsAndWhetherItIsReadOnRequest) {
    for (const StandardXmlCase& c : kStandardXml) {
        TXMLParser doc;
        doc.AcceptDoctype = c.acceptDoctype;
        doc.SetXML(c.text);
        const TXMLFault fault = XMLLastFault();
        const std::string what = dump::Escape(c.text) + (c.acceptDoctype ? " (AcceptDoctype)" : "");
        EXPECT_EQ(fault.Code, c.code) << what;
        if (c.code != xeOK) {
            EXPECT_EQ(fault.Pos, c.pos) << what;
            EXPECT_EQ(XMLErrorPos, c.pos) << what;
        }
        EXPECT_EQ(fault.Where, c.where) << what;
        EXPECT_STREQ(fault.Reason, c.reason) << what;
        EXPECT_EQ(fault.NeedsStandardXml, c.hint) << what;
        // The document keeps the same record.
        const TXMLFault kept = doc.Fault();
        EXPECT_EQ(kept.Code, fault.Code) << what;
        EXPECT_EQ(kept.Pos, fault.Pos) << what;
        EXPECT_EQ(kept.Where, fault.Where) << what;
        EXPECT_STREQ(kept.Reason, fault.Reason) << what;
        EXPECT_EQ(kept.NeedsStandardXml, fault.NeedsStandardXml) << what;
    }
}

// A node has no options to read such XML: its parse keeps the rules' record.
TEST(XMLLastFault, ANodesParseKeepsTheRulesRecord) {
    TXMLNode node;
    node.SetXML("<!DOCTYPE r>");
    const TXMLFault fault = XMLLastFault();
    EXPECT_EQ(fault.Code, xeWrongParameter);
    EXPECT_EQ(fault.Where, 11);
    EXPECT_STREQ(fault.Reason, kNoEquals);
    EXPECT_FALSE(fault.NeedsStandardXml);
}

// ---------------------------------------------------------------------------
// The record of each document
// ---------------------------------------------------------------------------

TEST(TXMLParserFault, EachDocumentKeepsTheRecordOfItsOwnLastParse) {
    TXMLParser fresh;
    EXPECT_EQ(fresh.Fault().Code, xeOK);
    EXPECT_EQ(fresh.Fault().Where, 0);
    EXPECT_STREQ(fresh.Fault().Reason, "");

    TXMLParser good, bad;
    good.SetXML("<r><a/></r>");
    bad.SetXML("<r>\r\n<a>\r\n</r>");
    EXPECT_EQ(XMLLastFault().Code, xeNoLastTag);  // the thread's: the last parse's
    EXPECT_EQ(good.Fault().Code, xeOK);
    EXPECT_STREQ(good.Fault().Reason, "");
    EXPECT_EQ(bad.Fault().Code, xeNoLastTag);
    EXPECT_EQ(bad.Fault().Pos, 6);
    EXPECT_EQ(bad.Fault().Where, 6);
    EXPECT_STREQ(bad.Fault().Reason, kNoEndTag);

    // A status set by other means, or by a node's parse, is not the document's.
    XMLErrorCode = xeWrongTag;
    TXMLNode node;
    node.SetXML("<x a=1/>");
    EXPECT_EQ(bad.Fault().Code, xeNoLastTag);
    EXPECT_EQ(good.Fault().Code, xeOK);

    // The next parse of a document replaces its record, the other's stays.
    good.SetXML("<!DOCTYPE r><r/>");
    EXPECT_EQ(good.Fault().Code, xeWrongParameter);
    EXPECT_TRUE(good.Fault().NeedsStandardXml);
    EXPECT_EQ(bad.Fault().Where, 6);
    bad.SetXML("<r/>");
    EXPECT_EQ(bad.Fault().Code, xeOK);
    EXPECT_EQ(bad.Fault().Where, 0);
}

// ---------------------------------------------------------------------------
// What a parse leaves out
// ---------------------------------------------------------------------------

struct DroppedCase {
    std::string_view text;
    bool acceptDoctype;
    int32_t where;
    const char* reason;
};

const DroppedCase kDroppedCases[] = {
    // Nothing is left out of a whole document, whatever surrounds its element.
    {"<?xml version='1.0'?>\r\n<!-- c -->\r\n<r a='1'>x<b/></r>\r\n", false, 0, ""},
    {"<r/>\r\n<!-- c -->\r\n<?xml version='2'?>  ", false, 0, ""},
    {"<r/>\r\n<?pi x?>\r\n", true, 0, ""},
    {"<!DOCTYPE r><?pi?><r><?pi?></r><?pi?>", true, 0, ""},
    {"<r/><!DOCTYPE s [ <!ENTITY a '>x'> ]>", false, 0, ""},
    {"<r/><!-- not closed <x/>", false, 0, ""},
    // No element: nothing at all, blanks, plain text, a prolog alone, a
    // CDATA section taken for the element.
    {"", false, 1, "the document is empty"},
    {"\xEF\xBB\xBF", false, 1, "the document is empty"},
    {" \r\n\t", false, 1, "the document holds only blanks"},
    {"\xEF\xBB\xBF \r\n", false, 1, "the document holds only blanks"},
    {"  hello ", false, 3, "the document has no element"},
    {"<?xml version='1.0'?>\r\n", false, 24, "the document has no element"},
    {"<!-- c --> hello <", false, 12, "the document has no element"},
    {"<![CDATA[ raw ]]><r/>", false, 1, "the document has no element"},
    // Around the element.
    {"x <r/>", false, 1, "text before the document element"},
    {"<?xml version='1.0'?> x <!-- c --><r/>", false, 23, "text before the document element"},
    {"<r>x</r>\r\n tail", false, 12, "text after the document element"},
    {"<r/><!-- c --> t", false, 16, "text after the document element"},
    {"<r/><![CDATA[x]]>", false, 5, "text after the document element"},
    {"<r/> a < b", false, 6, "text after the document element"},
    {"<r/> < b", false, 6, "text after the document element"},
    {"<a/>\r\n<b/>", false, 7, "an element after the document element"},
    {"<r/><?pi?><s/>", true, 11, "an element after the document element"},
    {"<r/><!DOCTYPE s [ <!ENTITY a '>'> ]><x/>", false, 37,
     "an element after the document element"},
    {"<r></r></r>", false, 8, "an end tag after the document element"},
    {"<r/>\r\n<?pi x?>", false, 7, "a processing instruction after the document element"},
    // A parse with a fault reports nothing left out.
    {"<r><a></r> tail", false, 0, ""},
    {"x <r a=1/>", false, 0, ""},
};

TEST(TXMLParserDropped, SaysWhatTheParseLeftOut) {
    for (const DroppedCase& c : kDroppedCases) {
        TXMLParser doc;
        doc.AcceptDoctype = c.acceptDoctype;
        doc.SetXML(c.text);
        const std::string what = dump::Escape(c.text) + (c.acceptDoctype ? " (AcceptDoctype)" : "");
        EXPECT_EQ(doc.Dropped().Where, c.where) << what;
        EXPECT_STREQ(doc.Dropped().Reason, c.reason) << what;
    }
}

TEST(TXMLParserDropped, EachParseReplacesTheRecord) {
    TXMLParser doc;
    EXPECT_EQ(doc.Dropped().Where, 0);
    doc.SetXML("<a/><b/>");
    EXPECT_EQ(doc.Dropped().Where, 5);
    doc.SetXML("<a/>");
    EXPECT_EQ(doc.Dropped().Where, 0);
    EXPECT_STREQ(doc.Dropped().Reason, "");
}

// ---------------------------------------------------------------------------
// DOCTYPE and processing instructions, read with AcceptDoctype
// ---------------------------------------------------------------------------

struct DoctypeCase {
    std::string_view text;
    const char* doctype;
    const char* version;
    const char* tree;  // dump::Brief of the document node
    int32_t code;
    int32_t pos;  // this and the place and reason: checked when the code is not xeOK
    int32_t where;
    const char* reason;
};

constexpr const char* kBusDoctype =
    "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus Configuration 1.0//EN\"\n"
    " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">";
constexpr const char* kSubset =
    "<!DOCTYPE r [\n<!ENTITY e \"a]>b\">\n<!ATTLIST r x CDATA 'y>z'>\n]>";
constexpr const char* kMarkupInSubset = "<!DOCTYPE r [<!-- ]> --><?pi ]> ?><!ELEMENT r ANY>]>";
constexpr const char* kNotClosed = "DOCTYPE is not closed";
constexpr const char* kSubsetNotClosed = "internal subset is not closed";
constexpr const char* kInstructionNotClosed = "processing instruction is not closed";

const DoctypeCase kDoctypes[] = {
    // Public and system ids, quoted '>' and ']', an internal subset with
    // comments, instructions and declarations.
    {"<?xml version=\"1.0\"?>\n<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-BUS Bus "
     "Configuration 1.0//EN\"\n \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">"
     "\n<busconfig><policy/></busconfig>\n",
     kBusDoctype, "1.0", "busconfig(policy)", xeOK, 0, 0, ""},
    {"<!DOCTYPE r SYSTEM \"r>.dtd\">\r\n<r/>", "<!DOCTYPE r SYSTEM \"r>.dtd\">", "", "r", xeOK, 0,
     0, ""},
    {"<!DOCTYPE r SYSTEM 'x]y'><r/>", "<!DOCTYPE r SYSTEM 'x]y'>", "", "r", xeOK, 0, 0, ""},
    {"<!DOCTYPE r [\n<!ENTITY e \"a]>b\">\n<!ATTLIST r x CDATA 'y>z'>\n]>\n<r/>", kSubset, "", "r",
     xeOK, 0, 0, ""},
    {"<!DOCTYPE r [<!-- ]> --><?pi ]> ?><!ELEMENT r ANY>]><r/>", kMarkupInSubset, "", "r", xeOK, 0,
     0, ""},
    // Prolog items in any order; instructions leave no trace.
    {"<?pi x?><?xml version='1.0'?><!-- c --><!DOCTYPE r><?xml-stylesheet href='a.xsl'?>\n<r/>",
     "<!DOCTYPE r>", "1.0", "r", xeOK, 0, 0, ""},
    {"<?xml-stylesheet href='a.xsl'?>\r\n<r/>", "", "", "r", xeOK, 0, 0, ""},
    {"<?XML version='1.0'?><r/>", "", "", "r", xeOK, 0, 0, ""},
    {"<?\?><r/>", "", "", "r", xeOK, 0, 0, ""},  // no target at all
    // Unterminated forms: the position is the '<', the place the '<' or
    // the subset's '['.
    {"<!DOCTYPE r", "", "", "\"\"", xeWrongTag, 1, 1, kNotClosed},
    {"<!DOCTYPE r SYSTEM \"r.dtd>\n<r/>", "", "", "\"\"", xeWrongTag, 1, 1, kNotClosed},
    {"<!DOCTYPE r [ \"]>\" ]", "", "", "\"\"", xeWrongTag, 1, 1, kNotClosed},
    {"  <!DOCTYPE r [ <!ENTITY e \"x\"> ", "", "", "\"\"", xeWrongTag, 3, 15, kSubsetNotClosed},
    {"<!DOCTYPE r [ <!-- ]> --", "", "", "\"\"", xeWrongTag, 1, 13, kSubsetNotClosed},
    {"<!DOCTYPE r [ <?pi ]> ", "", "", "\"\"", xeWrongTag, 1, 13, kSubsetNotClosed},
    {"<!DOCTYPE r [ '", "", "", "\"\"", xeWrongTag, 1, 13, kSubsetNotClosed},
    {"<?xml version='1.0'?><?pi x", "", "1.0", "\"\"", xeWrongTag, 22, 22, kInstructionNotClosed},
    // Instructions in content make no node; the text on each side of one is
    // a text node of its own, as beside a comment.
    {"<r>a<?pi x?>b</r>", "", "", "r(\"a\" \"b\")", xeOK, 0, 0, ""},
    {"<r> <?pi?> <b/><?php echo '<b>'; ?></r>", "", "", "r(b)", xeOK, 0, 0, ""},
    {"<r><a><?pi?>t</a></r>", "", "", "r(a(\"t\"))", xeOK, 0, 0, ""},
    // An instruction takes the place of a scan: it clears the code of an
    // item dropped before it.
    {"<r><b x='1'\vy=\"2\"/><?pi?></r>", "", "", "r(b)", xeOK, 0, 0, ""},
    // The declaration stays a node; a '<' among the last two characters of
    // content stays text.
    {"<r><?xml v='1'?></r>", "", "", "r(?xml{ v='1'})", xeOK, 0, 0, ""},
    {"<r>x<?</r>", "", "", "r(\"x<?\")", xeOK, 0, 0, ""},
    {"<r>t<?pi b</r>", "", "", "r", xeWrongTag, 5, 5, kInstructionNotClosed},
    {"<?xml version='1.0'?>\r\n<r>\r\n <?pi ?>x\r\n <a><?pi</a>\r\n</r>", "", "1.0", "r(\"x\" a)",
     xeWrongTag, 44, 44, kInstructionNotClosed},
    // One DOCTYPE: a second one is the rules' business, the first tag.
    {"<!DOCTYPE a>\r\n<!DOCTYPE/>", "<!DOCTYPE a>", "", "!DOCTYPE", xeOK, 0, 0, ""},
};

TEST(TXMLParserSetXML, DoctypeAndInstructionTable) {
    for (const DoctypeCase& c : kDoctypes) {
        TXMLParser doc;
        doc.AcceptDoctype = true;
        doc.Doctype = "old";
        doc.SetXML(c.text);
        const TXMLFault fault = XMLLastFault();
        const std::string what = dump::Escape(c.text);
        EXPECT_EQ(doc.Doctype, c.doctype) << what;
        EXPECT_EQ(doc.Version, c.version) << what;
        EXPECT_EQ(dump::Brief(doc), c.tree) << what;
        EXPECT_EQ(fault.Code, c.code) << what;
        if (c.code != xeOK) {
            EXPECT_EQ(fault.Pos, c.pos) << what;
            EXPECT_EQ(fault.Where, c.where) << what;
            EXPECT_STREQ(fault.Reason, c.reason) << what;
        }
    }
}

// Many constructs holding "]>" inside a subset: each is stepped over whole,
// and an unclosed subset is a fault at the end of the text.
TEST(TXMLParserSetXML, AHugeInternalSubsetIsReadWhole) {
    std::string subset;
    for (int i = 0; i < 20000; ++i) subset += "<!ENTITY e \"]>\"><!-- ]> --><?p ]>?>";
    TXMLParser doc;
    doc.AcceptDoctype = true;
    doc.SetXML("<!DOCTYPE r [" + subset + "]><r/>");
    EXPECT_EQ(XMLErrorCode, xeOK);
    EXPECT_EQ(doc.Doctype.size(), subset.size() + 15);
    doc.SetXML("<!DOCTYPE r [" + subset);
    EXPECT_EQ(XMLLastFault().Reason, std::string(kSubsetNotClosed));
}

TEST(TXMLParserSetXML, WithoutAcceptDoctypeDoctypeStaysEmpty) {
    TXMLParser doc;
    doc.Doctype = "old";
    doc.SetXML("<!DOCTYPE r>\r\n<r/>");
    EXPECT_EQ(doc.Doctype, "");
    EXPECT_EQ(XMLErrorCode, xeWrongParameter);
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

TEST(RoundTrip, ADoctypeIsWrittenOnALineOfItsOwnAfterTheDeclaration) {
    TXMLParser built("r");
    built.Doctype = "<!DOCTYPE r>";
    EXPECT_EQ(built.GetXML(), "\r\n<!DOCTYPE r>\r\n<r/>\r\n");

    TXMLParser doc;
    doc.AcceptDoctype = true;
    doc.SetXML(std::string("<?xml version='1.0'?>\n<?xml-stylesheet href='a.xsl'?>\n") + kSubset +
               "\n<r a='1'>x<?pi?><b/></r>\n");
    ASSERT_EQ(XMLErrorCode, xeOK);
    const std::string written = doc.GetXML();
    EXPECT_EQ(written, std::string("<?xml version=\"1.0\" ?>\r\n") + kSubset +
                           "\r\n<r a='1'>\r\n x\r\n <b/>\r\n</r>\r\n");
    TXMLParser again;
    again.AcceptDoctype = true;
    again.SetXML(written);
    ASSERT_EQ(XMLErrorCode, xeOK);
    EXPECT_EQ(dump::Full(again), dump::Full(doc));
    EXPECT_EQ(again.Doctype, doc.Doctype);
    EXPECT_EQ(again.GetXML(), written);
}

TEST(RoundTrip, DocumentsWithADoctypeReadBackToTheSameTree) {
    for (const DoctypeCase& c : kDoctypes) {
        TXMLParser doc;
        doc.AcceptDoctype = true;
        doc.SetXML(c.text);
        if (XMLErrorCode != xeOK || doc.Doctype.empty() || doc.Name[0] == '!') continue;
        TXMLParser again;
        again.AcceptDoctype = true;
        again.SetXML(doc.GetXML());
        EXPECT_EQ(XMLErrorCode, xeOK) << dump::Escape(c.text);
        EXPECT_EQ(dump::Full(again), dump::Full(doc)) << dump::Escape(c.text);
        EXPECT_EQ(again.Doctype, doc.Doctype) << dump::Escape(c.text);
        EXPECT_EQ(again.Version, doc.Version) << dump::Escape(c.text);
    }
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
    const TXMLFault fault = XMLLastFault();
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
    EXPECT_EQ(fault.Where, 1);
    EXPECT_STREQ(fault.Reason, "text is longer than the parser accepts");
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
