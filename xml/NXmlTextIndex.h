// Internal to the library: the remembering lookups of one parse, which give
// the tag rules (NXmlTagRules.h) the answers of the plain searches while
// keeping what they have learnt about the text. Not installed.
//
// Followed literally, the rules are quadratic over a parse: the search for
// text outside a CDATA section first looks for a "<![CDATA[" opener up to the
// end of the range, the end-tag search looks for the next start tag of the
// same name up to the end of the range, and every candidate start tag it
// examines may search as far again (for the end of its name, or through an
// attribute run that the next candidates share). With the lookups below one
// scan costs no more than the stretch it covers, and the scans of a whole
// parse through one index add up to the text's length times its nesting
// depth. Each structure names the work-count test (tests/test_linear_work.cpp)
// that fails without it.
#ifndef NXML_NXMLTEXTINDEX_H
#define NXML_NXMLTEXTINDEX_H

#include <algorithm>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlAttributeItems.h"
#include "NXmlTagRules.h"

namespace nxml::detail {

// Every occurrence of one fixed marker in a stretch of the text that grows as
// the searches need it; the searches themselves are binary searches, and a
// search past the last occurrence is answered at once.
class MarkerIndex {
public:
    explicit MarkerIndex(std::string_view marker) : Marker(marker) {}

    // FindStr(marker, text, {from, last}).
    int32_t First(std::string_view text, int32_t from, int32_t last);

    // No search will start before `from` any more: what is listed before it
    // goes, and a search from beyond the frontier starts there afresh
    // instead of listing the stretch it skips.
    void ForgetBefore(int32_t from);

private:
    size_t FirstListed(int32_t from);
    void ExtendBack(std::string_view text, int32_t from);

    std::string_view Marker;
    std::vector<int32_t> Hits;
    size_t Recent = 0;  // the last answer of FirstListed
    int32_t Begin = 0;
    int32_t Frontier = 0;  // 0 while nothing has been searched
};

// A cursor over the answers of one class search: no character of the class
// stands from `From` to `Upto`, except at `Hit` (= Upto) when Hit is not 0.
// Searches that start inside that stretch reuse it and only ever extend it
// forward. Needed, for element names, by LinearWork's ManyLongerNames,
// CommentShapedCandidates and CandidatesSharingOneLongValue: candidates
// whose names run to one far '>' or blank.
class ClassCursor {
public:
    explicit ClassCursor(uint8_t cls) : Class(cls) {}

    // FindClass(text, cls, from, last).
    int32_t Find(std::string_view text, int32_t from, int32_t last);

private:
    int32_t Remember(int32_t from, int32_t upto, int32_t hit);

    uint8_t Class;
    int32_t From = 1;
    int32_t Upto = 0;
    int32_t Hit = 0;
};

// An open-addressing memo table keyed by a text position, with generation
// stamps: a slot whose stamp is not the table's is empty, so emptying the
// table is one new stamp. It grows (from nothing, so a parse that never
// needs it never pays for it) up to `maxSlots`; a full table of that size
// starts afresh instead.
template <class Value>
class StampedTable {
public:
    explicit StampedTable(size_t maxSlots) : MaxSlots(maxSlots) {}

    bool Empty() const { return Used == 0; }

    void Clear() {
        Used = 0;
        if (++Stamp == 0) {  // the stamps wrapped around: forget every slot
            std::fill(Slots.begin(), Slots.end(), Slot{});
            Stamp = 1;
        }
    }

    bool Find(int32_t key, Value& value) const {
        if (Used == 0) return false;
        CountWork(1);
        for (size_t i = Home(key);; i = (i + 1) & (Slots.size() - 1)) {
            const Slot& slot = Slots[i];
            if (slot.Stamp != Stamp) return false;
            if (slot.Key == key) {
                value = slot.Kept;
                return true;
            }
        }
    }

    void Put(int32_t key, const Value& value) {
        if ((Used + 1) * 2 > Slots.size()) {
            if (Slots.size() < MaxSlots) {
                Grow();
            } else {
                Clear();
            }
        }
        for (size_t i = Home(key);; i = (i + 1) & (Slots.size() - 1)) {
            Slot& slot = Slots[i];
            if (slot.Stamp != Stamp || slot.Key == key) {
                if (slot.Stamp != Stamp) ++Used;
                slot = {key, Stamp, value};
                return;
            }
        }
    }

private:
    struct Slot {
        int32_t Key = 0;
        uint32_t Stamp = 0;
        Value Kept{};
    };

    size_t Home(int32_t key) const {
        auto x = static_cast<uint32_t>(key);
        x = (x ^ (x >> 16)) * 0x7FEB352Du;
        x = (x ^ (x >> 15)) * 0x846CA68Bu;
        return (x ^ (x >> 16)) & (Slots.size() - 1);
    }

    void Grow() {
        std::vector<Slot> old;
        old.swap(Slots);
        Slots.assign(std::max<size_t>(64, old.size() * 2), Slot{});
        Used = 0;
        for (const Slot& slot : old) {
            if (slot.Stamp == Stamp) Put(slot.Key, slot.Kept);
        }
    }

