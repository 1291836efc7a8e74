// Attribute items: their names and values, their check, the split of an
// attribute run into a list, and the recording of a checked run's items.
#include "NXmlAttributeItems.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <string>

#include "NXmlScanner.h"
#include "NXmlSearch.h"
#include "NXmlStatus.h"

namespace nxml {

namespace {

// The index of the item's first '=', or npos.
size_t EqualsAt(std::string_view item) {
    return item.find('=');
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// What the split of an attribute run asks of a character, one bit each.
enum : uint8_t {
    kItemSeparator = 1,  // space, tab, CR, LF
    kItemQuote = 2,      // '"', '\''
    kItemEquals = 4,     // '='
};

constexpr std::array<uint8_t, 256> MakeItemClasses() {
    std::array<uint8_t, 256> classes{};
    for (const char c : {' ', '\t', '\r', '\n'})
        classes[static_cast<unsigned char>(c)] = kItemSeparator;
    classes['"'] = classes['\''] = kItemQuote;
    classes['='] = kItemEquals;
    return classes;
}

constexpr std::array<uint8_t, 256> kItemClasses = MakeItemClasses();

// IsValidParam for an item whose first '=' is at index `equals` (npos when
// there is none), found while the item was split off.
bool IsValidItem(std::string_view item, size_t equals, bool strict) {
    if (equals == std::string_view::npos || equals == 0) return false;
    const size_t n = item.size();
    if (!strict) return equals + 1 < n;
    return equals + 2 < n && IsQuote(item[equals + 1]) && item[equals + 1] == item.back();
}

// Calls `emit`(item, index of its first '=' or npos) for each item of an
// attribute run: the run ends at its first NUL; items are separated by
// spaces, tabs, CR and LF outside quotes, and a quote opens a stretch that only the
// same quote closes.
template <class Emit>
void SplitParams(std::string_view run, Emit emit) {
    if (const size_t nul = run.find('\0'); nul != std::string_view::npos) run = run.substr(0, nul);
    const char* const data = run.data();
    const size_t n = run.size();
    size_t i = 0;
    for (;;) {
        while (i < n && kItemClasses[static_cast<unsigned char>(data[i])] == kItemSeparator) ++i;
        if (i == n) return;
        const size_t start = i;
        size_t equals = std::string_view::npos;
        while (i < n) {
            const unsigned char c = static_cast<unsigned char>(data[i]);
            const uint8_t cls = kItemClasses[c];
            if (cls == 0) {
                ++i;
            } else if (cls == kItemSeparator) {
                break;
            } else if (cls == kItemEquals) {
                if (equals == std::string_view::npos) equals = i - start;
                ++i;
            } else {
                // A quoted stretch: up to its closing quote, or to the run's
                // end when it is not closed; an '=' inside it still counts.
                const auto* close =
                    static_cast<const char*>(std::memchr(data + i + 1, c, n - i - 1));
                const size_t stop = close ? static_cast<size_t>(close - data) + 1 : n;
                if (equals == std::string_view::npos) {
                    const auto* eq =
                        static_cast<const char*>(std::memchr(data + i + 1, '=', stop - i - 1));
                    if (eq) equals = static_cast<size_t>(eq - data) - start;
                }
                i = stop;
            }
        }
        emit(run.substr(start, i - start), equals);
    }
}

}  // namespace

std::string_view ParamNameView(std::string_view item) noexcept {
    const size_t equals = item.find('=');
    // No '=' at all, or '=' first: the item has no name.
    if (equals == std::string_view::npos || equals == 0) return {};
    return item.substr(0, equals);
}

std::string_view ParamValueView(std::string_view item) noexcept {
    const size_t equals = item.find('=');
    if (equals == std::string_view::npos || equals == 0 || equals + 1 == item.size()) return {};
    const std::string_view value = item.substr(equals + 1);
    const char open = value.front();
    // One pair of matching quotes is removed; in `a="` the one quote is both.
    if ((open == '"' || open == '\'') && value.back() == open) {
        return value.size() < 2 ? std::string_view() : value.substr(1, value.size() - 2);
    }
    return value;
}

std::string ParamName(std::string_view item) {
    return std::string(ParamNameView(item));
}

std::string ParamValue(std::string_view item) {
    return std::string(ParamValueView(item));
}

bool IsValidParam(std::string_view item, bool strict) {
    return IsValidItem(item, EqualsAt(item), strict);
}

int32_t ParseParams(std::string_view run, TStringList& list) {
    return detail::ParseParams(run, list, XMLStrictParams.load(std::memory_order_relaxed), 1);
}

namespace detail {

int32_t ParseParams(std::string_view run, TStringList& list, bool strict) {
    return ParseParams(run, list, strict, 1);
}

int32_t ParseParams(std::string_view run, TStringList& list, bool strict, int32_t runPos) {
    // The first item dropped is the one the fault record points at.
    bool recorded = false;
    const auto drop = [&recorded](int64_t where) {
        XMLErrorCode = xeWrongParameter;
        if (recorded) return;
        recorded = true;
        NoteFault(static_cast<int32_t>(std::clamp<int64_t>(where, 0, INT32_MAX)), kItemDropped);
    };
    // The items already in the list are checked too; the valid ones keep
    // their order and are moved, not copied.
    TXMLString* const items = StringListAccess::Items(list);
    const auto count = static_cast<size_t>(list.Count());
    const TXMLString* const kept =
        std::remove_if(items, items + count,
                       [strict](const TXMLString& item) { return !IsValidParam(item, strict); });
    if (kept != items + count) {
        drop(runPos);
        StringListAccess::Truncate(list, static_cast<size_t>(kept - items));
    }
    // The valid items of the run are gathered first, so that the list grows
    // once and takes each item straight from the run; a run of more items
    // than a tag usually holds is split a second time instead of gathered.
    constexpr size_t kGathered = 8;
    struct Item {
        const char* Data;
        size_t Size;
    };
    Item gathered[kGathered];  // left uninitialised: only the first `valid` are read
    size_t valid = 0;
    SplitParams(run, [&](std::string_view item, size_t equals) {
        if (!IsValidItem(item, equals, strict)) {
            drop(int64_t{runPos} + (item.data() - run.data()));
            return;
        }
        if (valid < kGathered) gathered[valid] = {item.data(), item.size()};
        ++valid;
    });
    if (valid == 0) return list.Count();
    StringListAccess::Reserve(list, static_cast<size_t>(list.Count()) + valid);
    const auto append = [&list](std::string_view item) {
        StringListAccess::Append(list, TXMLString(item));
    };
    if (valid <= kGathered) {
        for (size_t k = 0; k < valid; ++k) append({gathered[k].Data, gathered[k].Size});
    } else {
        SplitParams(run, [&](std::string_view item, size_t equals) {
            if (IsValidItem(item, equals, strict)) append(item);
        });
    }
    return list.Count();
}

}  // namespace detail

}  // namespace nxml
