// The parsers checked against the plain reference on generated documents:
// whole trees, Version and Encoding, the status and the written text.
//
// NXML_PARSER_CASES sets the number of generated documents (default 3000),
// NXML_PARSER_SEED the first seed; a failure prints the seed of its case.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "DocumentGenerator.h"
#include "NXmlParser.h"
#include "NXmlStatus.h"
#include "RefParser.h"
#include "TestSupport.h"
#include "TreeDump.h"

using namespace nxml;
using nxml::testing::EnvNumber;
using nxml::testing::Generator;
using nxml::testing::RootLevel;
using nxml::testing::Strictness;

namespace {

struct Outcome {
    std::string tree;
    std::string version, encoding;
    int32_t code, pos;
    std::string xml;
};

bool operator==(const Outcome& a, const Outcome& b) {
    return a.tree == b.tree && a.version == b.version && a.encoding == b.encoding &&
           a.code == b.code && a.pos == b.pos && a.xml == b.xml;
}

std::string Describe(const Outcome& o) {
    return "code " + std::to_string(o.code) + " pos " + std::to_string(o.pos) + " version \"" +
           dump::Escape(o.version) + "\" encoding \"" + dump::Escape(o.encoding) + "\"\n" + o.tree +
           "xml \"" + dump::Escape(o.xml) + "\"\n";
}

Outcome Take(const TXMLNode& node, const std::string& version, const std::string& encoding) {
    return {dump::Full(node), version, encoding, XMLErrorCode, XMLErrorPos, node.GetXML()};
}

class ParserReference : public ::testing::Test {
protected:
    // Runs one parse on the library and on the reference; reports a
    // difference with everything needed to repeat it.
    template <class Library, class Reference>
    void Compare(const char* what, uint64_t seed, bool strict, const std::string& text,
                 Library library, Reference reference) {
        Outcome mine, theirs;
        {
            Strictness strictness(strict);
            mine = library();
        }
        // The reference is given the strictness; the setting must not matter.
        {
            Strictness strictness(!strict);
            theirs = reference();
        }
        ++Compared;
        if (mine.code >= 0 && mine.code <= 5) ++Codes[mine.code];
        if (mine == theirs) return;
        ++Failures;
        ADD_FAILURE() << what << ", seed " << seed << ", strict " << strict << "\ninput \""
                      << dump::Escape(text) << "\"\nlibrary:\n"
                      << Describe(mine) << "reference:\n"
                      << Describe(theirs);
    }

    bool TooManyFailures() const { return Failures >= 5; }

    void CompareDocument(uint64_t seed);

    // So that a fault left without a place is seen as such, and not as the
    // last one recorded.
    static void ForgetFault() { detail::RestoreStatus({xeOK, 0, xeOK, 0, ""}); }

    // Checks the place of the fault the last parse left, when it recorded one.
    void CheckFaultPlace(const char* what, uint64_t seed, std::string_view text) {
        const TXMLFault fault = XMLLastFault();
        if (fault.Code == xeOK) return;
        if (*fault.Reason == '\0') {
            ++Unrecorded;
            return;
        }
        ++Recorded;
        if (ref::FaultPlaceFits(text, fault)) return;
        ++Failures;
        ADD_FAILURE() << what << ", seed " << seed << ": code " << fault.Code << " pos "
                      << fault.Pos << " placed at " << fault.Where << " (" << fault.Reason
                      << ")\ninput \"" << dump::Escape(text) << "\"";
    }

    // A document read with AcceptDoctype is written and read back.
    void CheckRoundTrip(uint64_t seed, const std::string& text) {
        TXMLParser doc;
        doc.AcceptDoctype = true;
        doc.SetXML(text);
        if (XMLErrorCode != xeOK) return;
        const ref::ReadBack result = ref::WriteAndReadBack(doc);
        if (result == ref::ReadBack::NotComparable) return;
        ++RoundTrips;
        if (!doc.Doctype.empty()) ++DoctypeRoundTrips;
        if (result == ref::ReadBack::Same) return;
        ++Failures;
        ADD_FAILURE() << "round trip, seed " << seed << "\ninput \"" << dump::Escape(text)
                      << "\"\nwritten \"" << dump::Escape(doc.GetXML()) << "\"\n"
                      << dump::Full(doc);
    }

