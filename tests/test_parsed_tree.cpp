// Parsed trees edited afterwards: the nodes a parse makes are freed, replaced
// and mixed with nodes built in code through the ordinary operations. Under
// the sanitizers these cases catch a node freed twice, freed the wrong way or
// used after the memory it lives in was given back.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "NXmlParser.h"

using namespace nxml;

namespace {

constexpr char kDocument[] = "<r><a>x</a><b/><c/></r>";

// The tree as names, "#text" for a text node, children in parentheses.
std::string Shape(const TXMLNode& node) {
    std::string out = node.Name.empty() ? "#" + node.Text : node.Name;
    if (node.Count() == 0) return out;
    out += '(';
    for (int32_t i = 0; i < node.Count(); ++i) {
        if (i > 0) out += ',';
        out += Shape(*node.GetNode(i));
    }
    return out + ')';
}

struct EditCase {
    const char* what;
    std::function<void(TXMLParser&)> edit;
    const char* shape;
};

const EditCase kEdits[] = {
    {"delete a parsed child", [](TXMLParser& doc) { doc.Delete(1); }, "r(a(#x),c)"},
    {"clear a parsed node's children", [](TXMLParser& doc) { doc.GetNode(0)->Clear(); },
     "r(a,b,c)"},
    {"replace a parsed text child", [](TXMLParser& doc) { doc.GetNode(0)->SetText("y"); },
     "r(a(#y),b,c)"},
    {"parse into a parsed node, then delete it",
     [](TXMLParser& doc) {
         doc.GetNode(0)->SetXML("<n><m/><m/></n>");
         doc.Delete(0);
     },
     "r(b,c)"},
    {"parse into a parsed node, then clear the root",
     [](TXMLParser& doc) {
         doc.GetNode(0)->SetXML("<n><m><k/></m></n>");
         doc.Clear();
     },
     "r"},
    {"parse into a parsed node, then parse the root again",
     [](TXMLParser& doc) {
         doc.GetNode(0)->SetXML("<n><m><k/></m></n>");
         doc.SetXML("<s><t/></s>");
     },
     "s(t)"},
    {"parse more content into a parsed node",
     [](TXMLParser& doc) {
         TXMLNode::ParseContent(doc.GetNode(0), "<p/>q", {1, 5});
     },
     "r(a(#x,p,#q),b,c)"},
    {"parse content into the root after clearing it",
     [](TXMLParser& doc) {
         doc.Clear();
         TXMLNode::ParseContent(&doc, "<p><q/></p>", {1, 11});
     },
     "r(p(q))"},
    {"attach a node built in code to a parsed node",
     [](TXMLParser& doc) {
         auto built = std::make_unique<TXMLParser>("u");
         built->NewNode("v");
         EXPECT_EQ(doc.GetNode(1)->AddNode(built), 0);
     },
     "r(a(#x),b(u(v)),c)"},
    {"attach a parsed document to a parsed node, then delete it",
     [](TXMLParser& doc) {
         auto other = std::make_unique<TXMLNode>();
         other->SetXML("<u><v/><w>z</w></u>");
         EXPECT_EQ(doc.GetNode(2)->AddNode(other), 0);
         EXPECT_EQ(Shape(doc), "r(a(#x),b,c(u(v,w(#z))))");
         doc.GetNode(2)->Delete(0);
     },
     "r(a(#x),b,c)"},
    {"parse two levels below the root, then delete there",
     [](TXMLParser& doc) {
         TXMLNode::ParseContent(doc.GetNode(0), "<p><q/></p>", {1, 11});
         TXMLNode* p = doc.GetNode(0)->GetNode(1);
         TXMLNode::ParseContent(p, "<s/>", {1, 4});
         p->Delete(0);
         p->GetNode(0)->SetText("t");
     },
     "r(a(#x,p(s(#t))),b,c)"},
    {"attach a parsed document, then parse the root again",
     [](TXMLParser& doc) {
         auto other = std::make_unique<TXMLNode>();
         other->SetXML("<u><v/></u>");
         EXPECT_EQ(doc.GetNode(0)->AddNode(other), 1);
         doc.SetXML("<s><t/></s>");
     },
     "s(t)"},
    {"parse the root again and again",
     [](TXMLParser& doc) {
         for (int i = 0; i < 3; ++i) doc.SetXML(kDocument);
     },
     "r(a(#x),b,c)"},
};

TEST(ParsedTree, EditsFreeAndKeepTheRightNodes) {
    for (const EditCase& c : kEdits) {
        TXMLParser doc;
        doc.SetXML(kDocument);
        ASSERT_EQ(XMLErrorCode, xeOK) << c.what;
        c.edit(doc);
        EXPECT_EQ(Shape(doc), c.shape) << c.what;
    }
}

TEST(ParsedTree, ParsedNodesKeepTheirLevelsAndParents) {
    TXMLParser doc;
    doc.SetXML(kDocument);
    TXMLNode::ParseContent(doc.GetNode(1), "<p><q/></p>", {1, 11});
    const TXMLNode* p = doc.GetNode(1)->GetNode(0);
    EXPECT_EQ(p->Level, 2);
    EXPECT_EQ(p->Parent, doc.GetNode(1));
    EXPECT_EQ(p->GetNode(0)->Level, 3);
    EXPECT_EQ(p->GetNode(0)->Parent, p);
}

}  // namespace
