// The library's own string list, the base of the attribute list.
#include <algorithm>
#include <cassert>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "NXmlUtils.h"

namespace nxml {

namespace {

// The most items a list holds: counts stay 32-bit, with a bit to spare.
constexpr std::size_t kMostItems = INT32_MAX;

}  // namespace

TStringList::TStringList(const TStringList& other) {
    if (other.Size == 0) return;
    // Built apart, so that a copy that fails half done frees what it made.
    TStringList copy;
    copy.Reallocate(other.Size);
    for (const TXMLString& item : other) copy.Add(item);
    Swap(copy);
}

TStringList& TStringList::operator=(const TStringList& other) {
    if (this != &other) {
        TStringList copy(other);
        Swap(copy);
    }
    return *this;
}

TStringList::~TStringList() {
    Truncate(0);
    if (!Lent()) ::operator delete(Items);
}

void TStringList::CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("list index " + std::to_string(index) + " out of bounds (count " +
                                std::to_string(Count()) + ")");
    }
}

const TXMLString& TStringList::Get(int32_t index) const {
    CheckIndex(index);
    return Items[index];
}

void TStringList::Put(int32_t index, TXMLString item) {
    CheckIndex(index);
    Items[index] = std::move(item);
}

int32_t TStringList::Add(TXMLString item) {
    if (Size == Capacity()) {
        if (Size >= kMostItems) throw std::length_error("too many list items");
        // Doubling keeps appending one by one linear.
        Reallocate(
            std::min<std::size_t>(std::max<std::size_t>(2 * std::size_t{Size}, 1), kMostItems));
    }
    new (Items + Size) TXMLString(std::move(item));
    return static_cast<int32_t>(Size++);
}

void TStringList::Delete(int32_t index) {
    CheckIndex(index);
    std::move(Items + index + 1, Items + Size, Items + index);
    Truncate(Size - 1);
}

void TStringList::Reallocate(std::size_t capacity) {
    assert(capacity >= Size && capacity <= kMostItems);
    auto* room = static_cast<TXMLString*>(::operator new(capacity * sizeof(TXMLString)));
    for (uint32_t i = 0; i < Size; ++i) {
        new (room + i) TXMLString(std::move(Items[i]));
        Items[i].~TXMLString();
    }
    if (!Lent()) ::operator delete(Items);
    Items = room;
    Room = static_cast<uint32_t>(capacity);
}

void TStringList::Truncate(uint32_t size) noexcept {
    assert(size <= Size);
    while (Size > size) Items[--Size].~TXMLString();
}

}  // namespace nxml
