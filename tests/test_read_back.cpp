// FindUnreadable: a tree it passes reads back from its GetXML text as the same
// tree, and a tree it refuses does not, with the node it names starting where
// it says. Random trees built in code, from pieces that the reader takes for
// markup, are the contract; the tables show what is accepted and what is
// refused and why.
#include <gtest/gtest.h>

#include <functional>

#include <cstdint>
#include <iterator>
#include <memory>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlLimits.h"
#include "NXmlParser.h"
#include "NXmlSearch.h"
#include "TestSupport.h"
#include "TreeDump.h"

using namespace nxml;
using nxml::testing::Repeat;

namespace {

// Whether `text`, the document's GetXML, read by a fresh document set up like
// `doc`, gives the same tree without a fault.
bool ReadsBack(const TXMLParser& doc, const std::string& text) {
    TXMLParser read;
    read.AcceptDoctype = doc.AcceptDoctype;
    read.SetXML(text);
    return XMLErrorCode == xeOK && dump::ReadBackForm(read, true) == dump::ReadBackForm(doc, false);
}

// Where the writer puts `node` in `text` (the whole document's GetXML): the
// node's own GetXML, which writes it at its level, stands there after the
// indent.
bool StartsAt(const std::string& text, const TXMLNode& node, int32_t where) {
    const size_t indent = node.Level > 0 ? static_cast<size_t>(node.Level) : 0;
    const std::string own = node.TXMLNode::GetXML();  // without a document's head
    if (where < 1 || static_cast<size_t>(where) - 1 < indent) return false;
    return text.compare(static_cast<size_t>(where) - 1 - indent, own.size(), own) == 0;
}

// Random trees from pieces the reader may take for markup.
class TreeMaker {
public:
    // Without `lessThan` no piece holds a '<': the check then judges every
    // node by the rules alone, without reading the text back.
    TreeMaker(uint32_t seed, bool lessThan) : Random(seed), LessThan(lessThan) {}

    void Fill(TXMLParser& doc) {
        if (Chance(3)) doc.Version = Chance(4) ? Piece(kValuePieces, 2) : "1.0";
        if (Chance(5)) doc.Encoding = Chance(4) ? Piece(kValuePieces, 2) : "utf-8";
        if (Chance(10)) doc.Doctype = kDoctypes[Pick(std::size(kDoctypes))];
        doc.AcceptDoctype = doc.Doctype.empty() ? Chance(4) : !Chance(6);
        doc.LineBreak = Piece(kLineBreaks);
        const uint32_t kind = Pick(20);
        if (kind == 0) {
            doc.Name.clear();
            doc.Text = Piece(kTextPieces, 3);
        } else if (kind == 1) {
            doc.Name = "!--";
            doc.Content = Piece(kTextPieces, 2);
        } else {
            doc.Name = Name();
            Attributes(doc);
            Children(doc, 0);
        }
    }

private:
    static constexpr const char* kLineBreaks[] = {"\r\n", "\r\n", "\r\n", "\n",
                                                  "",     " \t",  "\x01", "\0"};
    static constexpr const char* kNamePieces[] = {
        "a",    "a",        "a", "b", "b", "ab", "x",  "/", "!--", "![CDATA[", "?",
        "?xml", "!DOCTYPE", "<", ">", " ", "\t", "\"", "'", "=",   "-",        "\x01"};
    static constexpr const char* kValuePieces[] = {
        "1", "1",  "v",  "v w", " ",    "\"", "'",   "<",         ">",   "&",  "&amp;", "=",
        "/", "/>", "?>", "<a>", "</a>", "<b", "]]>", "<![CDATA[", "-->", "\t", "\0"};
    static constexpr const char* kTextPieces[] = {"x",    "x",    "x",
                                                  "y z",  " ",    "  ",
                                                  "\t",   "\r\n", "<",
                                                  ">",    "&",    "&lt;",
                                                  "\"",   "'",    "-",
                                                  "--",   "-->",  "]",
                                                  "]]",   "]]>",  "<a>",
                                                  "</a>", "<b/>", "<a",
                                                  "</",   "<!--", "<![CDATA[",
                                                  "?>",   "<?x",  "<?xml",
                                                  "/",    "=",    "\xEF\xBB\xBF",
                                                  "\0"};
    static constexpr const char* kDoctypes[] = {
        "<!DOCTYPE a>",        "<!DOCTYPE a [<!ENTITY e \"v\">]>", "<!DOCTYPE a \"q>\">",
        "<!DOCTYPE a \"open>", "<!DOCTYPE a><!-- c -->",           "<!doctype a>",
        " <!DOCTYPE a>",       "<!DOCTYPE a [<![CDATA[ ]]>]>"};

