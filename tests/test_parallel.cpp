// A parse on several threads against the same parse on one: generated
// documents, faults and the depth limit included, must come out the same in
// everything a caller can see. The split thresholds are lowered so that
// documents of a few hundred bytes are cut into many segments.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <dirent.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "NXmlParallel.h"
#include "NXmlParser.h"
#include "NXmlSearch.h"
#include "NXmlStatus.h"
#include "TestSupport.h"
#include "TreeDump.h"

using namespace nxml;

namespace {

// Random documents shaped like real ones (indented lines, repeated and
// nested names, attributes, text, comments and CDATA sections holding tags),
// with faults and stray brackets mixed in.
class DocumentMaker {
public:
    explicit DocumentMaker(uint32_t seed) : Random(seed) {}

    std::string Make() {
        Out.clear();
        Minified = Chance(4);
        if (Chance(3)) Out += "<?xml version='1.0' encoding='utf-8'?>\r\n";
        if (Chance(6)) Out += "<!-- lead -->\r\n";
        Element(1, Chance(8) ? 270 : 1 + static_cast<int>(Below(6)));
        if (Chance(5)) Out += "\r\n<after/>";
        if (Chance(3)) Mutate();
        return Out;
    }

private:
    bool Chance(uint32_t oneIn) { return Below(oneIn) == 0; }
    uint32_t Below(uint32_t n) { return static_cast<uint32_t>(Random() % n); }

    void LineBreak(int depth) {
        if (Minified) return;
        Out += Chance(2) ? "\r\n" : "\n";
        Out.append(static_cast<size_t>(depth), ' ');
    }

    std::string Name() {
        static const char* const kNames[] = {"a", "b", "item", "n", "entry", "x1"};
        return kNames[Below(6)];
    }

    void Attributes() {
        static const char* const kItems[] = {
            " id='7'",       " k=\"two words\"", " v='a>b'", " q='x\"",  // quotes differ: dropped
            " u=1",                                                      // unquoted
            " t='1'\vw='2'",                                             // one item
            " e=''",
        };
        const uint32_t count = Below(3);
        for (uint32_t i = 0; i < count; ++i) Out += kItems[Chance(3) ? Below(7) : 0];
    }

    void Text() {
        static const char* const kTexts[] = {
            "plain words",  "a &amp; b",
            "x <",          "a < b",
            "  spaced  ",   "<![CDATA[ <b>\n <c/> ]]>",
            "<!-- <n> -->", "<?xml v='1'?>",
            "</stray>",     "<",
            "<?pi data?>",  "<?xml-stylesheet href='s.css'?>",
        };
        Out += kTexts[Chance(2) ? 0 : Below(12)];
    }

    // `depth` levels below this one at most; `chain` forces one child per
    // level that deep, to reach the depth limit.
    void Element(int level, int depth) {
        const std::string name = Name();
        Out += '<' + name;
        Attributes();
        if (depth <= 0 || Chance(5)) {
            Out += Chance(2) ? "/>" : "></" + name + '>';
            return;
        }
        Out += '>';
        const uint32_t children = depth > 100 ? 1 : Below(level == 1 ? 40 : 6);
        for (uint32_t i = 0; i < children; ++i) {
            LineBreak(level);
            if (Chance(4)) {
                Text();
            } else {
                Element(level + 1,
                        depth > 100 ? depth - 1 : depth - 1 - static_cast<int>(Below(2)));
            }
        }
        LineBreak(level - 1);
        if (depth > 100 || !Chance(40)) Out += "</" + name + '>';  // else it is missing
    }

    // A few bytes changed anywhere: faults in random places.
    void Mutate() {
        static const char kBytes[] = "<>/\"' =!-?\n";
        const uint32_t edits = 1 + Below(3);
        for (uint32_t i = 0; i < edits && !Out.empty(); ++i) {
            const size_t at = Below(static_cast<uint32_t>(Out.size()));
            switch (Below(3)) {
                case 0: Out.erase(at, 1); break;
                case 1: Out.insert(at, 1, kBytes[Below(sizeof kBytes - 1)]); break;
                default: Out[at] = kBytes[Below(sizeof kBytes - 1)]; break;
            }
        }
    }

