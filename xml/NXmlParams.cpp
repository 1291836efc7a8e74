/*
 * Keeps attributes as whole items such as id="5"; names and values are split out on each lookup,
 * and a write rebuilds the item in double quotes.
 */
#include "NXmlParser.h"

namespace nxml {

std::string TXMLParams::ParamsText() const {
    std::string text;
    for (const TXMLString& item : *this) {
        if (&item != begin()) text += ' ';
        text += item;
    }
    return text;
}

std::string TXMLParams::NameAt(int32_t index) const {
    return ParamName(Get(index));
}

std::string TXMLParams::ValueAt(int32_t index) const {
    return ParamValue(Get(index));
}

// An absent name also gives an empty string; IndexOfParam tells the two apart.
std::string TXMLParams::ValueOf(std::string_view name) const {
    const int32_t index = IndexOfParam(name);
    return index >= 0 ? ValueAt(index) : std::string();
}

// Among duplicate names the first item wins.
int32_t TXMLParams::IndexOfParam(std::string_view name) const {
    for (int32_t i = 0; i < Count(); ++i) {
        if (NameAt(i) == name) return i;
    }
    return -1;
}

int32_t TXMLParams::SetValue(std::string_view name, std::string_view value) {
    const int32_t index = IndexOfParam(name);
    if (index < 0) {
        std::string item;
        // The 3 covers the equals sign and both quotes: id with 5 takes 2 + 1 + 3 = 6.
        item.reserve(name.size() + value.size() + 3);
        item.append(name).append("=\"").append(value).append("\"");
        return Add(std::move(item));
    }
    SetValueAt(index, value);
    return index;
}

void TXMLParams::SetValueAt(int32_t index, std::string_view value) {
    std::string item = NameAt(index);
    item.append("=\"").append(value).append("\"");
    Put(index, std::move(item));
}

std::string TXMLParams::PlainValueOf(std::string_view name) const {
    return XMLUnescape(ValueOf(name));
}

// Escapes first, because SetValue puts the value between the quotes as given.
int32_t TXMLParams::SetPlainValue(std::string_view name, std::string_view value) {
    return SetValue(name, XMLEscape(value));
}

}  // namespace nxml
