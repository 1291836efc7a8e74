// Internal to the library: the attribute items of a run, as the split of
// ParseParams makes them, and the recorder that takes the run of a scanned tag
// apart while the scanner checks it. Not installed.
#ifndef NXML_NXMLATTRIBUTEITEMS_H
#define NXML_NXMLATTRIBUTEITEMS_H

#include <cstdint>
#include <cstring>
#include <string_view>
#include <vector>

#include "NXmlSearch.h"
#include "NXmlUtils.h"

namespace nxml::detail {

struct RunOutcome;

// The reason ParseParams records for the first item it drops.
inline constexpr const char* kItemDropped = "attribute item is not name=\"value\"";

// The item split of an attribute run (ParseParams) ends an item at a space,
// tab, CR or LF outside quotes, opens a quoted stretch at any quote and stops
// at a NUL. An attribute that the scanner accepted, with a quoted value, is
// therefore exactly one item, and a valid one, when its name holds no quote,
// '=' or NUL, its value no NUL, and only separators stand between it and the
// next attribute (a name may begin with '=', since its first character is
// never taken as its end). This recorder, the observer of the scanned tag's own run
// (see NXmlTagRules.h), keeps such items as ranges of the text, so that the
// parser need not split the run again; any other run is left to ParseParams.
// No work-count test needs it; at 10 MB the config benchmark parses in 3.99
// ms/MB with it against 4.58 without, flat-distinct in 5.80 against 6.13.
class ItemRecorder {
public:
    explicit ItemRecorder(std::string_view text) : Text(text) {}

    // Before a scan: nothing recorded, so nothing is plain.
    void Forget() { Plain = false; }

    // The items of the last run checked, or null when they are not sure.
    const std::vector<TTextRange>* Items() const noexcept { return Plain ? &Ranges : nullptr; }

    void Start() {
        Ranges.clear();
        Plain = true;
        LastEnd = 0;
    }
    bool Known(int32_t, RunOutcome&) { return false; }

    void Attribute(int32_t pos) {
        if (!Plain || LastEnd == 0) return;
        // Anything but separators between two attributes joins or parts
        // items differently in the split.
        for (int32_t i = LastEnd + 1; i < pos && Plain; ++i) {
            const char c = Text[static_cast<size_t>(i) - 1];
            Plain = c == ' ' || c == '\t' || c == '\r' || c == '\n';
        }
        CountWork(pos - LastEnd);
    }

    void Quoted(int32_t pos, int32_t equals, int32_t closingQuote) {
        LastEnd = closingQuote;
        if (!Plain) return;
        CountWork(closingQuote - pos + 1);
        for (int32_t i = pos; i < equals && Plain; ++i) {
            const char c = Text[static_cast<size_t>(i) - 1];
            Plain = c != '"' && c != '\'' && c != '=' && c != '\0';
        }
        const auto valueSize = static_cast<size_t>(closingQuote - equals - 2);
        if (Plain && std::memchr(Text.data() + equals + 1, '\0', valueSize) != nullptr) {
            Plain = false;
        }
        if (Plain) Ranges.push_back({pos, closingQuote});
    }

    void Unquoted() { Plain = false; }
    void Finish(const RunOutcome&) {}

private:
    std::string_view Text;
    std::vector<TTextRange> Ranges;
    bool Plain = false;
    int32_t LastEnd = 0;  // the closing quote of the last item, 0 before the first
};

// As nxml::ParseParams, with the strictness given instead of read; `runPos` is
// the position of run[0] in the text the fault record speaks of.
int32_t ParseParams(std::string_view run, TStringList& list, bool strict, int32_t runPos);

}  // namespace nxml::detail

#endif  // NXML_NXMLATTRIBUTEITEMS_H
