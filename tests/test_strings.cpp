// The strings of a tree (TXMLString): the idioms of standard strings on the
// fields, copies that own their characters, and changes that never reach
// another string, also when the text changed comes from the string itself.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "NXmlParser.h"

using namespace nxml;

namespace {

std::string TakesString(const std::string& text) {
    return text;
}

size_t TakesView(std::string_view text) {
    return text.size();
}

TEST(XMLString, FieldsWorkWithTheIdiomsOfStandardStrings) {
    TXMLParser doc;
    doc.SetXML("<r a='1'><n>text</n></r>");
    ASSERT_EQ(XMLErrorCode, xeOK);
    TXMLNode& n = *doc.GetNode(0);
    EXPECT_TRUE(n.Name == "n" && "n" == n.Name && n.Name == std::string("n"));
    EXPECT_TRUE(n.Name == std::string_view("n") && n.Name != "m" && std::string("m") != n.Name);
    std::string s;
    s = n.Name;
    s += n.Name;
    EXPECT_EQ(s, "nn");
    EXPECT_TRUE(s != n.Name);
    EXPECT_EQ(TakesString(n.GetNode(0)->Text), "text");
    EXPECT_EQ(TakesView(n.GetNode(0)->Text), 4u);
    EXPECT_EQ("<" + n.Name + ">", "<n>");
    std::ostringstream out;
    out << n.Name << doc.Params.Get(0);
    EXPECT_EQ(out.str(), "na='1'");
    std::unordered_map<TXMLString, int> seen{{n.Name, 1}};
    EXPECT_EQ(seen.count("n"), 1u);
    EXPECT_EQ(n.LineBreak, "\r\n");
    EXPECT_FALSE(n.Name.empty());
    EXPECT_EQ(n.Name.size(), 1u);
    // The reading members of std::string.
    const TXMLString& text = n.GetNode(0)->Text;
    EXPECT_EQ(text.front(), 't');
    EXPECT_EQ(text.back(), 't');
    EXPECT_EQ(text.find("xt"), 2u);
    EXPECT_EQ(text.find('q'), TXMLString::npos);
    EXPECT_EQ(text.rfind('t'), 3u);
    EXPECT_EQ(text.find_first_of("xe"), 1u);
    EXPECT_EQ(text.find_last_of("te"), 3u);
    EXPECT_EQ(text.find_first_not_of("et"), 2u);
    EXPECT_EQ(text.substr(1, 2), "ex");
    EXPECT_LT(text.compare("z"), 0);
}

TEST(XMLString, ChangesMakeAStringOfItsOwnAndTouchNoOther) {
    TXMLParser doc;
    doc.SetXML("<r><a>same</a><b>same</b></r>");
    ASSERT_EQ(XMLErrorCode, xeOK);
    TXMLString& first = doc.GetNode(0)->GetNode(0)->Text;
    const TXMLString& second = doc.GetNode(1)->GetNode(0)->Text;
    const std::string_view before = second;
    first += "!";
    first.append(std::string(1000, 'x'));
    EXPECT_FALSE(first.IsView());
    EXPECT_EQ(first.size(), 1005u);
    EXPECT_EQ(second, "same");
    EXPECT_EQ(std::string_view(second).data(), before.data());
    TXMLString copy = second;
    EXPECT_FALSE(copy.IsView());
    EXPECT_EQ(copy, "same");
    TXMLString moved = std::move(copy);
    EXPECT_EQ(moved, "same");
    EXPECT_TRUE(copy.empty());
    first.clear();
    EXPECT_TRUE(first.empty());
    EXPECT_EQ(doc.GetXML(),
              "\r\n<r>\r\n <a>\r\n  \r\n </a>\r\n <b>\r\n  same\r\n </b>\r\n</r>\r\n");
}

TEST(XMLString, TextFromTheStringItselfIsReadBeforeItsRoomChanges) {
    struct Case {
        const char* What;
        void (*Change)(TXMLString&);
        const char* Expected;
    };
    const Case cases[] = {
        {"append itself", [](TXMLString& s) { s += s; }, "abcdefabcdef"},
        {"append its tail", [](TXMLString& s) { s.append(s.view().substr(3)); }, "abcdefdef"},
        {"assign its tail", [](TXMLString& s) { s.assign(s.view().substr(2)); }, "cdef"},
        {"assign itself",
         [](TXMLString& s) {
             const TXMLString& alias = s;
             s = alias;
         },
         "abcdef"},
    };
    // Each change on a parsed view, on a string of its own that must grow,
    // and on one with room to spare.
    for (const Case& c : cases) {
        TXMLParser doc;
        doc.SetXML("<r>abcdef</r>");
        TXMLString& parsed = doc.GetNode(0)->Text;
        c.Change(parsed);
        EXPECT_EQ(parsed, c.Expected) << c.What << ", parsed";
        TXMLString tight = "abcdef";
        c.Change(tight);
        EXPECT_EQ(tight, c.Expected) << c.What << ", tight";
        TXMLString roomy = std::string(64, '-');
        roomy = "abcdef";
        c.Change(roomy);
        EXPECT_EQ(roomy, c.Expected) << c.What << ", with room";
    }
}

TEST(XMLString, ParsedNodesViewTheTextTheirDocumentKeeps) {
    TXMLParser doc;
    std::string text = "<r><a x='1'>t</a><!--c--></r>";
    doc.SetXML(text);
    ASSERT_EQ(XMLErrorCode, xeOK);
    text.assign(text.size(), '?');  // the document keeps a copy of its own
    const TXMLNode& a = *doc.GetNode(0);
    EXPECT_TRUE(a.Name.IsView() && a.Params.Get(0).IsView() && a.GetNode(0)->Text.IsView());
    EXPECT_TRUE(doc.GetNode(1)->Content.IsView());
    EXPECT_EQ(doc.GetXML(), "\r\n<r>\r\n <a x='1'>\r\n  t\r\n </a>\r\n <!--c-->\r\n</r>\r\n");
    // Parsed into a tree that holds nodes, the strings are copied.
    TXMLNode::ParseContent(&doc, "<b/>", {1, 4});
    EXPECT_FALSE(doc.GetNode(2)->Name.IsView());
    EXPECT_EQ(doc.GetNode(2)->Name, "b");
    // Deleted and parsed again, the tree views a new copy.
    doc.Clear();
    TXMLNode::ParseContent(&doc, "<c/>", {1, 4});
    EXPECT_TRUE(doc.GetNode(0)->Name.IsView());
    EXPECT_EQ(doc.GetNode(0)->Name, "c");
}

}  // namespace
