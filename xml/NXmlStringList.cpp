// The library's own string list, the base of the attribute list.
#include <stdexcept>
#include <string>

#include "NXmlUtils.h"

namespace nxml {

void TStringList::CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("list index " + std::to_string(index) + " out of bounds (count " +
                                std::to_string(Count()) + ")");
    }
}

const TXMLString& TStringList::Get(int32_t index) const {
    CheckIndex(index);
    return Items[static_cast<size_t>(index)];
}

void TStringList::Put(int32_t index, TXMLString item) {
    CheckIndex(index);
    Items[static_cast<size_t>(index)] = std::move(item);
}

int32_t TStringList::Add(TXMLString item) {
    Items.push_back(std::move(item));
    return Count() - 1;
}

void TStringList::Delete(int32_t index) {
    CheckIndex(index);
    Items.erase(Items.begin() + index);
}

}  // namespace nxml