    bool Chance(uint32_t oneIn) { return Pick(oneIn) == 0; }
    uint32_t Pick(uint32_t count) {
        return std::uniform_int_distribution<uint32_t>(0, count - 1)(Random);
    }

    template <size_t N>
    std::string Piece(const char* const (&pieces)[N], uint32_t most = 1) {
        std::string out;
        const uint32_t count = most == 1 ? 1 : Pick(most) + 1;
        for (uint32_t i = 0; i < count; ++i) {
            const char* piece = pieces[Pick(N)];
            while (!LessThan && std::string_view(piece).find('<') != std::string_view::npos)
                piece = pieces[Pick(N)];
            // The one piece that is a NUL byte.
            out += *piece == '\0' ? std::string(1, '\0') : std::string(piece);
        }
        return out;
    }

    std::string Name() {
        if (!Chance(6)) return Chance(2) ? "a" : "b";
        return Piece(kNamePieces, 3);
    }

    std::string Item() {
        if (Chance(16)) return Piece(kValuePieces, 3);
        const char quote = Chance(3) ? '\'' : '"';
        const std::string name =
            Chance(10) ? Piece(kNamePieces, 2) : std::string(1, "pqr"[Pick(3)]);
        if (Chance(10)) return name + "=" + Piece(kValuePieces, 2);  // unquoted
        return name + "=" + quote + (Chance(3) ? Piece(kValuePieces, 2) : std::string("1")) + quote;
    }

    void Attributes(TXMLNode& node) {
        const uint32_t count = Chance(2) ? 0 : Pick(3) + 1;
        for (uint32_t i = 0; i < count; ++i) node.Params.Add(Item());
    }

    void Children(TXMLNode& node, int depth) {
        if (depth >= 4) return;
        const uint32_t count = Pick(depth == 0 ? 5 : 4);
        for (uint32_t i = 0; i < count; ++i) {
            const uint32_t kind = Pick(10);
            TXMLNode* child = nullptr;
            if (kind < 3) {
                child = node.NewNode("");
                child->Text = Piece(kTextPieces, 3);
            } else if (kind == 3) {
                child = node.NewNode("!--");
                child->Content = Piece(kTextPieces, 3);
            } else if (kind == 4) {
                child = node.NewNode("![CDATA[");
                child->Content = Piece(kTextPieces, 3);
            } else if (kind == 5 && Chance(4)) {
                // A document inside another, written through its own GetXML.
                auto inner = std::make_unique<TXMLParser>(Name());
                if (Chance(3)) inner->Version = "1.0";
                Children(*inner, depth + 1);
                child = inner.get();
                if (node.AddNode(inner) < 0) continue;
            } else {
                child = node.NewNode(Name());
                Attributes(*child);
                Children(*child, depth + 1);
            }
            if (Chance(12)) child->LineBreak = Piece(kLineBreaks);
            if (Chance(12)) child->Level = static_cast<int32_t>(Pick(3)) - 1;  // indents alone
        }
    }