    // Every code must come up in a run of some size, or the generator has
    // stopped reaching the paths that set it.
    void ExpectEveryCode(uint64_t cases) {
        std::string counts;
        for (int code = 0; code <= 5; ++code) {
            counts += " " + std::to_string(code) + ":" + std::to_string(Codes[code]);
            // The parsers never pass "not a tag" on: such text becomes a node.
            if (code == xeNotATag) {
                EXPECT_EQ(Codes[code], 0);
            } else if (cases >= 1000) {
                EXPECT_GT(Codes[code], 0) << "code " << code;
            }
        }
        std::printf("%lld comparisons; results by code%s\n", static_cast<long long>(Compared),
                    counts.c_str());
    }

    int64_t Recorded = 0, Unrecorded = 0, RoundTrips = 0, DoctypeRoundTrips = 0;
    int64_t ReadWithBlanks = 0;  // documents that AcceptBlanks reads otherwise
    int64_t Compared = 0;
    int64_t Codes[6] = {};
    int Failures = 0;
};

// The three parses of one generated document, each compared with the
// reference: the document parse with AcceptDoctype and AcceptBlanks off (the
// rules exactly) and on, the node parse, and ParseContent over a random range. The place of
// every recorded fault is checked; a document read with AcceptDoctype is
// also written and read back.
void ParserReference::CompareDocument(uint64_t seed) {
    Generator gen(seed);
    const std::string text = gen.Document();
    const bool strict = gen.Chance(70);
    const int32_t level = RootLevel(gen);

    Outcome seen[4];  // the library's, by settings
    for (const int settings : {0, 1, 2, 3}) {
        const bool doctype = (settings & 1) != 0;
        const bool blanks = (settings & 2) != 0;
        auto prepare = [&](TXMLParser& doc) {
            doc.Level = level;
            doc.Version = "v";
            doc.Doctype = "old";
            doc.AcceptDoctype = doctype;
            doc.AcceptBlanks = blanks;
            doc.NewNode("child");
        };
        static const char* const kWhat[] = {
            "TXMLParser::SetXML", "TXMLParser::SetXML, AcceptDoctype",
            "TXMLParser::SetXML, AcceptBlanks", "TXMLParser::SetXML, AcceptDoctype, AcceptBlanks"};
        const char* what = kWhat[settings];
        Compare(
            what, seed, strict, text,
            [&] {
                TXMLParser doc("old");
                prepare(doc);
                ForgetFault();
                doc.SetXML(text);
                CheckFaultPlace(what, seed, text);
                seen[settings] = Take(doc, doc.Version, doc.Encoding);
                return seen[settings];
            },
            [&] {
                TXMLParser doc("old");
                prepare(doc);
                ref::SetDocumentXML(doc, text, strict);
                return Take(doc, doc.Version, doc.Encoding);
            });
    }
    if (!(seen[0] == seen[2])) ++ReadWithBlanks;
    {
        Strictness strictness(strict);
        CheckRoundTrip(seed, text);
    }

    Compare(
        "TXMLNode::SetXML", seed, strict, text,
        [&] {
            TXMLNode node("old");
            node.Level = level;
            ForgetFault();
            node.SetXML(text);
            CheckFaultPlace("TXMLNode::SetXML", seed, text);
            return Take(node, "", "");
        },
        [&] {
            TXMLNode node("old");
            node.Level = level;
            ref::SetNodeXML(node, text, strict);
            return Take(node, "", "");
        });

    // ParseContent over any part of the text, also one that ends in blanks.
    const auto length = static_cast<int32_t>(text.size());
    const int32_t from = 1 + gen.Below(length + 1);
    const int32_t to = from + gen.Below(length + 2 - from) - 1;
    Compare(
        "ParseContent", seed, strict,
        text + "\" range " + std::to_string(from) + ".." + std::to_string(to) + " \"",
        [&] {
            TXMLNode node("n");
            node.Level = level;
            ForgetFault();
            TXMLNode::ParseContent(&node, text, {from, to});
            CheckFaultPlace("ParseContent", seed, text);
            return Take(node, "", "");
        },
        [&] {
            TXMLNode node("n");
            node.Level = level;
            ref::ParseContent(&node, text, {from, to}, strict);
            return Take(node, "", "");
        });
}

TEST_F(ParserReference, GeneratedDocuments) {
    const uint64_t cases = EnvNumber("NXML_PARSER_CASES", 3000);
    const uint64_t first = EnvNumber("NXML_PARSER_SEED", 1);
    for (uint64_t seed = first; seed < first + cases && !TooManyFailures(); ++seed) {
        CompareDocument(seed);
    }
    ExpectEveryCode(cases);
    std::printf(
        "%lld faults placed and checked, %lld without a place; "
        "%lld round trips, %lld with a DOCTYPE; %lld read otherwise with AcceptBlanks\n",
        static_cast<long long>(Recorded), static_cast<long long>(Unrecorded),
        static_cast<long long>(RoundTrips), static_cast<long long>(DoctypeRoundTrips),
        static_cast<long long>(ReadWithBlanks));
    if (cases >= 1000) {
        EXPECT_GT(Recorded, 0);
        EXPECT_GT(DoctypeRoundTrips, 0);
        EXPECT_GT(ReadWithBlanks, 0);
    }
}

// Every fault of every parse records its place and reason (the scanner's as
// well as the parsers' own).
TEST_F(ParserReference, EveryFaultIsPlaced) {
    const uint64_t cases = EnvNumber("NXML_PARSER_CASES", 3000);
    const uint64_t first = EnvNumber("NXML_PARSER_SEED", 1);
    for (uint64_t seed = first; seed < first + cases && !TooManyFailures(); ++seed) {
        const int64_t before = Unrecorded;
        CompareDocument(seed);
        if (Unrecorded > before) {
            ++Failures;
            ADD_FAILURE() << "a fault without a place, seed " << seed;
        }
    }
}

TEST_F(ParserReference, GeneratedAttributeRuns) {
    const uint64_t cases = EnvNumber("NXML_PARSER_CASES", 3000);
    const uint64_t first = EnvNumber("NXML_PARSER_SEED", 1);
    for (uint64_t seed = first; seed < first + cases && !TooManyFailures(); ++seed) {
        Generator gen(seed);
        const std::string run = gen.Run();
        const bool strict = gen.Chance(50);
        const int32_t code = gen.Chance(20) ? xeWrongTag : xeOK;
        const bool oldItem = gen.Chance(10);
        auto outcome = [&](auto parse) {
            TXMLParams list;
            if (oldItem) list.Add("old=1");
            XMLErrorCode = code;
            XMLErrorPos = 42;
            const int32_t count = parse(list);
            std::string items;
            for (const auto& item : list) items += "\"" + dump::Escape(item) + "\" ";
            return Outcome{
                items + std::to_string(count) + "\n", "", "", XMLErrorCode, XMLErrorPos, ""};
        };
        Compare(
            "ParseParams", seed, strict, run,
            [&] { return outcome([&](TXMLParams& list) { return ParseParams(run, list); }); },
            [&] {
                return outcome(
                    [&](TXMLParams& list) { return ref::ParseParams(run, list, strict); });
            });
        for (const std::string& item : ref::SplitParams(run)) {
            for (const bool s : {false, true}) {
                if (IsValidParam(item, s) != ref::IsValidParam(item, s)) {
                    ++Failures;
                    ADD_FAILURE() << "IsValidParam \"" << dump::Escape(item) << "\" strict " << s;
                }
            }
        }
    }
}

}  // namespace
