#include "NXmlUtils.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "NXmlScanner.h"

namespace nxml {

thread_local int32_t XMLErrorCode = xeOK;
thread_local int32_t XMLErrorPos = 0;
std::atomic<bool> XMLStrictParams{true};

namespace {

// ---------------------------------------------------------------------------
// 1-based access to the text
// ---------------------------------------------------------------------------

inline unsigned char At(std::string_view text, int32_t pos) {
    return static_cast<unsigned char>(text[static_cast<size_t>(pos) - 1]);
}

inline bool IsBlank(unsigned char c) { return c <= 32; }

inline int32_t Length(std::string_view text) {
    return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
}

// A range cut down to the text, so that no search can read outside it.
struct Bounds {
    int32_t First;
    int32_t Last;
    bool Empty() const { return First > Last; }
};

Bounds Clamp(std::string_view text, const TTextRange& range) {
    return {std::max<int32_t>(range.First, 1), std::min(range.Last, Length(text))};
}

// The length of the stretch from `start`, less its trailing blanks.
int32_t TrimmedLength(std::string_view text, int32_t start, int32_t length) {
    while (length > 0 && IsBlank(At(text, start + length - 1))) --length;
    return length;
}

}  // namespace

// ---------------------------------------------------------------------------
// Status
// ---------------------------------------------------------------------------

std::string XMLErrorText(int32_t code) {
    switch (code) {
        case xeOK: return "OK";
        case xeNotATag: return "XML ERROR: NOT A TAG";
        case xeWrongTag: return "XML ERROR: WRONG TAG";
        case xeWrongParameter: return "XML ERROR: WRONG PARAMETER";
        case xeNoLastTag: return "XML ERROR: NO LAST TAG";
        case xeUndefinedError: return "XML ERROR: UNDEFINED ERROR";
        default: return "XML ERROR: UNKNOWN ERROR";
    }
}

TLineColumn XMLLineColumn(std::string_view text, int32_t pos) {
    const size_t end = std::min<size_t>(static_cast<size_t>(std::max(pos, 1)) - 1, text.size());
    int32_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, static_cast<int32_t>(end - lineStart + 1)};
}

// ---------------------------------------------------------------------------
// String list
// ---------------------------------------------------------------------------

void TStringList::CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("list index " + std::to_string(index) + " out of bounds (count " +
                                std::to_string(Count()) + ")");
    }
}

const std::string& TStringList::Get(int32_t index) const {
    CheckIndex(index);
    return Items[static_cast<size_t>(index)];
}

void TStringList::Put(int32_t index, std::string item) {
    CheckIndex(index);
    Items[static_cast<size_t>(index)] = std::move(item);
}

int32_t TStringList::Add(std::string item) {
    Items.push_back(std::move(item));
    return Count() - 1;
}

void TStringList::Delete(int32_t index) {
    CheckIndex(index);
    Items.erase(Items.begin() + index);
}

// ---------------------------------------------------------------------------
// Range search
// ---------------------------------------------------------------------------

bool IsStrAt(std::string_view pattern, std::string_view text, int32_t pos) {
    if (pos < 1) return false;
    const size_t start = static_cast<size_t>(pos) - 1;
    return start <= text.size() && pattern.size() <= text.size() - start &&
           text.compare(start, pattern.size(), pattern) == 0;
}

int32_t FindStr(std::string_view pattern, std::string_view text, const TTextRange& range) {
    if (pattern.empty()) return 0;
    Bounds b = Clamp(text, range);
    if (range.Last == 0) b.Last = Length(text);
    if (b.Empty() || static_cast<size_t>(b.Last - b.First + 1) < pattern.size()) return 0;
    const char* begin = text.data() + b.First - 1;
    const void* hit = memmem(begin, static_cast<size_t>(b.Last - b.First + 1), pattern.data(),
                             pattern.size());
    return hit ? b.First + static_cast<int32_t>(static_cast<const char*>(hit) - begin) : 0;
}

