// The remembering lookups of one parse, and the scanner that uses them.
#include "NXmlTextIndex.h"

#include <algorithm>
#include <cstring>

#include "NXmlScanner.h"
#include "NXmlStatus.h"

namespace nxml::detail {

// ---------------------------------------------------------------------------
// Marker index
// ---------------------------------------------------------------------------

int32_t MarkerIndex::First(std::string_view text, int32_t from, int32_t last) {
    const int32_t size = static_cast<int32_t>(Marker.size());
    const int32_t lastStart = last - size + 1;
    if (from > lastStart) return 0;
    if (Frontier == 0) {
        Begin = Frontier = from;
    } else if (from < Begin) {
        ExtendBack(text, from);
    }
    // Every occurrence starting from Begin up to Frontier - 1 is listed;
    // past the last one (always, in a text without the marker) there is
    // nothing to look up.
    CountWork(1);
    const size_t listed = Hits.empty() || Hits.back() < from ? Hits.size() : FirstListed(from);
    if (listed < Hits.size()) return Hits[listed] <= lastStart ? Hits[listed] : 0;
    while (Frontier <= lastStart) {
        const int32_t hit = MemFind(text, Marker, Frontier, last);
        if (hit == 0) {
            Frontier = lastStart + 1;
            return 0;
        }
        Hits.push_back(hit);
        Frontier = hit + 1;
        if (hit >= from) return hit;
    }
    return 0;
}

// The index of the first listed occurrence at `from` or later. The
// searches of a parse mostly move forward, so the last answer and the one
// after it are tried before a binary search.
size_t MarkerIndex::FirstListed(int32_t from) {
    const auto answers = [this, from](size_t i) {
        return i < Hits.size() && Hits[i] >= from && (i == 0 || Hits[i - 1] < from);
    };
    if (answers(Recent)) return Recent;
    if (answers(Recent + 1)) return ++Recent;
    Recent = static_cast<size_t>(std::lower_bound(Hits.begin(), Hits.end(), from) - Hits.begin());
    return Recent;
}

void MarkerIndex::ExtendBack(std::string_view text, int32_t from) {
    std::vector<int32_t> earlier;
    const int32_t size = static_cast<int32_t>(Marker.size());
    const int32_t end = std::min(Begin + size - 2, Length(text));
    for (int32_t at = from; (at = MemFind(text, Marker, at, end)) != 0; ++at) {
        earlier.push_back(at);
    }
    Hits.insert(Hits.begin(), earlier.begin(), earlier.end());
    Begin = from;
}

// ---------------------------------------------------------------------------
// Class cursor
// ---------------------------------------------------------------------------

int32_t ClassCursor::Find(std::string_view text, int32_t from, int32_t last) {
    if (from > last) return 0;
    if (from < From && Upto >= From && last >= From - 1) {
        // Just before what is known: look at the gap, then join.
        const int32_t h = FindClass(text, Class, from, From - 1);
        if (h != 0) return Remember(from, h, h);
        From = from;
    }
    if (From <= from && from <= (Hit != 0 ? Hit : Upto + 1)) {
        if (Hit != 0) return Hit <= last ? Hit : 0;
        if (last <= Upto) return 0;
        const int32_t h = FindClass(text, Class, Upto + 1, last);
        return Remember(From, h != 0 ? h : last, h);
    }
    const int32_t h = FindClass(text, Class, from, last);
    return Remember(from, h != 0 ? h : last, h);
}

int32_t ClassCursor::Remember(int32_t from, int32_t upto, int32_t hit) {
    From = from;
    Upto = upto;
    Hit = hit;
    return hit;
}

// ---------------------------------------------------------------------------
// Attribute-run memo
// ---------------------------------------------------------------------------

void RunMemo::Use(int32_t last) {
    if (last == ForLast) return;
    ForLast = last;
    Used = 0;
    if (++Stamp == 0) {  // the stamps wrapped around: forget every slot
        std::fill(Slots.begin(), Slots.end(), Slot{});
        Stamp = 1;
    }
}

bool RunMemo::Known(int32_t pos, RunOutcome& outcome) {
    if (Used != 0) {
        CountWork(1);
        for (size_t i = Home(pos);; i = (i + 1) & (Slots.size() - 1)) {
            const Slot& slot = Slots[i];
            if (slot.Stamp != Stamp) break;
            if (slot.Pos == pos) {
                outcome = slot.Outcome;
                return true;
            }
        }
    }
    Steps.push_back(pos);
    return false;
}

void RunMemo::Finish(const RunOutcome& outcome) {
    if (Steps.size() <= kLongRun) return;
    for (const int32_t step : Steps) Add(step, outcome);
}

size_t RunMemo::Home(int32_t pos) const {
    auto x = static_cast<uint32_t>(pos);
    x = (x ^ (x >> 16)) * 0x7FEB352Du;
    x = (x ^ (x >> 15)) * 0x846CA68Bu;
    return (x ^ (x >> 16)) & (Slots.size() - 1);
}

void RunMemo::Add(int32_t pos, const RunOutcome& outcome) {
    if ((Used + 1) * 2 > Slots.size()) Grow();
    for (size_t i = Home(pos);; i = (i + 1) & (Slots.size() - 1)) {
        Slot& slot = Slots[i];
        if (slot.Stamp != Stamp) {
            slot = {pos, Stamp, outcome};
            ++Used;
            return;
        }
        if (slot.Pos == pos) return;
    }
}

void RunMemo::Grow() {
    std::vector<Slot> old;
    old.swap(Slots);
    Slots.assign(std::max<size_t>(64, old.size() * 2), Slot{});
    Used = 0;
    for (const Slot& slot : old) {
        if (slot.Stamp == Stamp) Add(slot.Pos, slot.Outcome);
    }
}

// ---------------------------------------------------------------------------
// The index
// ---------------------------------------------------------------------------

std::string_view TextIndex::EndTagText(std::string_view name) {
    // Filled in place: the string keeps its room from one search to the next.
    EndTag.resize(name.size() + 3);
    EndTag[0] = '<';
    EndTag[1] = '/';
    std::memcpy(&EndTag[2], name.data(), name.size());
    EndTag[name.size() + 2] = '>';
    return EndTag;
}

// ---------------------------------------------------------------------------
// Scanner of one parse
// ---------------------------------------------------------------------------

struct TextScanner::Memory : TextIndex {
    using TextIndex::TextIndex;
};

TextScanner::TextScanner(std::string_view text, bool strict)
    : Data(text), StrictParams(strict), Remembered(std::make_unique<Memory>(text)) {}

TextScanner::~TextScanner() = default;

const std::vector<TTextRange>* TextScanner::PlainItems() const noexcept {
    return Remembered->LastItems().Items();
}

bool TextScanner::ScanTag(TTagInfo& info, const TTextRange& range) {
    const Bounds b = Clamp(Data, range);
    Remembered->ForgetItems();
    ScanStatus status{xeOK, 0, 0, nullptr};
    TextIndex& index = *Remembered;
    const bool found =
        TagRules<TextIndex>(Data, StrictParams, index, status).ScanTag(info, b.First, b.Last);
    StoreScanStatus(status);
    return found;
}

}  // namespace nxml::detail
