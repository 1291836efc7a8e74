// The remembering lookups of one parse, and the scanner that uses them.
#include "NXmlTextIndex.h"

#include <algorithm>
#include <cassert>
#include <cstring>

#include "NXmlParallel.h"
#include "NXmlScanner.h"
#include "NXmlStatus.h"

namespace nxml::detail {

// ---------------------------------------------------------------------------
// Marker index
// ---------------------------------------------------------------------------

int32_t MarkerIndex::First(std::string_view text, int32_t from, int32_t last) {
    const int32_t size = static_cast<int32_t>(Marker.size());
    // This is the last start at which the marker still ends by `last`: with "]]>" and `last` 10 it
    // is 8, since the marker would fill 8 to 10.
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
    // The hits may come from a search with a larger `last`. If the first one at `from` or later
    // starts too late, no earlier one exists, so the answer is 0 without a search.
    if (listed < Hits.size()) return Hits[listed] <= lastStart ? Hits[listed] : 0;
    while (Frontier <= lastStart) {
        // The search goes on from Frontier even when `from` lies further on, so that the list gets
        // no gaps; hits before `from` are listed and passed over.
        const int32_t hit = MemFindOnThreads(text, Marker, Frontier, last);
        if (hit == 0) {
            // Only starts up to lastStart are ruled out. With a marker of 3 and `last` 10 Frontier
            // becomes 9, because a marker at 9 would end at 11 and a wider search must still find
            // it.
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
    // True when `i` is exactly what the binary search would return, so a Recent left stale by an
    // insertion costs a retry but never gives a wrong index.
    const auto answers = [this, from](size_t i) {
        return i < Hits.size() && Hits[i] >= from && (i == 0 || Hits[i - 1] < from);
    };
    if (answers(Recent)) return Recent;
    if (answers(Recent + 1)) return ++Recent;
    Recent = static_cast<size_t>(std::lower_bound(Hits.begin(), Hits.end(), from) - Hits.begin());
    return Recent;
}

void MarkerIndex::ForgetBefore(int32_t from) {
    if (Frontier == 0 || from <= Begin) return;
    if (from >= Frontier) {
        Hits.clear();
        // With Frontier at 0 the next First sets Begin and Frontier to its own start.
        Frontier = 0;
    } else {
        Hits.erase(Hits.begin(), std::lower_bound(Hits.begin(), Hits.end(), from));
        Begin = from;
    }
    // Erasing shifted the indexes, so the remembered one no longer means anything.
    Recent = 0;
}

void MarkerIndex::ExtendBack(std::string_view text, int32_t from) {
    std::vector<int32_t> earlier;
    const int32_t size = static_cast<int32_t>(Marker.size());
    // A marker that starts at Begin - 1 ends here, so a hit at Begin is not listed twice. With
    // Begin 20 and a marker of 3, `end` is 21.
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
        // The hit in the gap is nearer than anything known, so the old stretch is dropped for the
        // shorter one that ends at this hit.
        if (h != 0) return Remember(from, h, h);
        From = from;
    }
    // `from` must lie inside the stretch or directly after it, and not past Hit, beyond which
    // nothing is known.
    if (From <= from && from <= (Hit != 0 ? Hit : Upto + 1)) {
        if (Hit != 0) return Hit <= last ? Hit : 0;
        if (last <= Upto) return 0;
        // Only the unseen part is searched. If 10 to 20 is known to be empty and 15 to 30 is
        // asked, this looks at 21 to 30; a hit at 25 leaves From 10 and Upto 25.
        const int32_t h = FindClass(text, Class, Upto + 1, last);
        return Remember(From, h != 0 ? h : last, h);
    }
    // The search does not touch the known stretch, and the cursor holds just one, so the new
    // stretch replaces it.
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
// The index
// ---------------------------------------------------------------------------

std::string_view TextIndex::EndTagText(std::string_view name) {
    // Filled in place: the string keeps its room from one search to the next.
    EndTag.resize(name.size() + 3);
    EndTag[0] = '<';
    EndTag[1] = '/';
    std::memcpy(&EndTag[2], name.data(), name.size());
    EndTag[name.size() + 2] = '>';
    // The view shows the member string, so the next call overwrites what it points to.
    return EndTag;
}

int32_t TextIndex::FirstEndTag(std::string_view end, std::string_view opening, int32_t from,
                               int32_t last, bool& mayNest) const {
    return FindEndTagOnThreads(Text, end, opening, from, last, mayNest);
}

void TextIndex::LearnMarkersOf(const TextIndex& other) {
    // The lists hold positions, which mean something only in the same text. The name cursor, the
    // memos and the items are not taken over.
    assert(Text.data() == other.Text.data() && Text.size() == other.Text.size());
    CDataOpeners = other.CDataOpeners;
    CDataClosers = other.CDataClosers;
    CommentEnds = other.CommentEnds;
    DeclarationEnds = other.DeclarationEnds;
}

void TextIndex::ForgetBefore(int32_t from) {
    CDataOpeners.ForgetBefore(from);
    CDataClosers.ForgetBefore(from);
    CommentEnds.ForgetBefore(from);
    DeclarationEnds.ForgetBefore(from);
}

// ---------------------------------------------------------------------------
// Scanner of one parse
// ---------------------------------------------------------------------------

struct TextScanner::Memory : TextIndex {
    using TextIndex::TextIndex;
};

TextScanner::TextScanner(std::string_view text, bool strict)
    : Data(text), StrictParams(strict), Remembered(std::make_unique<Memory>(text)) {}

// Defined here because deleting Remembered needs the complete Memory type.
TextScanner::~TextScanner() = default;

void TextScanner::LearnMarkersOf(const TextScanner& other) {
    Remembered->LearnMarkersOf(*other.Remembered);
}

void TextScanner::ForgetBefore(int32_t from) {
    Remembered->ForgetBefore(from);
}

int32_t TextScanner::UnclosedCData(int32_t from, int32_t last) {
    TextIndex& index = *Remembered;
    const int32_t opener = index.CDataOpener(from, last);
    // Only the first opener in the range is judged; 0 means that there is none or that it is
    // closed by `last`.
    return opener != 0 && index.CDataCloser(opener + 7, last) == 0 ? opener : 0;
}

const std::vector<TTextRange>* TextScanner::PlainItems() const noexcept {
    return Remembered->LastItems().Items();
}

bool TextScanner::ScanTag(TTagInfo& info, const TTextRange& range) {
    const Bounds b = Clamp(Data, range);
    // Forgotten before the scan, so that PlainItems cannot show the items of an earlier tag when
    // this scan fails.
    Remembered->ForgetItems();
    ScanStatus status{xeOK, 0, 0, nullptr};
    TextIndex& index = *Remembered;
    const bool found =
        TagRules<TextIndex>(Data, StrictParams, index, status).ScanTag(info, b.First, b.Last);
    // Stored on success too, so a good scan replaces the status of an earlier fault. Unlike the
    // free ScanTag, this one leaves RestLen as the index gave it, 1 or 0.
    StoreScanStatus(status);
    return found;
}

}  // namespace nxml::detail