int32_t FindStrOutsideCData(std::string_view pattern, std::string_view text,
                            const TTextRange& range) {
    const int32_t first = std::max<int32_t>(range.First, 1);
    const int32_t opener = FindStr("<![CDATA[", text, range);
    if (opener == 0) return FindStr(pattern, text, range);
    const int32_t closer = FindStr("]]>", text, {opener + 7, range.Last});
    if (closer == 0) return 0;
    if (opener > first) {
        if (const int32_t before = FindStr(pattern, text, {first, opener - 1})) return before;
    }
    return FindStr(pattern, text, {closer + 3, range.Last});
}

int32_t SkipBlanks(std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    for (int32_t i = b.First; i <= b.Last; ++i) {
        if (!IsBlank(At(text, i))) return i;
    }
    return 0;
}

int32_t FindChar(char ch, std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    if (b.Empty()) return 0;
    const char* begin = text.data() + b.First - 1;
    const void* hit = std::memchr(begin, ch, static_cast<size_t>(b.Last - b.First + 1));
    return hit ? b.First + static_cast<int32_t>(static_cast<const char*>(hit) - begin) : 0;
}

int32_t FindCharOf(std::string_view set, std::string_view text, const TTextRange& range) {
    bool inSet[256] = {};
    for (const char c : set) inSet[static_cast<unsigned char>(c)] = true;
    const Bounds b = Clamp(text, range);
    for (int32_t i = b.First; i <= b.Last; ++i) {
        if (inSet[At(text, i)]) return i;
    }
    return 0;
}

int32_t FindQuoteEnd(char quote, std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    int32_t start = b.First;
    for (;;) {
        const int32_t p = FindChar(quote, text, {start, b.Last});
        if (p == 0) return 0;
        if (p >= b.Last || At(text, p + 1) != static_cast<unsigned char>(quote)) return p;
        start = p + 2;
    }
}

// ---------------------------------------------------------------------------
// Tag scanner
// ---------------------------------------------------------------------------

