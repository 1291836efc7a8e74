// XMLEscape and XMLUnescape: the five entities, character references to
// UTF-8, and everything else left as written.
#include <gtest/gtest.h>

#include <string>

#include "NXmlParser.h"

using namespace nxml;

namespace {

struct EscapeCase {
    std::string plain;
    std::string escaped;
};

const EscapeCase kEscapes[] = {
    {"", ""},
    {"plain text", "plain text"},
    {"Tom & Jerry", "Tom &amp; Jerry"},
    {"a < b > c", "a &lt; b &gt; c"},
    {"say \"hi\"", "say &quot;hi&quot;"},
    {"it's", "it&apos;s"},
    {"&amp;", "&amp;amp;"},
    {std::string("nul\0byte\xFF", 9), std::string("nul\0byte\xFF", 9)},
};

TEST(Escape, WritesTheFiveEntitiesAndUnescapeTakesThemBack) {
    for (const EscapeCase& c : kEscapes) {
        EXPECT_EQ(XMLEscape(c.plain), c.escaped) << c.plain;
        EXPECT_EQ(XMLUnescape(c.escaped), c.plain) << c.escaped;
    }
}

TEST(Escape, EveryByteRoundTrips) {
    std::string all;
    for (int b = 0; b < 256; ++b) all += static_cast<char>(b);
    EXPECT_EQ(XMLUnescape(XMLEscape(all)), all);
    EXPECT_EQ(XMLUnescape(XMLEscape(all + all)), all + all);
}

struct UnescapeCase {
    const char* text;
    const char* expected;
};

// References that decode, at the edges of each UTF-8 length.
const UnescapeCase kReferences[] = {
    {"&#65;", "A"},
    {"&#x41;", "A"},
    {"&#xa9;&#xA9;", "\xC2\xA9\xC2\xA9"},
    {"&#0065;", "A"},
    {"&#x7F;", "\x7F"},
    {"&#x80;", "\xC2\x80"},
    {"&#x7FF;", "\xDF\xBF"},
    {"&#x800;", "\xE0\xA0\x80"},
    {"&#xFFFF;", "\xEF\xBF\xBF"},
    {"&#x10000;", "\xF0\x90\x80\x80"},
    {"&#x10FFFF;", "\xF4\x8F\xBF\xBF"},
    {"&#1114111;", "\xF4\x8F\xBF\xBF"},
    {"&#xD7FF;&#xE000;", "\xED\x9F\xBF\xEE\x80\x80"},
    {"1 &lt; 2 &amp;&amp; 3 &gt; 2", "1 < 2 && 3 > 2"},
    {"&quot;&apos;", "\"'"},
};

TEST(Unescape, DecodesEntitiesAndCharacterReferences) {
    for (const UnescapeCase& c : kReferences) EXPECT_EQ(XMLUnescape(c.text), c.expected) << c.text;
}

// Each text stays exactly as written.
const char* const kLeftAsWritten[] = {
    "&",
    "&;",
    "&amp",
    "&amp ;",
    "&AMP;",
    "&nbsp;",
    "&copy;",
    "&#;",
    "&#x;",
    "&#X41;",
    "&#65",
    "&#6 5;",
    "&#x4G;",
    "&#-65;",
    "&#0;",
    "&#x0;",
    "&#xD800;",
    "&#xDBFF;&#xDC00;",
    "&#xDFFF;",
    "&#55296;",
    "&#x110000;",
    "&#1114112;",
    "&#99999999999999999999999;",
    "&#xFFFFFFFF00000041;",
    "a & b",
    "&&&",
};

TEST(Unescape, LeavesMalformedUnknownAndInvalidReferencesAsWritten) {
    for (const char* text : kLeftAsWritten) EXPECT_EQ(XMLUnescape(text), text) << text;
}

TEST(Unescape, DecodesOnceAndGoesOnAfterAFailedReference) {
    EXPECT_EQ(XMLUnescape("&#38;#38;"), "&#38;");
    EXPECT_EQ(XMLUnescape("&amp;lt;"), "&lt;");
    EXPECT_EQ(XMLUnescape("&#12&amp;"), "&#12&");
    EXPECT_EQ(XMLUnescape("&&amp;"), "&&");
    EXPECT_EQ(XMLUnescape("&#xD800;&#x41;"), "&#xD800;A");
}

}  // namespace

// The plain accessors: what is set as plain text comes back unchanged, also
// after the document is written and read again, which the raw ones cannot
// promise for a text with quotes, '<' or '&'.
const char* const kPlainTexts[] = {
    "",
    "plain",
    "He said \"hi\"",
    "it's",
    "a < b && c > d",
    "&amp; stays &amp;",
    "&#65; is not A",
    "</title><evil/>",
    "]]> and --> too",
};

TEST(PlainAccessors, GiveBackWhatWasSetAcrossAWriteAndARead) {
    for (const char* plain : kPlainTexts) {
        TXMLParser doc("doc");
        TXMLNode* title = doc.NewNode("title");
        title->Params.SetPlainValue("lang", plain);
        title->SetPlainText(plain);
        EXPECT_EQ(title->Params.PlainValueOf("lang"), plain);
        EXPECT_EQ(title->ChildPlainText(), plain);

        TXMLParser reread;
        reread.SetXML(doc.GetXML());
        ASSERT_EQ(XMLErrorCode, xeOK) << plain;
        const TXMLNode* back = reread.FindNode("title");
        ASSERT_NE(back, nullptr) << plain;
        EXPECT_EQ(back->Params.PlainValueOf("lang"), plain);
        // The reader trims a text's blanks; these texts have none at the ends.
        if (*plain != '\0') {
            EXPECT_EQ(back->ChildPlainText(), plain);
        }
    }
}

TEST(PlainAccessors, ReadWhatAParsedDocumentHoldsDecoded) {
    TXMLParser doc;
    doc.SetXML("<a t='caf&#xE9; &amp; &quot;bar&quot;'>1 &lt; 2<b/>tail</a>");
    ASSERT_EQ(XMLErrorCode, xeOK);
    EXPECT_EQ(doc.Params.ValueOf("t"), "caf&#xE9; &amp; &quot;bar&quot;");
    EXPECT_EQ(doc.Params.PlainValueOf("t"), "caf\xC3\xA9 & \"bar\"");
    EXPECT_EQ(doc.ChildText(), "1 &lt; 2");
    EXPECT_EQ(doc.ChildPlainText(), "1 < 2");
    EXPECT_EQ(doc.Params.PlainValueOf("missing"), "");
    // A text node takes the escaped text itself.
    TXMLNode* text = doc.GetNode(0);
    text->SetPlainText("x < y");
    EXPECT_EQ(text->Text, "x &lt; y");
}
