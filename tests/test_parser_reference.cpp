// The parsers checked against the plain reference on generated documents:
// whole trees, Version and Encoding, the status and the written text.
//
// NXML_PARSER_CASES sets the number of generated documents (default 3000),
// NXML_PARSER_SEED the first seed; a failure prints the seed of its case.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlParser.h"
#include "NXmlStatus.h"
#include "RefParser.h"
#include "TestSupport.h"
#include "TreeDump.h"

using namespace nxml;
using nxml::testing::Strictness;

namespace {

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// Generates small documents that are mostly well-formed and often not:
// prologs, same-name nesting, attributes of every kind, special tags, blanks
// and control bytes, then random damage.
class Generator {
public:
    explicit Generator(uint64_t seed) : Rng(seed) {}

    int Below(int n) { return static_cast<int>(Rng() % static_cast<uint64_t>(n)); }
    bool Chance(int percent) { return Below(100) < percent; }
    template <size_t N>
    const char* Pick(const char* const (&items)[N]) {
        return items[Below(static_cast<int>(N))];
    }

    std::string Document() {
        std::string doc;
        if (Chance(3)) doc += "\xEF\xBB\xBF";
        if (Chance(30)) doc += Blanks();
        const int prolog = Chance(50) ? Below(4) : 0;
        for (int i = 0; i < prolog; ++i) {
            switch (Below(10)) {
                case 0:
                case 1: doc += Instruction(); break;
                case 2: doc += Doctype(); break;
                default: doc += Chance(60) ? Declaration() : Comment(); break;
            }
            if (Chance(60)) doc += Blanks();
        }
        if (Chance(10)) doc += Text();
        // A chain of one name costs the scanner depth x depth x length, so
        // such chains are short and start near the limit instead.
        const int chain = Below(1000);
        if (chain < 10) {
            doc += Deep(false, 250 + Below(12));
        } else if (chain < 20) {
            const int depth = 30 + Below(30);
            doc += Deep(true, depth);
            NearLimit = TXMLNode::MaxLevel - depth + Below(8);
        } else {
            doc += Element(0);
        }
        if (Chance(30)) doc += Blanks();
        if (Chance(15)) doc += Chance(50) ? Text() : Element(3);
        return Damage(doc);
    }

    // Set by Document when the root needs this level for the document to
    // reach the depth limit; 0 otherwise.
    int32_t NearLimit = 0;

    // An attribute run as a tag holds it, for ParseParams alone.
    std::string Run() {
        std::string run;
        const int n = Below(5);
        for (int i = 0; i < n; ++i) run += Separator() + Attribute();
        if (Chance(20)) run += Separator();
        return Chance(20) ? Damage(run) : run;
    }

private:
    std::string Name() {
        static const char* const names[] = {"a", "a", "a", "b", "b", "ab", "r", "x1", "\xC3\xA9"};
        if (Chance(3)) return Pick({"a\tb", "!DOCTYPE", "?pi", "A", "a/", "a=", "a'"});
        return Pick(names);
    }

    std::string Blanks() {
        static const char* const blanks[] = {" ", "  ", "\t", "\r\n", "\n", "\r\n  ", " \t "};
        std::string s = Pick(blanks);
        if (Chance(5)) s += std::string(1, '\0');
        if (Chance(3)) s += "\x01";
        return s;
    }

    std::string Separator() {
        static const char* const seps[] = {" ", " ", " ", "  ", "\t", "\r\n", "\n", "\r", " \t"};
        if (Chance(3)) return std::string(1, '\0');
        if (Chance(3)) return "";
        return Pick(seps);
    }

    std::string Value(char quote) {
        static const char* const pieces[] = {"1", "x", "1.0", "a b", "utf-8", "<",  ">",
                                             "/", "=", "&",   "\t",  "\r\n",  "/>", "\xC3\xBC"};
        std::string v;
        const int n = Below(3);
        for (int i = 0; i < n; ++i) v += Pick(pieces);
        if (Chance(10)) v += quote == '"' ? "'" : "\"";
        if (Chance(5)) v += std::string(2, quote);
        if (Chance(3)) v += std::string(1, '\0');
        return v;
    }