namespace {

constexpr std::string_view kElementNameEnd = "> \r\n";
constexpr std::string_view kParamNameEnd = "= \r\n";
constexpr std::string_view kUnquotedValueEnd = "/> \r\n";

int32_t ScanParamsWith(std::string_view text, const TTextRange& range, bool strict) {
    const int32_t last = range.Last;
    int32_t first = range.First;
    // Each pass checks one attribute; a blank after its value starts the next.
    for (;;) {
        const int32_t p = SkipBlanks(text, {first, last});
        if (p == 0) return 0;
        if (At(text, p) == '/' && p < last && At(text, p + 1) == '>') return p + 1;
        if (At(text, p) == '>') return p;

        const int32_t eq = FindCharOf(kParamNameEnd, text, {p + 1, last});
        if (eq == 0 || eq == last || At(text, eq) != '=' || IsBlank(At(text, eq + 1))) {
            XMLErrorCode = xeWrongParameter;
            return 0;
        }
        const unsigned char v = At(text, eq + 1);
        if (v == '"' || v == '\'') {
            const int32_t q = FindQuoteEnd(static_cast<char>(v), text, {eq + 2, last});
            if (q == 0) {
                XMLErrorCode = xeWrongParameter;
                return 0;
            }
            if (q == last) return 0;
            const unsigned char w = At(text, q + 1);
            if (IsBlank(w)) {
                first = q + 1;
                continue;
            }
            if (w == '>') return q + 1;
            if (w == '/' && q < last - 1 && At(text, q + 2) == '>') return q + 2;
            return 0;
        }
        if (strict) {
            XMLErrorCode = xeWrongParameter;
            return 0;
        }
        const int32_t f = FindCharOf(kUnquotedValueEnd, text, {eq + 2, last});
        if (f == 0) return 0;
        if (At(text, f) == '/') return f < last && At(text, f + 1) == '>' ? f + 1 : 0;
        if (At(text, f) == '>') return f;
        first = f + 1;
    }
}

struct FoundTag {
    int32_t Pos = 0;
    int32_t TagLen = 0;
    int32_t NameLen = 0;
    int32_t ContentLen = 0;
    int32_t Kind = 0;
};

int32_t FailTag(int32_t pos) {
    XMLErrorCode = xeWrongTag;
    XMLErrorPos = pos;
    return 0;
}

// The special tag at p, whose marker (without '<') has already been matched.
int32_t FindSpecialEnd(FoundTag& tag, std::string_view text, int32_t p, int32_t last,
                       int32_t markerLen, std::string_view terminator, bool stepOverCData) {
    const TTextRange after{p + 1 + markerLen, last};
    const int32_t e = stepOverCData ? FindStrOutsideCData(terminator, text, after)
                                    : FindStr(terminator, text, after);
    if (e == 0) return FailTag(p);
    tag.TagLen = e - p + static_cast<int32_t>(terminator.size());
    tag.NameLen = markerLen;
    tag.ContentLen = tag.TagLen - 1 - markerLen - static_cast<int32_t>(terminator.size());
    tag.Kind = tkSpecial;
    return p;
}

int32_t FindTagWith(FoundTag& tag, std::string_view text, const TTextRange& range, bool strict) {
    tag.Kind = 0;
    const int32_t last = range.Last;
    const int32_t p = FindChar('<', text, range);
    // A '<' among the last two characters of the range is text, not a tag.
    if (p == 0 || p >= last - 1) return 0;
    if (IsStrAt("![CDATA[", text, p + 1)) return FindSpecialEnd(tag, text, p, last, 8, "]]>", false);
    if (IsStrAt("!--", text, p + 1)) return FindSpecialEnd(tag, text, p, last, 3, "-->", true);
    if (IsStrAt("?xml", text, p + 1)) return FindSpecialEnd(tag, text, p, last, 4, "?>", true);

    tag.ContentLen = 0;
    const unsigned char c = At(text, p + 1);
    // An end tag met here is a fault, like any '<' not followed by a name.
    if (c == '<' || c == '>' || c == '/' || IsBlank(c)) return FailTag(p);
    const int32_t f = FindCharOf(kElementNameEnd, text, {p + 2, last});
    if (f == 0) return FailTag(p);
    if (At(text, f) == '>') {
        tag.TagLen = f - p + 1;
        const bool empty = At(text, f - 1) == '/';
        tag.NameLen = tag.TagLen - (empty ? 3 : 2);
        tag.Kind = empty ? tkEmpty : tkPaired;
        return p;
    }
    const int32_t k = ScanParamsWith(text, {f + 1, last}, strict);
    if (k > 0) {
        tag.TagLen = k - p + 1;
        tag.NameLen = f - p - 1;
        tag.Kind = At(text, k - 1) == '/' ? tkEmpty : tkPaired;
        return p;
    }
    if (XMLErrorCode != xeOK) return 0;
    return FailTag(p);
}

// The '<' of the end tag matching the paired element at p, or 0. Start tags
// of the same name met before the current end tag are nested and use up one
// end tag each.
int32_t FindEndTag(std::string_view text, int32_t p, const FoundTag& start, int32_t last,
                   bool strict) {
    const std::string_view name = text.substr(static_cast<size_t>(p), start.NameLen);
    const std::string endTag = "</" + std::string(name) + ">";
    const std::string opening = "<" + std::string(name);
    const int32_t from = p + start.TagLen;
    int32_t nest = 0;
    int32_t e = FindStrOutsideCData(endTag, text, {from, last});
    int32_t o = FindStrOutsideCData(opening, text, {from, last});
    for (;;) {
        if (o > 0 && o < e) {
            FoundTag candidate;
            if (FindTagWith(candidate, text, {o, last}, strict) == o &&
                candidate.Kind == tkPaired && candidate.NameLen == start.NameLen) {
                ++nest;
            }
            o = FindStrOutsideCData(opening, text, {o + 1, last});
        } else if (e > 0 && nest > 0) {
            --nest;
            e = FindStrOutsideCData(endTag, text, {e + static_cast<int32_t>(endTag.size()), last});
        } else {
            return e;
        }
    }
}

bool ScanTagWith(TTagInfo& info, std::string_view text, const TTextRange& range, bool strict) {
    XMLErrorCode = xeOK;
    XMLErrorPos = 0;
    const Bounds b = Clamp(text, range);
    FoundTag tag;
    const int32_t p = FindTagWith(tag, text, {b.First, b.Last}, strict);
    if (p == 0) {
        if (XMLErrorCode == xeOK) {
            XMLErrorCode = xeNotATag;
            XMLErrorPos = b.First;
        }
        return false;
    }
    info.NameStart = p + 1;
    info.NameLen = tag.NameLen;
    info.Kind = tag.Kind;
    int32_t restStart = p + tag.TagLen;
    if (tag.Kind == tkSpecial) {
        info.ParamsStart = 0;
        info.ParamsLen = 0;
        info.ContentStart = p + tag.NameLen + 1;
        info.ContentLen = tag.ContentLen;
    } else {
        // The attribute run lies between the name and the "/>" or '>'.
        const int32_t closerLen = tag.Kind == tkEmpty ? 2 : 1;
        const int32_t runEnd = p + tag.TagLen - 1 - closerLen;
        info.ParamsStart = SkipBlanks(text, {p + tag.NameLen + 1, runEnd});
        info.ParamsLen = info.ParamsStart > 0
                             ? TrimmedLength(text, info.ParamsStart, runEnd + 1 - info.ParamsStart)
                             : 0;
        info.ContentStart = 0;
        info.ContentLen = 0;
        if (tag.Kind == tkPaired) {
            const int32_t e = FindEndTag(text, p, tag, b.Last, strict);
            if (e == 0) {
                XMLErrorCode = xeNoLastTag;
                XMLErrorPos = p;
                return false;
            }
            info.ContentStart = p + tag.TagLen;
            info.ContentLen = TrimmedLength(text, info.ContentStart, e - info.ContentStart);
            restStart = e + tag.NameLen + 3;
        }
    }
    info.RestStart = restStart;
    info.RestLen = TrimmedLength(text, restStart, b.Last - restStart + 1);
    return true;
}

bool Strict() { return XMLStrictParams.load(std::memory_order_relaxed); }

}  // namespace

