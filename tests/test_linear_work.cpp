// Linear time, by counting work: the characters the scanner examines over a
// whole parse stay within a fixed multiple of the text's length times its
// nesting depth plus one, at two sizes of every shape that once made a parse
// quadratic. The count comes from the internal test build (detail::ScanWork);
// no clock is involved.
#include <gtest/gtest.h>

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlOnePass.h"
#include "NXmlParser.h"
#include "NXmlSearch.h"
#include "TestSupport.h"
#include "TreeDump.h"

using namespace nxml;
using nxml::testing::Repeat;
using nxml::testing::RepeatTo;

namespace {

// Characters examined per character of text and level of nesting. The linear
// shapes below need at most 4; fuzzed texts need up to about 8, as every '<'
// costs a few comparisons with the fixed markers; a quadratic parse of these
// shapes needs thousands. The fuzz target fuzz_scantag checks the same bound.
constexpr int64_t kWorkPerCharacter = 32;

struct Shape {
    const char* Name;
    std::function<std::string(size_t)> Make;  // the text for n repetitions
    size_t N;                                 // the smaller size; the larger is 4N
    bool Strict = true;
    bool Blanks = false;  // read with AcceptBlanks
};

// n repetitions of the shape each remembering lookup exists for, and the
// hostile inputs.
const std::vector<Shape>& Shapes() {
    static const std::vector<Shape> shapes = {
        // Each end-tag search looks for a CDATA opener up to the range's end
        // (the marker index of "<![CDATA[").
        {"OrdinaryFlatDocument",
         [](size_t n) { return "<r>\r\n" + Repeat("<i n='1'>text</i>\r\n", n) + "</r>"; }, 20000},
        // Every <ab is a candidate whose name runs to the final '>' (the
        // name-end cursor).
        {"ManyLongerNames", [](size_t n) { return "<a>" + Repeat("<ab", n) + "</a>"; }, 25000},
        // Every <a inside a value is a candidate whose run is the rest of
        // the tag (the attribute-run memo).
        {"CandidatesSharingOneAttributeRun",
         [](size_t n) { return "<a><b" + Repeat(" x='<a'", n) + "/></a>"; }, 5000},
        // Every <ab is a candidate whose name ends at the same blank, so
        // that all of them check the one short run with a long value.
        {"CandidatesSharingOneLongValue",
         [](size_t n) {
             return "<a>" + Repeat("<ab", n) + " x='" + std::string(8 * n, 'v') + "'/></a>";
         },
         5000},
        {"CandidatesSharingOneLongUnquotedValue",
         [](size_t n) {
             return "<a>" + Repeat("<ab", n) + " x=" + std::string(8 * n, 'v') + "/></a>";
         },
         5000, false},
        // Every comment shaped candidate searches for the one "-->" (the
        // marker index of "-->").
        {"CommentCandidatesSharingOneEnd",
         [](size_t n) { return "<!>" + Repeat("<!--", n) + "--></!>"; }, 25000},
        {"DeclarationCandidatesSharingOneEnd",
         [](size_t n) { return "<?>" + Repeat("<?xml", n) + "?></?>"; }, 25000},
        {"CDataCandidatesSharingOneEnd",
         [](size_t n) { return "<!>" + Repeat("<![CDATA[", n) + "]]></!>"; }, 25000},
        // Every child's end-tag search steps over the one CDATA section after
        // it (the marker index of "]]>").
        {"ChildrenBeforeALongCData",
         [](size_t n) {
             return "<r>" + Repeat("<b></b>", n) + "<![CDATA[" + std::string(8 * n, 'x') +
                    "]]></r>";
         },
         10000},
        // The rest of each prolog scan ends in a megabyte of blanks.
        {"PrologCommentsThenBlanks",
         [](size_t n) { return Repeat("<!-- c -->", n) + "<r/>" + std::string(50 * n, ' '); },
         5000},
        // What the parse leaves out is looked for past the element, stepping
        // over what carries no data.
        {"TrailingComments", [](size_t n) { return "<r/>" + Repeat("<!-- c -->\r\n", n); }, 25000},
        // The record of an element without its end tag looks at every "</a"
        // for blanks before a '>'.
        {"EndTagStartsWithoutAnEnd", [](size_t n) { return "<a>" + Repeat("</a \t", n); }, 25000},
        // The hostile inputs.
        {"NestedOneName", [](size_t n) { return Repeat("<a>", n) + Repeat("</a>", n); }, 5000},
        {"NestedDifferentNames",
         [](size_t n) {
             std::string open, close;
             for (size_t i = 0; i < n; ++i) open += "<e" + std::to_string(i) + ">";
             for (size_t i = n; i-- > 0;) close += "</e" + std::to_string(i) + ">";
             return open + close;
         },
         5000},
        {"ManyAttributes",
         [](size_t n) {
             std::string doc = "<r";
             for (size_t i = 0; i < n; ++i) doc += " a" + std::to_string(i) + "='v'";
             return doc + ">x</r>";
         },
         20000},
        {"LongName",
         [](size_t n) {
             const std::string name(n, 'n');
             return "<" + name + "></" + name + ">";
         },
         100000},
        {"LessThans", [](size_t n) { return std::string(n, '<'); }, 100000},
        {"UnclosedCDataOpeners", [](size_t n) { return RepeatTo("<![CDATA[", n); }, 100000},
        {"UnclosedCDataOpenersInAnElement",
         [](size_t n) { return "<r>" + RepeatTo("<![CDATA[", n) + "</r>"; }, 100000},
        {"NulInAttributeValues",
         [](size_t n) {
             return "<r>" + Repeat(std::string("<c a='x\0y' b='2'/>", 18), n) + "</r>";
         },
         5000},
        {"CarriageReturnLineEnds",
         [](size_t n) { return "<r>\r" + Repeat("<a x='1'\ry='2'>text</a>\r", n) + "</r>"; }, 5000},
        {"CommentShapedCandidates", [](size_t n) { return "<a>" + Repeat("<a!--", n) + "</a>"; },
         25000},
        {"AlternatingAttributes",
         [](size_t n) {
             std::string doc = "<r";
             for (size_t i = 0; i < n; ++i) {
                 const std::string k = std::to_string(i);
                 doc += " v" + k + "='1' x" + k + "='1'\vy" + k + "=\"2\"";
             }
             return doc + ">x</r>";
         },
         5000},
        {"PrologCommentsBeforeABody",
         [](size_t n) {
             return Repeat("<!-- c -->\r\n", n) + "<r>\r\n" +
                    Repeat("<i n='1'>" + std::string(110, 't') + "</i>\r\n", n) + "</r>";
         },
         5000},
        {"UnquotedValuesLenient", [](size_t n) { return "<a><b" + Repeat(" x=<a", n) + "/></a>"; },
         5000, false},
        // Read with AcceptBlanks: a document full of the blanks it drops, and
        // shapes where the walk that drops them would go over one stretch
        // again and again if it went on from a tag's opener instead of from
        // where its name or run ended, or looked for a comment's CDATA
        // opener beyond the comment's end.
        {"BlanksAroundEveryEquals",
         [](size_t n) {
             return "<r>\r\n" + Repeat("<i n = '1' m\t=\r\n\"2\">t</i >\r\n", n) + "</r >";
         },
         10000, true, true},
        {"ManyBlanksBeforeOneEquals",
         [](size_t n) {
             return "<r a" + std::string(n, ' ') + "= '1'" + std::string(n, '\t') + "/>";
         },
         100000, true, true},
        {"EndTagOpenersSharingOneNameEnd",
         [](size_t n) { return "<r>" + Repeat("</a", n) + " x></r>"; }, 25000, true, true},
        {"StartTagOpenersSharingOneNameEnd",
         [](size_t n) { return "<r>" + Repeat("<a", n) + " x = 'v'/></r>"; }, 25000, true, true},
        {"CommentsBeforeOneLaterCData",
         [](size_t n) { return "<r a = '1'>" + Repeat("<!-- c -->", n) + "<![CDATA[x]]></r >"; },
         10000, true, true},
        {"AttributesWithoutEquals",
         [](size_t n) { return "<r" + Repeat(" a  b =", n) + " c = 'v'/>"; }, 10000, true, true},
        // Shapes that the one pass reads itself. Every '<' in the comment is
        // compared with the eight open names that start alike.
        {"LessThansInACommentBesideOpenNames",
         [](size_t n) {
             std::string open, close;
             for (char c = 'a'; c < 'i'; ++c) {
                 open += std::string("<x") + c + ">";
                 close = std::string("</x") + c + ">" + close;
             }
             return open + "<!--" + Repeat("<xz", n) + "-->" + close;
         },
         25000},
        {"LessThansInValues",
         [](size_t n) { return "<r>" + Repeat("<e v='<q<q<q' w=\"</q\"/>\r\n", n) + "</r>"; },
         5000},
        // Chains of one name, each nearly as deep as the limit allows.
        {"ChainsOfOneName",
         [](size_t n) {
             return "<r>" + Repeat(Repeat("<d>", 200) + "x" + Repeat("</d>", 200), n) + "</r>";
         },
         25},
    };
    return shapes;
}

struct Work {
    int64_t Examined;
    int64_t Bound;
};

Work ParseWork(const std::string& text, bool strict, bool blanks, bool keepLayout = false) {
    nxml::testing::Strictness setting(strict);
    TXMLParser doc;
    doc.AcceptBlanks = blanks;
    doc.KeepLayout = keepLayout;
    const int64_t before = detail::ScanWork;
    doc.SetXML(text);
    const int64_t examined = detail::ScanWork - before;
    const int64_t depth = dump::Depth(doc);
    return {examined, kWorkPerCharacter * static_cast<int64_t>(text.size() + 1) * (depth + 1)};
}

// Characters the one pass examines per character of text, whatever the
// depth: its searches and spans each go forward once, and the name after a
// '<' in a comment, CDATA section or value is compared with at most eight
// open names (LessThansInACommentBesideOpenNames needs 8.3, the ordinary
// shapes 1 to 1.5).
constexpr int64_t kOnePassWorkPerCharacter = 12;

// The work of a document parse with the one pass tried or not, and how it
// went through the one pass.
int64_t DocumentWork(const std::string& text, bool strict, bool onePass,
                     detail::OnePassExit& exit) {
    nxml::testing::Strictness setting(strict);
    detail::OnePassSeams.Enabled = onePass;
    TXMLParser doc;
    const int64_t before = detail::ScanWork;
    doc.SetXML(text);
    const int64_t examined = detail::ScanWork - before;
    exit = detail::OnePassSeams.Last;
    detail::OnePassSeams.Enabled = true;
    return examined;
}

class LinearWork : public ::testing::TestWithParam<Shape> {};

TEST_P(LinearWork, StaysWithinItsBoundAtTwoSizes) {
    const Shape& shape = GetParam();
    for (const size_t n : {shape.N, 4 * shape.N}) {
        const std::string text = shape.Make(n);
        const Work work = ParseWork(text, shape.Strict, shape.Blanks);
        EXPECT_LE(work.Examined, work.Bound)
            << shape.Name << " at " << n << " repetitions (" << text.size() << " characters)";
    }
}

// Keeping the layout (TXMLParser::KeepLayout) walks the tree beside the text
// once more, reading each start tag where its node stands: the parse's bound
// holds for both together, and the walk costs at most twice the parse, at
// any depth (the shapes need 1.0 to 2.2 times the parse in all). Scanning
// every tag again as the parse did, end-tag search included, cost 260 times
// the one pass on chains of one name.
TEST_P(LinearWork, KeepingTheLayoutCostsAtMostTwiceTheParse) {
    const Shape& shape = GetParam();
    for (const size_t n : {shape.N, 4 * shape.N}) {
        const std::string text = shape.Make(n);
        const Work plain = ParseWork(text, shape.Strict, shape.Blanks);
        const Work kept = ParseWork(text, shape.Strict, shape.Blanks, true);
        EXPECT_LE(kept.Examined, kept.Bound)
            << shape.Name << " at " << n << " repetitions (" << text.size() << " characters)";
        EXPECT_LE(kept.Examined, 3 * plain.Examined + static_cast<int64_t>(text.size()))
            << shape.Name << " at " << n << " repetitions (" << text.size() << " characters)";
    }
}

// The one pass examines each character a bounded number of times: a text it
// reads itself costs no more than the bound, one it gives up on no more than
// the bound on top of the content parser's work.
TEST_P(LinearWork, TheOnePassExaminesEachCharacterABoundedNumberOfTimes) {
    const Shape& shape = GetParam();
    for (const size_t n : {shape.N, 4 * shape.N}) {
        const std::string text = shape.Make(n);
        detail::OnePassExit exit{};
        detail::OnePassExit engineExit{};
        const int64_t onePass = DocumentWork(text, shape.Strict, true, exit);
        const int64_t engine = DocumentWork(text, shape.Strict, false, engineExit);
        const int64_t bound = kOnePassWorkPerCharacter * static_cast<int64_t>(text.size() + 1);
        EXPECT_LE(onePass, exit == detail::OnePassExit::Done ? bound : engine + bound)
            << shape.Name << " at " << n << " repetitions (" << text.size() << " characters), exit "
            << static_cast<int>(exit);
    }
}

INSTANTIATE_TEST_SUITE_P(Shapes, LinearWork, ::testing::ValuesIn(Shapes()),
                         [](const ::testing::TestParamInfo<Shape>& shape) {
                             return std::string(shape.param.Name);
                         });

}  // namespace
