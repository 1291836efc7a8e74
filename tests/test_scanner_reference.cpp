// The library's scanner against the plain reference scanner, on generated
// inputs. The inputs are built from the pieces where scanning rules are easy to
// get wrong (NUL bytes, tabs, both quote kinds, doubled quotes, names that
// share a prefix, nesting inside comments and CDATA sections, markers without
// their terminator, a '<' near the end of a range), scanned over random ranges
// with both strictness settings and with a code already left in the status.
//
// NXML_DIFF_CASES sets the number of generated texts (default 3000) and
// NXML_DIFF_SEED the first seed; a failure prints the seed of its text.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "NXmlScanner.h"
#include "NXmlUtils.h"
#include "RefScanner.h"
#include "TestSupport.h"

namespace {

using nxml::TTagInfo;
using nxml::TTextRange;
using nxml::XMLErrorCode;
using nxml::XMLErrorPos;

uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// A small generator of our own, so that a seed gives the same text on every
// platform.
class Random {
public:
    explicit Random(uint64_t seed) : State(seed * 0x9E3779B97F4A7C15ull + 0x632BE59BD9B4E019ull) {}
    uint64_t Next() {
        uint64_t z = (State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    int32_t Below(int32_t n) { return n <= 0 ? 0 : static_cast<int32_t>(Next() % uint64_t(n)); }
    int32_t Between(int32_t lo, int32_t hi) { return lo + Below(hi - lo + 1); }
    bool Chance(int32_t percent) { return Below(100) < percent; }

private:
    uint64_t State;
};

const std::vector<std::string> kPieces = {
    "<a",
    "<a>",
    "</a>",
    "<ab",
    "<ab>",
    "</ab>",
    "<b>",
    "</b>",
    "<a/>",
    "<a ",
    "<a\t",
    "<a\r\n",
    "<ab/>",
    "</a >",
    "</A>",
    "<![CDATA[",
    "]]>",
    "]]",
    "]",
    "<!--",
    "-->",
    "--",
    "<?xml",
    "?>",
    "<!DOCTYPE",
    "<?pi",
    " x=\"1\"",
    " x='1'",
    " y='it''s'",
    " z=\"a\"\"b\"",
    " x='a>b'",
    "x=1",
    " x=1",
    " x=b/c",
    "=",
    "=\"",
    "='",
    "\"",
    "'",
    "''",
    "\"\"",
    " ",
    "  ",
    "\t",
    "\r\n",
    "\n",
    "\r",
    std::string(1, '\0'),
    "/",
    ">",
    "/>",
    "<",
    "<<",
    "< ",
    "</",
    "text",
    "x",
    "-",
    "!",
    "?",
    "\xA0",
    "\xFF",
    "a",
    "b",
    "<a><a></a>",
    "<!-- <a> -->",
    "<![CDATA[<a>]]>",
    "<![CDATA[</a>]]>",
};

template <class T>
const T& Pick(Random& rnd, const std::vector<T>& items) {
    return items[static_cast<size_t>(rnd.Below(static_cast<int32_t>(items.size())))];
}

// An element much like those of real documents, with the odd cases mixed in.
std::string MakeElement(Random& rnd, int32_t depth) {
    static const std::vector<std::string> kNames = {"a", "a", "ab", "b"};
    static const std::vector<std::string> kAttributes = {
        " x=\"1\"", " y='it''s'", " w='a>b'",    "\r\nv=\"\"",      " x=\"1\"", "\n s='\"'",
        " z=1",     "\tq=\"2\"",  "  u = \"1\"", " x=\"1\"y=\"2\"", " x=b/c",   " k",
    };
    static const std::vector<std::string> kTexts = {"hi", " ", "\r\n  ", "1 < 2", "\t", "x>y", ""};
    const std::string& name = Pick(rnd, kNames);
    std::string s = "<" + name;
    // Mostly well-formed attributes, now and then one of the faulty ones.
    for (int32_t i = rnd.Below(4); i > 0; --i) {
        s += kAttributes[static_cast<size_t>(rnd.Chance(80) ? rnd.Below(6) : rnd.Between(6, 11))];
    }
    if (rnd.Chance(15)) s += " ";
    if (rnd.Chance(25)) return s + "/>";
    s += ">";
    for (int32_t i = depth < 4 ? rnd.Below(5) : 0; i > 0; --i) {
        switch (rnd.Below(6)) {
            case 0:
            case 1: s += MakeElement(rnd, depth + 1); break;
            case 2: s += Pick(rnd, kTexts); break;
            case 3:
                s += "<!--" + (rnd.Chance(50) ? MakeElement(rnd, depth + 1) : "<" + name + ">") +
                     "-->";
                break;
            case 4:
                s += "<![CDATA[" +
                     (rnd.Chance(50) ? MakeElement(rnd, depth + 1) : "</" + name + ">") + "]]>";
                break;
            default: s += rnd.Chance(50) ? "<?xml v='1'?>" : "<!DOCTYPE x>"; break;
        }
    }
    const int32_t roll = rnd.Below(100);
    if (roll < 90) return s + "</" + name + ">";
    if (roll < 94) return s + "</" + name + " >";
    if (roll < 97) return s + "</x>";
    return s;
}

// An element followed by many candidate start tags of its name: the shapes
// that make a literal end-tag search slow, which the library answers from
// what it remembers of the text. Names like "!-" make the candidates
// comments, declarations or CDATA sections.
std::string MakeCandidates(Random& rnd) {
    static const std::vector<std::string> kNames = {"a", "a", "ab", "!-", "?xm", "![CDATA"};
    const std::string& n = Pick(rnd, kNames);
    const std::vector<std::string> units = {
        "<" + n + "b",
        "<" + n + "!--",
        "<" + n + "=\"1\" ",
        "<" + n + "='1' ",
        "<" + n + " x=\"1\" ",
        "<" + n + " x='",
        "<" + n + " ",
        "<" + n + ">",
        "</" + n + ">",
        "<" + n + "/>",
        "<" + n + "\r\n",
        "<![CDATA[",
        "]]>",
        "<!--",
        "-->",
        "?>",
        " y=\"2\"",
        "\r\n",
        "<" + n + " x=1 ",
        "<" + n + "='a''b' ",
    };
    std::string text = "<" + n + (rnd.Chance(30) ? " x=\"1\"" : "") + ">";
    const std::string& main = Pick(rnd, units);
    for (int32_t i = rnd.Between(1, 60); i > 0; --i)
        text += rnd.Chance(75) ? main : Pick(rnd, units);
    const int32_t roll = rnd.Below(4);
    if (roll < 2) text += "</" + n + ">";
    if (roll == 2) text += ">";
    return text;
}

std::string MakeText(Random& rnd) {
    if (rnd.Chance(25)) return MakeCandidates(rnd);
    if (rnd.Chance(50)) {
        std::string text = rnd.Chance(20) ? "<?xml version=\"1.0\"?>\r\n" : "";
        text += MakeElement(rnd, 0);
        if (rnd.Chance(30)) text += MakeElement(rnd, 0);
        if (rnd.Chance(30)) text += "\r\n ";
        // A long run of blanks at the end, as a range may have before its end.
        if (rnd.Chance(15))
            text += std::string(static_cast<size_t>(rnd.Between(10, 40)), ' ') + "\t";
        for (int32_t i = rnd.Chance(40) ? rnd.Between(1, 3) : 0; i > 0; --i) {
            const int32_t at = rnd.Below(static_cast<int32_t>(text.size()) + 1);
            if (rnd.Chance(50)) {
                text.insert(static_cast<size_t>(at), Pick(rnd, kPieces));
            } else {
                text.erase(static_cast<size_t>(at), static_cast<size_t>(rnd.Between(1, 4)));
            }
        }
        return text;
    }
    std::string text;
    const int32_t pieces = rnd.Chance(3) ? rnd.Between(40, 160) : rnd.Between(0, 24);
    for (int32_t i = 0; i < pieces; ++i) {
        if (rnd.Chance(4)) {
            text += static_cast<char>(rnd.Below(256));
        } else {
            text += Pick(rnd, kPieces);
        }
    }
    return text;
}

int32_t Len(const std::string& text) {
    return static_cast<int32_t>(text.size());
}

// Mostly the whole text or a range inside it; now and then one that reaches
// outside it or is empty.
TTextRange MakeRange(Random& rnd, const std::string& text, bool allowZeroLast) {
    const int32_t n = Len(text);
    const int32_t roll = rnd.Below(100);
    if (roll < 45) return {1, n};
    if (roll < 85) {
        const int32_t first = rnd.Between(1, n + 1);
        return {first, rnd.Between(first - 1, n)};
    }
    if (roll < 92 && allowZeroLast) return {rnd.Between(1, n + 1), 0};
    return {rnd.Between(-3, n + 3), rnd.Between(-3, n + 5)};
}

std::string Pattern(Random& rnd, const std::string& text) {
    static const std::vector<std::string> kPatterns = {
        "<![CDATA[", "]]>", "-->", "?>", "<a", "</a>", "<ab", "a", "''", "x", "<", "",
    };
    if (!text.empty() && rnd.Chance(30)) {
        const int32_t from = rnd.Below(Len(text));
        return text.substr(static_cast<size_t>(from), static_cast<size_t>(rnd.Between(1, 6)));
    }
    return kPatterns[static_cast<size_t>(rnd.Below(static_cast<int32_t>(kPatterns.size())))];
}

std::string Escaped(const std::string& s) {
    std::string out;
    for (const char ch : s) {
        const auto c = static_cast<unsigned char>(ch);
        if (c == '\\') {
            out += "\\\\";
        } else if (c == '"') {
            out += "\\\"";
        } else if (c >= 32 && c < 127) {
            out += ch;
        } else {
            static const char kHex[] = "0123456789ABCDEF";
            out += "\\x";
            out += kHex[c >> 4];
            out += kHex[c & 15];
            out += "\"\"";  // so that a following hex digit is not swallowed
        }
    }
    return out;
}

std::string Where(uint64_t seed, const std::string& text, const TTextRange& range, bool strict) {
    return "seed " + std::to_string(seed) + ", text \"" + Escaped(text) + "\", range {" +
           std::to_string(range.First) + ", " + std::to_string(range.Last) + "}, strict " +
           (strict ? "true" : "false");
}

struct Status {
    int32_t Code;
    int32_t Pos;
    bool operator==(const Status& o) const { return Code == o.Code && Pos == o.Pos; }
};

Status TakeStatus() {
    return {XMLErrorCode, XMLErrorPos};
}

// A status as a previous operation might have left it.
void SetOldStatus(Random& rnd) {
    static const int32_t kCodes[] = {
        nxml::xeOK,       nxml::xeOK, nxml::xeNotATag, nxml::xeWrongTag, nxml::xeWrongParameter,
        nxml::xeNoLastTag};
    XMLErrorCode = kCodes[rnd.Below(6)];
    XMLErrorPos = rnd.Between(-1, 9);
}

bool SameInfo(const TTagInfo& a, const TTagInfo& b) {
    return a.NameStart == b.NameStart && a.NameLen == b.NameLen && a.ParamsStart == b.ParamsStart &&
           a.ParamsLen == b.ParamsLen && a.ContentStart == b.ContentStart &&
           a.ContentLen == b.ContentLen && a.RestStart == b.RestStart && a.RestLen == b.RestLen &&
           a.Kind == b.Kind;
}

std::string InfoText(bool ok, const TTagInfo& i, Status s) {
    std::string out = ok ? "true" : "false";
    if (ok) {
        for (const int32_t v : {i.NameStart, i.NameLen, i.ParamsStart, i.ParamsLen, i.ContentStart,
                                i.ContentLen, i.RestStart, i.RestLen, i.Kind}) {
            out += " " + std::to_string(v);
        }
    }
    return out + "; status " + std::to_string(s.Code) + "/" + std::to_string(s.Pos);
}

struct Scan {
    bool Ok;
    TTagInfo Info;
    Status After;
};

// Whether two scans agree in everything a scan defines: its result and the
// status it leaves, and on success all nine fields.
bool SameScan(const Scan& a, const Scan& b) {
    return a.Ok == b.Ok && a.After == b.After && (!a.Ok || SameInfo(a.Info, b.Info));
}

// The fault record of the status a scan has just left: it agrees with the
// status, and its place lies in the text, at a character of the fault: the
// position the code gives, for an attribute at fault a non-blank character
// within the range, and for a terminator hidden by an unclosed CDATA section
// that section's '<'.
::testing::AssertionResult FaultRecordFits(const std::string& text, const TTextRange& range) {
    const nxml::TXMLFault fault = nxml::XMLLastFault();
    if (fault.Code != XMLErrorCode || fault.Pos != XMLErrorPos) {
        return ::testing::AssertionFailure() << "record disagrees with the status";
    }
    if (fault.Code == nxml::xeOK) return ::testing::AssertionSuccess();
    if (fault.Reason == nullptr || *fault.Reason == '\0') {
        return ::testing::AssertionFailure() << "no reason";
    }
    if (fault.Where == fault.Pos && fault.Code != nxml::xeWrongParameter) {
        return ::testing::AssertionSuccess();
    }
    const bool attribute = fault.Code == nxml::xeWrongParameter || fault.Code == nxml::xeWrongTag;
    const bool inRange =
        fault.Where >= std::max(range.First, 1) && fault.Where <= std::min(range.Last, Len(text));
    if (std::string_view(fault.Reason) == "CDATA section is not closed") {
        if (inRange && text.compare(static_cast<size_t>(fault.Where) - 1, 9, "<![CDATA[") == 0) {
            return ::testing::AssertionSuccess();
        }
    }
    if (attribute && inRange &&
        static_cast<unsigned char>(text[static_cast<size_t>(fault.Where) - 1]) > 32) {
        return ::testing::AssertionSuccess();
    }
    return ::testing::AssertionFailure()
           << "code " << fault.Code << " at " << fault.Pos << " placed at " << fault.Where << " ("
           << fault.Reason << ")";
}

Scan RefScan(const std::string& text, const TTextRange& range, bool strict) {
    Scan s{};
    s.Ok = ref::ScanTag(s.Info, text, range, strict);
    s.After = TakeStatus();
    return s;
}

const uint64_t kCases = EnvNumber("NXML_DIFF_CASES", 3000);
const uint64_t kSeed = EnvNumber("NXML_DIFF_SEED", 1);

TEST(ScannerReference, SearchPrimitivesAgree) {
    for (uint64_t seed = kSeed; seed < kSeed + kCases; ++seed) {
        Random rnd(seed);
        const std::string text = MakeText(rnd);
        for (int32_t round = 0; round < 8; ++round) {
            const TTextRange range = MakeRange(rnd, text, true);
            const TTextRange plain = MakeRange(rnd, text, false);
            const std::string pattern = Pattern(rnd, text);
            const std::string where = Where(seed, text, range, false) + ", pattern \"" +
                                      Escaped(pattern) + "\", plain range {" +
                                      std::to_string(plain.First) + ", " +
                                      std::to_string(plain.Last) + "}";
            const int32_t pos = rnd.Between(-1, Len(text) + 2);
            ASSERT_EQ(nxml::IsStrAt(pattern, text, pos), ref::IsStrAt(pattern, text, pos))
                << where << ", pos " << pos;
            ASSERT_EQ(nxml::FindStr(pattern, text, range), ref::FindStr(pattern, text, range))
                << where;
            ASSERT_EQ(nxml::FindStrOutsideCData(pattern, text, range),
                      ref::FindStrOutsideCData(pattern, text, range))
                << where;
            ASSERT_EQ(nxml::SkipBlanks(text, plain), ref::SkipBlanks(text, plain)) << where;
            const char ch = rnd.Chance(50) ? '<' : pattern.empty() ? '\0' : pattern[0];
            ASSERT_EQ(nxml::FindChar(ch, text, plain), ref::FindChar(ch, text, plain)) << where;
            ASSERT_EQ(nxml::FindCharOf(pattern, text, plain), ref::FindCharOf(pattern, text, plain))
                << where;
            for (const char* set : {"> \r\n", "= \r\n", "/> \r\n"}) {
                ASSERT_EQ(nxml::FindCharOf(set, text, plain), ref::FindCharOf(set, text, plain))
                    << where;
            }
            for (const char quote : {'"', '\''}) {
                ASSERT_EQ(nxml::FindQuoteEnd(quote, text, plain),
                          ref::FindQuoteEnd(quote, text, plain))
                    << where << ", quote " << quote;
            }
        }
    }
}

TEST(ScannerReference, ScanParamsAndFindTagAgree) {
    nxml::testing::Strictness setting(nxml::XMLStrictParams.load());
    for (uint64_t seed = kSeed; seed < kSeed + kCases; ++seed) {
        Random rnd(seed);
        const std::string text = MakeText(rnd);
        for (int32_t round = 0; round < 6; ++round) {
            const bool strict = rnd.Chance(60);
            setting.Set(strict);
            TTextRange range = MakeRange(rnd, text, false);
            // Attribute runs usually start right after a blank that ends a name.
            if (rnd.Chance(50) && !text.empty()) {
                const int32_t blank = nxml::FindCharOf(" \r\n", text, {1, Len(text)});
                if (blank > 0) range.First = blank + 1;
            }
            const std::string where = Where(seed, text, range, strict);

            Random again = rnd;
            SetOldStatus(rnd);
            const int32_t libParams = nxml::ScanParams(text, range);
            const Status libParamsStatus = TakeStatus();
            SetOldStatus(again);
            const int32_t refParams = ref::ScanParams(text, range, strict);
            ASSERT_EQ(libParams, refParams) << "ScanParams, " << where;
            ASSERT_EQ(libParamsStatus, TakeStatus()) << "ScanParams status, " << where;

            again = rnd;
            SetOldStatus(rnd);
            int32_t lib[4] = {}, refs[4] = {};
            const int32_t libTag = nxml::FindTag(lib[0], lib[1], lib[2], lib[3], text, range);
            const Status libTagStatus = TakeStatus();
            SetOldStatus(again);
            const int32_t refTag =
                ref::FindTag(refs[0], refs[1], refs[2], refs[3], text, range, strict);
            ASSERT_EQ(libTag, refTag) << "FindTag, " << where;
            ASSERT_EQ(libTagStatus, TakeStatus()) << "FindTag status, " << where;
            ASSERT_EQ(lib[3], refs[3]) << "FindTag kind, " << where;
            if (libTag > 0) {
                for (int32_t i = 0; i < 3; ++i) {
                    ASSERT_EQ(lib[i], refs[i]) << "FindTag out-value " << i << ", " << where;
                }
            }
        }
    }
}

TEST(ScannerReference, ScanTagAndScanTagStringsAgree) {
    nxml::testing::Strictness setting(nxml::XMLStrictParams.load());
    for (uint64_t seed = kSeed; seed < kSeed + kCases; ++seed) {
        Random rnd(seed);
        const std::string text = MakeText(rnd);
        for (int32_t round = 0; round < 6; ++round) {
            const bool strict = rnd.Chance(60);
            setting.Set(strict);
            const TTextRange range = MakeRange(rnd, text, false);
            const std::string where = Where(seed, text, range, strict);

            SetOldStatus(rnd);
            Scan lib{};
            lib.Ok = nxml::ScanTag(lib.Info, text, range);
            lib.After = TakeStatus();
            ASSERT_TRUE(FaultRecordFits(text, range)) << where;
            const Scan expected = RefScan(text, range, strict);
            ASSERT_TRUE(SameScan(lib, expected))
                << where << "\n library:   " << InfoText(lib.Ok, lib.Info, lib.After)
                << "\n reference: " << InfoText(expected.Ok, expected.Info, expected.After);

            const int32_t start = rnd.Between(-1, Len(text) + 1);
            std::string libParts[4] = {"n", "p", "c", "r"};
            std::string refParts[4] = {"n", "p", "c", "r"};
            SetOldStatus(rnd);
            const bool libOk = nxml::ScanTagStrings(libParts[0], libParts[1], libParts[2],
                                                    libParts[3], text, start);
            const Status libStatus = TakeStatus();
            const bool refOk = ref::ScanTagStrings(refParts[0], refParts[1], refParts[2],
                                                   refParts[3], text, start, strict);
            ASSERT_EQ(libOk, refOk) << "ScanTagStrings from " << start << ", " << where;
            ASSERT_EQ(libStatus, TakeStatus()) << "ScanTagStrings from " << start << ", " << where;
            for (int32_t i = 0; i < 4; ++i) {
                ASSERT_EQ(libParts[i], refParts[i])
                    << "ScanTagStrings part " << i << " from " << start << ", " << where;
            }
        }
    }
}

// One scanner per text, used the way the parsers use it: the content of each
// paired element is scanned before the rest of its range, all through the same
// scanner; then more scans over random ranges in random order, since nothing
// obliges a caller to move forward.
TEST(ScannerReference, OneScannerPerTextAgreesWithFreshScans) {
    nxml::testing::Strictness setting(nxml::XMLStrictParams.load());
    for (uint64_t seed = kSeed; seed < kSeed + kCases; ++seed) {
        Random rnd(seed);
        const std::string text = MakeText(rnd);
        const bool strict = rnd.Chance(60);
        // The scanner must use its own setting, not the process-wide one.
        setting.Set(!strict);
        nxml::detail::TextScanner scanner(text, strict);
        ASSERT_EQ(scanner.Text().data(), text.data());
        ASSERT_EQ(scanner.Strict(), strict);

        auto check = [&](const TTextRange& range) {
            SetOldStatus(rnd);
            Scan lib{};
            lib.Ok = scanner.ScanTag(lib.Info, range);
            lib.After = TakeStatus();
            EXPECT_TRUE(FaultRecordFits(text, range)) << Where(seed, text, range, strict);
            Scan expected = RefScan(text, range, strict);
            // The scanner of a parse tells only whether anything follows.
            if (expected.Ok) expected.Info.RestLen = expected.Info.RestLen > 0 ? 1 : 0;
            EXPECT_TRUE(SameScan(lib, expected))
                << Where(seed, text, range, strict)
                << "\n scanner:   " << InfoText(lib.Ok, lib.Info, lib.After)
                << "\n reference: " << InfoText(expected.Ok, expected.Info, expected.After);
            return lib;
        };

        std::vector<TTextRange> pending = {{1, Len(text)}};
        int32_t scans = 0;
        while (!pending.empty() && scans < 400) {
            TTextRange range = pending.back();
            pending.pop_back();
            for (; scans < 400; ++scans) {
                const Scan s = check(range);
                if (::testing::Test::HasFailure()) return;
                if (!s.Ok) break;
                const TTextRange rest{s.Info.RestStart, range.Last};
                if (s.Info.Kind != nxml::tkSpecial && s.Info.ContentLen > 0) {
                    if (s.Info.RestLen > 0) pending.push_back(rest);
                    range = {s.Info.ContentStart, s.Info.ContentStart + s.Info.ContentLen - 1};
                } else if (s.Info.RestLen > 0) {
                    range = rest;
                } else {
                    break;
                }
            }
        }
        for (int32_t round = 0; round < 6; ++round) {
            check(MakeRange(rnd, text, false));
            if (::testing::Test::HasFailure()) return;
        }
    }
}

}  // namespace