int32_t ScanParams(std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    return ScanParamsWith(text, {b.First, b.Last}, Strict());
}

int32_t FindTag(int32_t& TagLen, int32_t& NameLen, int32_t& ContentLen, int32_t& Kind,
                std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    FoundTag tag;
    const int32_t p = FindTagWith(tag, text, {b.First, b.Last}, Strict());
    TagLen = tag.TagLen;
    NameLen = tag.NameLen;
    ContentLen = tag.ContentLen;
    Kind = tag.Kind;
    return p;
}

bool ScanTag(TTagInfo& info, std::string_view text, const TTextRange& range) {
    return ScanTagWith(info, text, range, Strict());
}

bool ScanTagStrings(std::string& name, std::string& params, std::string& content,
                    std::string& rest, std::string_view text, int32_t start) {
    TTagInfo info{};
    if (!ScanTag(info, text, {start, Length(text)})) return false;
    auto piece = [&](int32_t from, int32_t length) {
        return length > 0 ? std::string(text.substr(static_cast<size_t>(from) - 1,
                                                    static_cast<size_t>(length)))
                          : std::string();
    };
    name = piece(info.NameStart, info.NameLen);
    params = piece(info.ParamsStart, info.ParamsLen);
    content = piece(info.ContentStart, info.ContentLen);
    rest = piece(info.RestStart, info.RestLen);
    return true;
}

