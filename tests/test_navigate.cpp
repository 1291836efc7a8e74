// Reading parsed trees through Kind, FindNode, ChildText and Attributes.
#include <gtest/gtest.h>

#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "NXmlParser.h"

using namespace nxml;

namespace {

TEST(Kind, FollowsTheName) {
    const struct {
        const char* name;
        TXMLKind kind;
    } cases[] = {
        {"", TXMLKind::Text},
        {"!--", TXMLKind::Comment},
        {"![CDATA[", TXMLKind::CData},
        {"item", TXMLKind::Element},
        {"?xml", TXMLKind::Element},      // only the two special names are special
        {"!-- ", TXMLKind::Element},      // compared exactly
        {"![cdata[", TXMLKind::Element},  // and case-sensitively
        {"![CDATA", TXMLKind::Element},
        {"!", TXMLKind::Element},
    };
    for (const auto& c : cases) EXPECT_EQ(TXMLNode(c.name).Kind(), c.kind) << c.name;
}

TEST(Kind, OfEachNodeAParseMakes) {
    TXMLParser doc;
    doc.SetXML("<r>text<!--c--><![CDATA[d]]><e/><?xml v='1'?></r>");
    ASSERT_EQ(XMLErrorCode, xeOK);
    std::vector<TXMLKind> kinds;
    for (const TXMLNode& child : doc) kinds.push_back(child.Kind());
    EXPECT_EQ(kinds, (std::vector<TXMLKind>{TXMLKind::Text, TXMLKind::Comment, TXMLKind::CData,
                                            TXMLKind::Element, TXMLKind::Element}));
    EXPECT_EQ(doc.Kind(), TXMLKind::Element);
}

class Lookup : public ::testing::Test {
protected:
    void SetUp() override {
        Doc.SetXML(
            "<config>\r\n"
            "  <!--name--><![CDATA[name]]>\r\n"
            "  <name>  first  </name>\r\n"
            "  <name>second</name>\r\n"
            "  <empty/>\r\n"
            "  <mixed><b/>tail<c/>more</mixed>\r\n"
            "  <Name>case</Name>\r\n"
            "</config>\r\n");
        ASSERT_EQ(XMLErrorCode, xeOK);
    }
    TXMLParser Doc;
};

TEST_F(Lookup, FindNodeGivesTheFirstElementOfThatName) {
    TXMLNode* name = Doc.FindNode("name");
    ASSERT_NE(name, nullptr);
    EXPECT_EQ(name, Doc.GetNode(2));  // the comment and the CDATA section do not count
    EXPECT_EQ(name->ChildText(), "first");
    EXPECT_EQ(Doc.FindNode("Name")->ChildText(), "case");
    EXPECT_EQ(Doc.FindNode("missing"), nullptr);
    EXPECT_EQ(Doc.FindNode(""), nullptr);     // a text node is no element
    EXPECT_EQ(Doc.FindNode("!--"), nullptr);  // nor is a comment
    EXPECT_EQ(Doc.FindNode("b"), nullptr);    // only children are searched
    EXPECT_EQ(Doc.FindNode("mixed")->FindNode("c"), Doc.FindNode("mixed")->GetNode(2));

    const TXMLParser& constDoc = Doc;
    EXPECT_EQ(constDoc.FindNode("name"), name);
}

TEST_F(Lookup, ChildTextReadsTheFirstTextChild) {
    EXPECT_EQ(Doc.FindNode("mixed")->ChildText(), "tail");
    EXPECT_EQ(Doc.FindNode("empty")->ChildText(), "");
    EXPECT_EQ(Doc.ChildText(), "");  // the root holds only elements and specials
    TXMLNode text("");
    text.Text = "own";
    EXPECT_EQ(text.ChildText(), "");  // a node's own Text is not a child's
}

TEST(ChildText, OfATreeBuiltInCode) {
    TXMLNode root("r");
    root.NewNode("!--")->Content = "c";
    root.NewNode("x")->SetText("inner");
    root.SetText("mine");
    EXPECT_EQ(root.ChildText(), "mine");
    EXPECT_EQ(root.FindNode("x")->ChildText(), "inner");
}

// Items as the parser and callers leave them, including the odd forms.
const char* const kItems[] = {
    "a=\"1\"", "a='1'", "a=1", "a=\"\"", "a=\"", "a=\"x",    "a=x\"",    "a=\"x'", "a=\"x\"y\"",
    "a=b=c",   "a=",    "=x",  "abc",    "",     "a =\"1\"", "a= \"x\"", "'='",    "==",
};

TEST(Attributes, AgreeWithParamNameAndParamValue) {
    TXMLParams params;
    for (const char* item : kItems) params.Add(item);
    int32_t index = 0;
    for (const TXMLAttribute& attribute : params.Attributes()) {
        const TXMLString& item = params.Get(index);
        EXPECT_EQ(attribute.Name, ParamName(item)) << item;
        EXPECT_EQ(attribute.Value, ParamValue(item)) << item;
        EXPECT_EQ(attribute.Name, params.NameAt(index));
        ++index;
    }
    EXPECT_EQ(index, params.Count());
    EXPECT_EQ(params.Attributes().size(), static_cast<size_t>(params.Count()));
}

TEST(Attributes, AreViewsIntoTheItems) {
    TXMLParser doc;
    doc.SetXML("<r id='7' class=\"big\" id='8'/>");
    ASSERT_EQ(XMLErrorCode, xeOK);
    const TXMLAttributeRange attributes = doc.Params.Attributes();
    ASSERT_FALSE(attributes.empty());
    const TXMLAttribute first = *attributes.begin();
    const TXMLString& item = doc.Params.Get(0);
    EXPECT_EQ(first.Name.data(), item.data());
    EXPECT_EQ(first.Value.data(), item.data() + 4);
    EXPECT_EQ(attributes.begin()->Value, "7");
}

TEST(Attributes, WorkWithTheStandardAlgorithms) {
    TXMLParser doc;
    doc.SetXML("<r id='7' class=\"big\" id='8'/>");
    const auto attributes = doc.Params.Attributes();
    const auto named = [](std::string_view name) {
        return [name](const TXMLAttribute& a) { return a.Name == name; };
    };
    EXPECT_EQ(std::count_if(attributes.begin(), attributes.end(), named("id")), 2);
    const auto found = std::find_if(attributes.begin(), attributes.end(), named("class"));
    ASSERT_NE(found, attributes.end());
    EXPECT_EQ(found->Value, "big");
    EXPECT_EQ(std::distance(attributes.begin(), found), 1);
    std::vector<std::string> values;
    std::transform(attributes.begin(), attributes.end(), std::back_inserter(values),
                   [](const TXMLAttribute& a) { return std::string(a.Value); });
    EXPECT_EQ(values, (std::vector<std::string>{"7", "big", "8"}));
    EXPECT_TRUE(TXMLParams().Attributes().empty());
}

}  // namespace
