// The scanning rules written out one step at a time, with plain character
// loops. Nothing here is meant to be fast: every search starts from scratch,
// FindStr compares the first character and then the rest, and ScanParams calls
// itself once per attribute. The only addition to the rules is safety: a range
// that reaches outside the text is cut down to it at the entry of each function
// (First below 1 counts as 1, Last beyond the text as its length), which is
// what the library promises too.
#include "RefScanner.h"

#include <algorithm>
#include <cstdint>
#include <string>

namespace ref {

using nxml::XMLErrorCode;
using nxml::XMLErrorPos;

namespace {

// Positions and lengths are int32_t here, so a longer text counts as INT32_MAX characters instead
// of overflowing the cast.
int32_t Len(std::string_view text) {
    return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
}

// text[i], 1-based, as an unsigned code.
unsigned char C(std::string_view text, int64_t i) {
    return static_cast<unsigned char>(text[static_cast<size_t>(i - 1)]);
}

unsigned char P(std::string_view pattern, int64_t i) {
    return static_cast<unsigned char>(pattern[static_cast<size_t>(i - 1)]);
}

// Covers every code up to the space, NUL and control characters included. The code is unsigned, so
// bytes from 128 up, as in UTF-8 sequences, are not blanks.
bool Blank(unsigned char c) {
    return c <= 32;
}

int32_t ClampFirst(const TTextRange& range) {
    return std::max<int32_t>(range.First, 1);
}

int32_t ClampLast(std::string_view text, const TTextRange& range) {
    return std::min(range.Last, Len(text));
}

// The length of the stretch from `start`, reduced while its last character
// is a blank.
int32_t Trimmed(std::string_view text, int32_t start, int32_t length) {
    while (length > 0 && Blank(C(text, start + length - 1))) length = length - 1;
    return length;
}

// '/' is left out on purpose: in "<br/>" the name search stops at '>', and FindTag then looks at
// the character before it to recognise an empty element.
const std::string kElementNameEnd = "> \t\r\n";
const std::string kAttributeNameEnd = "= \t\r\n";
const std::string kUnquotedValueEnd = "/> \t\r\n";

// Records a malformed tag at p and returns 0, the "nothing found" result, so that FindTag can
// return the call directly.
int32_t Fail(int32_t p) {
    XMLErrorCode = nxml::xeWrongTag;
    XMLErrorPos = p;
    return 0;
}

}  // namespace

bool IsStrAt(std::string_view pattern, std::string_view text, int32_t pos) {
    if (pos < 1) return false;
    const int64_t m = static_cast<int64_t>(pattern.size());
    // The sum is taken in 64 bits, so a position near INT32_MAX cannot overflow. A pattern that
    // would run past the text does not match.
    if (pos + m - 1 > Len(text)) return false;
    for (int64_t i = 1; i <= m; i = i + 1) {
        if (C(text, pos + i - 1) != P(pattern, i)) return false;
    }
    return true;
}

// The whole pattern must lie inside the range, and an empty pattern is never found. A Last of 0
// means the end of the text here, while in SkipBlanks, FindChar and FindCharOf it makes the range
// empty. Callers that compute Last must therefore keep it from becoming 0 by accident.
int32_t FindStr(std::string_view pattern, std::string_view text, const TTextRange& range) {
    if (pattern.empty()) return 0;
    const int64_t m = static_cast<int64_t>(pattern.size());
    const int32_t first = ClampFirst(range);
    const int32_t last = range.Last == 0 ? Len(text) : ClampLast(text, range);
    for (int64_t i = first; i <= last - m + 1; i = i + 1) {
        if (C(text, i) != P(pattern, 1)) continue;
        bool all = true;
        for (int64_t j = 2; j <= m; j = j + 1) {
            if (C(text, i + j - 1) != P(pattern, j)) {
                all = false;
                break;
            }
        }
        if (all) return static_cast<int32_t>(i);
    }
    return 0;
}

// Looks for the pattern before the first CDATA section of the range, then after it; that one
// section is the only one stepped over. A section that is not closed gives 0, even when the
// pattern stands before it.
int32_t FindStrOutsideCData(std::string_view pattern, std::string_view text,
                            const TTextRange& range) {
    const int32_t first = ClampFirst(range);
    const int32_t o = ref::FindStr("<![CDATA[", text, range);
    if (o == 0) return ref::FindStr(pattern, text, range);
    // o + 7 is still inside the opening "<![CDATA[", but none of its remaining characters can
    // begin "]]>".
    const int32_t t = ref::FindStr("]]>", text, {o + 7, range.Last});
    if (t == 0) return 0;
    // Besides saving a useless search, this keeps o - 1 at 1 or more; a Last of 0 would make
    // FindStr search the whole text.
    if (o > first) {
        const int32_t before = ref::FindStr(pattern, text, {first, o - 1});
        if (before != 0) return before;
    }
    return ref::FindStr(pattern, text, {t + 3, range.Last});
}

int32_t SkipBlanks(std::string_view text, const TTextRange& range) {
    const int32_t last = ClampLast(text, range);
    for (int32_t i = ClampFirst(range); i <= last; i = i + 1) {
        if (!Blank(C(text, i))) return i;
    }
    return 0;
}

int32_t FindChar(char ch, std::string_view text, const TTextRange& range) {
    const int32_t last = ClampLast(text, range);
    for (int32_t i = ClampFirst(range); i <= last; i = i + 1) {
        if (C(text, i) == static_cast<unsigned char>(ch)) return i;
    }
    return 0;
}

int32_t FindCharOf(std::string_view set, std::string_view text, const TTextRange& range) {
    const int32_t last = ClampLast(text, range);
    for (int32_t i = ClampFirst(range); i <= last; i = i + 1) {
        // The roles are swapped: the text's character is looked up in the set, so the result is
        // the first position whose character is any of the set's.
        if (ref::FindChar(static_cast<char>(C(text, i)), set, {1, Len(set)}) > 0) return i;
    }
    return 0;
}

// Finds the closing quote, taking two quotes in a row as part of the value. With last at 5, a""b"
// gives 2 first, but 3 is a quote too, so the search resumes at 4 and returns 5. A quote at the
// last position has nothing after it and closes the value.
int32_t FindQuoteEnd(char quote, std::string_view text, const TTextRange& range) {
    const int32_t last = ClampLast(text, range);
    int32_t s = ClampFirst(range);
    for (;;) {
        const int32_t p = ref::FindChar(quote, text, {s, last});
        if (p == 0) return 0;
        if (p >= last || C(text, p + 1) != static_cast<unsigned char>(quote)) return p;
        s = p + 2;
    }
}

// Returns the position of the '>' that ends the tag, reading one attribute per call. A result of 0
// comes in two kinds: with xeWrongParameter set the attribute itself is at fault, and without it
// FindTag reports the tag as malformed. XMLErrorPos is not set here.
int32_t ScanParams(std::string_view text, const TTextRange& range, bool strict) {
    const int32_t F = ClampFirst(range);
    const int32_t L = ClampLast(text, range);
    // 1.
    const int32_t p = ref::SkipBlanks(text, {F, L});
    if (p == 0) return 0;
    // 2.
    if (C(text, p) == '/' && p < L && C(text, p + 1) == '>') return p + 1;
    if (C(text, p) == '>') return p;
    // 3.
    const int32_t e = ref::FindCharOf(kAttributeNameEnd, text, {p + 1, L});
    // The search starts at p + 1, so a name has at least one character. A blank before '=' is a
    // fault, and so is an '=' that ends the range, since the next step reads the character after
    // it.
    if (e == 0 || e == L || C(text, e) != '=') {
        XMLErrorCode = nxml::xeWrongParameter;
        return 0;
    }
    // 4.
    const unsigned char v = C(text, e + 1);
    if (Blank(v)) {
        XMLErrorCode = nxml::xeWrongParameter;
        return 0;
    }
    // 5.
    if (v == '"' || v == '\'') {
        const int32_t q = ref::FindQuoteEnd(static_cast<char>(v), text, {e + 2, L});
        if (q == 0) {
            XMLErrorCode = nxml::xeWrongParameter;
            return 0;
        }
        // The value is complete but the tag has no '>' within the range, so no attribute fault is
        // recorded.
        if (q == L) return 0;
        const unsigned char w = C(text, q + 1);
        // Another attribute needs a blank after the closing quote: a="1"b="2" falls through to the
        // plain 0 below.
        if (Blank(w)) return ref::ScanParams(text, {q + 1, L}, strict);
        if (w == '>') return q + 1;
        if (w == '/' && q < L - 1 && C(text, q + 2) == '>') return q + 2;
        return 0;
    }
    // 6.
    if (strict) {
        XMLErrorCode = nxml::xeWrongParameter;
        return 0;
    }
    // Starting at e + 2 makes the value's first character part of it whatever it is. In "<r a=1/>"
    // the '=' is at 5, the search from 7 finds '/' there, and the '>' at 8 is returned.
    const int32_t f = ref::FindCharOf(kUnquotedValueEnd, text, {e + 2, L});
    if (f == 0) return 0;
    if (C(text, f) == '/') {
        if (f < L && C(text, f + 1) == '>') return f + 1;
        return 0;
    }
    if (C(text, f) == '>') return f;
    return ref::ScanParams(text, {f + 1, L}, strict);
}

// Judges only the first '<' of the range and returns its position, with lengths counted from it.
// XMLErrorCode must be xeOK on entry, because the end of the function reads it to learn whether
// ScanParams recorded a fault.
int32_t FindTag(int32_t& TagLen, int32_t& NameLen, int32_t& ContentLen, int32_t& Kind,
                std::string_view text, const TTextRange& range, bool strict) {
    const int32_t F = ClampFirst(range);
    const int32_t L = ClampLast(text, range);
    // 1.
    Kind = 0;
    const int32_t p = ref::FindChar('<', text, {F, L});
    // The shortest tag, such as "<a>", takes three characters. With fewer left this is no fault
    // but plain text, which ScanTag reports as xeNotATag.
    if (p == 0 || p >= L - 1) return 0;
    // 2.
    if (ref::IsStrAt("![CDATA[", text, p + 1)) {
        const int32_t e = ref::FindStr("]]>", text, {p + 9, L});
        if (e == 0) return Fail(p);
        // For "<![CDATA[ab]]>" at 1, e is 12, so TagLen is 14 and ContentLen 14 - 12 = 2. The name
        // is "![CDATA[", without the '<'.
        TagLen = e - p + 3;
        NameLen = 8;
        ContentLen = TagLen - 12;
        Kind = nxml::tkSpecial;
        return p;
    }
    // 3.
    if (ref::IsStrAt("!--", text, p + 1)) {
        const int32_t e = ref::FindStrOutsideCData("-->", text, {p + 4, L});
        if (e == 0) return Fail(p);
        TagLen = e - p + 3;
        NameLen = 3;
        ContentLen = TagLen - 7;
        Kind = nxml::tkSpecial;
        return p;
    }
    // 4.
    if (ref::IsStrAt("?xml", text, p + 1)) {
        // The content begins right after "?xml", so it keeps the blank before the first item.
        const int32_t e = ref::FindStrOutsideCData("?>", text, {p + 5, L});
        if (e == 0) return Fail(p);
        TagLen = e - p + 2;
        NameLen = 4;
        ContentLen = TagLen - 7;
        Kind = nxml::tkSpecial;
        return p;
    }
    // 5.
    ContentLen = 0;
    const unsigned char c = C(text, p + 1);
    // An end tag met here has no start tag in the range, so it is a fault like a '<' followed by a
    // blank.
    if (c == '<' || c == '>' || c == '/' || Blank(c)) return Fail(p);
    const int32_t f = ref::FindCharOf(kElementNameEnd, text, {p + 2, L});
    if (f == 0) return Fail(p);
    if (C(text, f) == '>') {
        TagLen = f - p + 1;
        if (C(text, f - 1) == '/') {
            // "<br/>" at 1 has its '>' at 5: TagLen is 5, and taking off '<', '/' and '>' leaves a
            // name of 2.
            NameLen = TagLen - 3;
            Kind = nxml::tkEmpty;
        } else {
            NameLen = TagLen - 2;
            Kind = nxml::tkPaired;
        }
        return p;
    }
    const int32_t k = ref::ScanParams(text, {f + 1, L}, strict);
    if (k > 0) {
        TagLen = k - p + 1;
        NameLen = f - p - 1;
        Kind = C(text, k - 1) == '/' ? nxml::tkEmpty : nxml::tkPaired;
        return p;
    }
    // A fault recorded by ScanParams is kept; Fail would replace it with xeWrongTag.
    if (XMLErrorCode != nxml::xeOK) return 0;
    return Fail(p);
}

namespace {

// The count is tested first because an absent part has length 0 and may have start 0, which would
// wrap around in the cast.
std::string Substring(std::string_view text, int32_t start, int32_t count) {
    if (count <= 0) return std::string();
    return std::string(text.substr(static_cast<size_t>(start - 1), static_cast<size_t>(count)));
}

// The '<' of the end tag matching the paired element at p, or 0.
int32_t EndTagSearch(std::string_view text, int32_t p, int32_t TagLen, int32_t NameLen, int32_t L,
                     bool strict) {
    const std::string N = Substring(text, p + 1, NameLen);
    const std::string E = "</" + N + ">";
    const std::string O = "<" + N;
    const int32_t lengthE = static_cast<int32_t>(E.size());
    // 1.
    int32_t nest = 0;
    int32_t e = ref::FindStrOutsideCData(E, text, {p + TagLen, L});
    int32_t o = ref::FindStrOutsideCData(O, text, {p + TagLen, L});
    // 2.
    for (;;) {
        // Start and end tags are taken in text order. In "<a><a></a></a>" o is 4 and e is 7, so
        // nest becomes 1; the end tag at 7 brings it back to 0 and e moves on to 11, the match.
        // Once no end tag is left e is 0, neither branch applies and the loop ends with 0.
        if (o > 0 && o < e) {
            int32_t candTagLen = 0, candNameLen = 0, candContentLen = 0, candKind = 0;
            const int32_t at = ref::FindTag(candTagLen, candNameLen, candContentLen, candKind, text,
                                            {o, L}, strict);
            // O is only a prefix, so "<a" also finds "<ab>"; comparing the full name rules that
            // out. Empty elements have no end tag and must not raise the nesting.
            if (at == o && candKind == nxml::tkPaired && Substring(text, o + 1, candNameLen) == N) {
                nest = nest + 1;
            }
            o = ref::FindStrOutsideCData(O, text, {o + 1, L});
        } else if (e > 0 && nest > 0) {
            nest = nest - 1;
            e = ref::FindStrOutsideCData(E, text, {e + lengthE, L});
        } else {
            break;
        }
    }
    // 3.
    return e;
}

}  // namespace

// Describes the first tag of the range by positions into the text, copying nothing into info.
// After a false result info must not be used: when the end tag is missing, its name and kind are
// already filled in.
bool ScanTag(TTagInfo& info, std::string_view text, const TTextRange& range, bool strict) {
    const int32_t F = ClampFirst(range);
    const int32_t L = ClampLast(text, range);
    // 1.
    XMLErrorCode = nxml::xeOK;
    XMLErrorPos = 0;
    // 2.
    int32_t TagLen = 0, NameLen = 0, ContentLen = 0, Kind = 0;
    const int32_t p = ref::FindTag(TagLen, NameLen, ContentLen, Kind, text, {F, L}, strict);
    if (p == 0) {
        if (XMLErrorCode == nxml::xeOK) {
            XMLErrorCode = nxml::xeNotATag;
            XMLErrorPos = F;
        }
        return false;
    }
    // 3.
    info.NameStart = p + 1;
    info.NameLen = NameLen;
    info.Kind = Kind;
    // 4.
    if (Kind == nxml::tkSpecial) {
        info.ParamsStart = 0;
        info.ParamsLen = 0;
        // Special content is left untrimmed, unlike that of a paired element.
        info.ContentStart = p + NameLen + 1;
        info.ContentLen = ContentLen;
        info.RestStart = p + TagLen;
        // Trailing blanks are not counted, so a RestLen of 0 tells the caller that nothing but
        // blanks follows.
        info.RestLen = Trimmed(text, info.RestStart, L - info.RestStart + 1);
        return true;
    }
    // 5.
    if (Kind == nxml::tkEmpty) {
        // The range stops before "/>". For "<r a=1/>" at 1 it is {3, 6}: the attributes start at 4
        // and their length is 1 + 8 - 2 - 4 = 3. For "<a/>" the range is {3, 2}, which is empty
        // and gives 0.
        info.ParamsStart = ref::SkipBlanks(text, {p + NameLen + 1, p + TagLen - 3});
        if (info.ParamsStart > 0) {
            info.ParamsLen = Trimmed(text, info.ParamsStart, p + TagLen - 2 - info.ParamsStart);
        } else {
            info.ParamsLen = 0;
        }
        info.ContentStart = 0;
        info.ContentLen = 0;
        info.RestStart = p + TagLen;
        info.RestLen = Trimmed(text, info.RestStart, L - info.RestStart + 1);
        return true;
    }
    // 6.
    const int32_t e = EndTagSearch(text, p, TagLen, NameLen, L, strict);
    if (e == 0) {
        XMLErrorCode = nxml::xeNoLastTag;
        XMLErrorPos = p;
        return false;
    }
    // One character further than for an empty element, as only '>' closes this tag.
    info.ParamsStart = ref::SkipBlanks(text, {p + NameLen + 1, p + TagLen - 2});
    if (info.ParamsStart > 0) {
        info.ParamsLen = Trimmed(text, info.ParamsStart, p + TagLen - 1 - info.ParamsStart);
    } else {
        info.ParamsLen = 0;
    }
    info.ContentStart = p + TagLen;
    // Only blanks at the end are cut; leading ones stay in the content.
    info.ContentLen = Trimmed(text, info.ContentStart, e - info.ContentStart);
    // "</", the name and '>' make NameLen + 3 characters; EndTagSearch accepts no blanks inside
    // the end tag.
    info.RestStart = e + NameLen + 3;
    info.RestLen = Trimmed(text, info.RestStart, L - info.RestStart + 1);
    return true;
}

// Copies the parts that ScanTag found into strings. When the scan fails, the four strings keep
// what they held.
bool ScanTagStrings(std::string& name, std::string& params, std::string& content, std::string& rest,
                    std::string_view text, int32_t start, bool strict) {
    TTagInfo info{};
    if (!ref::ScanTag(info, text, {start, Len(text)}, strict)) return false;
    name = Substring(text, info.NameStart, info.NameLen);
    params = Substring(text, info.ParamsStart, info.ParamsLen);
    content = Substring(text, info.ContentStart, info.ContentLen);
    rest = Substring(text, info.RestStart, info.RestLen);
    return true;
}

}  // namespace ref
