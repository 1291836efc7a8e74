// UTF-16 files: turned into UTF-8 for the parser and back, every code unit
// accounted for. A unit that cannot be converted stops the conversion with
// its place; nothing is replaced or dropped.
#include <cassert>
#include <cstddef>
#include <string>
#include <string_view>

#include "NXmlUtf8.h"
#include "NXmlUtils.h"

namespace nxml {

namespace {

using detail::IsSurrogate;

constexpr std::size_t kMarkLength = 2;
constexpr char16_t kByteOrderMark = 0xFEFF;

constexpr bool IsHighSurrogate(char32_t unit) {
    return unit >= 0xD800 && unit <= 0xDBFF;
}
constexpr bool IsLowSurrogate(char32_t unit) {
    return unit >= 0xDC00 && unit <= 0xDFFF;
}

// The code unit of the two bytes at `at`.
char16_t UnitAt(std::string_view bytes, std::size_t at, TUtf16Order order) {
    assert(at + 1 < bytes.size());
    const auto first = static_cast<unsigned char>(bytes[at]);
    const auto second = static_cast<unsigned char>(bytes[at + 1]);
    return static_cast<char16_t>(order == TUtf16Order::LittleEndian ? first | second << 8
                                                                    : first << 8 | second);
}

void AppendUnit(std::string& out, char16_t unit, TUtf16Order order) {
    const auto low = static_cast<char>(static_cast<unsigned char>(unit & 0xFF));
    const auto high = static_cast<char>(static_cast<unsigned char>(unit >> 8));
    if (order == TUtf16Order::LittleEndian) {
        out += low;
        out += high;
    } else {
        out += high;
        out += low;
    }
}

// Ends a conversion that stopped at the 0-based byte `at` of its input.
bool Stop(std::string& out, TUnicodeFault& fault, std::size_t at, const char* reason) {
    out.clear();
    fault = {at + 1, reason};
    return false;
}

// One code point read from UTF-8: how many bytes it takes (0: the bytes at
// the start are no well-formed UTF-8) and its value.
struct Utf8Char {
    std::size_t Length = 0;
    char32_t Code = 0;
};

// The code point at the start of `text`, which is not empty. Well-formed
// means the shortest form, no surrogate and nothing above U+10FFFF.
Utf8Char ReadUtf8(std::string_view text) {
    assert(!text.empty());
    const auto lead = static_cast<unsigned char>(text[0]);
    if (lead < 0x80) return {1, lead};
    // The lead byte tells the length; its bits below the length marker are
    // the top of the code point.
    std::size_t length = 0;
    if (lead >= 0xC0 && lead < 0xE0) {
        length = 2;
    } else if (lead >= 0xE0 && lead < 0xF0) {
        length = 3;
    } else if (lead >= 0xF0 && lead < 0xF8) {
        length = 4;
    }
    if (length == 0 || text.size() < length) return {};
    char32_t code = lead & (0x7Fu >> length);
    for (std::size_t i = 1; i < length; ++i) {
        const auto next = static_cast<unsigned char>(text[i]);
        if ((next & 0xC0) != 0x80) return {};
        code = (code << 6) | (next & 0x3Fu);
    }
    // The smallest code point each length may stand for: a longer form is
    // an overlong one.
    constexpr char32_t kLeast[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kLeast[length] || IsSurrogate(code) || code > detail::kLastCodePoint) return {};
    return {length, code};
}

}  // namespace

TUtf16Order XMLUtf16Order(std::string_view bytes) noexcept {
    if (bytes.size() < kMarkLength) return TUtf16Order::None;
    if (bytes[0] == '\xFF' && bytes[1] == '\xFE') return TUtf16Order::LittleEndian;
    if (bytes[0] == '\xFE' && bytes[1] == '\xFF') return TUtf16Order::BigEndian;
    return TUtf16Order::None;
}

bool XMLUtf16ToUtf8(std::string_view bytes, std::string& utf8, TUnicodeFault& fault) {
    fault = {0, ""};
    utf8.clear();
    const TUtf16Order order = XMLUtf16Order(bytes);
    if (order == TUtf16Order::None) return Stop(utf8, fault, 0, "no UTF-16 byte-order mark");
    // Room for one byte per unit byte: the UTF-8 of ASCII takes half of that,
    // of most other scripts one and a half.
    utf8.reserve(bytes.size());
    std::size_t at = kMarkLength;
    while (at + 1 < bytes.size()) {
        const char16_t unit = UnitAt(bytes, at, order);
        if (IsLowSurrogate(unit)) {
            return Stop(utf8, fault, at, "low surrogate without a high surrogate before it");
        }
        if (!IsHighSurrogate(unit)) {
            detail::AppendUtf8(utf8, unit);
            at += 2;
            continue;
        }
        const char16_t next = at + 3 < bytes.size() ? UnitAt(bytes, at + 2, order) : 0;
        if (!IsLowSurrogate(next)) {
            return Stop(utf8, fault, at, "high surrogate without a low surrogate after it");
        }
        detail::AppendUtf8(utf8,
                           0x10000 + ((char32_t{unit} - 0xD800) << 10) + (char32_t{next} - 0xDC00));
        at += 4;
    }
    if (at < bytes.size()) {
        return Stop(utf8, fault, at, "odd number of bytes: the last one is half a code unit");
    }
    return true;
}

bool XMLUtf8ToUtf16(std::string_view utf8, TUtf16Order order, std::string& utf16,
                    TUnicodeFault& fault) {
    fault = {0, ""};
    utf16.clear();
    if (order == TUtf16Order::None) return Stop(utf16, fault, 0, "no UTF-16 byte order given");
    utf16.reserve(kMarkLength + 2 * utf8.size());
    AppendUnit(utf16, kByteOrderMark, order);
    for (std::size_t at = 0; at < utf8.size();) {
        const Utf8Char c = ReadUtf8(utf8.substr(at));
        if (c.Length == 0) return Stop(utf16, fault, at, "not well-formed UTF-8");
        if (c.Code < 0x10000) {
            AppendUnit(utf16, static_cast<char16_t>(c.Code), order);
        } else {
            const char32_t above = c.Code - 0x10000;
            AppendUnit(utf16, static_cast<char16_t>(0xD800 + (above >> 10)), order);
            AppendUnit(utf16, static_cast<char16_t>(0xDC00 + (above & 0x3FF)), order);
        }
        at += c.Length;
    }
    return true;
}

}  // namespace nxml