    std::string AttributeName() {
        static const char* const names[] = {"x", "y", "id", "version", "encoding", "a", "Version"};
        if (Chance(3)) return Pick({"", "=", "a\tb", "'q'"});
        return Pick(names);
    }

    std::string Attribute() {
        const char quote = Chance(50) ? '"' : '\'';
        const std::string name = AttributeName();
        switch (Below(18)) {
            case 0: return name + "=" + Value(quote);          // unquoted
            case 1: return name + "=" + quote + Value(quote);  // unclosed
            case 2: return name + "=" + quote + Value(quote) + (quote == '"' ? '\'' : '"');
            case 3: return name;  // no '='
            case 4: return name + " = " + quote + Value(quote) + quote;
            case 5: return name + "=" + quote + Value(quote) + quote + "z='1'";  // no blank after
            case 6: return name + "\t=" + quote + Value(quote) + quote;
            case 7: return name + "=";
            // Runs the scanner accepts and the split takes apart differently.
            case 8: return name + "='1'\t" + AttributeName() + "=\"2\"";
            case 9: return "=" + name + "='1'";
            case 10: return name + "='a" + std::string(1, '\0') + "b'";
            default: return name + "=" + quote + Value(quote) + quote;
        }
    }

    std::string Attributes() {
        std::string run;
        const int n = Chance(50) ? 0 : 1 + Below(3);
        for (int i = 0; i < n; ++i) {
            run += (i == 0 && Chance(85)) ? " " : Separator();
            run += Attribute();
        }
        if (Chance(15)) run += Separator();
        return run;
    }

    std::string Text() {
        static const char* const words[] = {"x",   "text", "a b", "<",  "< b", "&amp;", ">", "]]>",
                                            "-->", "?>",   "</",  "<<", "\t",  "=",     "'", "\""};
        std::string t;
        const int n = 1 + Below(3);
        for (int i = 0; i < n; ++i) {
            if (Chance(40)) t += Blanks();
            t += Pick(words);
        }
        if (Chance(5)) t += std::string(1, '\0');
        if (Chance(30)) t += Blanks();
        return t;
    }

    std::string CData() {
        static const char* const inner[] = {"",   " raw ",    "<a>",       "</a>", "<b/>",
                                            "]]", "<!-- -->", "<![CDATA[", "-->",  "x"};
        std::string s = "<![CDATA[";
        s += Pick(inner);
        if (Chance(50)) s += Pick(inner);
        if (!Chance(5)) s += "]]>";
        return s;
    }

    std::string Comment() {
        static const char* const inner[] = {
            "", " note ", "<a>", "</a>", "<b x='1'>", "<![CDATA[x]]>", "-", "?>", "<!--"};
        std::string s = "<!--";
        s += Pick(inner);
        if (Chance(30)) s += Pick(inner);
        if (!Chance(5)) s += "-->";
        return s;
    }

    std::string Declaration() {
        static const char* const bodies[] = {"",
                                             " version='1.0'",
                                             " version=\"1.0\" encoding=\"utf-8\"",
                                             " version='1.1' encoding='x'",
                                             " encoding='windows-1251'",
                                             "-stylesheet href='a.xsl'",
                                             " version=1.0",
                                             " version='1.0'\tencoding='x'",
                                             " version='1''0'",
                                             " Version='2' version='3'",
                                             " version='1.0' ",
                                             " version='<a>'"};
        std::string s = "<?xml";
        s += Pick(bodies);
        if (Chance(10)) s += Attributes();
        if (!Chance(5)) s += "?>";
        return s;
    }

    // Processing instructions, and now and then the XML declaration, which
    // only a target of exactly "xml" is.
    std::string Instruction() {
        static const char* const targets[] = {"pi", "xml-stylesheet", "php", "XML", "xml", "",
                                              "p:q"};
        static const char* const bodies[] = {"",   " href='a.xsl'", " a>b", " <r/>",
                                             " ?", "</a>",          " '?>", "\t-->"};
        std::string s = std::string("<?") + Pick(targets) + Pick(bodies);
        if (!Chance(8)) s += "?>";
        return s;
    }

