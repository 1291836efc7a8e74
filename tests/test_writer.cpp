// The XML writer.
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "NXmlParser.h"
#include "TestSupport.h"

using nxml::testing::Repeat;

using namespace nxml;

namespace {

// The small document the demonstration's "Build!" command makes.
std::unique_ptr<TXMLParser> BuildDocument() {
    auto doc = std::make_unique<TXMLParser>("MyFirstXML");
    doc->Version = "1.0";
    doc->Encoding = "windows-1251";
    TXMLNode* first = doc->NewNode("Subnode1");
    first->Params.SetValue("Param1", "1");
    first->Params.SetValue("Param2", "2");
    first->NewNode("SubSubNode1");
    first->NewNode("SubSubNode2");
    TXMLNode* second = doc->NewNode("Subnode2");
    second->NewNode("SubSubNode3");
    second->NewNode("SubSubNode4");
    return doc;
}

using nxml::testing::kBuildText;

TEST(Writer, BuildDocumentComesOutByteForByte) {
    const std::string text = BuildDocument()->GetXML();
    EXPECT_EQ(text, kBuildText);
    EXPECT_EQ(text.size(), 225u);
}

TEST(Writer, ANodeWrittenAloneKeepsTheIndentOfItsDepth) {
    auto doc = BuildDocument();
    EXPECT_EQ(doc->GetNode(0)->GetXML(),
              " <Subnode1 Param1=\"1\" Param2=\"2\">\r\n"
              "  <SubSubNode1/>\r\n"
              "  <SubSubNode2/>\r\n"
              " </Subnode1>\r\n");
}

TEST(Writer, Declaration) {
    TXMLParser doc;
    EXPECT_EQ(doc.GetXML(), "\r\n\r\n");
    doc.Version = "1.0";
    EXPECT_EQ(doc.GetXML(), "<?xml version=\"1.0\" ?>\r\n\r\n");
    doc.Version.clear();
    doc.Encoding = "windows-1251";
    EXPECT_EQ(doc.GetXML(), "<?xml encoding=\"windows-1251\" ?>\r\n\r\n");
}

struct NodeCase {
    const char* what;
    const char* name;
    const char* text;
    const char* content;
    const char* item;  // one attribute item, or null
    int32_t level;
    const char* expected;
};

const NodeCase kNodes[] = {
    {"comment", "!--", "", " c ", nullptr, 0, "<!-- c -->\r\n"},
    {"cdata", "![CDATA[", "", "a<b", nullptr, 1, " <![CDATA[a<b]]>\r\n"},
    {"text", "", "a < b & c", "", nullptr, 0, "a < b & c\r\n"},
    {"empty text at level 2", "", "", "", nullptr, 2, "  \r\n"},
    {"element's own text is not written", "e", "ignored", "", nullptr, 0, "<e/>\r\n"},
    {"attribute written as stored", "e", "", "", "a='1'", 0, "<e a='1'/>\r\n"},
    {"declaration name is an element", "?xml", "", "", nullptr, 0, "<?xml/>\r\n"},
    {"negative level is not indented", "e", "", "", nullptr, -5, "<e/>\r\n"},
    {"names are not checked", "a b", "", "", nullptr, 0, "<a b/>\r\n"},
};

TEST(Writer, OneLineNodes) {
    for (const NodeCase& c : kNodes) {
        TXMLNode node(c.name);
        node.Text = c.text;
        node.Content = c.content;
        if (c.item) node.Params.Add(c.item);
        node.Level = c.level;
        EXPECT_EQ(node.GetXML(), c.expected) << c.what;
    }
}

TEST(Writer, ANodeWithNothingToWriteGivesAnEmptyText) {
    TXMLNode node;
    node.LineBreak.clear();
    EXPECT_EQ(node.GetXML(), "");
}

// Pieces of every short length, and indents of every depth up to past the
// short ones, come out whole (the writer copies short pieces its own way).
TEST(Writer, PiecesOfEveryShortLengthComeOutWhole) {
    for (size_t n = 1; n <= 40; ++n) {
        const std::string piece(n, static_cast<char>('a' + n % 26));
        TXMLNode node(piece);
        node.Level = static_cast<int32_t>(n);
        node.LineBreak = piece;
        node.Params.Add(piece);
        node.SetText(piece);
        const std::string indent(n, ' ');
        EXPECT_EQ(node.GetXML(), indent + "<" + piece + " " + piece + ">" + piece + indent + " " +
                                     piece + "\r\n" + indent + "</" + piece + ">" + piece)
            << n;
    }
}

TEST(Writer, ChildrenOfCommentsCDataAndTextAreNotWritten) {
    for (const char* name : {"!--", "![CDATA[", ""}) {
        TXMLNode node(name);
        node.NewNode("hidden");
        EXPECT_EQ(node.GetXML().find("hidden"), std::string::npos) << name;
    }
}

TEST(Writer, EachNodeUsesItsOwnLineBreak) {
    TXMLNode root("r");
    TXMLNode* child = root.NewNode("c");
    child->LineBreak = "\n";
    child->NewNode("g");
    EXPECT_EQ(root.GetXML(), "<r>\r\n <c>\n  <g/>\r\n </c>\n</r>\r\n");
}

TEST(Writer, ADocumentAttachedAsAChildWritesItsDeclaration) {
    TXMLNode root("r");
    auto inner = std::make_unique<TXMLParser>("d");
    inner->Version = "1.0";
    inner->NewNode("x");
    root.AddNode(inner);
    EXPECT_EQ(root.GetXML(),
              "<r>\r\n<?xml version=\"1.0\" ?>\r\n <d>\r\n  <x/>\r\n </d>\r\n</r>\r\n");
}

// Makes `root` the top of a chain of elements named "n", `depth` levels in
// all, and returns the innermost one. Built top-down; the open Level field is
// reset to step past the depth limit.
TXMLNode* ChainBelow(TXMLNode& root, int32_t depth) {
    TXMLNode* node = &root;
    for (int32_t i = 1; i < depth; ++i) {
        const int32_t level = node->Level;
        node->Level = 0;
        node = node->NewNode("n");
        node->Parent->Level = level;
        node->Level = level + 1;
    }
    return node;
}

TEST(Writer, TenThousandLevelsAreWrittenWithoutRecursion) {
    constexpr int32_t kDepth = 10000;
    TXMLNode root("n");
    ChainBelow(root, kDepth);
    const std::string text = root.GetXML();
    // Levels 0 to 9999: two lines each but the leaf, (n-1)^2 spaces in all.
    const size_t spaces = static_cast<size_t>(kDepth - 1) * (kDepth - 1);
    const size_t marks =
        (kDepth - 1) * (std::string("<n>\r\n").size() + std::string("</n>\r\n").size()) +
        std::string("<n/>\r\n").size();
    EXPECT_EQ(text.size(), spaces + marks);
    EXPECT_EQ(text.compare(text.size() - 6, 6, "</n>\r\n"), 0);
    EXPECT_EQ(text.compare(static_cast<size_t>(kDepth - 1) * (kDepth - 2) / 2 + 5 * (kDepth - 1),
                           kDepth - 1, std::string(kDepth - 1, ' ')),
              0);
}

// A node of a class of its own writes itself.
struct Stamp : TXMLNode {
    Stamp() : TXMLNode("stamp") {}
    std::string GetXML() const override { return "[stamp]"; }
};

// The writer looks ahead among a node's children while it takes them: every
// count of children, up to past the distance it looks ahead and past the
// counts whose child list is exactly full, and every kind of child, must
// come out whole and in order.
TEST(Writer, EveryCountOfChildrenOfEveryKindComesOutWhole) {
    for (int32_t count = 0; count <= 70; ++count) {
        TXMLNode root("r");
        std::string expected = count > 0 ? "<r>\r\n" : "<r/>\r\n";
        for (int32_t i = 0; i < count; ++i) {
            const std::string n = std::to_string(i);
            switch (i % 6) {
                case 0: {
                    TXMLNode* element = root.NewNode("e" + n);
                    element->Params.SetValue("id", n);
                    element->SetText("t" + n);
                    expected +=
                        " <e" + n + " id=\"" + n + "\">\r\n  t" + n + "\r\n </e" + n + ">\r\n";
                    break;
                }
                case 1:
                    root.NewNode("empty" + n);
                    expected += " <empty" + n + "/>\r\n";
                    break;
                case 2:
                    root.NewNode("")->Text = "text" + n;
                    expected += " text" + n + "\r\n";
                    break;
                case 3:
                    root.NewNode("!--")->Content = "c" + n;
                    expected += " <!--c" + n + "-->\r\n";
                    break;
                case 4:
                    root.NewNode("![CDATA[")->Content = "d" + n;
                    expected += " <![CDATA[d" + n + "]]>\r\n";
                    break;
                default: {
                    auto stamp = std::make_unique<Stamp>();
                    ASSERT_GE(root.AddNode(stamp), 0);
                    expected += "[stamp]";
                }
            }
        }
        if (count > 0) expected += "</r>\r\n";
        EXPECT_EQ(root.GetXML(), expected) << count;
    }
}

// Many lines of growing length, some longer than the step the writer's room
// grows by, over a text that outgrows the 32 MB the C library still serves
// from its heap, with documents attached as children at the start and the
// end: every line must come out whole and in order.
TEST(Writer, LongTextsComeOutWholeWhateverTheirLength) {
    TXMLNode root("r");
    std::string expected = "<r>\r\n";
    const auto attachDocument = [&](const std::string& name) {
        auto inner = std::make_unique<TXMLParser>(name);
        inner->Version = "1.0";
        inner->NewNode("x");
        root.AddNode(inner);
        expected += "<?xml version=\"1.0\" ?>\r\n <" + name + ">\r\n  <x/>\r\n </" + name + ">\r\n";
    };
    attachDocument("first");
    for (size_t i = 0; i < 100; ++i) {
        const std::string body(i * 7001, static_cast<char>('a' + i % 26));
        TXMLNode* element = root.NewNode("e");
        element->Params.SetValue("n", std::to_string(i));
        element->SetText(body);
        expected += " <e n=\"" + std::to_string(i) + "\">\r\n  " + body + "\r\n </e>\r\n";
    }
    attachDocument("last");
    expected += "</r>\r\n";
    EXPECT_EQ(root.GetXML(), expected);
}

// The writer foretells the whole length from the top node's children written
// so far: a first child far longer than the rest, or far shorter, must not
// change the text.
TEST(Writer, ChildrenOfVeryDifferentLengthsComeOutWhole) {
    for (const bool longFirst : {true, false}) {
        TXMLNode root("r");
        std::string expected = "<r>\r\n";
        const auto addText = [&](size_t length) {
            const std::string body(length, 't');
            root.NewNode("")->Text = body;
            expected += " " + body + "\r\n";
        };
        if (longFirst) addText(3'000'000);
        for (int i = 0; i < 20000; ++i) addText(3);
        if (!longFirst) addText(3'000'000);
        expected += "</r>\r\n";
        EXPECT_EQ(root.GetXML(), expected) << longFirst;
    }
}

// The writer that keeps the data: each case builds a tree and gives the text
// with LF line breaks; with CR LF every line break is "\r\n" instead.
struct DataCase {
    const char* what;
    std::function<void(TXMLNode&)> build;  // fills the root element "r"
    const char* expected;
};

const DataCase kDataCases[] = {
    {"empty root", [](TXMLNode&) {}, "<r/>\n"},
    {"element of text alone on one line",
     [](TXMLNode& r) { r.NewNode("user")->SetText("messagebus"); },
     "<r>\n <user>messagebus</user>\n</r>\n"},
    {"text kept with its blanks",
     [](TXMLNode& r) { r.NewNode("family")->SetText("  DejaVu Sans "); },
     "<r>\n <family>  DejaVu Sans </family>\n</r>\n"},
    {"text of the root itself", [](TXMLNode& r) { r.SetText("only"); }, "<r>only</r>\n"},
    {"mixed content without added blanks, at every depth",
     [](TXMLNode& r) {
         TXMLNode* p = r.NewNode("p");
         p->NewNode("")->Text = "a ";
         TXMLNode* b = p->NewNode("b");
         b->NewNode("i")->SetText("bold");
         b->NewNode("empty");
         p->NewNode("")->Text = " word";
     },
     "<r>\n <p>a <b><i>bold</i><empty/></b> word</p>\n</r>\n"},
    {"comments and empty elements among elements, each on a line",
     [](TXMLNode& r) {
         r.NewNode("!--")->Content = " note ";
         r.NewNode("a");
         r.NewNode("b")->NewNode("!--")->Content = "inner";
     },
     "<r>\n <!-- note -->\n <a/>\n <b>\n  <!--inner-->\n </b>\n</r>\n"},
    {"a comment inside text stays inside the line",
     [](TXMLNode& r) {
         TXMLNode* t = r.NewNode("t");
         t->NewNode("")->Text = "x";
         t->NewNode("!--")->Content = "c";
     },
     "<r>\n <t>x<!--c--></t>\n</r>\n"},
    {"CDATA is character data: its element goes on one line",
     [](TXMLNode& r) { r.NewNode("code")->NewNode("![CDATA[")->Content = "a < b"; },
     "<r>\n <code><![CDATA[a < b]]></code>\n</r>\n"},
    {"attributes as stored",
     [](TXMLNode& r) {
         TXMLNode* e = r.NewNode("e");
         e->Params.SetValue("id", "7");
         e->Params.Add("q='x'");
         e->SetText("v");
         r.NewNode("f")->Params.SetValue("n", "1");
     },
     "<r>\n <e id=\"7\" q='x'>v</e>\n <f n=\"1\"/>\n</r>\n"},
    {"an empty text is an empty element's content",
     [](TXMLNode& r) { r.NewNode("e")->SetText(""); }, "<r>\n <e></e>\n</r>\n"},
    {"nesting indented by depth, the nodes' own line breaks and levels unused",
     [](TXMLNode& r) {
         TXMLNode* a = r.NewNode("a");
         a->LineBreak = "\r\n";
         a->Level = 9;
         a->NewNode("b")->NewNode("c")->SetText("deep");
     },
     "<r>\n <a>\n  <b>\n   <c>deep</c>\n  </b>\n </a>\n</r>\n"},
    {"a node of its own class writes itself, every byte",
     [](TXMLNode& r) {
         auto stamp = std::make_unique<Stamp>();
         r.AddNode(stamp);
         auto inText = std::make_unique<Stamp>();
         TXMLNode* t = r.NewNode("t");
         t->NewNode("")->Text = "x";
         t->AddNode(inText);
     },
     "<r>\n[stamp] <t>x[stamp]</t>\n</r>\n"},
};

std::string WithCRLF(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

TEST(DataWriter, LaysOutEveryKindOfContent) {
    for (const DataCase& c : kDataCases) {
        TXMLNode root("r");
        c.build(root);
        EXPECT_EQ(root.GetDataXML(), c.expected) << c.what;
        TXMLWriteOptions crlf;
        crlf.LineBreak = TXMLLineBreak::CRLF;
        EXPECT_EQ(root.GetDataXML(crlf), WithCRLF(c.expected)) << c.what;
    }
}

TEST(DataWriter, IndentsByTheCountGiven) {
    TXMLNode root("r");
    root.NewNode("a")->NewNode("b")->SetText("t");
    const struct {
        int32_t indent;
        const char* expected;
    } cases[] = {
        {0, "<r>\n<a>\n<b>t</b>\n</a>\n</r>\n"},
        {-3, "<r>\n<a>\n<b>t</b>\n</a>\n</r>\n"},
        {4, "<r>\n    <a>\n        <b>t</b>\n    </a>\n</r>\n"},
    };
    for (const auto& c : cases) {
        TXMLWriteOptions options;
        options.Indent = c.indent;
        EXPECT_EQ(root.GetDataXML(options), c.expected) << c.indent;
    }
}

TEST(DataWriter, ANodeWrittenAloneStartsAtNoIndent) {
    auto doc = BuildDocument();
    EXPECT_EQ(
        doc->GetNode(0)->GetDataXML(),
        "<Subnode1 Param1=\"1\" Param2=\"2\">\n <SubSubNode1/>\n <SubSubNode2/>\n</Subnode1>\n");
}

TEST(DataWriter, ADocumentWritesItsDeclarationAndDoctypeWithTheLineBreakChosen) {
    auto doc = BuildDocument();
    doc->Doctype = "<!DOCTYPE MyFirstXML>";
    TXMLWriteOptions crlf;
    crlf.LineBreak = TXMLLineBreak::CRLF;
    const std::string expected =
        "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\n<!DOCTYPE MyFirstXML>\n<MyFirstXML>\n"
        " <Subnode1 Param1=\"1\" Param2=\"2\">\n  <SubSubNode1/>\n  <SubSubNode2/>\n </Subnode1>\n"
        " <Subnode2>\n  <SubSubNode3/>\n  <SubSubNode4/>\n </Subnode2>\n</MyFirstXML>\n";
    EXPECT_EQ(doc->GetDataXML(), expected);
    EXPECT_EQ(doc->GetDataXML(crlf), WithCRLF(expected));
    // Through the base class too; without a declaration there is no empty line.
    const TXMLNode& base = TXMLParser("r");
    EXPECT_EQ(base.GetDataXML(), "<r/>\n");
    doc->Version.clear();
    doc->Encoding.clear();
    doc->Doctype.clear();
    EXPECT_EQ(static_cast<const TXMLNode&>(*doc).GetDataXML().substr(0, 13), "<MyFirstXML>\n");
}

TEST(DataWriter, TenThousandLevelsOfTextAreWrittenWithoutRecursion) {
    constexpr int32_t kDepth = 10000;
    TXMLNode root("n");
    TXMLNode* node = ChainBelow(root, kDepth);
    node->Level = 0;
    node->SetText("t");
    // The innermost element holds text; every other one holds an element.
    TXMLWriteOptions options;
    options.Indent = 0;
    const std::string text = root.GetDataXML(options);
    // Compared as booleans: a failure would print megabytes.
    EXPECT_TRUE(text == Repeat("<n>\n", kDepth - 1) + "<n>t</n>\n" + Repeat("</n>\n", kDepth - 1));
    // A text at the top: the whole tree is one line.
    root.NewNode("")->Text = "x";
    const std::string line = root.GetDataXML(options);
    EXPECT_TRUE(line == Repeat("<n>", kDepth) + "t" + Repeat("</n>", kDepth - 1) + "x</n>\n");
}

}  // namespace