    std::mt19937 Random;
    std::string Out;
    bool Minified = false;
};

// Everything a caller sees after a parse.
struct Observed {
    std::string Tree;
    std::string Written;
    std::string Version, Encoding, Doctype;
    int32_t Code = -1;
    int32_t Pos = -1;
    int32_t FaultCode = -1, FaultPos = -1, FaultWhere = -1;
    std::string FaultReason;
    bool FaultHint = false;
    // The record the thread keeps when the parse ends well: the last fault
    // recorded (a dropped item, say), which XMLLastFault gives again once
    // its code is set again. Segments that record one must hand it on.
    int32_t KeptCode = -1, KeptWhere = -1;
    std::string KeptReason;
    // A document's own record of the fault, and what its parse left out.
    std::string Own, Dropped;

    void TakeStatus() {
        Code = XMLErrorCode;
        Pos = XMLErrorPos;
        const TXMLFault fault = XMLLastFault();
        FaultCode = fault.Code;
        FaultPos = fault.Pos;
        FaultWhere = fault.Where;
        FaultReason = fault.Reason;
        FaultHint = fault.NeedsStandardXml;
        const detail::TStatus kept = detail::SaveStatus();
        KeptCode = kept.RecordCode;
        KeptWhere = kept.Where;
        KeptReason = kept.Reason;
    }
    void TakeRecords(const TXMLParser& doc) {
        const TXMLFault fault = doc.Fault();
        Own = std::to_string(fault.Code) + "/" + std::to_string(fault.Pos) + "@" +
              std::to_string(fault.Where) + " " + fault.Reason +
              (fault.NeedsStandardXml ? " (hint)" : "");
        Dropped = std::to_string(doc.Dropped().Where) + " " + doc.Dropped().Reason;
    }
    bool operator==(const Observed& o) const {
        return Tree == o.Tree && Written == o.Written && Version == o.Version &&
               Encoding == o.Encoding && Doctype == o.Doctype && Code == o.Code && Pos == o.Pos &&
               FaultCode == o.FaultCode && FaultPos == o.FaultPos && FaultWhere == o.FaultWhere &&
               FaultReason == o.FaultReason && FaultHint == o.FaultHint && KeptCode == o.KeptCode &&
               KeptWhere == o.KeptWhere && KeptReason == o.KeptReason && Own == o.Own &&
               Dropped == o.Dropped;
    }
};

// The thread's status and fault record as an earlier failed parse leaves
// them, so that both parses start from the same record.
void Prime() {
    TXMLParser earlier;
    earlier.SetXML("<r><b></r>");
}

Observed ParseDocument(const std::string& text, bool acceptDoctype) {
    Prime();
    TXMLParser doc;
    doc.AcceptDoctype = acceptDoctype;
    doc.SetXML(text);
    Observed seen;
    seen.TakeStatus();
    seen.TakeRecords(doc);
    seen.Tree = dump::Full(doc);
    seen.Written = doc.GetXML();
    seen.Version = doc.Version;
    seen.Encoding = doc.Encoding;
    seen.Doctype = doc.Doctype;
    return seen;
}

// The content parser alone, on a node deep in a tree: the depth limit comes
// sooner, and the levels count from the node's own.
Observed ParseNode(const std::string& text, int32_t level) {
    Prime();
    TXMLNode node("old");
    node.SetLevel(level);
    node.NewNode("child");
    node.SetXML(text);
    Observed seen;
    seen.TakeStatus();
    seen.Tree = dump::Full(node);
    seen.Written = node.GetXML();
    return seen;
}

// Sets the thread count and the split policy for one test and puts the old
// ones back.
class ThreadSetting {
public:
    ThreadSetting() : SavedThreads(XMLParseThreads.load()), SavedPolicy(detail::ParallelSplit) {}
    ~ThreadSetting() {
        XMLParseThreads = SavedThreads;
        detail::ParallelSplit = SavedPolicy;
    }
    ThreadSetting(const ThreadSetting&) = delete;
    ThreadSetting& operator=(const ThreadSetting&) = delete;

