// Internal to the library: the tag scanner bound to one text for a whole
// parse. Not installed.
#ifndef NXML_NXMLSCANNER_H
#define NXML_NXMLSCANNER_H

#include <cassert>
#include <cstdint>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "NXmlAttributeItems.h"
#include "NXmlLimits.h"
#include "NXmlUtils.h"

namespace nxml::detail {

// Scans tags of one text. Its results and its writes to the parse status are
// exactly those of the free function ScanTag over the same text and range,
// with one exception: RestLen is only 1 (something but blanks follows the tag
// within the range) or 0 (nothing does), which is all a parser asks of it.
// What it adds is memory kept between calls (NXmlTextIndex.h), so that all
// the scans of one parse together stay linear in the text. The strictness
// setting is fixed when the scanner is made, so one parse never sees two
// settings.
class TextScanner {
public:
    TextScanner(std::string_view text, bool strict);
    ~TextScanner();
    TextScanner(const TextScanner&) = delete;
    TextScanner& operator=(const TextScanner&) = delete;

    std::string_view Text() const noexcept { return Data; }
    bool Strict() const noexcept { return StrictParams; }

    // As nxml::ScanTag(info, Text(), range), RestLen aside (see above).
    bool ScanTag(TTagInfo& info, const TTextRange& range);

    // After a successful ScanTag of a tag with an attribute run: the items
    // that ParseParams would add to an empty list for that run, as ranges of
    // the text, when the scan could tell them for sure (every item then
    // valid); otherwise null, and ParseParams must split the run.
    const std::vector<TTextRange>* PlainItems() const noexcept;

    // For the scanners of the segments of a threaded parse: where `other`, a
    // scanner of the same text, has found the markers that tags end at (so
    // that a search it took to the end of the text is not made again), and
    // that no scan will start before `from` any more (so that a scanner that
    // moves on to a later segment does not search the stretch between).
    void LearnMarkersOf(const TextScanner& other);
    void ForgetBefore(int32_t from);

    // The '<' of the first CDATA section of {from, last} when its terminator
    // does not stand there, or 0: a search outside CDATA sections over that
    // range which meets no other section first fails because of it.
    int32_t UnclosedCData(int32_t from, int32_t last);

private:
    struct Memory;
    std::string_view Data;
    bool StrictParams;
    std::unique_ptr<Memory> Remembered;
};

// The storage of a string list, so that the library can fill and compact a
// list by moving its items instead of copying them, and fill the lists of
// the nodes a parse makes in room that the document's pool lends.
class StringListAccess {
public:
    // Room for at least `capacity` items, of the list's own.
    static void Reserve(TStringList& list, size_t capacity) {
        if (capacity > list.Capacity()) list.Reallocate(capacity);
    }
    // Gives an empty list without room of its own `capacity` items of `room`,
    // which the list never frees.
    static void Lend(TStringList& list, void* room, uint32_t capacity) noexcept {
        assert(list.Size == 0 && list.Items == nullptr && capacity < TStringList::kLentBit);
        list.Items = static_cast<TXMLString*>(room);
        list.Room = capacity | TStringList::kLentBit;
    }
    // Appends an item; there must be room for it.
    static void Append(TStringList& list, TXMLString&& item) noexcept {
        assert(list.Size < list.Capacity());
        new (list.Items + list.Size++) TXMLString(std::move(item));
    }
    static TXMLString* Items(TStringList& list) noexcept { return list.Items; }
    // Keeps the first `size` items.
    static void Truncate(TStringList& list, size_t size) noexcept {
        list.Truncate(static_cast<uint32_t>(size));
    }
    // Whether destroying the list would give nothing back to the heap.
    static bool HoldsNoHeap(const TStringList& list) noexcept { return list.HoldsNoHeap(); }
};

// As nxml::ParseParams, with the strictness given instead of read; faults are
// placed within the run (as ParseParams(run, list, strict, 1)).
int32_t ParseParams(std::string_view run, TStringList& list, bool strict);

}  // namespace nxml::detail

#endif  // NXML_NXMLSCANNER_H
