// Internal to the library: 1-based access to a text, the scanner's character
// classes and the searches every part of the scanner is built from. Not
// installed.
#ifndef NXML_NXMLSEARCH_H
#define NXML_NXMLSEARCH_H

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "NXmlLimits.h"
#include "NXmlUtils.h"

namespace nxml::detail {

// The number of characters the scanner has examined on this thread. Only the
// internal test build keeps it: tests bound the work of a parse by it, so that
// a search that has become quadratic fails a test instead of a clock.
#if defined(NXML_TEST_SEAMS)
extern thread_local int64_t ScanWork;
inline void CountWork(int64_t characters) noexcept {
    ScanWork += characters;
}
#else
inline void CountWork(int64_t) noexcept {}
#endif

inline unsigned char At(std::string_view text, int32_t pos) {
    return static_cast<unsigned char>(text[static_cast<size_t>(pos) - 1]);
}

// A blank: any character of code 32 or less, control characters and NUL
// included; bytes above 127 are not blanks.
constexpr bool IsBlank(unsigned char c) {
    return c <= 32;
}
constexpr bool IsBlank(char c) {
    return IsBlank(static_cast<unsigned char>(c));
}

// The part of the text that positions can describe.
inline int32_t Length(std::string_view text) {
    return static_cast<int32_t>(std::min<size_t>(text.size(), MaxTextLength));
}

// The `length` characters from `start` (1-based), cut at the text's end;
// empty when the stretch is empty or starts outside the text.
inline std::string_view Piece(std::string_view text, int64_t start, int64_t length) {
    if (length <= 0 || start < 1 || start > static_cast<int64_t>(text.size())) return {};
    return text.substr(static_cast<size_t>(start) - 1, static_cast<size_t>(length));
}

// The stretch from..to (1-based, inclusive) without blanks at either end.
inline std::string_view TrimmedPiece(std::string_view text, int32_t from, int32_t to) {
    std::string_view piece = Piece(text, from, static_cast<int64_t>(to) - from + 1);
    while (!piece.empty() && IsBlank(piece.front())) piece.remove_prefix(1);
    while (!piece.empty() && IsBlank(piece.back())) piece.remove_suffix(1);
    return piece;
}

// A range cut down to the text, so that no search can read outside it.
struct Bounds {
    int32_t First;
    int32_t Last;
    bool Empty() const { return First > Last; }
};

inline Bounds Clamp(std::string_view text, const TTextRange& range) {
    return {std::max<int32_t>(range.First, 1), std::clamp<int32_t>(range.Last, 0, Length(text))};
}

// The character classes the scanner asks about, one bit each. The tab ends
// names and values like a space: read as an ordinary character it merged a
// tab-indented attribute into the element's name or into the attribute
// before it.
enum : uint8_t {
    kElementNameEnd = 1,    // '>', space, tab, CR, LF
    kAttributeNameEnd = 2,  // '=', space, tab, CR, LF
    kUnquotedValueEnd = 4,  // '/', '>', space, tab, CR, LF
};

constexpr std::array<uint8_t, 256> MakeClasses() {
    std::array<uint8_t, 256> classes{};
    const auto add = [&classes](std::string_view set, uint8_t cls) {
        for (const char c : set) classes[static_cast<unsigned char>(c)] |= cls;
    };
    add(">\t\r\n ", kElementNameEnd);
    add("=\t\r\n ", kAttributeNameEnd);
    add("/>\t\r\n ", kUnquotedValueEnd);
    return classes;
}

inline constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

// Searches over {from, last}, both inside the text; each returns a 1-based
// position or 0. The small ones are inline: they are the scanner's inner loops.

// The first occurrence of `pattern` lying wholly in the stretch.
int32_t MemFind(std::string_view text, std::string_view pattern, int32_t from, int32_t last);
// MemFind(text, endTag, from, last) for an end tag "</" + name + ">", while
// also looking out for the element's opening "<" + name in the same pass.
// `mayNest` is left false only when no opening lies wholly in the stretch
// before the end tag found (or in the whole stretch, when there is none).
// Mostly there is no opening, and the end-tag search then goes through the
// content once instead of twice: the text benchmark (1 MB) parses in 1.48
// ms/MB with it against 1.66 with the end tag and the openings searched apart.
int32_t FindEndTag(std::string_view text, std::string_view endTag, std::string_view opening,
                   int32_t from, int32_t last, bool& mayNest);

// The first character of the class.
inline int32_t FindClass(std::string_view text, uint8_t cls, int32_t from, int32_t last) {
    if (from > last) return 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* p = data + from - 1;
    const unsigned char* const end = data + last;
    for (; p < end && (kClasses[*p] & cls) == 0;) ++p;
    CountWork(p - (data + from - 1) + 1);
    return p < end ? static_cast<int32_t>(p - data) + 1 : 0;
}

// The first `ch`.
inline int32_t FindByte(std::string_view text, char ch, int32_t from, int32_t last) {
    if (from > last) return 0;
    const char* begin = text.data() + from - 1;
    const void* hit = std::memchr(begin, ch, static_cast<size_t>(last - from + 1));
    const int32_t at = hit ? from + static_cast<int32_t>(static_cast<const char*>(hit) - begin) : 0;
    CountWork((at != 0 ? at : last) - from + 1);
    return at;
}

// The first character that is not a blank.
inline int32_t FirstNonBlank(std::string_view text, int32_t from, int32_t last) {
    if (from > last) return 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* p = data + from - 1;
    const unsigned char* const end = data + last;
    for (; p < end && IsBlank(*p);) ++p;
    CountWork(p - (data + from - 1) + 1);
    return p < end ? static_cast<int32_t>(p - data) + 1 : 0;
}

// The quote that closes a value quoted with `quote`; doubled quotes are
// literal quotes.
inline int32_t QuoteEnd(std::string_view text, char quote, int32_t from, int32_t last) {
    for (;;) {
        const int32_t p = FindByte(text, quote, from, last);
        if (p == 0) return 0;
        // A doubled quote stands for one literal quote; a quote at the
        // range's last position ends the value whatever follows it.
        if (p >= last || text[static_cast<size_t>(p)] != quote) return p;
        from = p + 2;
    }
}

// The length of the stretch from `start`, less its trailing blanks.
inline int32_t TrimmedLength(std::string_view text, int32_t start, int32_t length) {
    const int32_t full = length;
    while (length > 0 && IsBlank(At(text, start + length - 1))) --length;
    CountWork(full - length + 1);
    return length;
}

}  // namespace nxml::detail

#endif  // NXML_NXMLSEARCH_H
