// Internal to the library: writing one code point as UTF-8, shared by the
// unescaper and the UTF-16 conversions. Not installed.
#ifndef NXML_NXMLUTF8_H
#define NXML_NXMLUTF8_H

#include <cassert>
#include <string>

namespace nxml::detail {

inline constexpr char32_t kLastCodePoint = 0x10FFFF;

constexpr bool IsSurrogate(char32_t code) {
    return code >= 0xD800 && code <= 0xDFFF;
}

/// Appends `code`, a code point that is no surrogate, as UTF-8 (NUL as one
/// byte 0).
inline void AppendUtf8(std::string& out, char32_t code) {
    assert(!IsSurrogate(code) && code <= kLastCodePoint);
    const auto byte = [](char32_t bits) {
        return static_cast<char>(static_cast<unsigned char>(bits));
    };
    if (code < 0x80) {
        out += byte(code);
    } else if (code < 0x800) {
        out += byte(0xC0 | (code >> 6));
        out += byte(0x80 | (code & 0x3F));
    } else if (code < 0x10000) {
        out += byte(0xE0 | (code >> 12));
        out += byte(0x80 | ((code >> 6) & 0x3F));
        out += byte(0x80 | (code & 0x3F));
    } else {
        out += byte(0xF0 | (code >> 18));
        out += byte(0x80 | ((code >> 12) & 0x3F));
        out += byte(0x80 | ((code >> 6) & 0x3F));
        out += byte(0x80 | (code & 0x3F));
    }
}

}  // namespace nxml::detail

#endif  // NXML_NXMLUTF8_H
