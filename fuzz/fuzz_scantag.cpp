// Fuzz target: the tag scanner over a range chosen from the input.
//
// Layout: byte 0 holds flags (bit 0: unquoted values allowed), bytes 1-2 and
// 3-4 pick the range's First and Last (little-endian; they may fall outside
// the text, and 0xFFFF as Last means INT32_MAX), the rest is the text.
//
// Every scan must agree with the plain reference scanner of the tests, and
// the scanner that the parsers use, which keeps memory between the scans of
// one text, is walked through the text the way a parse walks it and must agree
// with the free ScanTag on every scan (its RestLen only as 0 or more). The
// fault record of every scan lies in the text, at a character of the fault,
// and a whole parse of the text examines no more characters than the
// linear-work tests allow.
#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "FuzzCheck.h"
#include "NXmlParser.h"
#include "NXmlScanner.h"
#include "NXmlSearch.h"
#include "NXmlUtils.h"
#include "RefScanner.h"
#include "TreeDump.h"

namespace {

struct Outcome {
    bool Found;
    nxml::TTagInfo Info;
    int32_t Code;
    int32_t Pos;
};

bool SameInfo(const nxml::TTagInfo& a, const nxml::TTagInfo& b) {
    return a.NameStart == b.NameStart && a.NameLen == b.NameLen && a.ParamsStart == b.ParamsStart &&
           a.ParamsLen == b.ParamsLen && a.ContentStart == b.ContentStart &&
           a.ContentLen == b.ContentLen && a.RestStart == b.RestStart && a.RestLen == b.RestLen &&
           a.Kind == b.Kind;
}

// The scanner of a parse reports RestLen only as 0 or 1.
Outcome AsBound(Outcome out) {
    if (out.Found) out.Info.RestLen = out.Info.RestLen > 0 ? 1 : 0;
    return out;
}

bool Same(const Outcome& a, const Outcome& b) {
    if (a.Found != b.Found || a.Code != b.Code || a.Pos != b.Pos) return false;
    return !a.Found || SameInfo(a.Info, b.Info);
}

Outcome FreeScan(std::string_view text, const nxml::TTextRange& range) {
    Outcome out{};
    out.Found = nxml::ScanTag(out.Info, text, range);
    out.Code = nxml::XMLErrorCode;
    out.Pos = nxml::XMLErrorPos;
    return out;
}

Outcome ReferenceScan(std::string_view text, const nxml::TTextRange& range, bool strict) {
    Outcome out{};
    out.Found = ref::ScanTag(out.Info, text, range, strict);
    out.Code = nxml::XMLErrorCode;
    out.Pos = nxml::XMLErrorPos;
    return out;
}

Outcome BoundScan(nxml::detail::TextScanner& scanner, const nxml::TTextRange& range) {
    Outcome out{};
    out.Found = scanner.ScanTag(out.Info, range);
    out.Code = nxml::XMLErrorCode;
    out.Pos = nxml::XMLErrorPos;
    return out;
}

// What one scan reports must describe pieces of the scanned range.
void CheckOutcome(const Outcome& out, std::string_view text, const nxml::TTextRange& range) {
    const int32_t first = range.First < 1 ? 1 : range.First;
    const int64_t last = std::min<int64_t>(range.Last, static_cast<int64_t>(text.size()));
    if (!out.Found) {
        FUZZ_CHECK(out.Code >= nxml::xeNotATag && out.Code <= nxml::xeNoLastTag);
        if (out.Code == nxml::xeNotATag) FUZZ_CHECK(out.Pos == first);
        if (out.Code == nxml::xeWrongParameter) FUZZ_CHECK(out.Pos == 0);
        if (out.Code == nxml::xeWrongTag || out.Code == nxml::xeNoLastTag) {
            FUZZ_CHECK(out.Pos >= first && out.Pos <= last);
            FUZZ_CHECK(text[static_cast<size_t>(out.Pos) - 1] == '<');
        }
        return;
    }
    const nxml::TTagInfo& t = out.Info;
    FUZZ_CHECK(t.Kind >= nxml::tkSpecial && t.Kind <= nxml::tkPaired);
    FUZZ_CHECK(t.NameStart >= first + 1 && t.NameStart <= last);
    FUZZ_CHECK(text[static_cast<size_t>(t.NameStart) - 2] == '<');
    FUZZ_CHECK(t.NameLen > 0 && fuzz::InText(t.NameStart, t.NameLen, text.size()));
    FUZZ_CHECK(t.ParamsLen >= 0 && fuzz::InText(t.ParamsStart, t.ParamsLen, text.size()));
    FUZZ_CHECK(t.ContentLen >= 0 && fuzz::InText(t.ContentStart, t.ContentLen, text.size()));
    FUZZ_CHECK(t.RestStart > t.NameStart && t.RestStart <= last + 1);
    FUZZ_CHECK(t.RestLen >= 0 && t.RestStart + static_cast<int64_t>(t.RestLen) - 1 <= last);
    if (t.Kind == nxml::tkSpecial) FUZZ_CHECK(t.ParamsStart == 0 && t.ParamsLen == 0);
    if (t.Kind == nxml::tkEmpty) FUZZ_CHECK(t.ContentStart == 0 && t.ContentLen == 0);
}

// The record of the fault the last scan left: it agrees with the status and
// points at the '<' the position gives, for an attribute at fault at a
// non-blank character of the range, and for a terminator or end tag hidden by
// an unclosed CDATA section at that section's '<'.
void CheckFaultRecord(std::string_view text, const nxml::TTextRange& range) {
    const nxml::TXMLFault fault = nxml::XMLLastFault();
    FUZZ_CHECK(fault.Code == nxml::XMLErrorCode && fault.Pos == nxml::XMLErrorPos);
    if (fault.Code == nxml::xeOK) return;
    FUZZ_CHECK(fault.Reason != nullptr && fault.Reason[0] != '\0');
    if (fault.Code != nxml::xeWrongParameter && fault.Where == fault.Pos) return;
    FUZZ_CHECK(fault.Where >= std::max(range.First, 1) &&
               fault.Where <= std::min<int64_t>(range.Last, static_cast<int64_t>(text.size())));
    if (std::string_view(fault.Reason) == "CDATA section is not closed") {
        FUZZ_CHECK(text.substr(static_cast<size_t>(fault.Where) - 1, 9) == "<![CDATA[");
        return;
    }
    FUZZ_CHECK(fault.Code == nxml::xeWrongParameter || fault.Code == nxml::xeWrongTag);
    FUZZ_CHECK(static_cast<unsigned char>(text[static_cast<size_t>(fault.Where) - 1]) > 32);
}

// A whole parse examines at most 32 characters per character of text and
// level of nesting, the bound of the linear-work tests.
void CheckParseWork(std::string_view text) {
    nxml::TXMLParser doc;
    const int64_t before = nxml::detail::ScanWork;
    doc.SetXML(text);
    const int64_t examined = nxml::detail::ScanWork - before;
    const int64_t levels = dump::Depth(doc) + 1;
    FUZZ_CHECK(examined <= 32 * (static_cast<int64_t>(text.size()) + 1) * levels);
}

int32_t ReadU16(const uint8_t* p) {
    return p[0] | (p[1] << 8);
}

// Walks the text as a parse does (each tag's rest, then its content) with the
// parsers' scanner, comparing every scan with the free function. The walk is
// bounded so that a large input cannot make one run slow.
void WalkLikeAParse(std::string_view text, bool strict) {
    nxml::detail::TextScanner scanner(text, strict);
    std::vector<nxml::TTextRange> pending{{1, static_cast<int32_t>(text.size())}};
    for (int scans = 0; !pending.empty() && scans < 4096; ++scans) {
        const nxml::TTextRange range = pending.back();
        pending.pop_back();
        const Outcome bound = BoundScan(scanner, range);
        const Outcome plain = FreeScan(text, range);
        FUZZ_CHECK(Same(bound, AsBound(plain)));
        if (!bound.Found) continue;
        const nxml::TTagInfo& t = bound.Info;
        if (t.RestLen > 0) pending.push_back({t.RestStart, range.Last});
        if (t.Kind == nxml::tkPaired && t.ContentLen > 0) {
            pending.push_back({t.ContentStart, t.ContentStart + t.ContentLen - 1});
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 5) return 0;
    const bool strict = (data[0] & 1) == 0;
    nxml::XMLStrictParams = strict;
    const std::string_view text = fuzz::AsText(data + 5, size - 5);
    const auto span = static_cast<int32_t>(text.size()) + 4;
    const int32_t rawLast = ReadU16(data + 3);
    const nxml::TTextRange range{ReadU16(data + 1) % span - 1,
                                 rawLast == 0xFFFF ? INT32_MAX : rawLast % span - 1};

    const Outcome plain = FreeScan(text, range);
    CheckOutcome(plain, text, range);
    CheckFaultRecord(text, range);
    FUZZ_CHECK(Same(plain, ReferenceScan(text, range, strict)));

    // The same scan through the parsers' scanner, fresh for this text.
    nxml::detail::TextScanner scanner(text, strict);
    FUZZ_CHECK(Same(BoundScan(scanner, range), AsBound(plain)));

    std::string name, params, content, rest;
    const bool found = nxml::ScanTagStrings(name, params, content, rest, text, range.First);
    if (found) FUZZ_CHECK(name.size() + params.size() + content.size() <= text.size());

    // The inner steps, from a clean status, against the reference too.
    int32_t tagLen = 0, nameLen = 0, contentLen = 0, kind = 0;
    nxml::XMLErrorCode = nxml::xeOK;
    nxml::XMLErrorPos = 0;
    const int32_t at = nxml::FindTag(tagLen, nameLen, contentLen, kind, text, range);
    const int32_t codeAfter = nxml::XMLErrorCode, posAfter = nxml::XMLErrorPos;
    int32_t refTagLen = 0, refNameLen = 0, refContentLen = 0, refKind = 0;
    nxml::XMLErrorCode = nxml::xeOK;
    nxml::XMLErrorPos = 0;
    FUZZ_CHECK(ref::FindTag(refTagLen, refNameLen, refContentLen, refKind, text, range, strict) ==
               at);
    FUZZ_CHECK(nxml::XMLErrorCode == codeAfter && nxml::XMLErrorPos == posAfter);
    if (at > 0) {
        FUZZ_CHECK(fuzz::InText(at, tagLen, text.size()) && kind >= 1 && kind <= 3);
        FUZZ_CHECK(tagLen == refTagLen && nameLen == refNameLen && contentLen == refContentLen &&
                   kind == refKind);
    }
    nxml::XMLErrorCode = nxml::xeOK;
    const int32_t close = nxml::ScanParams(text, range);
    const int32_t paramsCode = nxml::XMLErrorCode;
    FUZZ_CHECK(close >= 0 && static_cast<size_t>(close) <= text.size());
    nxml::XMLErrorCode = nxml::xeOK;
    FUZZ_CHECK(ref::ScanParams(text, range, strict) == close && nxml::XMLErrorCode == paramsCode);

    const nxml::TLineColumn lc = nxml::XMLLineColumn(text, range.First);
    FUZZ_CHECK(lc.Line >= 1 && lc.Column >= 1);

    WalkLikeAParse(text, strict);
    CheckParseWork(text);
    return 0;
}