    std::vector<Slot> Slots;
    size_t MaxSlots;
    size_t Used = 0;
    uint32_t Stamp = 1;
};

// The outcomes of long attribute runs already followed to their end by
// candidates of end-tag searches, by the position of each attribute on the
// way. The outcome from an attribute on depends only on where it stands and
// on the range's end, so the memo is emptied whenever the range's end
// changes. Every run is entered by its first attribute, so that candidates
// whose names end at the same blank check their one run once; a run of more
// attributes than a real start tag holds is entered by every attribute, so
// that candidates inside its values, each starting at a later attribute,
// follow it only once. (A run of at most kLongRun attributes can be entered
// at no more than kLongRun places, so each of its values is followed at most
// that many times.) Needed by LinearWork's CandidatesSharingOneAttributeRun,
// CandidatesSharingOneLongValue and their unquoted forms: without it their
// work is quadratic.
class RunMemo {
public:
    static constexpr size_t kLongRun = 16;

    // Answers for runs that end by `last`.
    void Use(int32_t last) {
        if (last == ForLast) return;
        ForLast = last;
        Outcomes.Clear();
    }

    // The observer of a candidate's run (NXmlTagRules.h).
    void Start() { Steps.clear(); }
    bool Known(int32_t pos, RunOutcome& outcome) {
        if (Outcomes.Find(pos, outcome)) return true;
        Steps.push_back(pos);
        return false;
    }
    void Attribute(int32_t) {}
    void Quoted(int32_t, int32_t, int32_t) {}
    void Unquoted() {}
    void Finish(const RunOutcome& outcome) {
        if (Steps.empty()) return;
        if (Steps.size() <= kLongRun) {
            Outcomes.Put(Steps.front(), outcome);
            return;
        }
        for (const int32_t step : Steps) Outcomes.Put(step, outcome);
    }

private:
    StampedTable<RunOutcome> Outcomes{SIZE_MAX};
    std::vector<int32_t> Steps;  // the attributes of the run being followed
    int32_t ForLast = INT32_MIN;
};

// Start tags already examined as candidates of end-tag searches, by the
// position of their '<'. A start tag that scanned well scans the same in any
// range that still holds all of it, so its answer is kept with its length; a
// deep nesting of one name asks about the same candidates once for every
// level around them. Only successful scans of elements are kept (a failed
// one also reports its fault, so it is made again; a special tag's end
// depends on where CDATA sections lie in the range). No work-count test
// needs it (a deep nesting costs work in proportion to its depth either
// way), but the deep benchmark (one name nested 200 deep, 10 MB) parses in
// 385 ms/MB with it against 506 without. A kept answer that reaches past
// the range asked about is no answer (SetXML's ContentTable holds a
// candidate scanned first over the whole text, then in a range that ends
// inside its value).
class CandidateMemo {
public:
    bool Find(int32_t pos, int32_t last, FoundTag& tag) const {
        return Tags.Find(pos, tag) && int64_t{pos} + tag.TagLen - 1 <= last;
    }
    void Keep(int32_t pos, const FoundTag& tag) {
        if (tag.Kind != tkSpecial) Tags.Put(pos, tag);
    }

private:
    StampedTable<FoundTag> Tags{1 << 12};
};

// The remembering lookups of one parse of one text.
class TextIndex {
public:
    explicit TextIndex(std::string_view text) : Text(text), Items(text) {}

    int32_t CDataOpener(int32_t from, int32_t last) { return CDataOpeners.First(Text, from, last); }
    int32_t CDataCloser(int32_t from, int32_t last) { return CDataClosers.First(Text, from, last); }
    int32_t CommentEnd(int32_t from, int32_t last) { return CommentEnds.First(Text, from, last); }
    int32_t DeclarationEnd(int32_t from, int32_t last) {
        return DeclarationEnds.First(Text, from, last);
    }
    int32_t NameEnd(int32_t from, int32_t last) { return NameEnds.Find(Text, from, last); }
    ItemRecorder& TagSteps() { return Items; }
    RunMemo& CandidateSteps(int32_t last) {
        Runs.Use(last);
        return Runs;
    }
    std::string_view EndTagText(std::string_view name);
    // Searched on several threads when the stretch is long (FindEndTagOnThreads).
    int32_t FirstEndTag(std::string_view end, std::string_view opening, int32_t from, int32_t last,
                        bool& mayNest) const;
    bool KnownCandidate(int32_t pos, int32_t last, FoundTag& tag) const {
        return Candidates.Find(pos, last, tag);
    }
    void KeepCandidate(int32_t pos, const FoundTag& tag) { Candidates.Keep(pos, tag); }
    // Only whether anything but blanks follows: 1 or 0. Stepping forward to
    // the first non-blank costs no more than the next scan steps over anyway,
    // where trimming back from the range's end would cost the blanks at the
    // end of the range once for every scan of that range (LinearWork's
    // PrologCommentsThenBlanks fails with the exact length).
    int32_t RestLength(int32_t start, int32_t last) const {
        return FirstNonBlank(Text, start, last) != 0 ? 1 : 0;
    }

    // The items of the attribute run of the last tag scanned, when sure.
    const ItemRecorder& LastItems() const { return Items; }
    void ForgetItems() { Items.Forget(); }

    // What `other`, an index of the same text, knows of where the markers
    // stand, instead of what this one knows.
    void LearnMarkersOf(const TextIndex& other);
    // No scan will start before `from` any more.
    void ForgetBefore(int32_t from);

private:
    std::string_view Text;
    MarkerIndex CDataOpeners{"<![CDATA["};
    MarkerIndex CDataClosers{"]]>"};
    MarkerIndex CommentEnds{"-->"};
    MarkerIndex DeclarationEnds{"?>"};
    ClassCursor NameEnds{kElementNameEnd};
    RunMemo Runs;
    CandidateMemo Candidates;
    ItemRecorder Items;
    std::string EndTag;  // "</" + name + ">" of the current end-tag search
};

}  // namespace nxml::detail

#endif  // NXML_NXMLTEXTINDEX_H
