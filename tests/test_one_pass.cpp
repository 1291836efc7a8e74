// The one-pass parser against the content parser it stands in front of: on
// every observable (the whole tree with attribute items, Level and Parent;
// Version, Encoding and Doctype; the code, the position and the fault record,
// also after a successful parse; the written text), over generated documents,
// this machine's XML files, and a fixture for each reason the one pass gives
// up for, which also shows that reason taken. A parse that runs out of memory
// in the one pass leaves the node as it was.
//
// NXML_ONE_PASS_CASES sets the number of generated documents (default 3000),
// NXML_ONE_PASS_SEED the first seed; NXML_ONE_PASS_FILES the most files read
// from this machine (default 400; 0 for none).
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "DocumentGenerator.h"
#include "HeapCounter.h"
#include "NXmlModel.h"
#include "NXmlOnePass.h"
#include "NXmlParallel.h"
#include "NXmlParser.h"
#include "NXmlStatus.h"
#include "TestSupport.h"
#include "TreeDump.h"

using namespace nxml;
using detail::OnePassExit;
using nxml::testing::EnvNumber;
using nxml::testing::Generator;
using nxml::testing::Strictness;

namespace {

std::string ExitName(OnePassExit exit) {
    // A parse with the one pass tried is never Disabled: that stands for a
    // parse that did not reach it (kNotReached below).
    static const char* const names[] = {"Done",  "NotReached", "Threads",   "Markup",
                                        "Tag",   "Attribute",  "EndTag",    "Unclosed",
                                        "Depth", "Hidden",     "CDataAfter"};
    static_assert(std::size(names) == detail::kOnePassExits);
    return names[static_cast<size_t>(exit)];
}

// Everything a caller can see after a parse.
struct Observed {
    std::string Tree;
    std::string Version, Encoding, Doctype;
    detail::TStatus Status;  // the code, the position and the whole fault record
    std::string Reason;
    TXMLFault Fault;
    std::string Xml;
    // A document's own record and what its parse left out.
    std::string Own, Dropped;
};

bool operator==(const Observed& a, const Observed& b) {
    return a.Tree == b.Tree && a.Version == b.Version && a.Encoding == b.Encoding &&
           a.Doctype == b.Doctype && a.Status.Code == b.Status.Code &&
           a.Status.Pos == b.Status.Pos && a.Status.RecordCode == b.Status.RecordCode &&
           a.Status.Where == b.Status.Where && a.Reason == b.Reason &&
           a.Fault.Code == b.Fault.Code && a.Fault.Pos == b.Fault.Pos &&
           a.Fault.Where == b.Fault.Where && std::string_view(a.Fault.Reason) == b.Fault.Reason &&
           a.Fault.NeedsStandardXml == b.Fault.NeedsStandardXml && a.Xml == b.Xml &&
           a.Own == b.Own && a.Dropped == b.Dropped;
}

std::string Describe(const Observed& o) {
    return "code " + std::to_string(o.Status.Code) + " pos " + std::to_string(o.Status.Pos) +
           " record " + std::to_string(o.Status.RecordCode) + " at " +
           std::to_string(o.Status.Where) + " (" + o.Reason + ") version \"" +
           dump::Escape(o.Version) + "\" encoding \"" + dump::Escape(o.Encoding) + "\" doctype \"" +
           dump::Escape(o.Doctype) + "\" own " + o.Own + " dropped " + o.Dropped + "\n" + o.Tree +
           "xml \"" + dump::Escape(o.Xml) + "\"\n";
}

Observed Observe(const TXMLNode& node, const TXMLParser* doc) {
    const detail::TStatus status = detail::SaveStatus();
    Observed o{dump::Full(node), {}, {}, {}, status, status.Reason, XMLLastFault(),
               node.GetXML(),    {}, {}};
    if (doc != nullptr) {
        o.Version = doc->Version;
        o.Encoding = doc->Encoding;
        o.Doctype = doc->Doctype;
        const TXMLFault own = doc->Fault();
        o.Own = std::to_string(own.Code) + "/" + std::to_string(own.Pos) + "@" +
                std::to_string(own.Where) + " " + own.Reason + (own.NeedsStandardXml ? " !" : "");
        o.Dropped = std::to_string(doc->Dropped().Where) + " " + doc->Dropped().Reason;
    }
    return o;
}

// A status left by an earlier parse, so that what a parse leaves untouched is
// seen too.
void EarlierStatus() {
    detail::RestoreStatus({xeWrongTag, 77, xeWrongTag, 5, "an earlier fault"});
}

// The three entry points, each on a node that holds something already.
enum class Entry { Document, DocumentWithDoctype, DocumentStandardXml, Node, Content };

struct Parse {
    Entry What;
    std::string Text;
    int32_t Level = 0;
    TTextRange Range{1, 0};  // Content only
    bool IntoParsedNode = false;
};

// What a parse that never reaches the one pass (a fault in the prolog ends
// it first) leaves as its exit.
constexpr OnePassExit kNotReached = OnePassExit::Disabled;

// Runs the parse with the one pass tried or not; `exit` gets how it went
// through the front.
Observed Run(const Parse& parse, bool onePass, OnePassExit& exit) {
    detail::OnePassSeams.Enabled = onePass;
    detail::OnePassSeams.Last = kNotReached;
    Observed seen;
    if (parse.What == Entry::Document || parse.What == Entry::DocumentWithDoctype ||
        parse.What == Entry::DocumentStandardXml) {
        TXMLParser doc("old");
        doc.Level = parse.Level;
        doc.Version = "v";
        doc.Doctype = "old";
        doc.AcceptDoctype = parse.What != Entry::Document;
        doc.AcceptBlanks = parse.What == Entry::DocumentStandardXml;
        doc.NewNode("child");
        EarlierStatus();
        doc.SetXML(parse.Text);
        seen = Observe(doc, &doc);
    } else if (parse.What == Entry::Node) {
        TXMLNode node("old");
        node.Level = parse.Level;
        // At the depth limit it gets no child.
        if (TXMLNode* child = node.NewNode("child")) child->Params.Add("a='1'");
        EarlierStatus();
        node.SetXML(parse.Text);
        seen = Observe(node, nullptr);
    } else {
        // Into a node built in code, or into one of a parsed tree, which
        // lives in its document's pool.
        TXMLParser doc;
        doc.SetXML("<r><n/></r>");
        TXMLNode own("n");
        TXMLNode& node = parse.IntoParsedNode ? *doc.GetNode(0) : own;
        node.Level = parse.Level;
        node.NewNode("child");
        EarlierStatus();
        TXMLNode::ParseContent(&node, parse.Text, parse.Range);
        seen = Observe(node, nullptr);
    }
    exit = detail::OnePassSeams.Last;
    detail::OnePassSeams.Enabled = true;
    return seen;
}

const char* EntryName(Entry entry) {
    switch (entry) {
        case Entry::Document: return "TXMLParser::SetXML";
        case Entry::DocumentWithDoctype: return "TXMLParser::SetXML, AcceptDoctype";
        case Entry::DocumentStandardXml:
            return "TXMLParser::SetXML, AcceptDoctype and AcceptBlanks";
        case Entry::Node: return "TXMLNode::SetXML";
        case Entry::Content: return "ParseContent";
    }
    return "";
}

// The one pass and the content parser on one parse; returns how the one pass
// went, and adds a failure when anything differs.
OnePassExit Compare(const Parse& parse, const std::string& what) {
    OnePassExit exit = OnePassExit::Done;
    OnePassExit engineExit = OnePassExit::Done;
    const Observed fast = Run(parse, true, exit);
    const Observed engine = Run(parse, false, engineExit);
    EXPECT_TRUE(fast == engine) << EntryName(parse.What) << ", " << what << ", level "
                                << parse.Level << ", range " << parse.Range.First << ".."
                                << parse.Range.Last << "\ninput \"" << dump::Escape(parse.Text)
                                << "\"\none pass (" << ExitName(exit) << "):\n"
                                << Describe(fast) << "content parser:\n"
                                << Describe(engine);
    return exit;
}

// How often each exit was taken over a run of comparisons.
struct ExitCounts {
    std::array<int64_t, detail::kOnePassExits> Counts{};
    void Add(OnePassExit exit) { ++Counts[static_cast<size_t>(exit)]; }
    int64_t Of(OnePassExit exit) const { return Counts[static_cast<size_t>(exit)]; }
    void Print(const char* what) const {
        std::printf("%s:", what);
        for (size_t i = 0; i < Counts.size(); ++i) {
            std::printf(" %s %lld", ExitName(static_cast<OnePassExit>(i)).c_str(),
                        static_cast<long long>(Counts[i]));
        }
        std::printf("\n");
    }
};

// ---------------------------------------------------------------------------
// Generated documents
// ---------------------------------------------------------------------------

// Each entry point on one generated document, strict or not, at a root level
// that is sometimes near the depth limit; ParseContent over any part of it.
void CompareGenerated(uint64_t seed, bool ordinary, ExitCounts& counts) {
    Generator gen(seed);
    gen.Ordinary = ordinary;
    Parse parse;
    parse.Text = gen.Document();
    const Strictness strictness(gen.Chance(70));
    parse.Level = nxml::testing::RootLevel(gen);
    const std::string what = "seed " + std::to_string(seed) + (ordinary ? " (ordinary)" : "") +
                             ", strict " + std::to_string(XMLStrictParams.load());
    for (const Entry entry :
         {Entry::Document, Entry::DocumentWithDoctype, Entry::DocumentStandardXml, Entry::Node}) {
        parse.What = entry;
        counts.Add(Compare(parse, what));
    }
    const auto length = static_cast<int32_t>(parse.Text.size());
    parse.What = Entry::Content;
    parse.Range.First = 1 + gen.Below(length + 1);
    parse.Range.Last = parse.Range.First + gen.Below(length + 2 - parse.Range.First) - 1;
    // Mostly the content of the first element, the range ParseContent is made for.
    const size_t open = parse.Text.find('>');
    const size_t close = parse.Text.rfind("</");
    if (gen.Chance(50) && open != std::string::npos && close != std::string::npos && close > open) {
        parse.Range = {static_cast<int32_t>(open) + 2, static_cast<int32_t>(close)};
    }
    parse.IntoParsedNode = gen.Chance(30);
    counts.Add(Compare(parse, what));
}

TEST(OnePass, AgreesWithTheContentParserOnGeneratedDocuments) {
    const uint64_t cases = EnvNumber("NXML_ONE_PASS_CASES", 3000);
    const uint64_t first = EnvNumber("NXML_ONE_PASS_SEED", 1);
    ExitCounts counts;
    for (uint64_t seed = first; seed < first + cases && !HasFailure(); ++seed) {
        CompareGenerated(seed, false, counts);
        CompareGenerated(seed, true, counts);
    }
    counts.Print("exits");
    if (cases < 1000) return;
    // Every reason the generator can reach is reached, and so is the end.
    for (size_t i = 0; i < detail::kOnePassExits; ++i) {
        const auto exit = static_cast<OnePassExit>(i);
        if (exit == kNotReached || exit == OnePassExit::Threads) continue;
        EXPECT_GT(counts.Of(exit), 0) << ExitName(exit);
    }
    EXPECT_GT(counts.Of(OnePassExit::Done), static_cast<int64_t>(cases));
}

// ---------------------------------------------------------------------------
// This machine's XML files
// ---------------------------------------------------------------------------

std::vector<std::filesystem::path> MachineFiles(size_t most) {
    std::vector<std::filesystem::path> files;
    std::error_code error;
    for (const char* root : {"/usr/share", "/usr/libexec", "/usr/lib", "/etc", "/opt"}) {
        std::filesystem::recursive_directory_iterator it(
            root, std::filesystem::directory_options::skip_permission_denied, error);
        for (; !error && it != std::filesystem::recursive_directory_iterator();
             it.increment(error)) {
            if (files.size() >= most) return files;
            const std::filesystem::path& path = it->path();
            const std::string ext = path.extension().string();
            if ((ext == ".xml" || ext == ".svg") && it->is_regular_file(error) &&
                it->file_size(error) < (1u << 20)) {
                files.push_back(path);
            }
        }
        error.clear();
    }
    return files;
}

TEST(OnePass, AgreesWithTheContentParserOnThisMachinesFiles) {
    const std::vector<std::filesystem::path> files =
        MachineFiles(static_cast<size_t>(EnvNumber("NXML_ONE_PASS_FILES", 400)));
    if (files.empty()) GTEST_SKIP() << "no XML files found";
    ExitCounts counts;
    for (const std::filesystem::path& path : files) {
        std::ifstream in(path, std::ios::binary);
        Parse parse{Entry::Document, std::string(std::istreambuf_iterator<char>(in), {})};
        for (const Entry entry : {Entry::Document, Entry::DocumentWithDoctype,
                                  Entry::DocumentStandardXml, Entry::Node}) {
            parse.What = entry;
            counts.Add(Compare(parse, path.string()));
        }
        if (HasFailure()) break;
    }
    counts.Print("exits");
}

// ---------------------------------------------------------------------------
// Each exit, shown taken
// ---------------------------------------------------------------------------

struct ExitCase {
    Entry What;
    std::string_view Text;
    OnePassExit Expected;
    bool Strict = true;
};

Parse ParseOf(const ExitCase& c) {
    Parse parse{c.What, std::string(c.Text)};
    parse.Range = {1, static_cast<int32_t>(c.Text.size())};
    return parse;
}

void CheckExits(const std::vector<ExitCase>& cases) {
    for (const ExitCase& c : cases) {
        const Strictness strictness(c.Strict);
        EXPECT_EQ(ExitName(Compare(ParseOf(c), "fixture")), ExitName(c.Expected))
            << EntryName(c.What) << " \"" << dump::Escape(c.Text) << "\"";
    }
}

// Texts the one pass reads itself, among them those where its status, the
// place of a text node or its reading of protected text is easily wrong.
TEST(OnePass, ReadsOrdinaryTextsItself) {
    using namespace std::string_view_literals;
    const OnePassExit done = OnePassExit::Done;
    CheckExits({
        {Entry::Document, "<r>x<b/>y</r>", done},  // the last scan finds no tag
        {Entry::Document, "<r>x<b/></r>", done},   // ... finds one
        {Entry::Document, "<r> <b/> <c>  </c> </r>", done},
        {Entry::Document, "  <r a='1' b=\"2\"\r\n\tc='x y'>t</r> tail <s/>", done},
        {Entry::Document, "<?xml version='1.0' encoding='utf-8'?>\r\n<!-- c -->\r\n<r/>", done},
        {Entry::Document, "\xEF\xBB\xBF<?xml version=\"1.1\"?><?xml?><r/>", done},
        {Entry::Document, "", done},
        {Entry::Document, "   ", done},
        {Entry::Document, "hello <", done},
        {Entry::Document, "<?xml version='1.0'?>", done},
        {Entry::Document, "<a><a><a/></a><a></a></a>", done},  // one name nested
        {Entry::Document, "<ab><a/><abc></abc></ab>", done},
        {Entry::Document, "<r><!-- <b> <x/> --><![CDATA[ a<b </x> ]]></r>", done},
        {Entry::Document, "<r><i v='<q' w=\"</s\"/></r>", done},
        {Entry::Document, "<r><![CDATA[x]]></r><![CDATA[y]]>", done},  // closed after it
        {Entry::Document, "<!-- only a comment --><r/>", done},
        {Entry::Document, "<![CDATA[raw]]><![CDATA[",
         done},                                    // the section's end steps over nothing
        {Entry::Document, "<r/><![CDATA[", done},  // no search ran to the end
        {Entry::Document, "<r a=\"'\" b='\"'>x&amp;y</r>", done},
        {Entry::Document, "<r>\x01\x7F\xC3\xA9 text \0 more</r>"sv, done},
        {Entry::Document, "<r><b x='1'\r\ny='2' /></r>", done},
        {Entry::Document, "<\xC3\xA9 a='1'></\xC3\xA9>", done},
        // Eight open elements whose names start alike are each compared.
        {Entry::Document,
         "<a1><a2><a3><a4><a5><a6><a7><a8><!-- <a --></a8></a7></a6></a5></a4></a3></a2></a1>",
         done},
        // The next '<' is looked for in the 16 bytes after a tag, then beyond.
        {Entry::Document, "<r>fifteen bytes..<b/>sixteen bytes...<c/>seventeen bytes..</r>", done},
        {Entry::Content, "sixteen bytes...", done},
        {Entry::Content, "seventeen bytes..", done},
        {Entry::Content, "fifteen bytes.. <", done},
        {Entry::Node, "x <a/> y", done},
        {Entry::Node, "<!-- c --><r/>", done},
        {Entry::Node, "no tag at all", done},
        {Entry::Node, "<?xml version='1.0'?><r/>", done},  // the declaration is the node
        {Entry::Document, "<r><?xml-stylesheet a='b'?></r>", done},
        {Entry::Content, "  x  <b/>  y  ", done},
        {Entry::Content, "<b/>  ", done},
        {Entry::Content, "   ", done},  // the first scan of a range makes a node, even empty
        {Entry::Content, "x <", done},  // a '<' among the last two characters is text
        {Entry::Document, "<r a='1'>x</r>", done, false},  // quoted values read alike
        // Processing instructions are stepped over: the text on each side is
        // a node of its own, and none takes the place of the last scan.
        {Entry::DocumentWithDoctype, "<!DOCTYPE r [<!ELEMENT r ANY>]><?pi x?>\n<r/>", done},
        {Entry::DocumentWithDoctype, "<r>a<?pi <b/> ?>b<?pi?></r>", done},
        {Entry::DocumentWithDoctype, "<r><b/>x<?pi?>  </r>", done},
        {Entry::DocumentWithDoctype, "<r><?xml v='1'?><?xml-stylesheet?></r>", done},
    });
}

TEST(OnePass, GivesUpWhereTheTextIsNotOrdinary) {
    using namespace std::string_view_literals;
    CheckExits({
        // A fault of the prolog ends the parse before the document element.
        {Entry::Document, "<?xml version=1.0?><r/>", kNotReached},
        {Entry::Document, "<!-- unclosed <r/>", kNotReached},
        {Entry::DocumentWithDoctype, "<!DOCTYPE r [ <r/>", kNotReached},
        // ... also one whose search, run to the end, meets an unclosed opener.
        {Entry::Document, "<?xml version='1.0'?><r/> <![CDATA[ x", kNotReached},
        {Entry::Document, "<r>a < b</r>", OnePassExit::Markup},
        {Entry::Document, "<r><!DOCTYPE x></r>", OnePassExit::Markup},
        {Entry::Document, "<r><?pi x?></r>", OnePassExit::Markup},
        {Entry::DocumentWithDoctype, "<!DOCTYPE r><!DOCTYPE r><r/>", OnePassExit::Markup},
        {Entry::Document, "<!DOCTYPE r><r/>", OnePassExit::Markup},
        {Entry::Node, "</r>", OnePassExit::Markup},
        {Entry::Content, "<b/></r>", OnePassExit::Markup},
        {Entry::Document, "<a/b/>", OnePassExit::Tag},
        {Entry::Document, "<a\x01/>", OnePassExit::Tag},
        {Entry::Document, "<r><b\"/></r>", OnePassExit::Tag},
        {Entry::Document, "<r><b x/></r>", OnePassExit::Attribute},
        {Entry::Document, "<r><b x=1/></r>", OnePassExit::Attribute},
        {Entry::Document, "<r><b x = '1'/></r>", OnePassExit::Attribute},
        {Entry::Document, "<r><b x='it''s'/></r>", OnePassExit::Attribute},
        {Entry::Document, "<r><b x='1'y='2'/></r>", OnePassExit::Attribute},
        {Entry::Document, "<r><b x='a\0b'/></r>"sv, OnePassExit::Attribute},
        {Entry::Document, "<r><b x='1' \x0B y='2'/></r>", OnePassExit::Attribute},
        {Entry::Document, "<r><b x='1'></r>", OnePassExit::EndTag},
        {Entry::Document, "<r><b></b ></r>", OnePassExit::EndTag},
        {Entry::Document, "<abc></abd>", OnePassExit::EndTag},  // a name alike in length
        {Entry::Document, "<abc></xbc>", OnePassExit::EndTag},
        {Entry::Document, "<r><b>", OnePassExit::EndTag},
        {Entry::Document, "<r><!-- x </r>", OnePassExit::Unclosed},
        {Entry::Document, "<r><![CDATA[ x </r>", OnePassExit::Unclosed},
        {Entry::Document, "<r><?xml x </r>", OnePassExit::Unclosed},
        {Entry::DocumentWithDoctype, "<r><?pi x </r>", OnePassExit::Unclosed},
        {Entry::Document, "<r><!-- <r> --></r>", OnePassExit::Hidden},
        {Entry::Document, "<r><b><![CDATA[</b>]]></b></r>", OnePassExit::Hidden},
        {Entry::Document, "<r><b x='</r>'/></r>", OnePassExit::Hidden},
        {Entry::Document, "<r><!-- <![CDATA[ --></r>", OnePassExit::Hidden},
        {Entry::DocumentWithDoctype, "<r><?pi </r> ?></r>", OnePassExit::Hidden},
        {Entry::Document, "<r><b x='<![CDATA['/><![CDATA[]]></r>", OnePassExit::Hidden},
        {Entry::Document,
         "<a1><a2><a3><a4><a5><a6><a7><a8><a9><!-- <a --></a9></a8></a7></a6></a5></a4></a3>"
         "</a2></a1>",
         OnePassExit::Hidden},
        {Entry::Document, "<r>x</r><![CDATA[", OnePassExit::CDataAfter},
        {Entry::Node, "<!-- c --> <![CDATA[", OnePassExit::CDataAfter},
        {Entry::Node, "<?xml?> <![CDATA[", OnePassExit::CDataAfter},
        {Entry::Node, "<r>x</r><![CDATA[", OnePassExit::CDataAfter},
    });
}

// The children of the node parsed into go to it in batches as they are made
// (its list grows on the heap); a pass that gives up after some batches takes
// them back, after the children the node had before them too.
TEST(OnePass, GivingUpTakesBackTheBatchesHandedOver) {
    std::string many;
    for (int i = 0; i < 150; ++i) {
        const std::string name = "c" + std::to_string(i);
        many += "<" + name + " a='1'>t</" + name + ">";
    }
    const std::string document = "<r>" + many + "<!-- <r> --></r>";
    const std::string content = many + "<b>";
    Parse parse{Entry::Content, content};
    parse.Range = {1, static_cast<int32_t>(content.size())};
    parse.IntoParsedNode = true;
    EXPECT_EQ(ExitName(Compare(parse, "into a parsed node")), ExitName(OnePassExit::EndTag));
    CheckExits({
        {Entry::Document, document, OnePassExit::Hidden},
        {Entry::Content, content, OnePassExit::EndTag},
        {Entry::Node, document, OnePassExit::Hidden},
    });
}

TEST(OnePass, GivesUpAtTheDepthLimit) {
    // The document element and 256 levels below it: the text is one too deep.
    std::string deep;
    for (int i = 0; i <= TXMLNode::MaxLevel; ++i) deep += "<n>";
    deep += "x";
    for (int i = 0; i <= TXMLNode::MaxLevel; ++i) deep += "</n>";
    Parse parse{Entry::Document, deep};
    EXPECT_EQ(ExitName(Compare(parse, "257 levels")), ExitName(OnePassExit::Depth));
    parse.Text = "<r>x</r>";
    parse.Level = TXMLNode::MaxLevel;
    EXPECT_EQ(ExitName(Compare(parse, "at the limit")), ExitName(OnePassExit::Depth));
    parse.Level = TXMLNode::MaxLevel - 1;
    EXPECT_EQ(ExitName(Compare(parse, "below the limit")), ExitName(OnePassExit::Done));
    parse.Level = -3;
    EXPECT_EQ(ExitName(Compare(parse, "below zero")), ExitName(OnePassExit::Done));
}

// A text the threaded parse may split is left to it: the one pass makes the
// one-thread result only.
TEST(OnePass, LeavesATextTheThreadsMaySplitToTheContentParser) {
    const detail::SplitPolicy saved = detail::ParallelSplit;
    detail::ParallelSplit.MinRange = 64;
    XMLParseThreads = 4;
    const Parse big{Entry::Document, "<r>" + nxml::testing::Repeat("<e a='1'>x</e>", 20) + "</r>"};
    const Parse small{Entry::Node, "<r><e/></r>"};
    const OnePassExit splittable = Compare(big, "threads");
    const OnePassExit tooSmall = Compare(small, "threads");
    XMLParseThreads = 1;
    detail::ParallelSplit = saved;
    EXPECT_EQ(ExitName(splittable), ExitName(OnePassExit::Threads));
    EXPECT_EQ(ExitName(tooSmall), ExitName(OnePassExit::Done));
}

// ---------------------------------------------------------------------------
// Running out of memory
// ---------------------------------------------------------------------------

// Fails the n-th allocation of a parse, for every n until the parse needs no
// more: the failure passes through, and the node is left as it was (the
// sanitizer build sees any node lost on the way).
template <class Prepare, class ParseIt>
void FailEachAllocation(Prepare prepare, ParseIt parse, const std::string& expected) {
    for (int64_t n = 0;; ++n) {
        TXMLParser doc;
        TXMLNode& node = prepare(doc);
        const std::string before = dump::Full(node);
        bool failed = false;
        // Only a parse that the one pass ends notes how it went.
        detail::OnePassSeams.Last = kNotReached;
        {
            nxml::testing::FailingHeap heap(n + 1, nxml::testing::FailingHeap::AndEveryLater);
            try {
                parse(node);
            } catch (const std::bad_alloc&) {
                failed = true;
            }
        }
        EXPECT_EQ(ExitName(detail::OnePassSeams.Last),
                  ExitName(failed ? kNotReached : OnePassExit::Done));
        if (!failed) {
            EXPECT_EQ(dump::Full(node), expected);
            EXPECT_GT(n, 3);
            return;
        }
        ASSERT_EQ(dump::Full(node), before) << "allocation " << n;
        // The node can be parsed into again and freed.
        parse(node);
        ASSERT_EQ(dump::Full(node), expected) << "allocation " << n;
    }
}

TEST(OnePass, RunningOutOfMemoryLeavesTheNodeAsItWas) {
    const std::string text = "<r a='a value longer than short'><b x='1'>text</b><!-- c --><c/></r>";
    TXMLParser reference;
    reference.SetXML(text);
    const std::string expected = dump::Full(reference);
    FailEachAllocation([](TXMLParser& doc) -> TXMLNode& { return doc; },
                       [&](TXMLNode& doc) { doc.SetXML(text); }, expected);

    // Children enough to be handed to the document element in batches.
    std::string many = "<r>";
    for (int i = 0; i < 200; ++i) many += "<b x='1'>t</b>";
    many += "</r>";
    reference.SetXML(many);
    FailEachAllocation([](TXMLParser& doc) -> TXMLNode& { return doc; },
                       [&](TXMLNode& doc) { doc.SetXML(many); }, dump::Full(reference));

    // Into a node of a parsed tree, which keeps the children it had.
    const std::string content = "x<b y='a value longer than short'><c/></b>y";
    TXMLParser parsed;
    parsed.SetXML("<r><n><old/></n></r>");
    TXMLNode::ParseContent(parsed.GetNode(0), content, {1, static_cast<int32_t>(content.size())});
    FailEachAllocation(
        [](TXMLParser& doc) -> TXMLNode& {
            doc.SetXML("<r><n><old/></n></r>");
            return *doc.GetNode(0);
        },
        [&](TXMLNode& node) {
            TXMLNode::ParseContent(&node, content, {1, static_cast<int32_t>(content.size())});
        },
        dump::Full(*parsed.GetNode(0)));
}

// A pass that gives up after making nodes leaves no pool or child block
// behind on a node that had none: here the content parser makes no node.
TEST(OnePass, GivingUpLeavesNoRoomBehind) {
    TXMLNode node("n");
    node.SetXML("<r><b/><c/><!-- <r> --></r>");
    EXPECT_EQ(ExitName(detail::OnePassSeams.Last), ExitName(OnePassExit::Hidden));
    EXPECT_EQ(XMLErrorCode, xeNoLastTag);
    EXPECT_EQ(node.Count(), 0);
    // What the parse left is freed with the node: nothing more than its
    // children's room of a node without children.
    EXPECT_EQ(node.begin(), node.end());
}

}  // namespace
