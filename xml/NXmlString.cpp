// The strings of a tree: views into a document's text, or strings of their own.
#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>
#include <ostream>
#include <stdexcept>

#include "NXmlUtils.h"

namespace nxml {

namespace {

// A string of its own lives in one block from the heap: its capacity, then
// its characters.
constexpr std::size_t kHeader = sizeof(std::size_t);

char* AllocateChars(std::size_t capacity) {
    auto* block = static_cast<unsigned char*>(::operator new(kHeader + capacity));
    std::memcpy(block, &capacity, kHeader);
    return reinterpret_cast<char*>(block + kHeader);
}

}  // namespace

std::size_t TXMLString::Capacity() const noexcept {
    assert((Meta & kOwnedBit) != 0);
    std::size_t capacity = 0;
    std::memcpy(&capacity, Chars - kHeader, kHeader);
    return capacity;
}

void TXMLString::Free() noexcept {
    if ((Meta & kOwnedBit) == 0) return;
    ::operator delete(const_cast<char*>(Chars) - kHeader);
}

void TXMLString::Assign(std::string_view text) {
    // `text` may lie in this very string: it is read before the old room goes.
    if ((Meta & kOwnedBit) != 0 && text.size() <= Capacity()) {
        if (!text.empty()) std::memmove(const_cast<char*>(Chars), text.data(), text.size());
        Meta = kOwnedBit | text.size();
        return;
    }
    if (text.empty()) {
        Forget();  // a view, or nothing: there is no room to free
        return;
    }
    char* room = AllocateChars(text.size());
    std::memcpy(room, text.data(), text.size());
    Free();
    Chars = room;
    Meta = kOwnedBit | text.size();
}

TXMLString& TXMLString::append(std::string_view text) {
    if (text.empty()) return *this;
    const std::size_t size = this->size();
    const bool owned = (Meta & kOwnedBit) != 0;
    if (owned && text.size() <= Capacity() - size) {
        std::memmove(const_cast<char*>(Chars) + size, text.data(), text.size());
        Meta += text.size();
        return *this;
    }
    if (text.size() > kSizeMask - kHeader - size) throw std::length_error("TXMLString too long");
    // Growing by doubling keeps appending one piece at a time linear.
    const std::size_t wanted = size + text.size();
    const std::size_t capacity =
        owned ? std::max(wanted, std::min(2 * Capacity(), kSizeMask - kHeader)) : wanted;
    char* room = AllocateChars(capacity);
    if (size > 0) std::memcpy(room, Chars, size);
    std::memcpy(room + size, text.data(), text.size());
    Free();
    Chars = room;
    Meta = kOwnedBit | wanted;
    return *this;
}

void TXMLString::clear() noexcept {
    if ((Meta & kOwnedBit) != 0) {
        Meta = kOwnedBit;
    } else {
        Forget();
    }
}

std::ostream& operator<<(std::ostream& out, const TXMLString& text) {
    return out << text.view();
}

}  // namespace nxml