    std::mt19937 Random;
    bool LessThan;
};

// The contract, over many random trees under both strictness settings: a
// tree the check passes reads back as itself; a tree it refuses does not,
// and the node it names is written where it says.
TEST(ReadBack, WhatThePassPromisesIsWhatTheReaderGives) {
    nxml::testing::Strictness strictness(true);
    int passed = 0;
    int refused = 0;
    for (uint32_t seed = 0; seed < 20000; ++seed) {
        strictness.Set(seed % 3 != 0);
        TXMLParser doc;
        TreeMaker(seed, seed % 2 == 0).Fill(doc);
        XMLErrorCode = xeWrongTag;  // the check leaves the status alone
        XMLErrorPos = 77;
        const TXMLUnreadable found = doc.FindUnreadable();
        ASSERT_EQ(XMLErrorCode, xeWrongTag);
        ASSERT_EQ(XMLErrorPos, 77);
        const std::string text = doc.GetXML();
        const bool readsBack = ReadsBack(doc, text);
        if (found.Node == nullptr) {
            ++passed;
            ASSERT_TRUE(readsBack) << "seed " << seed << ": passed, but does not read back\n"
                                   << dump::Escape(text) << "\n"
                                   << dump::Full(doc);
        } else {
            ++refused;
            ASSERT_FALSE(readsBack)
                << "seed " << seed << ": refused (" << found.Reason << "), but reads back\n"
                << dump::Escape(text);
            if (found.Node != &doc) {
                ASSERT_TRUE(StartsAt(text, *found.Node, found.Where))
                    << "seed " << seed << ": " << found.Reason << " at " << found.Where << "\n"
                    << dump::Escape(text);
            }
        }
    }
    // Both halves of the contract were tried, each many times.
    EXPECT_GT(passed, 4000);
    EXPECT_GT(refused, 4000);
}

using Build = std::function<void(TXMLParser&)>;

// What is accepted: the reader gives it back as it was, though it may not be
// well-formed XML for other readers ('&' not starting an entity, "]]>" or
// "--" where XML forbids them, a '<' that this reader takes for text).
TEST(ReadBack, WhatTheReaderGivesBackIsAccepted) {
    struct Case {
        const char* What;
        Build Make;
        bool Strict = true;
    };
    const std::vector<Case> cases = {
        {"'>', '&' and quotes in a text",
         [](TXMLParser& doc) { doc.NewNode("t")->SetText("a > b & \"c\" 'd' &amp;"); }},
        {"markup ends in a text", [](TXMLParser& doc) { doc.NewNode("t")->SetText("--> ]]> ?>"); }},
        {"a text with blanks around it",
         [](TXMLParser& doc) { doc.NewNode("t")->SetText("   indented\t\r\n"); }},
        {"a text of blanks alone, between texts' neighbours",
         [](TXMLParser& doc) {
             doc.NewNode("")->Text = "one";
             doc.NewNode("")->Text = " \r\n ";
             doc.NewNode("b");
         }},
        {"'<' among the last two characters of an element's content",
         [](TXMLParser& doc) { doc.NewNode("t")->SetText("x <a"); }},
        {"the other quote in a value",
         [](TXMLParser& doc) {
             doc.Params.SetValue("q", "it's");
             doc.Params.Add("s='say \"hi\"'");
         }},
        {"'>', '&', '=', '/' and blanks in a value",
         [](TXMLParser& doc) { doc.Params.SetValue("v", "a > b & c = d / e\t"); }},
        {"an escaped value",
         [](TXMLParser& doc) { doc.Params.SetValue("v", XMLEscape("<\"'&>")); }},
        {"quotes, '=' and control characters in names",
         [](TXMLParser& doc) {
             doc.NewNode("a\"b");
             doc.NewNode("x=y")->Params.SetValue("z", "1");
             doc.NewNode("a\x01b")->NewNode("c");
         }},
        {"an empty element whose name ends in '/'", [](TXMLParser& doc) { doc.NewNode("a/"); }},
        {"'--' and a last '-' in a comment",
         [](TXMLParser& doc) { doc.NewNode("!--")->Content = "a -- b -"; }},
        {"a last ']' and '<' in a CDATA section",
         [](TXMLParser& doc) { doc.NewNode("![CDATA[")->Content = "if (a < b) x[i]"; }},
        {"balanced markup of the parent's name in a comment",
         [](TXMLParser& doc) { doc.NewNode("!--")->Content = " <r>old</r> "; }},
        {"the end tag of the parent in the first CDATA section",
         [](TXMLParser& doc) { doc.NewNode("![CDATA[")->Content = "</r>"; }},
        {"an unquoted value, when values need no quotes",
         [](TXMLParser& doc) { doc.NewNode("t")->Params.Add("a=1"); }, false},
        {"a declaration and a DOCTYPE read with AcceptDoctype",
         [](TXMLParser& doc) {
             doc.Version = "1.0";
             doc.Encoding = "it's";
             doc.AcceptDoctype = true;
             doc.Doctype = "<!DOCTYPE r [<!ENTITY e \"<>\">]>";
         }},
        {"a text as the whole document",
         [](TXMLParser& doc) {
             doc.Name.clear();
             doc.Text = "just words & <";
             doc.LineBreak.clear();
         }},
    };
    for (const Case& c : cases) {
        const nxml::testing::Strictness strictness(c.Strict);
        TXMLParser doc("r");
        c.Make(doc);
        const TXMLUnreadable found = doc.FindUnreadable();
        EXPECT_EQ(found.Node, nullptr) << c.What << ": " << found.Reason;
        EXPECT_TRUE(ReadsBack(doc, doc.GetXML())) << c.What;
    }
}

// The reasons the save table (test_files.cpp) does not show, with the node
// each names.
TEST(ReadBack, WhatDoesNotReadBackIsNamedWithItsReason) {
    struct Case {
        const char* What;
        // Builds the tree and gives the node at fault.
        std::function<const TXMLNode*(TXMLParser&)> Make;
        const char* Reason;
    };
    const std::vector<Case> cases = {
        {"the end tag of the parent in a later CDATA section",
         [](TXMLParser& doc) -> const TXMLNode* {
             doc.NewNode("![CDATA[")->Content = "first";
             TXMLNode* second = doc.NewNode("![CDATA[");
             second->Content = "</r>";
             return second;
         },
         "holds the end tag of an element around it"},
        {"a start tag of an enclosing element's name in a value",
         [](TXMLParser& doc) -> const TXMLNode* {
             TXMLNode* box = doc.NewNode("box");
             TXMLNode* item = box->NewNode("item");
             item->Params.SetValue("note", "<box>");
             return item;
         },
         "holds a start tag named like an element around it"},
        {"a CDATA opener in a comment",
         [](TXMLParser& doc) -> const TXMLNode* {
             TXMLNode* note = doc.NewNode("!--");
             note->Content = " <![CDATA[ ";
             return note;
         },
         "holds '<![CDATA[' outside a CDATA section"},
        {"a name ending in '/' on an element with children",
         [](TXMLParser& doc) -> const TXMLNode* {
             TXMLNode* node = doc.NewNode("a/");
             node->NewNode("b");
             return node;
         },
         "name ends in '/', so its start tag reads as an empty element"},
        {"a name beginning with a blank",
         [](TXMLParser& doc) -> const TXMLNode* { return doc.NewNode(" a"); },
         "name begins with a blank, '<', '>' or '/'"},
        {"a name of a processing instruction, with AcceptDoctype",
         [](TXMLParser& doc) -> const TXMLNode* {
             doc.AcceptDoctype = true;
             return doc.NewNode("?php");
         },
         "name begins with '?', which AcceptDoctype reads as a processing instruction"},
        {"a root named like a DOCTYPE, with AcceptDoctype",
         [](TXMLParser& doc) -> const TXMLNode* {
             doc.AcceptDoctype = true;
             doc.Name = "!DOCTYPE";
             return &doc;
         },
         "name begins like a DOCTYPE, which AcceptDoctype steps over"},
        {"a comment holding children",
         [](TXMLParser& doc) -> const TXMLNode* {
             TXMLNode* note = doc.NewNode("!--");
             note->NewNode("lost");
             return note;
         },
         "text, comment or CDATA section holds children, which are not written"},
        {"a text holding attributes",
         [](TXMLParser& doc) -> const TXMLNode* {
             TXMLNode* text = doc.NewNode("");
             text->Text = "words";
             text->Params.SetValue("lost", "1");
             return text;
         },
         "text, comment or CDATA section holds attributes, which are not written"},
        {"a line break that is not a blank",
         [](TXMLParser& doc) -> const TXMLNode* {
             TXMLNode* node = doc.NewNode("a");
             node->LineBreak = "\r\n;";
             return node;
         },
         "line break holds a character that is not a blank"},
        {"a document inside another with a declaration",
         [](TXMLParser& doc) -> const TXMLNode* {
             auto inner = std::make_unique<TXMLParser>("inner");
             inner->Version = "1.0";
             const TXMLNode* node = inner.get();
             doc.AddNode(inner);
             return node;
         },
         "document inside another writes its declaration"},
        {"a DOCTYPE without AcceptDoctype",
         [](TXMLParser& doc) -> const TXMLNode* {
             doc.Doctype = "<!DOCTYPE r>";
             return &doc;
         },
         "Doctype is read only with AcceptDoctype"},
        {"'?>' in Encoding",
         [](TXMLParser& doc) -> const TXMLNode* {
             doc.Encoding = "a?>b";
             return &doc;
         },
         "Version or Encoding holds '?>'"},
        {"a byte-order mark opening the document's text",
         [](TXMLParser& doc) -> const TXMLNode* {
             doc.Name.clear();
             doc.Text = "\xEF\xBB\xBFwords";
             doc.LineBreak.clear();
             return &doc;
         },
         "text begins with a byte-order mark, which the reader steps over"},
        {"an item ending in '/' on an element with children",
         [](TXMLParser& doc) -> const TXMLNode* {
             TXMLNode* node = doc.NewNode("a");
             node->Params.Add("b='1'/");
             node->NewNode("c");
             return node;
         },
         "attribute item ends the tag early"},
    };
    for (const Case& c : cases) {
        TXMLParser doc("r");
        const TXMLNode* atFault = c.Make(doc);
        const TXMLUnreadable found = doc.FindUnreadable();
        EXPECT_EQ(found.Node, atFault) << c.What;
        EXPECT_STREQ(found.Reason, c.Reason) << c.What;
        EXPECT_FALSE(ReadsBack(doc, doc.GetXML())) << c.What;
        if (atFault != &doc) {
            EXPECT_TRUE(StartsAt(doc.GetXML(), *atFault, found.Where)) << c.What;
        }
    }
}

// The reader makes no node below level 256; the check says so at the first
// node too deep, however deep the tree, and walks it without recursing.
TEST(ReadBack, ATreeDeeperThanTheReaderMakesIsRefusedAtItsFirstNodeTooDeep) {
    for (const int32_t depth : {256, 257, 100000}) {
        TXMLParser doc("a");
        doc.Level = -depth;  // lets NewNode go on past the depth limit
        std::vector<const TXMLNode*> chain{&doc};
        TXMLNode* node = &doc;
        for (int32_t level = 1; level <= depth; ++level) {
            node = node->NewNode("a");
            chain.push_back(node);
        }
        const TXMLUnreadable found = doc.FindUnreadable();
        if (depth == 256) {
            EXPECT_EQ(found.Node, nullptr);
            EXPECT_TRUE(ReadsBack(doc, doc.GetXML()));
            continue;
        }
        EXPECT_EQ(found.Node, chain[257]) << depth;
        EXPECT_STREQ(found.Reason, "nested deeper than 256 levels");
    }
}

// The length limit, lowered so that a short text stands for one of 2 GiB.
TEST(ReadBack, ATextLongerThanTheReaderTakesIsRefused) {
    const std::size_t saved = detail::MaxTextLength;
    detail::MaxTextLength = 32;
    TXMLParser fits("r"), over("r");
    fits.SetText(std::string(16, 'x'));
    over.SetText(std::string(17, 'x'));
    const std::size_t fitsLength = fits.GetXML().size(), overLength = over.GetXML().size();
    const TXMLUnreadable passed = fits.FindUnreadable(), refused = over.FindUnreadable();
    detail::MaxTextLength = saved;
    ASSERT_EQ(fitsLength, 32u);
    ASSERT_EQ(overLength, 33u);
    EXPECT_EQ(passed.Node, nullptr);
    EXPECT_EQ(refused.Node, &over);
    EXPECT_STREQ(refused.Reason, "text is longer than the parser accepts");
}

// A node that is no document is checked against TXMLNode::SetXML: no prolog,
// so a comment may be the top, and places count from the node's own text.
TEST(ReadBack, ANodeIsCheckedAgainstItsOwnReader) {
    TXMLParser doc("r");
    TXMLNode* note = doc.NewNode("!--");
    note->Content = " a note ";
    EXPECT_EQ(note->FindUnreadable().Node, nullptr);
    TXMLNode* list = doc.NewNode("list")->NewNode("items");
    TXMLNode* bad = list->NewNode("item");
    bad->Params.Add("id=7");
    const TXMLUnreadable found = list->FindUnreadable();
    EXPECT_EQ(found.Node, bad);
    EXPECT_TRUE(StartsAt(list->GetXML(), *bad, found.Where));
    EXPECT_STREQ(found.Reason, "attribute value is not in quotes");
}

// Linear work, by counting it: the characters the check examines (its own
// searches and the scanner's, a reading back included) stay within a fixed
// multiple of the text's length and node count, times the nesting depth
// plus one as for the parser, at two sizes of each shape.
TEST(ReadBack, TheCheckExaminesEachCharacterABoundedNumberOfTimes) {
    // The shapes below need at most 5 per character and level; a check that
    // looks at a name again for every '<' before it needs thousands.
    constexpr int64_t kWorkPerCharacter = 8;
    struct Shape {
        const char* Name;
        std::function<void(TXMLParser&, int)> Make;  // a tree for n repetitions
        int Depth;
    };
    const std::vector<Shape> shapes = {
        {"WideWithItemsTextsAndSections",
         [](TXMLParser& doc, int n) {
             for (int i = 0; i < n; ++i) {
                 TXMLNode* item = doc.NewNode("item");
                 item->Params.SetValue("id", std::to_string(i));
                 item->Params.Add("note='a > b & \"c\"'");
                 item->SetText("some text & more");
                 doc.NewNode("!--")->Content = " if (a < b) ";
                 doc.NewNode("![CDATA[")->Content = "x <y z";
             }
         },
         1},
        // Every '<' in the comments is a name to compare with those of all the
        // elements around.
        {"DeepWithNamesInComments",
         [](TXMLParser& doc, int n) {
             TXMLNode* node = &doc;
             for (int level = 0; level < 200; ++level) node = node->NewNode("a");
             node->NewNode("!--")->Content = Repeat("<b ", static_cast<size_t>(n));
         },
         201},
        // Every '<' starts a name that runs to the one '>' at the end.
        {"OneLongNameAfterEveryLessThan",
         [](TXMLParser& doc, int n) {
             doc.NewNode("!--")->Content = Repeat("<a", static_cast<size_t>(n)) + ">";
         },
         1},
        // A '<' closing each text makes the check read the text back.
        {"TextsEndingInLessThan",
         [](TXMLParser& doc, int n) {
             for (int i = 0; i < n; ++i) doc.NewNode("t")->SetText("x <");
         },
         2},
    };
    for (const Shape& shape : shapes) {
        for (const int n : {2000, 8000}) {
            TXMLParser doc("r");
            shape.Make(doc, n);
            const auto length = static_cast<int64_t>(doc.GetXML().size());
            detail::ScanWork = 0;
            EXPECT_EQ(doc.FindUnreadable().Node, nullptr) << shape.Name;
            const int64_t bound = kWorkPerCharacter * (length + n) * (shape.Depth + 1);
            EXPECT_LE(detail::ScanWork, bound) << shape.Name << " at " << n;
        }
    }
}

}  // namespace