    // Every range splits, into segments as small as the cuts allow.
    static void SplitEverything(bool anyBracket, int32_t smallChild) {
        detail::ParallelSplit.MinRange = 1;
        detail::ParallelSplit.MinSegment = 1;
        detail::ParallelSplit.SegmentsPerThread = 16;
        detail::ParallelSplit.SmallChild = smallChild;
        detail::ParallelSplit.AnyAngleBracket = anyBracket;
    }

private:
    int32_t SavedThreads;
    detail::SplitPolicy SavedPolicy;
};

struct Setting {
    int32_t Threads;
    bool AnyBracket;
    int32_t SmallChild;
};

constexpr Setting kSettings[] = {{0, false, 2}, {3, true, 2}, {8, false, 8}, {2, true, 8}};

TEST(Parallel, GeneratedDocumentsComeOutAsOnOneThread) {
    ThreadSetting restore;
    nxml::testing::Strictness strictness(true);
    std::set<int32_t> codes;
    const int64_t joinsBefore = detail::ParallelCounts.Joins.load();
    const int64_t onePassBefore = detail::ParallelCounts.OnePassSegments.load();
    int mismatches = 0;
    for (uint32_t seed = 1; seed <= 1000 && mismatches < 5; ++seed) {
        DocumentMaker maker(seed);
        const std::string text = maker.Make();
        const bool strict = seed % 5 != 0;
        strictness.Set(strict);
        const bool acceptDoctype = seed % 2 == 0;
        const int32_t level = seed % 3 == 0 ? 252 : 0;

        XMLParseThreads = 1;
        const Observed document = ParseDocument(text, acceptDoctype);
        const Observed node = ParseNode(text, level);
        codes.insert(document.Code);
        codes.insert(node.Code);
        for (const Setting& setting : kSettings) {
            XMLParseThreads = setting.Threads;
            ThreadSetting::SplitEverything(setting.AnyBracket, setting.SmallChild);
            const bool sameDocument = ParseDocument(text, acceptDoctype) == document;
            const bool sameNode = ParseNode(text, level) == node;
            if (sameDocument && sameNode) continue;
            ++mismatches;
            ADD_FAILURE() << "seed " << seed << ", threads " << setting.Threads << ", any '<' "
                          << setting.AnyBracket << (sameDocument ? ", node" : ", document")
                          << " differs; strict " << strict << ", text:\n"
                          << text;
        }
        detail::ParallelSplit = detail::SplitPolicy{};
    }
    // The documents reach every ending, the segments were really joined, and
    // many were read by the one pass.
    EXPECT_EQ(codes, (std::set<int32_t>{xeOK, xeWrongTag, xeWrongParameter, xeNoLastTag,
                                        xeUndefinedError}));
    EXPECT_GT(detail::ParallelCounts.Joins.load() - joinsBefore, 4000);
    EXPECT_GT(detail::ParallelCounts.OnePassSegments.load() - onePassBefore, 10000);
}

// Cases whose outcome hangs on how two segments meet, each parsed with a cut
// before every '<'.
TEST(Parallel, SegmentBoundariesKeepTheOneThreadRules) {
    struct Case {
        const char* Name;
        std::string Text;
        int32_t Code;
    };
    const std::string many = "<a/><a/><a/><a/><a/><a/>";
    const std::string pairs = "<p>1</p><p>2</p><p>3</p><p>4</p><p>5</p><p>6</p>";
    const Case cases[] = {
        // Text between two segments goes with the tag after it...
        {"text between segments", "<r>" + many + " between <b/>" + many + "</r>", xeOK},
        // ... and goes when the scan at the next segment's start fails.
        {"fault right after text", "<r>" + many + " lost <b x=1/>" + many + "</r>",
         xeWrongParameter},
        // A dropped attribute leaves a code that only the last scan keeps.
        {"code left at a cut", "<r>" + many + "<b q='1'\vp=\"2\"/>" + many + "</r>", xeOK},
        {"code left at the end", "<r>" + many + "<b q='1'\vp=\"2\"/></r>", xeWrongParameter},
        // The first fault in the text wins over a later segment's.
        {"two faults", "<r>" + many + "<b></r>" + many + "< c" + many + "</r>", xeNoLastTag},
        // Cuts inside comments, CDATA sections and values meet no chain.
        {"brackets in content",
         "<r>" + many + "<!-- <a/><a/> --><![CDATA[<a/><a/>]]><v x='<a/>'/>" + many + "</r>", xeOK},
        // The same name nested: a cut at an inner start tag.
        {"same name nested", "<r><a><a><a/></a><a/></a>" + many + "</r>", xeOK},
        // Text after the last tag, and a '<' among the range's last two.
        {"text at the end", "<r>" + many + " tail x <</r>", xeOK},
        // The record a fault at standard XML gets, at a segment's first tag
        // and further into it.
        {"instruction at a cut", "<r>" + many + "<?pi x?>" + many + "</r>", xeWrongParameter},
        {"end tag with blanks", "<r>" + many + "<b>x</b >" + many + "</r>", xeNoLastTag},
        {"unclosed CDATA section", "<r><![CDATA[a]]>" + many + "<b><![CDATA[</b>" + many + "</r>",
         xeNoLastTag},
        // ... which fails the end-tag search of every element before it
        // that meets no other section first, in an earlier segment too.
        {"unclosed CDATA section after a cut",
         "<r><![CDATA[a]]>" + pairs + "<b><![CDATA[</b>" + pairs + "</r>", xeNoLastTag},
    };
    ThreadSetting restore;
    nxml::testing::Strictness strictness(true);
    for (const Case& c : cases) {
        XMLParseThreads = 1;
        detail::ParallelSplit = detail::SplitPolicy{};
        const Observed alone = ParseDocument(c.Text, false);
        EXPECT_EQ(alone.Code, c.Code) << c.Name;
        for (const bool anyBracket : {false, true}) {
            XMLParseThreads = 4;
            ThreadSetting::SplitEverything(anyBracket, 2);
            const int64_t splitsBefore = detail::ParallelCounts.Splits.load();
            EXPECT_TRUE(ParseDocument(c.Text, false) == alone)
                << c.Name << ", any '<' " << anyBracket;
            EXPECT_GT(detail::ParallelCounts.Splits.load(), splitsBefore) << c.Name;
        }
    }
}

// Three parts of 2000 items each, on lines of their own or all on one line.
std::string PartsDocument(bool onOneLine) {
    const auto line = [onOneLine](int indent) {
        return onOneLine ? std::string() : "\r\n" + std::string(static_cast<size_t>(indent), ' ');
    };
    std::string text = "<root>";
    for (int part = 0; part < 3; ++part) {
        text += line(1) + "<part>";
        for (int i = 0; i < 2000; ++i)
            text += line(2) + "<item id='" + std::to_string(i) + "'>v</item>";
        text += line(1) + "</part>";
    }
    return text + line(0) + "</root>";
}

// A document with a few big children is split a level down, inside them,
// and every cut is met: after a line break and indent, or, on one line,
// right where the chain's next scan starts.
TEST(Parallel, FewBigChildrenAreSplitInside) {
    for (const bool onOneLine : {false, true}) {
        SCOPED_TRACE(onOneLine ? "on one line" : "indented");
        const std::string text = PartsDocument(onOneLine);
        ThreadSetting restore;
        XMLParseThreads = 1;
        const Observed alone = ParseDocument(text, false);
        ASSERT_EQ(alone.Code, xeOK);

        // Two threads are granted on any machine: 2 x 8 segments per part.
        XMLParseThreads = 2;
        detail::ParallelSplit.MinRange = 4096;
        detail::ParallelSplit.MinSegment = 1024;
        detail::ParallelSplit.SegmentsPerThread = 8;
        const int64_t splitsBefore = detail::ParallelCounts.Splits.load();
        const int64_t joinsBefore = detail::ParallelCounts.Joins.load();
        EXPECT_TRUE(ParseDocument(text, false) == alone);
        // One split per part, each with every cut guessed right.
        EXPECT_EQ(detail::ParallelCounts.Splits.load() - splitsBefore, 3);
        EXPECT_EQ(detail::ParallelCounts.Joins.load() - joinsBefore, 3 * (2 * 8 - 1));
    }
}

// Children that share a line with text give no place to cut: the parse
// stays on one thread, and the cuts are looked for only a few times, not
// once per child.
TEST(Parallel, ARangeWithoutCutsIsNotPlannedAtEveryTag) {
    std::string text = "<r>";
    for (int i = 0; i < 20000; ++i) text += " x <a/>";
    text += "</r>";
    ThreadSetting restore;
    XMLParseThreads = 1;
    const Observed alone = ParseDocument(text, false);
    XMLParseThreads = 4;
    detail::ParallelSplit.MinRange = 1024;
    detail::ParallelSplit.MinSegment = 256;
    const int64_t plansBefore = detail::ParallelCounts.Plans.load();
    const int64_t splitsBefore = detail::ParallelCounts.Splits.load();
    EXPECT_TRUE(ParseDocument(text, false) == alone);
    EXPECT_EQ(detail::ParallelCounts.Splits.load(), splitsBefore);
    // Each try halves the rest: log2(140000 / 1024) tries at most.
    EXPECT_LE(detail::ParallelCounts.Plans.load() - plansBefore, 8);
}

// A small document stays on the calling thread whatever the setting.
TEST(Parallel, SmallDocumentsAreNotSplit) {
    ThreadSetting restore;
    XMLParseThreads = 0;
    std::string text = "<r>";
    for (int i = 0; i < 200; ++i) text += "<a/>";
    text += "</r>";
    const int64_t splitsBefore = detail::ParallelCounts.Splits.load();
    TXMLParser doc;
    doc.SetXML(text);
    EXPECT_EQ(XMLErrorCode, xeOK);
    EXPECT_EQ(doc.Count(), 200);
    EXPECT_EQ(detail::ParallelCounts.Splits.load(), splitsBefore);
}

// Whether an opening of the element lies wholly in {from, to}.
bool OpeningWithin(const std::string& text, const std::string& opening, int32_t from, int32_t to) {
    for (int32_t p = from; p + static_cast<int32_t>(opening.size()) - 1 <= to; ++p) {
        if (text.compare(static_cast<size_t>(p) - 1, opening.size(), opening) == 0) return true;
    }
    return false;
}

// An end-tag search split into parts of a few characters finds the end tag
// the search on one thread finds, whichever part it or an opening before it
// starts in or reaches into, and says that an opening may come before it
// whenever one does.
TEST(Parallel, EndTagSearchOnThreadsFindsWhatOneThreadFinds) {
    const std::string endTag = "</ab>";
    const std::string opening = "<ab";
    const std::string patterns[] = {
        "</ab>",
        "<ab></ab></ab>",
        "xx<abc>yy</abc>zz</ab>",
        "</a</ab</abc><ab/></ab>",
        "<![CDATA[</ab>]]></ab>",
        "no end here <a b <ab",
    };
    ThreadSetting restore;
    int threaded = 0;
    // Parts shorter than the end tag, too: the first part's search must
    // still end at `last`.
    for (const int32_t perThread : {1, 3}) {
        detail::ParallelSplit.MinSearchPerThread = perThread;
        for (const std::string& pattern : patterns) {
            for (size_t pad = 0; pad < 6; ++pad) {
                const std::string text =
                    std::string(pad, '-') + pattern + "</ab>" + std::string(pad % 4, '-') + pattern;
                const auto length = static_cast<int32_t>(text.size());
                for (int32_t from = 1; from <= length; ++from) {
                    for (const int32_t last : {length, length - 2}) {
                        for (const bool nested : {false, true}) {
                            bool alone = nested;
                            XMLParseThreads = 1;
                            const int32_t expected =
                                detail::FindEndTag(text, endTag, opening, from, last, alone);
                            for (const int32_t threads : {2, 5}) {
                                XMLParseThreads = threads;
                                bool mayNest = nested;
                                const int32_t hit = detail::FindEndTagOnThreads(
                                    text, endTag, opening, from, last, mayNest);
                                ASSERT_EQ(hit, expected) << text << " from " << from << " last "
                                                         << last << " threads " << threads;
                                if (!mayNest) {
                                    EXPECT_FALSE(OpeningWithin(text, opening, from,
                                                               hit != 0 ? hit - 1 : last))
                                        << text << " from " << from << " last " << last;
                                }
                                EXPECT_TRUE(mayNest || !nested);
                                threaded += last - from + 1 >= 9;
                            }
                        }
                    }
                }
            }
        }
    }
    EXPECT_GT(threaded, 1000);
}

// The kept copy made on several threads is the text, whatever its length
// against the parts.
TEST(Parallel, CopyOnThreadsCopiesEveryCharacter) {
    ThreadSetting restore;
    XMLParseThreads = 4;
    std::string text;
    for (int i = 0; i < 100; ++i) text += static_cast<char>('a' + i % 26);
    for (const size_t least : {size_t{1}, size_t{3}, size_t{7}, size_t{200}}) {
        detail::ParallelSplit.MinCopyPerThread = least;
        for (size_t length = 0; length <= text.size(); ++length) {
            std::string to(length, '\0');
            detail::CopyOnThreads(&to[0], std::string_view(text).substr(0, length));
            ASSERT_EQ(to, text.substr(0, length)) << "at least " << least;
        }
    }
}

int ThreadsOfThisProcess() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/task")) {
        while (const dirent* entry = readdir(dir)) count += entry->d_name[0] != '.';
        closedir(dir);
    }
    return count;
}

