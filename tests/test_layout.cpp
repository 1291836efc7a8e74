// Documents read with TXMLParser::KeepLayout: written back byte for byte when
// unchanged, and with only the bytes of a change changed; the tree, status
// and fault record the same as without the option.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <memory>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlLayout.h"
#include "NXmlParallel.h"
#include "NXmlParser.h"
#include "TestSupport.h"
#include "TreeDump.h"

using namespace nxml;
using namespace std::string_view_literals;

namespace {

// The two parser settings a case may vary. The third, KeepLayout, is left out because Read takes
// it as its own argument, so that one text can be read with and without it under the same options.
struct Options {
    bool doctype = false;
    bool blanks = false;
};

// The sets are filled by position, doctype first and blanks second, so swapping the fields of
// Options would silently change what kReal accepts. kRules turns both off, kReal takes a DOCTYPE,
// and kStandard also accepts blanks such as those around '='.
constexpr Options kRules{};
constexpr Options kReal{true, false};
constexpr Options kStandard{true, true};

// The options are set before SetXML because they steer the parse itself. The outcome also lands in
// the globals XMLErrorCode, XMLErrorPos and XMLLastFault(), which the next Read sets anew, so a
// caller has to check or copy them first.
std::unique_ptr<TXMLParser> Read(std::string_view text, Options options, bool keep = true) {
    auto doc = std::make_unique<TXMLParser>();
    doc->AcceptDoctype = options.doctype;
    doc->AcceptBlanks = options.blanks;
    doc->KeepLayout = keep;
    doc->SetXML(text);
    return doc;
}

// The text is both the input and the expected output. It is a string_view so that NUL characters
// inside it count: a literal holding them needs the sv suffix, as a view made from a plain char
// pointer ends at the first NUL.
struct RoundTrip {
    const char* what;
    std::string_view text;
    Options options;
};

// Each text has to parse without a fault under its own options, or ExpectRoundTrips stops there.
// The comparison with a plain parse further down reuses these texts under all three option sets,
// so a row added here is tested there as well.
const RoundTrip kRoundTrips[] = {
    {"'<?' before the end tag is text, the same earlier an instruction",
     "<r>\0\0<?xml v</T\0<<r>\0<?xml v</T\0<b X?><?</r>b X?><?</r>"sv, kStandard},
    {"declaration, double quotes", "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<a/>\n", kRules},
    {"declaration, apostrophes, standalone", "<?xml version='1.0' standalone='no' ?>\n<a/>",
     kRules},
    {"declaration with blanks and line breaks",
     "<?xml  version=\"1.0\"\n      encoding=\"utf-8\"  ?>\n\n<a/>\n", kRules},
    {"declaration with blanks around '='", "<?xml version = \"1.0\" ?>\n<a x = '1'/>", kStandard},
    {"no declaration, byte-order mark", "\xEF\xBB\xBF<a>x</a>\n", kRules},
    {"prolog and trailing comments",
     "<?xml version=\"1.0\"?>\n<!-- one -->\n\n<!--two-->\n<a/>\n<!-- after -->\n\n", kRules},
    {"processing instructions in the prolog, content and epilog",
     "<?xml version=\"1.0\"?>\n<?xml-stylesheet href=\"s.css\"?>\n<a>\n  <?pi x?>\n  <b/>\n  "
     "<?pi y?>\n</a>\n<?tail?>\n",
     kReal},
    {"DOCTYPE with an internal subset",
     "<?xml version=\"1.0\"?>\n<!DOCTYPE busconfig PUBLIC \"-//x//EN\"\n \"http://x/b.dtd\" [\n"
     "  <!ENTITY e \"v\">\n  <!-- in the subset -->\n]>\n<busconfig>\n  <policy "
     "context=\"default\"/>\n</busconfig>\n",
     kReal},
    {"multi-line tags", "<a\n   x=\"1\"\n\ty='2'   z=\"3\"\n>\n  <b  k=\"v\"\n     />\n</a>",
     kRules},
    {"blank-only texts and mixed content",
     "<p>  \n  <b>bold</b> and  <i>it</i>\n  tail text  \n</p>", kRules},
    {"CR LF file", "<?xml version=\"1.0\"?>\r\n<a>\r\n  <b/>\r\n  <c>t</c>\r\n</a>\r\n", kRules},
    {"LF file without a final line break", "<a>\n  <b/>\n</a>", kRules},
    {"empty-element forms", "<r><a/><a></a><a /><a\t/><a>\n</a></r>", kRules},
    {"comments and CDATA in content", "<r>\n  <!-- c -->\n  <![CDATA[ <raw> ]]>\n  <!---->\n</r>",
     kRules},
    {"blanks before an end tag's '>'", "<a x = \"1\">\n  <b y= '2'></b  >\n</a\n>\n", kStandard},
    {"a CDATA section taken for the element", "  <![CDATA[x]]>  ", kRules},
    {"a document without an element", "just text\n", kRules},
    {"a document of blanks", " \n\t\n", kRules},
    {"an empty document", "", kRules},
    {"a byte-order mark alone", "\xEF\xBB\xBF", kRules},
    {"a DOCTYPE before any declaration", "<!DOCTYPE a>\r\n<a/>", kReal},
    {"entities and quotes kept as written", "<a t=\"&lt;x&gt;\" u='say \"hi\"'>&amp; &#x41;</a>",
     kRules},
    {"text after the element", "<a/>\ntrailing words\n", kRules},
};

// Reads each text with its layout kept and writes it back unchanged.
template <size_t N>
void ExpectRoundTrips(const RoundTrip (&cases)[N]) {
    // A failed ASSERT returns from this helper, so the rows after a faulty one are not run, while
    // a failed EXPECT lets the loop go on. ASSERT also requires the helper to return void.
    for (const RoundTrip& c : cases) {
        SCOPED_TRACE(c.what);
        const auto doc = Read(c.text, c.options);
        ASSERT_EQ(XMLErrorCode, xeOK);
        EXPECT_EQ(doc->GetXML(), c.text);
    }
}

TEST(LayoutTest, UnchangedDocumentsComeBackByteForByte) {
    ExpectRoundTrips(kRoundTrips);
}

// Lenient attribute runs: items may keep less of a value than its quotes
// hold (up to a control character), and AcceptBlanks may drop blanks in
// what turns out to be text; the bytes still come back as they were.
TEST(LayoutTest, LenientTagsComeBackWhole) {
    // A named local, so it lasts until the test ends and covers the reads inside ExpectRoundTrips.
    // An unnamed temporary would be destroyed before the first of them.
    const nxml::testing::Strictness lenient(false);
    // An octal escape takes at most three digits, which is why some NULs are spelled \000: "\0001"
    // is a NUL followed by the digit 1, while "\01" would be the single character 1. Keep the long
    // form wherever a digit follows.
    const RoundTrip cases[] = {
        {"a value cut short", "<r><it id=\"\x06\0\0/>\0\0\0001\"/></r>"sv, kRules},
        {"a value cut short, root", "<it id=\"\x06\0/>\0\0001\"/>\n"sv, kRules},
        {"blanks around '=' in a text",
         ">^J\0\xff<?\t\0x\xff\0\0?><='\t\0<\0'> = \"\t\0xmlo=om\xff)\0?>$</?>\0"sv, kStandard},
        {"blanks around '=' in an element the rules take no item from",
         ">^J\000\xff<?\t\000x\xff\000\000?><='\t\000<\000'> =\xb9 \"\t\000<?x<?xmlmlvm\xff)\000?>$<\xff\xff_\xb0\000\x01 = \"\rg\xffk==\"/>\n  8\"?>\"<?x<?xmlmlvm\xff)\000?>$</?>\000\000\000\x7f\xff\xb4\x1f\\:G\xff\x01"sv,
         kStandard},
    };
    ExpectRoundTrips(cases);
}

// A text whose lenient runs the walk cannot place node by node is kept
// whole: given back while the tree is unchanged, written as the rules write
// it once the tree changes.
TEST(LayoutTest, ATextNotPlacedNodeByNodeIsKeptWhole) {
    // Unlike the round trips above, this text must parse without a fault and yet leave the layout
    // with nothing but the whole text, which the KeptWholeOnly check confirms. An edit that lets
    // its nodes be placed would make the test miss its case.
    const std::string_view text =
        "\n<!--0 c -->\n<a <-\xff\xff\xff>=\"><\t\"\n  \"y=\"2\"\"\n>2\">\n  <b/>\n  <c>t</c>\n\xffl \xff\xff\xffrsion=\"?xm+ vUUUUUUersn =~ = \"2\">\rg\xffk==\"/>\n  8\"?>\"<b/><v/>c\xff</a>\n"sv;
    const auto doc = Read(text, kStandard);
    ASSERT_EQ(XMLErrorCode, xeOK);
    const detail::Layout* layout = detail::LayoutAccess::Of(*doc);
    // This has to be an ASSERT, as the next line dereferences the pointer.
    ASSERT_NE(layout, nullptr);
    EXPECT_TRUE(layout->KeptWholeOnly());
    // Checked before the tree is touched: once a node is added, the kept text no longer stands for
    // the tree.
    EXPECT_EQ(doc->GetXML(), text);
    doc->NewNode("added");
    const std::string written = doc->GetXML();
    // The same changed tree is written twice, first with the option on and then with it off. Equal
    // results show that the first writing had already fallen back to the rules' writer, so it must
    // be taken before the option is cleared.
    doc->KeepLayout = false;
    EXPECT_EQ(written, doc->GetXML());
}

// The tree, the status, the fault record and what was dropped are those of a
// parse without the option, faults included.
TEST(LayoutTest, TheTreeAndTheStatusAreTheRules) {
    // The views point into string literals, which live as long as the program, so nothing has to
    // be copied.
    std::vector<std::string_view> texts;
    for (const RoundTrip& c : kRoundTrips) texts.push_back(c.text);
    // This list only adds candidates. Whether a text faults is taken from the plain parse below,
    // since the round-trip texts are known to be free of faults only under their own options.
    for (std::string_view faulty : {"<a><b></a>", "<a x=1/>", "<?xml version=1.0?><r/>",
                                    "<r>1 < 2</r>", "<a>\n  <b>\n</a>"}) {
        texts.push_back(faulty);
    }
    for (const Options options : {kRules, kReal, kStandard}) {
        for (std::string_view text : texts) {
            SCOPED_TRACE(std::string(text));
            const auto plain = Read(text, options, false);
            // Copied now, because the second Read overwrites the global fault record and position.
            // Without the copies the checks below would compare the second parse with itself.
            const TXMLFault plainFault = XMLLastFault();
            const int32_t plainPos = XMLErrorPos;
            const auto kept = Read(text, options, true);
            EXPECT_EQ(XMLErrorPos, plainPos);
            EXPECT_EQ(XMLLastFault().Code, plainFault.Code);
            EXPECT_EQ(XMLLastFault().Where, plainFault.Where);
            EXPECT_EQ(dump::Full(*kept), dump::Full(*plain));
            EXPECT_EQ(kept->Fault().Code, plain->Fault().Code);
            EXPECT_EQ(kept->Dropped().Where, plain->Dropped().Where);
            EXPECT_EQ(kept->Version, plain->Version);
            EXPECT_EQ(kept->Doctype, plain->Doctype);
            // A faulty parse keeps nothing: the rules' writer writes it.
            if (plainFault.Code != xeOK) {
                // Compared only after a fault. Without one the two outputs may rightly differ: for
                // "<a>\n  <b/>\n</a>\n" the kept layout gives the same bytes back, while the rules
                // write CR LF and indent by one blank.
                EXPECT_EQ(kept->GetXML(), plain->GetXML());
            }
        }
    }
}

// A change touches only its own bytes.
struct Edit {
    const char* what;
    std::string_view text;
    // Runs on the parsed document before it is written. It gets the parser itself, which also
    // stands for the root element: its Params are the root's attributes and GetNode(i) is the
    // root's child i.
    std::function<void(TXMLParser&)> change;
    std::string_view expected;
    // Last and with a default, so that rows read under kRules can leave it out.
    Options options = kRules;
};

// Irregular on purpose, so that a writer that tidies up gets caught: mixed quotes, two blanks
// before c, a blank before one '>', blanks around a text, and an element with separate tags but no
// content. The root's children are 0 and 1 for the two items and 2 for the empty element; the
// comment before the root is not among them.
constexpr std::string_view kConfig =
    "<?xml version=\"1.0\"?>\n"
    "<!-- settings -->\n"
    "<config a=\"1\"\n"
    "        b='2'  c=\"3\">\n"
    "  <item id=\"x\"/>\n"
    "  <item id=\"y\" >\n"
    "    <name>  first value  </name>\n"
    "  </item>\n"
    "  <empty></empty>\n"
    "</config>\n";

// The index must exist, as the result of GetNode is dereferenced unchecked.
TXMLNode& Item(TXMLParser& doc, int32_t i) {
    return *doc.GetNode(i);
}

// The expected texts fix the rules for what is rewritten. A changed attribute gets double quotes
// and no blanks around '=', but keeps the blanks before it: b='2' becomes b="22" on its own line.
// A deleted attribute takes its leading blanks along, except that when the first goes, the next
// moves into its place. An added attribute or child copies the spacing of its neighbours.
const Edit kEdits[] = {
    {"change an attribute", kConfig, [](TXMLParser& d) { d.Params.SetValue("b", "22"); },
     "<?xml version=\"1.0\"?>\n<!-- settings -->\n<config a=\"1\"\n        b=\"22\"  "
     "c=\"3\">\n  <item id=\"x\"/>\n  <item id=\"y\" >\n    <name>  first value  </name>\n  "
     "</item>\n  <empty></empty>\n</config>\n"},
    {"change an attribute of a child", kConfig,
     [](TXMLParser& d) { Item(d, 1).Params.SetValueAt(0, "z"); },
     "<?xml version=\"1.0\"?>\n<!-- settings -->\n<config a=\"1\"\n        b='2'  "
     "c=\"3\">\n  <item id=\"x\"/>\n  <item id=\"z\" >\n    <name>  first value  </name>\n  "
     "</item>\n  <empty></empty>\n</config>\n"},
    {"delete the first attribute: the next takes its place", "<a x=\"1\"\n   y=\"2\"/>",
     [](TXMLParser& d) { d.Params.Delete(0); }, "<a y=\"2\"/>"},
    {"delete a middle attribute", "<a x=\"1\"\n   y=\"2\"  z=\"3\"/>",
     [](TXMLParser& d) { d.Params.Delete(1); }, "<a x=\"1\"  z=\"3\"/>"},
    {"add an attribute: the blanks of the last", "<a x=\"1\"\n   y=\"2\" />",
     [](TXMLParser& d) { d.Params.SetValue("z", "3"); }, "<a x=\"1\"\n   y=\"2\"\n   z=\"3\" />"},
    {"an attribute read with blanks around '='", "<a x = \"1\" y = '2'/>",
     [](TXMLParser& d) { d.Params.SetValue("y", "3"); }, "<a x = \"1\" y=\"3\"/>", kStandard},
    {"add a child: the indent of its siblings", kConfig,
     [](TXMLParser& d) { d.NewNode("item")->Params.SetValue("id", "new"); },
     "<?xml version=\"1.0\"?>\n<!-- settings -->\n<config a=\"1\"\n        b='2'  "
     "c=\"3\">\n  <item id=\"x\"/>\n  <item id=\"y\" >\n    <name>  first value  </name>\n  "
     "</item>\n  <empty></empty>\n  <item id=\"new\"/>\n</config>\n"},
    {"add a child with children", "<r>\r\n\t<a/>\r\n</r>\r\n",
     [](TXMLParser& d) {
         // The new subtree has no bytes of its own to copy, so its form comes from the document:
         // CR LF line ends, and one tab per level as before the sibling. That puts b at one tab
         // and its children c and d at two.
         TXMLNode* b = d.NewNode("b");
         b->NewNode("c")->SetText("t");
         b->NewNode("d");
     },
     "<r>\r\n\t<a/>\r\n\t<b>\r\n\t\t<c>t</c>\r\n\t\t<d/>\r\n\t</b>\r\n</r>\r\n"},
    {"add a child to an element read empty", kConfig,
     [](TXMLParser& d) { Item(d, 2).NewNode("x"); },
     "<?xml version=\"1.0\"?>\n<!-- settings -->\n<config a=\"1\"\n        b='2'  "
     "c=\"3\">\n  <item id=\"x\"/>\n  <item id=\"y\" >\n    <name>  first value  </name>\n  "
     "</item>\n  <empty>\n    <x/>\n  </empty>\n</config>\n"},
    {"add a child to a self-closed element", kConfig,
     [](TXMLParser& d) { Item(d, 0).NewNode("x"); },
     "<?xml version=\"1.0\"?>\n<!-- settings -->\n<config a=\"1\"\n        b='2'  "
     "c=\"3\">\n  <item id=\"x\">\n    <x/>\n  </item>\n  <item id=\"y\" >\n    <name>  "
     "first value  </name>\n  </item>\n  <empty></empty>\n</config>\n"},
    {"delete a child: its line goes", kConfig, [](TXMLParser& d) { d.Delete(0); },
     "<?xml version=\"1.0\"?>\n<!-- settings -->\n<config a=\"1\"\n        b='2'  "
     "c=\"3\">\n  <item id=\"y\" >\n    <name>  first value  </name>\n  </item>\n  "
     "<empty></empty>\n</config>\n"},
    {"delete every child", "<r>\n  <a/>\n  <b/>\n</r>", [](TXMLParser& d) { d.Clear(); },
     "<r>\n</r>"},
    {"change a text: its blanks stay", kConfig,
     [](TXMLParser& d) { Item(d, 1).GetNode(0)->GetNode(0)->Text = "second"; },
     "<?xml version=\"1.0\"?>\n<!-- settings -->\n<config a=\"1\"\n        b='2'  "
     "c=\"3\">\n  <item id=\"x\"/>\n  <item id=\"y\" >\n    <name>  second  </name>\n  "
     "</item>\n  <empty></empty>\n</config>\n"},
    {"rename an element: both tags", "<r><a x=\"1\">t</a ></r>",
     [](TXMLParser& d) { d.GetNode(0)->Name = "b"; }, "<r><b x=\"1\">t</b ></r>", kStandard},
    {"change a comment", "<r>\n  <!-- old -->\n</r>",
     [](TXMLParser& d) { d.GetNode(0)->Content = " new "; }, "<r>\n  <!-- new -->\n</r>"},
    {"change the version: the rest of the declaration stays",
     "<?xml version='1.0' encoding='utf-8' standalone='no'?>\n<!-- c -->\n<a/>",
     [](TXMLParser& d) { d.Version = "1.1"; },
     "<?xml version='1.1' encoding='utf-8' standalone='no'?>\n<!-- c -->\n<a/>"},
    {"add an encoding, drop it", "<?xml  version=\"1.0\" standalone=\"yes\"?><a/>",
     [](TXMLParser& d) { d.Encoding = "UTF-8"; },
     "<?xml  version=\"1.0\" encoding=\"UTF-8\" standalone=\"yes\"?><a/>"},
    {"drop the encoding", "<?xml version=\"1.0\"\n  encoding=\"UTF-8\"?><a/>",
     [](TXMLParser& d) { d.Encoding.clear(); }, "<?xml version=\"1.0\"?><a/>"},
    {"a text given to an empty element stays on its line", "<r>\n  <a/>\n  <b></b>\n</r>",
     [](TXMLParser& d) {
         // Both setters leave the element on one line, but SetPlainText takes its argument as
         // characters rather than markup, so the '<' of "1 < 2" is written as &lt;.
         d.GetNode(0)->SetText("x");
         d.GetNode(1)->SetPlainText("1 < 2");
     },
     "<r>\n  <a>x</a>\n  <b>1 &lt; 2</b>\n</r>"},
    {"a declaration added", "<!-- c -->\n<a/>", [](TXMLParser& d) { d.Version = "1.0"; },
     "<?xml version=\"1.0\" ?>\n<!-- c -->\n<a/>"},
    {"a DOCTYPE replaced", "<?xml version=\"1.0\"?>\n<!DOCTYPE a [ <!ENTITY e \"x\"> ]>\n<a/>",
     [](TXMLParser& d) { d.Doctype = "<!DOCTYPE a>"; },
     "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<a/>", kReal},
    {"a declaration added before a DOCTYPE", "<!DOCTYPE a>\n<a/>",
     [](TXMLParser& d) { d.Version = "1.0"; }, "<?xml version=\"1.0\" ?>\n<!DOCTYPE a>\n<a/>",
     kReal},
    {"a child added below an element after an instruction: no indent from it",
     "<r><?pi\n?><x/></r>", [](TXMLParser& d) { d.GetNode(0)->NewNode("n"); },
     "<r><?pi\n?><x>\n  <n/>\n</x></r>", kReal},
    {"a DOCTYPE added", "<?xml version=\"1.0\"?>\n<a/>",
     [](TXMLParser& d) { d.Doctype = "<!DOCTYPE a>"; },
     "<?xml version=\"1.0\"?>\n<!DOCTYPE a>\n<a/>", kReal},
};

TEST(LayoutTest, AChangeTouchesOnlyItsOwnBytes) {
    for (const Edit& e : kEdits) {
        SCOPED_TRACE(e.what);
        const auto doc = Read(e.text, e.options);
        ASSERT_EQ(XMLErrorCode, xeOK);
        // Applied only after the parse is known to be without a fault, since a faulty parse keeps
        // no layout and the comparison would then test the rules' writer.
        e.change(*doc);
        EXPECT_EQ(doc->GetXML(), e.expected);
    }
}

// The bytes of a file; empty when it cannot be read.
std::string FileBytes(const std::string& path) {
    // Binary mode, so that line ends arrive untranslated. If the file cannot be opened, nothing
    // reaches the stream and the result is empty, the same as for an empty file.
    std::ifstream in(path, std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    return bytes.str();
}

// SaveToFile(path) writes the text GetXML gives, once it reads back as the
// tree. The rules' line check does not fit that text: it would refuse the
// two texts around the instruction, which its own layout would merge.
TEST(LayoutTest, SaveWritesTheFaithfulTextOnceItReadsBack) {
    // A writable array rather than a pointer to a literal, because mkdtemp replaces the X's in
    // place.
    char dir[] = "/tmp/nxml-layout-XXXXXX";
    ASSERT_NE(::mkdtemp(dir), nullptr);
    const std::string path = std::string(dir) + "/bus.conf";
    const std::string text =
        "<?xml version=\"1.0\"?> <!--*-nxml-*-->\n<!DOCTYPE busconfig [ ]>\r\n"
        "<busconfig>\r\n  <policy user = \"root\">\r\n    <allow own=\"a.b\"/>\r\n"
        "  </policy >\r\n  <user>messagebus<?pi between?>root</user>\r\n</busconfig>\r\n";
    // The temporary stream is closed at the end of this statement, so the bytes are in the file
    // before LoadFromFile opens it.
    std::ofstream(path, std::ios::binary) << text;

    TXMLParser doc;
    doc.AcceptDoctype = doc.AcceptBlanks = doc.KeepLayout = true;
    ASSERT_TRUE(doc.LoadFromFile(path));
    ASSERT_EQ(doc.Fault().Code, xeOK);
    EXPECT_TRUE(doc.SaveToFile(path));
    EXPECT_EQ(FileBytes(path), text);

    doc.GetNode(0)->GetNode(0)->Params.SetValue("own", "c.d");
    EXPECT_TRUE(doc.SaveToFile(path));
    // The expected text is the original with three bytes swapped. That works because "a.b" occurs
    // once in it and the value already stood in double quotes, the form a changed attribute is
    // written in.
    std::string changed = text;
    changed.replace(changed.find("a.b"), 3, "c.d");
    EXPECT_EQ(FileBytes(path), changed);

    // A text that would end the element early reads back otherwise: refused.
    doc.GetNode(0)->NewNode("")->Text = "</policy>";
    // The refusal must come before the target is touched: the file still holds the text of the
    // previous save, which the comparison below checks.
    EXPECT_FALSE(doc.SaveToFile(path));
    EXPECT_EQ(XMLErrorCode, xeUndefinedError);
    EXPECT_EQ(FileBytes(path), changed);
    // The file goes first, since rmdir removes only an empty directory.
    std::remove(path.c_str());
    ::rmdir(dir);
}

// A few files of the machine, where they are: each comes back whole, and
// without its last child it reads back as the tree without it.
TEST(LayoutTest, FilesOfThisMachineComeBackWhole) {
    int read = 0;
    for (const char* path :
         {"/etc/fonts/fonts.conf", "/etc/fonts/conf.d/10-hinting-slight.conf",
          "/usr/share/dbus-1/system.conf", "/usr/share/dbus-1/session.conf",
          "/etc/xml/xml-core.xml", "/usr/share/polkit-1/actions/org.freedesktop.login1.policy"}) {
        const std::string bytes = FileBytes(path);
        // A file that is absent, unreadable or empty is passed over, so the test does not depend
        // on what is installed.
        if (bytes.empty()) continue;
        SCOPED_TRACE(path);
        ++read;
        TXMLParser doc;
        doc.AcceptDoctype = doc.AcceptBlanks = doc.KeepLayout = true;
        ASSERT_TRUE(doc.LoadFromFile(path));
        ASSERT_EQ(doc.Fault().Code, xeOK);
        EXPECT_EQ(doc.GetXML(), bytes);
        if (doc.Count() > 0) {
            doc.Delete(doc.Count() - 1);
            const std::string edited = doc.GetXML();
            // Taking out a child must shorten the text. The edited text is then read by a second
            // parser without KeepLayout, so that it has to hold up on its own, with the same
            // number of children under the root.
            EXPECT_LT(edited.size(), bytes.size());
            TXMLParser again;
            again.AcceptDoctype = again.AcceptBlanks = true;
            again.SetXML(edited);
            EXPECT_EQ(again.Fault().Code, xeOK);
            EXPECT_EQ(again.Count(), doc.Count());
        }
    }
    // Reports a skip instead of a pass when nothing was compared.
    if (read == 0) GTEST_SKIP() << "none of the files is on this machine";
}

TEST(LayoutTest, TurnedOffAfterTheParseTheRulesWrite) {
    const auto doc = Read("<a>\n  <b/>\n</a>\n", kRules);
    // The option is consulted again when writing, so clearing it now is enough. The expected text
    // shows the rules' own form: a leading line break, CR LF, and one blank of indent where the
    // source had LF and two.
    doc->KeepLayout = false;
    EXPECT_EQ(doc->GetXML(), "\r\n<a>\r\n <b/>\r\n</a>\r\n");
}

// A parse split among threads leaves the same tree, so the same bytes.
TEST(LayoutTest, ThreadedParseWritesAsOneThread) {
    // The thread count and the split policy are global, so both are saved here and put back once
    // the two parses are done; otherwise later tests would run with them.
    const int32_t savedThreads = XMLParseThreads.load();
    const detail::SplitPolicy savedPolicy = detail::ParallelSplit;
    // The least sizes are lowered to 1 so that a text as small as this one can be split at all.
    detail::ParallelSplit.MinRange = 1;
    detail::ParallelSplit.MinSegment = 1;
    detail::ParallelSplit.SegmentsPerThread = 16;
    std::string text = "<?xml version=\"1.0\"?>\r\n<root a=\"1\">\r\n";
    // Each round adds two children to the root, an item and a comment, 800 in all. The number in
    // each makes a segment joined in the wrong order show up in the output.
    for (int i = 0; i < 400; ++i) {
        text += "  <item id=\"" + std::to_string(i) + "\"  kind='x'>\r\n    <v>" +
                std::to_string(i) + "</v>\r\n  </item>\r\n  <!-- " + std::to_string(i) + " -->\r\n";
    }
    text += "</root>\r\n";
    XMLParseThreads = 0;
    const auto threaded = Read(text, kRules);
    XMLParseThreads = 1;
    const auto single = Read(text, kRules);
    XMLParseThreads = savedThreads;
    detail::ParallelSplit = savedPolicy;
    // The unchanged threaded parse is held against the source text itself. After the same call on
    // both trees, the two are only compared with each other.
    EXPECT_EQ(threaded->GetXML(), text);
    threaded->GetNode(7)->Params.SetValue("kind", "y");
    single->GetNode(7)->Params.SetValue("kind", "y");
    EXPECT_EQ(threaded->GetXML(), single->GetXML());
}

}  // namespace