    // DOCTYPE declarations with ids and internal subsets, some unterminated.
    std::string Doctype() {
        static const char* const ids[] = {"", " SYSTEM \"a.dtd\"",
                                          " PUBLIC \"-//A//DTD B//EN\" 'b>c.dtd'", " SYSTEM 'x]y'",
                                          " SYSTEM \"unclosed"};
        static const char* const declarations[] = {"<!ELEMENT r ANY>",
                                                   "<!ENTITY e \"a]>b\">",
                                                   "<!ATTLIST r x CDATA 'y>z'>",
                                                   "<!-- ]> -->",
                                                   "<?pi ]> ?>",
                                                   "%e;",
                                                   "\r\n ",
                                                   "<!-- unclosed",
                                                   "<?pi",
                                                   "'",
                                                   "]"};
        std::string s = std::string("<!DOCTYPE r") + Pick(ids);
        if (Chance(50)) {
            s += " [";
            const int n = Below(4);
            for (int i = 0; i < n; ++i) s += Pick(declarations);
            if (!Chance(5)) s += "]";
        }
        if (!Chance(5)) s += ">";
        return s;
    }

    std::string Content(int depth) {
        std::string s;
        const int n = Below(depth >= 4 ? 2 : 5);
        for (int i = 0; i < n; ++i) {
            switch (Below(10)) {
                case 0:
                case 1:
                case 2: s += Text(); break;
                case 3: s += CData(); break;
                case 4: s += Comment(); break;
                case 5: s += Chance(30) ? Declaration() : Blanks(); break;
                case 6: s += Chance(40) ? Instruction() : Element(depth + 1); break;
                default: s += Element(depth + 1); break;
            }
        }
        return s;
    }

    std::string Element(int depth) {
        const std::string name = Name();
        std::string s = "<" + name + Attributes();
        if (Chance(30)) return s + (Chance(80) ? "/>" : " />");
        s += ">";
        if (depth < 6) s += Content(depth);
        switch (Below(20)) {
            case 0: return s;  // no end tag
            case 1: return s + "</" + name + " >";
            case 2: return s + "</" + Name() + ">";
            default: return s + "</" + name + ">";
        }
    }

    // A chain of nested elements with a little of everything inside.
    std::string Deep(bool oneName, int depth) {
        std::string open, close;
        for (int i = 0; i < depth; ++i) {
            const std::string name = oneName ? "d" : "d" + std::to_string(i);
            open += "<" + name + (Chance(5) ? " k='v'" : "") + ">";
            if (Chance(3)) open += Text();
            close = "</" + name + ">" + close;
        }
        return open + Content(4) + close;
    }

    std::string Damage(std::string s) {
        static const char damage[] = "<>/=\"'! \t\r\n-[]?xa";
        if (!Chance(30) || s.empty()) return s;
        const int n = 1 + Below(3);
        for (int i = 0; i < n && !s.empty(); ++i) {
            const auto at = static_cast<size_t>(Below(static_cast<int>(s.size())));
            switch (Below(5)) {
                case 0: s.resize(at); break;
                case 1: s.erase(at, 1); break;
                case 2: s[at] = Chance(10) ? '\0' : damage[Below(sizeof damage - 1)]; break;
                case 3:
                    s.insert(at, 1, Chance(10) ? '\0' : damage[Below(sizeof damage - 1)]);
                    break;
                default: s.insert(at, s.substr(at, static_cast<size_t>(Below(8)))); break;
            }
        }
        return s;
    }

    std::mt19937_64 Rng;
};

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

// A root level that is mostly 0 and sometimes near the depth limit or odd.
int32_t RootLevel(Generator& gen) {
    if (gen.NearLimit != 0) return gen.NearLimit;
    if (!gen.Chance(8)) return 0;
    static const int32_t levels[] = {250, 253, 255, 256, 257, 1000, -2};
    return levels[gen.Below(7)];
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