namespace detail {

struct TextScanner::Memory {};

TextScanner::TextScanner(std::string_view text, bool strict)
    : Data(text), StrictParams(strict), Remembered(std::make_unique<Memory>()) {}

TextScanner::~TextScanner() = default;

bool TextScanner::ScanTag(TTagInfo& info, const TTextRange& range) {
    return ScanTagWith(info, Data, range, StrictParams);
}

}  // namespace detail

// ---------------------------------------------------------------------------
// Attribute items
// ---------------------------------------------------------------------------

namespace {

// The 1-based position of the item's first '=', or 0.
int32_t EqualsPos(std::string_view item) {
    const size_t at = item.find('=');
    return at == std::string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

bool IsQuote(char c) { return c == '"' || c == '\''; }

// Calls `emit` for each item of an attribute run: the run ends at its first
// NUL; items are separated by spaces, CR and LF outside quotes.
template <class Emit>
void SplitParams(std::string_view run, Emit emit) {
    const size_t nul = run.find('\0');
    if (nul != std::string_view::npos) run = run.substr(0, nul);
    auto isSeparator = [](char c) { return c == ' ' || c == '\r' || c == '\n'; };
    size_t i = 0;
    while (i < run.size()) {
        while (i < run.size() && isSeparator(run[i])) ++i;
        const size_t start = i;
        char openQuote = 0;
        for (; i < run.size(); ++i) {
            const char c = run[i];
            if (openQuote) {
                if (c == openQuote) openQuote = 0;
            } else if (IsQuote(c)) {
                openQuote = c;
            } else if (isSeparator(c)) {
                break;
            }
        }
        if (i > start) emit(run.substr(start, i - start));
    }
}

}  // namespace

std::string ParamName(std::string_view item) {
    const int32_t p = EqualsPos(item);
    return p >= 2 ? std::string(item.substr(0, static_cast<size_t>(p) - 1)) : std::string();
}

std::string ParamValue(std::string_view item) {
    const int32_t p = EqualsPos(item);
    const auto n = static_cast<int32_t>(item.size());
    if (p < 2 || p == n) return std::string();
    const char first = item[static_cast<size_t>(p)];
    if (IsQuote(first) && item.back() == first) {
        return n - 1 > p + 1 ? std::string(item.substr(static_cast<size_t>(p) + 1,
                                                       static_cast<size_t>(n - p - 2)))
                             : std::string();
    }
    return std::string(item.substr(static_cast<size_t>(p)));
}

bool IsValidParam(std::string_view item, bool strict) {
    const int32_t p = EqualsPos(item);
    const auto n = static_cast<int32_t>(std::min<size_t>(item.size(), INT32_MAX));
    if (!strict) return p >= 2 && p <= n - 1;
    return p >= 2 && p <= n - 2 && IsQuote(item[static_cast<size_t>(p)]) &&
           item[static_cast<size_t>(p)] == item.back();
}

int32_t ParseParams(std::string_view run, TStringList& list) {
    return detail::ParseParams(run, list, Strict());
}

namespace detail {

int32_t ParseParams(std::string_view run, TStringList& list, bool strict) {
    SplitParams(run, [&](std::string_view item) { list.Add(std::string(item)); });
    // Drop the invalid items in one pass, keeping the order of the others.
    int32_t kept = 0;
    const int32_t count = list.Count();
    for (int32_t i = 0; i < count; ++i) {
        if (!IsValidParam(list.Get(i), strict)) {
            XMLErrorCode = xeWrongParameter;
            continue;
        }
        if (kept != i) list.Put(kept, std::string(list.Get(i)));
        ++kept;
    }
    while (list.Count() > kept) list.Delete(list.Count() - 1);
    return list.Count();
}

}  // namespace detail

}  // namespace nxml