std::string BigDocument() {
    std::string text = "<r>\n";
    for (int i = 0; i < 5000; ++i) text += " <a id='" + std::to_string(i) + "'>x</a>\n";
    return text + "</r>";
}

// The workers start with the first parse that needs them, not before. (Only
// telling in a process of its own, as CTest runs each test.)
TEST(Parallel, NoThreadBeforeTheFirstSplitParse) {
    const int before = ThreadsOfThisProcess();
    if (before != 1) GTEST_SKIP() << "other threads run already";
    ThreadSetting restore;
    XMLParseThreads = 1;
    TXMLParser doc;
    doc.SetXML(BigDocument());
    EXPECT_EQ(ThreadsOfThisProcess(), 1);
    XMLParseThreads = 4;
    detail::ParallelSplit.MinRange = 1024;
    detail::ParallelSplit.MinSegment = 256;
    doc.SetXML(BigDocument());
    EXPECT_EQ(XMLErrorCode, xeOK);
    EXPECT_GT(ThreadsOfThisProcess(), 1);
}

// A parse and a free on N threads take N - 1 workers between them: a worker
// that only freed would have a heap with no room in it, and make the nodes
// of a later parse it took part in in fresh pages. (Only telling in a process
// of its own, as CTest runs each test.)
TEST(Parallel, ParseAndFreeTakeNoWorkerMoreThanTheThreadsAsked) {
    if (ThreadsOfThisProcess() != 1) GTEST_SKIP() << "other threads run already";
    ThreadSetting restore;
    XMLParseThreads = 4;
    detail::ParallelSplit.MinRange = 1024;
    detail::ParallelSplit.MinSegment = 256;
    detail::ParallelSplit.MinParallelFreeNodes = 1;
    const int threads = detail::ParseThreadsNow();
    const int64_t frees = detail::ParallelCounts.Frees.load();
    {
        TXMLParser doc;
        doc.SetXML(BigDocument());
        ASSERT_EQ(XMLErrorCode, xeOK);
    }
    ASSERT_EQ(detail::ParallelCounts.Frees.load() - frees, 1);
    EXPECT_EQ(ThreadsOfThisProcess(), threads);
}

// The child of a fork() has none of its parent's workers: its own threaded
// parse starts workers of its own instead of waiting for those, and at exit
// it joins them (an alarm ends a child that hangs there).
TEST(Parallel, ForkedChildParsesOnThreadsAgain) {
#if defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "ThreadSanitizer ends a forked child that starts threads";
#endif
    ThreadSetting restore;
    XMLParseThreads = 4;
    detail::ParallelSplit.MinRange = 1024;
    detail::ParallelSplit.MinSegment = 256;
    const std::string text = BigDocument();
    TXMLParser doc;
    doc.SetXML(text);
    ASSERT_EQ(XMLErrorCode, xeOK);
    const std::string written = doc.GetXML();
    const int64_t splits = detail::ParallelCounts.Splits.load();

    const pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        alarm(30);
        TXMLParser again;
        again.SetXML(text);
        const bool same = XMLErrorCode == xeOK && again.GetXML() == written &&
                          detail::ParallelCounts.Splits.load() > splits;
        std::exit(same ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "the child did not end by itself";
    EXPECT_EQ(WEXITSTATUS(status), 0);
    // The parent's workers still serve it.
    doc.SetXML(text);
    EXPECT_EQ(doc.GetXML(), written);
}

}  // namespace
