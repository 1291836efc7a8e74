// Escaping and unescaping text for the five predefined entities and character
// references. The parser and the writer never call these: what a document
// holds is kept as written, and a program escapes or decodes where it wants.
#include <array>
#include <cassert>
#include <cstdint>
#include <string>
#include <string_view>

#include "NXmlUtf8.h"
#include "NXmlUtils.h"

namespace nxml {

namespace {

struct Entity {
    char Character;
    std::string_view Name;  // between '&' and ';'
};

constexpr std::array<Entity, 5> kEntities{{
    {'&', "amp"},
    {'<', "lt"},
    {'>', "gt"},
    {'"', "quot"},
    {'\'', "apos"},
}};

using detail::AppendUtf8;
using detail::kLastCodePoint;

bool IsUnicodeCharacter(char32_t code) {
    return code != 0 && !detail::IsSurrogate(code) && code <= kLastCodePoint;
}

int DigitValue(char c, bool hex) {
    if (c >= '0' && c <= '9') return c - '0';
    if (!hex) return -1;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// A reference read at an '&': how many characters it takes and what it stands
// for. Length 0: nothing there is a reference to decode.
struct Reference {
    size_t Length = 0;
    char32_t Code = 0;
};

// "&#N;" or "&#xH;" at the start of `text`. Digits are read to their end even
// past the last code point, so that a long run is looked at once.
Reference ReadCharacterReference(std::string_view text) {
    const bool hex = text.size() > 2 && text[2] == 'x';
    size_t i = hex ? 3 : 2;
    const size_t firstDigit = i;
    char32_t code = 0;
    for (int digit; i < text.size() && (digit = DigitValue(text[i], hex)) >= 0; ++i) {
        if (code <= kLastCodePoint) code = code * (hex ? 16 : 10) + static_cast<char32_t>(digit);
    }
    if (i == firstDigit || i == text.size() || text[i] != ';' || !IsUnicodeCharacter(code)) {
        return {};
    }
    return {i + 1, code};
}

// The reference that begins at the '&' of `text`.
Reference ReadReference(std::string_view text) {
    assert(!text.empty() && text[0] == '&');
    if (text.size() > 1 && text[1] == '#') return ReadCharacterReference(text);
    for (const Entity& entity : kEntities) {
        if (text.size() > entity.Name.size() + 1 &&
            text.compare(1, entity.Name.size(), entity.Name) == 0 &&
            text[entity.Name.size() + 1] == ';') {
            return {entity.Name.size() + 2, static_cast<char32_t>(entity.Character)};
        }
    }
    return {};
}

}  // namespace

std::string XMLEscape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    for (const char c : text) {
        const Entity* entity = nullptr;
        for (const Entity& candidate : kEntities) {
            if (candidate.Character == c) entity = &candidate;
        }
        if (entity == nullptr) {
            out += c;
        } else {
            out += '&';
            out += entity->Name;
            out += ';';
        }
    }
    return out;
}

std::string XMLUnescape(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    size_t i = 0;
    while (i < text.size()) {
        const size_t amp = text.find('&', i);
        if (amp == std::string_view::npos) break;
        out.append(text, i, amp - i);
        const Reference reference = ReadReference(text.substr(amp));
        if (reference.Length == 0) {
            // Not a reference: the '&' stays, and the search goes on after it.
            out += '&';
            i = amp + 1;
        } else {
            AppendUtf8(out, reference.Code);
            i = amp + reference.Length;
        }
    }
    out.append(text, i);
    return out;
}

}  // namespace nxml
