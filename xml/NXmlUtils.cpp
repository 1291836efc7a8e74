#include "NXmlUtils.h"

#include <algorithm>
#include <array>
#include <cstring>
#include <stdexcept>
#include <vector>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "NXmlScanner.h"
#include "NXmlStatus.h"

namespace nxml {

thread_local int32_t XMLErrorCode = xeOK;
thread_local int32_t XMLErrorPos = 0;
std::atomic<bool> XMLStrictParams{true};
std::atomic<int32_t> XMLParseThreads{1};

namespace {

// ---------------------------------------------------------------------------
// 1-based access to the text
// ---------------------------------------------------------------------------

// Texts are seen up to this many characters, so that a position plus the
// length of a marker always fits in 32 bits.
constexpr int32_t kMaxLength = INT32_MAX - 16;

inline unsigned char At(std::string_view text, int32_t pos) {
    return static_cast<unsigned char>(text[static_cast<size_t>(pos) - 1]);
}

inline bool IsBlank(unsigned char c) {
    return c <= 32;
}

inline int32_t Length(std::string_view text) {
    return static_cast<int32_t>(std::min<size_t>(text.size(), kMaxLength));
}

// A range cut down to the text, so that no search can read outside it.
struct Bounds {
    int32_t First;
    int32_t Last;
    bool Empty() const { return First > Last; }
};

Bounds Clamp(std::string_view text, const TTextRange& range) {
    return {std::max<int32_t>(range.First, 1), std::clamp<int32_t>(range.Last, 0, Length(text))};
}

// The length of the stretch from `start`, less its trailing blanks.
int32_t TrimmedLength(std::string_view text, int32_t start, int32_t length) {
    while (length > 0 && IsBlank(At(text, start + length - 1))) --length;
    return length;
}

// FindPair below, thirty-two starts at a time, for processors with AVX2; the
// rest of the library is built for any x86-64, so this one function is built
// for AVX2 alone and chosen when the processor has it.
#if defined(__x86_64__) && defined(__GNUC__)
#define NXML_HAVE_AVX2_PAIRS 1
__attribute__((target("avx2"))) const char* FindPairAvx2(const char* p, const char* stop, char a,
                                                         char b, char c) {
    const __m256i firsts = _mm256_set1_epi8(a);
    const __m256i seconds = _mm256_set1_epi8(b);
    const __m256i others = _mm256_set1_epi8(c);
    for (; stop - p >= 32; p += 32) {
        const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p));
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(p + 1));
        const __m256i second =
            _mm256_or_si256(_mm256_cmpeq_epi8(next, seconds), _mm256_cmpeq_epi8(next, others));
        const __m256i both = _mm256_and_si256(_mm256_cmpeq_epi8(here, firsts), second);
        if (const auto mask = static_cast<uint32_t>(_mm256_movemask_epi8(both))) {
            return p + __builtin_ctz(mask);
        }
    }
    for (; p < stop; ++p) {
        if (p[0] == a && (p[1] == b || p[1] == c)) return p;
    }
    return nullptr;
}

#endif

// The first p in [p, stop) where p[0] is `a` and p[1] is `b` or `c`, or
// null; p[1] must be readable for every p before `stop`. Sixteen starts are
// tested at a time where the platform has SSE2: most markers the scanner
// looks for start with '<', which stands every few characters in markup, so
// searching for the first two characters at once skips far more than a
// search for the first.
const char* FindPairPlain(const char* p, const char* stop, char a, char b, char c) {
#if defined(__SSE2__)
    const __m128i firsts = _mm_set1_epi8(a);
    const __m128i seconds = _mm_set1_epi8(b);
    const __m128i others = _mm_set1_epi8(c);
    for (; stop - p >= 16; p += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        const __m128i second =
            _mm_or_si128(_mm_cmpeq_epi8(next, seconds), _mm_cmpeq_epi8(next, others));
        const __m128i both = _mm_and_si128(_mm_cmpeq_epi8(here, firsts), second);
        if (const int mask = _mm_movemask_epi8(both)) return p + __builtin_ctz(mask);
    }
#endif
    for (; p < stop; ++p) {
        if (p[0] == a && (p[1] == b || p[1] == c)) return p;
    }
    return nullptr;
}

#if defined(NXML_HAVE_AVX2_PAIRS)
// Whether the processor has AVX2, asked once: -1 until then. Every thread
// that asks finds the same answer, so a relaxed atomic keeps it.
std::atomic<int> PairSearchKind{-1};

__attribute__((noinline)) const char* FindPairFirstTime(const char* p, const char* stop, char a,
                                                        char b, char c) {
    __builtin_cpu_init();  // this may run before the C library's own start-up asked
    const bool avx2 = __builtin_cpu_supports("avx2");
    PairSearchKind.store(avx2 ? 1 : 0, std::memory_order_relaxed);
    return avx2 ? FindPairAvx2(p, stop, a, b, c) : FindPairPlain(p, stop, a, b, c);
}
#endif

const char* FindPair(const char* p, const char* stop, char a, char b, char c) {
#if defined(NXML_HAVE_AVX2_PAIRS)
    const int kind = PairSearchKind.load(std::memory_order_relaxed);
    if (kind > 0) return FindPairAvx2(p, stop, a, b, c);
    if (kind < 0) return FindPairFirstTime(p, stop, a, b, c);
#endif
    return FindPairPlain(p, stop, a, b, c);
}

// The first occurrence of `pattern` that starts at `from` or later and ends
// by `last` (both inside the text), or 0. Candidates are found by their first
// two characters and the rest compared; once false starts have cost as much
// as the stretch itself, the search goes on with memmem, which is linear
// whatever the text, so the whole search stays linear.
int32_t MemFind(std::string_view text, std::string_view pattern, int32_t from, int32_t last) {
    const int64_t span = int64_t{last} - from + 1;
    const size_t size = pattern.size();
    if (size == 0 || span < static_cast<int64_t>(size)) return 0;
    const char* const begin = text.data() + from - 1;
    const char* const end = begin + span;
    if (size == 1) {
        const void* hit = std::memchr(begin, pattern[0], static_cast<size_t>(span));
        return hit ? from + static_cast<int32_t>(static_cast<const char*>(hit) - begin) : 0;
    }
    const char* const stop = end - size + 1;  // one past the last possible start
    const char* hit = nullptr;
    int64_t budget = span + 64;
    for (const char* p = begin; p < stop; ++p) {
        p = FindPair(p, stop, pattern[0], pattern[1], pattern[1]);
        if (p == nullptr) return 0;
        size_t same = 2;
        while (same < size && p[same] == pattern[same]) ++same;
        if (same == size) {
            hit = p;
            break;
        }
        budget -= static_cast<int64_t>(same);
        if (budget < 0) {
            hit = static_cast<const char*>(
                memmem(p + 1, static_cast<size_t>(end - p - 1), pattern.data(), size));
            break;
        }
    }
    return hit ? from + static_cast<int32_t>(hit - begin) : 0;
}

// MemFind(text, endTag, from, last) for an end tag "</" + name + ">", while
// also looking out for the element's opening "<" + name in the same stretch,
// in the same pass. `mayNest` is left false only when no opening lies wholly
// in the stretch before the end tag found (or in the whole stretch, when
// there is none); once it is true the search is MemFind's alone.
int32_t FindEndTag(std::string_view text, std::string_view endTag, std::string_view opening,
                   int32_t from, int32_t last, bool& mayNest) {
    if (mayNest || opening.size() < 2 || opening[1] == '/') {
        mayNest = true;
        return MemFind(text, endTag, from, last);
    }
    const int64_t span = int64_t{last} - from + 1;
    if (span < 2) return 0;
    const char* const begin = text.data() + from - 1;
    const char* const end = begin + span;
    const auto fits = [end](const char* p, std::string_view pattern) {
        return static_cast<size_t>(end - p) >= pattern.size() &&
               std::memcmp(p + 1, pattern.data() + 1, pattern.size() - 1) == 0;
    };
    int64_t budget = span + 64;
    for (const char* p = begin; p < end - 1; ++p) {
        p = FindPair(p, end - 1, '<', '/', opening[1]);
        if (p == nullptr) return 0;
        const auto at = from + static_cast<int32_t>(p - begin);
        if (p[1] == '/') {
            if (fits(p, endTag)) return at;
        } else if (fits(p, opening)) {
            mayNest = true;
            return MemFind(text, endTag, at + 1, last);
        }
        // Comparing costs no more than the stretch is long; past that the
        // end tag is searched for alone and the opening search looks too.
        budget -= static_cast<int64_t>(p[1] == '/' ? endTag.size() : opening.size());
        if (budget < 0) {
            mayNest = true;
            return MemFind(text, endTag, at + 1, last);
        }
    }
    return 0;
}

// The character classes the scanner asks about, one bit each.
enum : uint8_t {
    kBlankClass = 1,        // code 32 or less
    kElementNameEnd = 2,    // '>', space, CR, LF
    kAttributeNameEnd = 4,  // '=', space, CR, LF
    kUnquotedValueEnd = 8,  // '/', '>', space, CR, LF
    kItemBreaker = 16,      // '"', '\'', '=', NUL: a name holding one is not a plain item's
};

constexpr std::array<uint8_t, 256> MakeClasses() {
    std::array<uint8_t, 256> classes{};
    for (int c = 0; c <= 32; ++c) classes[static_cast<size_t>(c)] |= kBlankClass;
    for (const unsigned char c : {'>', ' ', '\r', '\n'}) classes[c] |= kElementNameEnd;
    for (const unsigned char c : {'=', ' ', '\r', '\n'}) classes[c] |= kAttributeNameEnd;
    for (const unsigned char c : {'/', '>', ' ', '\r', '\n'}) classes[c] |= kUnquotedValueEnd;
    for (const unsigned char c : {'"', '\'', '=', '\0'}) classes[c] |= kItemBreaker;
    return classes;
}

constexpr std::array<uint8_t, 256> kClasses = MakeClasses();

// The first position from `from` to `last` whose character is in the class.
int32_t FindClass(std::string_view text, uint8_t cls, int32_t from, int32_t last) {
    if (from > last) return 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* p = data + from - 1;
    const unsigned char* const end = data + last;
    for (; p < end; ++p) {
        if (kClasses[*p] & cls) return static_cast<int32_t>(p - data) + 1;
    }
    return 0;
}

int32_t FindByte(std::string_view text, char ch, int32_t from, int32_t last) {
    if (from > last) return 0;
    const char* begin = text.data() + from - 1;
    const void* hit = std::memchr(begin, ch, static_cast<size_t>(last - from + 1));
    return hit ? from + static_cast<int32_t>(static_cast<const char*>(hit) - begin) : 0;
}

int32_t FirstNonBlank(std::string_view text, int32_t from, int32_t last) {
    if (from > last) return 0;
    const auto* data = reinterpret_cast<const unsigned char*>(text.data());
    const unsigned char* p = data + from - 1;
    const unsigned char* const end = data + last;
    for (; p < end; ++p) {
        if (*p > 32) return static_cast<int32_t>(p - data) + 1;
    }
    return 0;
}

int32_t QuoteEnd(std::string_view text, char quote, int32_t from, int32_t last) {
    for (;;) {
        const int32_t p = FindByte(text, quote, from, last);
        if (p == 0) return 0;
        // A doubled quote stands for one literal quote; a quote at the
        // range's last position ends the value whatever follows it.
        if (p >= last || text[static_cast<size_t>(p)] != quote) return p;
        from = p + 2;
    }
}

}  // namespace

// ---------------------------------------------------------------------------
// Status
// ---------------------------------------------------------------------------

std::string XMLErrorText(int32_t code) {
    switch (code) {
        case xeOK: return "OK";
        case xeNotATag: return "XML ERROR: NOT A TAG";
        case xeWrongTag: return "XML ERROR: WRONG TAG";
        case xeWrongParameter: return "XML ERROR: WRONG PARAMETER";
        case xeNoLastTag: return "XML ERROR: NO LAST TAG";
        case xeUndefinedError: return "XML ERROR: UNDEFINED ERROR";
        default: return "XML ERROR: UNKNOWN ERROR";
    }
}

namespace {

// The place and reason of the last fault recorded on this thread, with the
// code it was recorded for: a code set by other means (a caller may set
// XMLErrorCode itself) has no record of its own.
struct FaultRecord {
    int32_t Code = xeOK;
    int32_t Where = 0;
    const char* Reason = "";
};

thread_local FaultRecord LastFault;

}  // namespace

namespace detail {

void SetFault(int32_t code, int32_t pos, int32_t where, const char* reason) noexcept {
    XMLErrorCode = code;
    XMLErrorPos = pos;
    NoteFault(where, reason);
}

void NoteFault(int32_t where, const char* reason) noexcept {
    LastFault = {XMLErrorCode, where, reason};
}

void RebaseFault(int32_t offset) noexcept {
    XMLErrorPos += offset;
    if (LastFault.Where != 0) LastFault.Where += offset;
}

TStatus SaveStatus() noexcept {
    return {XMLErrorCode, XMLErrorPos, LastFault.Code, LastFault.Where, LastFault.Reason};
}

void RestoreStatus(const TStatus& status) noexcept {
    XMLErrorCode = status.Code;
    XMLErrorPos = status.Pos;
    LastFault = {status.RecordCode, status.Where, status.Reason};
}

}  // namespace detail

TXMLFault XMLLastFault() {
    if (XMLErrorCode == xeOK) return {xeOK, XMLErrorPos, 0, ""};
    if (LastFault.Code == XMLErrorCode) {
        return {XMLErrorCode, XMLErrorPos, LastFault.Where, LastFault.Reason};
    }
    // A code without a record: its position is the best place there is.
    return {XMLErrorCode, XMLErrorPos, XMLErrorPos, ""};
}

TLineColumn XMLLineColumn(std::string_view text, int32_t pos) {
    const size_t end = std::min<size_t>(static_cast<size_t>(std::max(pos, 1)) - 1, text.size());
    int32_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, static_cast<int32_t>(end - lineStart + 1)};
}

// ---------------------------------------------------------------------------
// String list
// ---------------------------------------------------------------------------

void TStringList::CheckIndex(int32_t index) const {
    if (index < 0 || index >= Count()) {
        throw std::out_of_range("list index " + std::to_string(index) + " out of bounds (count " +
                                std::to_string(Count()) + ")");
    }
}

const std::string& TStringList::Get(int32_t index) const {
    CheckIndex(index);
    return Items[static_cast<size_t>(index)];
}

void TStringList::Put(int32_t index, std::string item) {
    CheckIndex(index);
    Items[static_cast<size_t>(index)] = std::move(item);
}

int32_t TStringList::Add(std::string item) {
    Items.push_back(std::move(item));
    return Count() - 1;
}

void TStringList::Delete(int32_t index) {
    CheckIndex(index);
    Items.erase(Items.begin() + index);
}

// ---------------------------------------------------------------------------
// Range search
// ---------------------------------------------------------------------------

bool IsStrAt(std::string_view pattern, std::string_view text, int32_t pos) {
    if (pos < 1) return false;
    const size_t start = static_cast<size_t>(pos) - 1;
    const size_t length = static_cast<size_t>(Length(text));
    return start <= length && pattern.size() <= length - start &&
           text.compare(start, pattern.size(), pattern) == 0;
}

int32_t FindStr(std::string_view pattern, std::string_view text, const TTextRange& range) {
    Bounds b = Clamp(text, range);
    if (range.Last == 0) b.Last = Length(text);
    return MemFind(text, pattern, b.First, b.Last);
}

int32_t FindStrOutsideCData(std::string_view pattern, std::string_view text,
                            const TTextRange& range) {
    const int32_t first = std::max<int32_t>(range.First, 1);
    const int32_t opener = FindStr("<![CDATA[", text, range);
    if (opener == 0) return FindStr(pattern, text, range);
    const int32_t closer = FindStr("]]>", text, {opener + 7, range.Last});
    if (closer == 0) return 0;
    // The part before the opener is always a bounded range: when the opener
    // stands at the range's first position it is empty.
    if (opener > first) {
        if (const int32_t before = FindStr(pattern, text, {first, opener - 1})) return before;
    }
    return FindStr(pattern, text, {closer + 3, range.Last});
}

int32_t SkipBlanks(std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    return FirstNonBlank(text, b.First, b.Last);
}

int32_t FindChar(char ch, std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    return FindByte(text, ch, b.First, b.Last);
}

int32_t FindCharOf(std::string_view set, std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    if (b.Empty() || set.empty()) return 0;
    if (set.size() == 1) return FindByte(text, set[0], b.First, b.Last);
    bool inSet[256] = {};
    for (const char c : set) inSet[static_cast<unsigned char>(c)] = true;
    for (int32_t i = b.First; i <= b.Last; ++i) {
        if (inSet[At(text, i)]) return i;
    }
    return 0;
}

int32_t FindQuoteEnd(char quote, std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    return QuoteEnd(text, quote, b.First, b.Last);
}

// ---------------------------------------------------------------------------
// Tag scanner
// ---------------------------------------------------------------------------
//
// The scanning rules, followed literally, are quadratic over a parse: the
// search for text outside a CDATA section first looks for a "<![CDATA["
// opener up to the end of the range, the end-tag search looks for the next
// start tag of the same name up to the end of the range, and every candidate
// start tag it examines may search as far again (for the end of its name, or
// through an attribute run that the next candidates share). The code below
// gives the same answers but keeps what it has learnt about the text: where
// the fixed markers lie, how far the last name-end search went, which
// attribute runs it has already followed. With that, one scan costs no more
// than the stretch it covers, and the scans of a whole parse through one
// TextScanner add up to the text's length times its nesting depth.

namespace detail {

namespace {

// Every occurrence of one fixed marker in a stretch of the text that grows as
// the searches need it; the searches themselves are binary searches.
class MarkerIndex {
public:
    explicit MarkerIndex(std::string_view marker) : Marker(marker) {}

    // The first occurrence starting at `from` or later that ends by `last`,
    // or 0: FindStr(marker, text, {from, last}).
    int32_t First(std::string_view text, int32_t from, int32_t last) {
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

private:
    // The index of the first listed occurrence at `from` or later. The
    // searches of a parse mostly move forward, so the last answer and the one
    // after it are tried before a binary search.
    size_t FirstListed(int32_t from) {
        const auto answers = [this, from](size_t i) {
            return i < Hits.size() && Hits[i] >= from && (i == 0 || Hits[i - 1] < from);
        };
        if (answers(Recent)) return Recent;
        if (answers(Recent + 1)) return ++Recent;
        Recent =
            static_cast<size_t>(std::lower_bound(Hits.begin(), Hits.end(), from) - Hits.begin());
        return Recent;
    }

    void ExtendBack(std::string_view text, int32_t from) {
        std::vector<int32_t> earlier;
        const int32_t size = static_cast<int32_t>(Marker.size());
        const int32_t end = std::min(Begin + size - 2, Length(text));
        for (int32_t at = from; (at = MemFind(text, Marker, at, end)) != 0; ++at) {
            earlier.push_back(at);
        }
        Hits.insert(Hits.begin(), earlier.begin(), earlier.end());
        Begin = from;
    }

    std::string_view Marker;
    std::vector<int32_t> Hits;
    size_t Recent = 0;  // the last answer of FirstListed
    int32_t Begin = 0;
    int32_t Frontier = 0;  // 0 while nothing has been searched
};

// The last answer of a search for a character class: no character of the
// class stands from `From` to `Upto`, except at `Hit` (= Upto) when Hit is
// not 0. Searches that start inside that stretch reuse it and only ever
// extend it forward.
class ClassMemo {
public:
    explicit ClassMemo(uint8_t cls) : Class(cls) {}

    // FindClass(text, cls, from, last).
    int32_t Find(std::string_view text, int32_t from, int32_t last) {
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

private:
    int32_t Remember(int32_t from, int32_t upto, int32_t hit) {
        From = from;
        Upto = upto;
        Hit = hit;
        return hit;
    }

    uint8_t Class;
    int32_t From = 1;
    int32_t Upto = 0;
    int32_t Hit = 0;
};

// What an attribute run check ends with: the position it returns and whether
// it set xeWrongParameter.
struct RunOutcome {
    int32_t Result = 0;
    bool SetsCode = false;
};

// The outcomes of long attribute runs already followed to their end, by the
// position of each attribute on the way. The outcome from an attribute on
// depends only on where it stands and on the range's end, so the table is
// emptied whenever the range's end changes. Only runs longer than a real
// start tag's are entered, so that ordinary texts never fill it.
class RunTable {
public:
    static constexpr size_t kLongRun = 16;

    void Use(int32_t last) {
        if (last == ForLast) return;
        ForLast = last;
        Used = 0;
        if (++Stamp == 0) {  // the stamps wrapped around: forget every slot
            std::fill(Slots.begin(), Slots.end(), Slot{});
            Stamp = 1;
        }
    }

    bool Empty() const { return Used == 0; }

    bool Find(int32_t pos, RunOutcome& outcome) const {
        if (Used == 0) return false;
        for (size_t i = Home(pos);; i = (i + 1) & (Slots.size() - 1)) {
            const Slot& slot = Slots[i];
            if (slot.Stamp != Stamp) return false;
            if (slot.Pos == pos) {
                outcome = slot.Outcome;
                return true;
            }
        }
    }

    void Add(int32_t pos, const RunOutcome& outcome) {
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

private:
    struct Slot {
        int32_t Pos = 0;
        uint32_t Stamp = 0;
        RunOutcome Outcome;
    };

    size_t Home(int32_t pos) const {
        auto x = static_cast<uint32_t>(pos);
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
            if (slot.Stamp == Stamp) Add(slot.Pos, slot.Outcome);
        }
    }

    std::vector<Slot> Slots;
    size_t Used = 0;
    uint32_t Stamp = 1;
    int32_t ForLast = INT32_MIN;
};

// Start tags already examined as candidates of end-tag searches, by the
// position of their '<'. A start tag that scanned well scans the same in any
// range that still holds all of it, so its answer is kept with the position
// of its last character; a deep nesting of one name asks about the same
// candidates once for every level around them. Only successful scans are
// kept (a failed one also reports its fault, so it is made again), and the
// table is emptied when it fills, so that it stays small.
class CandidateTable {
public:
    struct Answer {
        int32_t TagLen;
        int32_t NameLen;
        int32_t Kind;
    };

    // The kept answer for the tag at `pos`, when the range up to `last`
    // holds the whole tag.
    bool Find(int32_t pos, int32_t last, Answer& answer) const {
        if (Used == 0) return false;
        for (size_t i = Home(pos);; i = (i + 1) & kMask) {
            const Slot& slot = Slots[i];
            if (slot.Stamp != Stamp) return false;
            if (slot.Pos == pos) {
                if (int64_t{pos} + slot.Kept.TagLen - 1 > last) return false;
                answer = slot.Kept;
                return true;
            }
        }
    }

    void Add(int32_t pos, const Answer& answer) {
        if (Slots.empty()) Slots.resize(kSlots);
        if (2 * (Used + 1) > kSlots) {
            Used = 0;
            if (++Stamp == 0) {  // the stamps wrapped around: forget every slot
                std::fill(Slots.begin(), Slots.end(), Slot{});
                Stamp = 1;
            }
        }
        for (size_t i = Home(pos);; i = (i + 1) & kMask) {
            Slot& slot = Slots[i];
            if (slot.Stamp != Stamp || slot.Pos == pos) {
                if (slot.Stamp != Stamp) ++Used;
                slot = {pos, Stamp, answer};
                return;
            }
        }
    }

private:
    static constexpr size_t kSlots = 1 << 12;
    static constexpr size_t kMask = kSlots - 1;

    struct Slot {
        int32_t Pos = 0;
        uint32_t Stamp = 0;
        Answer Kept{};
    };

    static size_t Home(int32_t pos) {
        auto x = static_cast<uint32_t>(pos);
        x = (x ^ (x >> 16)) * 0x7FEB352Du;
        x = (x ^ (x >> 15)) * 0x846CA68Bu;
        return (x ^ (x >> 16)) & kMask;
    }

    std::vector<Slot> Slots;
    size_t Used = 0;
    uint32_t Stamp = 1;
};

// Where the text before a range's end stops being blank. Each scan trims
// the rest of its range back from the range's end; when that end is preceded
// by a long run of blanks, the run is stepped over once and remembered, so
// that the other scans of the same range (between which the scans of nested
// ranges, whose ends are not blank, may come) find it at once.
class TrimMemo {
public:
    // TrimmedLength(text, start, last - start + 1).
    int32_t Length(std::string_view text, int32_t start, int32_t last) {
        if (start > last) return 0;
        if (last != ForLast) {
            constexpr int32_t kShortRun = 16;
            const int32_t stop = std::max(start, last - kShortRun);
            int32_t i = last;
            while (i >= stop && IsBlank(At(text, i))) --i;
            if (i >= stop || i < start) return i - start + 1;
            ForLast = last;
            Low = i + 1;
            Found = 0;
        }
        // Either Found is the last non-blank up to ForLast, or everything
        // from Low to ForLast is blank.
        if (Found == 0 && start < Low) {
            for (int32_t i = Low - 1; i >= start; --i) {
                if (!IsBlank(At(text, i))) {
                    Found = i;
                    break;
                }
            }
            if (Found == 0) Low = start;
        }
        return Found >= start ? Found - start + 1 : 0;
    }

private:
    int32_t ForLast = INT32_MIN;
    int32_t Low = 0;
    int32_t Found = 0;
};

}  // namespace

// What a scanner remembers about its text between calls.
struct ScanMemory {
    MarkerIndex CDataOpeners{"<![CDATA["};
    MarkerIndex CDataClosers{"]]>"};
    MarkerIndex CommentEnds{"-->"};
    MarkerIndex DeclarationEnds{"?>"};
    ClassMemo NameEnds{kElementNameEnd};
    RunTable Runs;
    CandidateTable Candidates;
    std::vector<int32_t> RunSteps;  // the attributes of the run being followed
    std::string EndTag;             // "</" + name + ">" of the current end-tag search
    TrimMemo RestEnds;
    // The items of the attribute run of the last tag scanned, when they are
    // sure to be what ParseParams makes of the run (TextScanner::PlainItems).
    std::vector<TTextRange> Items;
    bool ItemsPlain = false;
};

struct TextScanner::Memory : ScanMemory {};

namespace {

struct FoundTag {
    int32_t TagLen = 0;
    int32_t NameLen = 0;
    int32_t ContentLen = 0;
    int32_t Kind = 0;
};

// One scan over a text: the steps of the scanning rules, with the status kept
// in members until the caller stores it. Without memory every search starts
// afresh, which is linear for one FindTag or ScanParams; ScanTag needs memory.
class Engine {
public:
    Engine(std::string_view text, bool strict, ScanMemory* memory, int32_t code, int32_t pos)
        : Text(text), Strict(strict), Memory(memory), Code(code), Pos(pos) {}

    void StoreStatus() const {
        XMLErrorCode = Code;
        XMLErrorPos = Pos;
    }

    // Checks one attribute run; `runs` is given while candidates of an
    // end-tag search are examined. The run of the tag being scanned itself is
    // also split into its items on the way, as long as they are plain.
    int32_t ScanParams(int32_t first, int32_t last, RunTable* runs) {
        std::vector<int32_t>* steps = runs != nullptr ? &Memory->RunSteps : nullptr;
        if (steps != nullptr) steps->clear();
        const bool record = runs == nullptr && Memory != nullptr;
        if (record) {
            Memory->Items.clear();
            Memory->ItemsPlain = true;
        }
        int32_t gap = 0;  // where the blanks after the last value began
        RunOutcome outcome;
        // Each pass checks one attribute; a blank after its value starts the next.
        for (;;) {
            const int32_t p = FirstNonBlank(Text, first, last);
            if (p == 0) break;
            if (steps != nullptr) {
                if (!runs->Empty() && runs->Find(p, outcome)) break;
                steps->push_back(p);
            }
            const unsigned char c = At(Text, p);
            if (c == '/' && p < last && At(Text, p + 1) == '>') {
                outcome.Result = p + 1;
                break;
            }
            if (c == '>') {
                outcome.Result = p;
                break;
            }
            if (record && gap != 0 && !OnlyItemSeparators(gap, p - 1)) Memory->ItemsPlain = false;
            // The name must be followed directly by '=' and the '=' by a non-blank.
            uint8_t nameClasses = kClasses[c];
            const int32_t eq = AttributeNameEnd(p + 1, last, nameClasses);
            if (eq == 0 || eq == last || At(Text, eq) != '=' || IsBlank(At(Text, eq + 1))) {
                outcome.SetsCode = true;
                break;
            }
            const unsigned char v = At(Text, eq + 1);
            if (v == '"' || v == '\'') {
                const int32_t q = QuoteEnd(Text, static_cast<char>(v), eq + 2, last);
                if (q == 0) {
                    outcome.SetsCode = true;
                    break;
                }
                if (record) RecordItem(p, eq, q, nameClasses);
                if (q == last) break;
                const unsigned char w = At(Text, q + 1);
                if (IsBlank(w)) {
                    first = gap = q + 1;
                    continue;
                }
                if (w == '>') {
                    outcome.Result = q + 1;
                } else if (w == '/' && q < last - 1 && At(Text, q + 2) == '>') {
                    outcome.Result = q + 2;
                }
                break;
            }
            if (Strict) {
                outcome.SetsCode = true;
                break;
            }
            if (record) Memory->ItemsPlain = false;
            // The value's first character is never taken as its end.
            const int32_t f = FindClass(Text, kUnquotedValueEnd, eq + 2, last);
            if (f == 0) break;
            if (At(Text, f) == '/') {
                if (f < last && At(Text, f + 1) == '>') outcome.Result = f + 1;
                break;
            }
            if (At(Text, f) == '>') {
                outcome.Result = f;
                break;
            }
            first = f + 1;
        }
        if (steps != nullptr && steps->size() > RunTable::kLongRun) {
            for (const int32_t step : *steps) runs->Add(step, outcome);
        }
        if (outcome.SetsCode) Code = xeWrongParameter;
        return outcome.Result;
    }

    // The item split of an attribute run (ParseParams) ends an item at a
    // space, CR or LF outside quotes, opens a quoted stretch at any quote and
    // stops at a NUL. An attribute that the check above accepted, with a
    // quoted value, is therefore exactly one item, and a valid one, when its
    // name holds no quote, '=' or NUL, its value no NUL, and only spaces, CRs
    // and LFs stand between it and the next attribute. Such runs are taken
    // apart here already; any other run is left to ParseParams.
    // `nameClasses` holds the classes of every character of the name.
    void RecordItem(int32_t p, int32_t eq, int32_t q, uint8_t nameClasses) {
        if (!Memory->ItemsPlain) return;
        const bool plain =
            (nameClasses & kItemBreaker) == 0 &&
            std::memchr(Text.data() + eq + 1, '\0', static_cast<size_t>(q - eq - 2)) == nullptr;
        if (plain) {
            Memory->Items.push_back({p, q});
        } else {
            Memory->ItemsPlain = false;
        }
    }

    // FindClass(kAttributeNameEnd) from `from` to `last`, adding the classes
    // of the characters stepped over to `seen`.
    int32_t AttributeNameEnd(int32_t from, int32_t last, uint8_t& seen) const {
        const auto* data = reinterpret_cast<const unsigned char*>(Text.data());
        for (const unsigned char* p = data + from - 1; p < data + last; ++p) {
            const uint8_t cls = kClasses[*p];
            if (cls & kAttributeNameEnd) return static_cast<int32_t>(p - data) + 1;
            seen |= cls;
        }
        return 0;
    }

    bool OnlyItemSeparators(int32_t from, int32_t to) const {
        for (int32_t i = from; i <= to; ++i) {
            const unsigned char c = At(Text, i);
            if (c != ' ' && c != '\r' && c != '\n') return false;
        }
        return true;
    }

    int32_t FindTag(FoundTag& tag, int32_t first, int32_t last, RunTable* runs) {
        tag.Kind = 0;
        const int32_t p = FindByte(Text, '<', first, last);
        // A '<' among the last two characters of the range is text, not a tag.
        if (p == 0 || p >= last - 1) return 0;
        // The markers are recognised against the whole text, their
        // terminators only within the range.
        const unsigned char c = At(Text, p + 1);
        if (c == '!' && IsStrAt("![CDATA[", Text, p + 1)) {
            const int32_t e = FindCDataCloser(p + 9, last);  // steps over nothing
            return e == 0 ? Fail(p) : Special(tag, p, e, 8, 3);
        }
        if (c == '!' && IsStrAt("!--", Text, p + 1)) {
            const int32_t e = OutsideCData(
                [this](int32_t from, int32_t to) { return FindCommentEnd(from, to); }, p + 4, last);
            return e == 0 ? Fail(p) : Special(tag, p, e, 3, 3);
        }
        if (c == '?' && IsStrAt("?xml", Text, p + 1)) {
            const int32_t e = OutsideCData(
                [this](int32_t from, int32_t to) { return FindDeclarationEnd(from, to); }, p + 5,
                last);
            return e == 0 ? Fail(p) : Special(tag, p, e, 4, 2);
        }

        tag.ContentLen = 0;
        // An end tag met here is a fault, like any '<' not followed by a name.
        if (c == '<' || c == '>' || c == '/' || IsBlank(c)) return Fail(p);
        const int32_t f = FindNameEnd(p + 2, last);
        if (f == 0) return Fail(p);
        if (At(Text, f) == '>') {
            tag.TagLen = f - p + 1;
            const bool empty = At(Text, f - 1) == '/';
            tag.NameLen = tag.TagLen - (empty ? 3 : 2);
            tag.Kind = empty ? tkEmpty : tkPaired;
            return p;
        }
        const int32_t k = ScanParams(f + 1, last, runs);
        if (k > 0) {
            tag.TagLen = k - p + 1;
            tag.NameLen = f - p - 1;
            tag.Kind = At(Text, k - 1) == '/' ? tkEmpty : tkPaired;
            return p;
        }
        // A fault already reported (by the run, or earlier) is left as it is.
        if (Code != xeOK) return 0;
        return Fail(p);
    }

    bool ScanTag(TTagInfo& info, int32_t first, int32_t last) {
        if (Memory) Memory->ItemsPlain = false;
        FoundTag tag;
        const int32_t p = FindTag(tag, first, last, nullptr);
        if (p == 0) {
            if (Code == xeOK) {
                Code = xeNotATag;
                Pos = first;
            }
            return false;
        }
        info.NameStart = p + 1;
        info.NameLen = tag.NameLen;
        info.Kind = tag.Kind;
        int32_t restStart = p + tag.TagLen;
        if (tag.Kind == tkSpecial) {
            info.ParamsStart = 0;
            info.ParamsLen = 0;
            info.ContentStart = p + tag.NameLen + 1;
            info.ContentLen = tag.ContentLen;
        } else {
            // The attribute run lies between the name and the "/>" or '>'.
            const int32_t closerLen = tag.Kind == tkEmpty ? 2 : 1;
            const int32_t runEnd = p + tag.TagLen - 1 - closerLen;
            info.ParamsStart = FirstNonBlank(Text, p + tag.NameLen + 1, runEnd);
            info.ParamsLen = info.ParamsStart > 0 ? TrimmedLength(Text, info.ParamsStart,
                                                                  runEnd + 1 - info.ParamsStart)
                                                  : 0;
            info.ContentStart = 0;
            info.ContentLen = 0;
            if (tag.Kind == tkPaired) {
                const int32_t e = EndTagSearch(p, tag, last);
                if (e == 0) {
                    Code = xeNoLastTag;
                    Pos = p;
                    return false;
                }
                info.ContentStart = p + tag.TagLen;
                info.ContentLen = TrimmedLength(Text, info.ContentStart, e - info.ContentStart);
                restStart = e + tag.NameLen + 3;
            }
        }
        info.RestStart = restStart;
        info.RestLen = Memory ? Memory->RestEnds.Length(Text, restStart, last)
                              : TrimmedLength(Text, restStart, last - restStart + 1);
        return true;
    }

private:
    int32_t Fail(int32_t p) {
        Code = xeWrongTag;
        Pos = p;
        return 0;
    }

    static int32_t Special(FoundTag& tag, int32_t p, int32_t e, int32_t markerLen,
                           int32_t terminatorLen) {
        tag.TagLen = e - p + terminatorLen;
        tag.NameLen = markerLen;
        tag.ContentLen = tag.TagLen - 1 - markerLen - terminatorLen;
        tag.Kind = tkSpecial;
        return p;
    }

    int32_t FindCDataOpener(int32_t from, int32_t last) {
        return Memory ? Memory->CDataOpeners.First(Text, from, last)
                      : MemFind(Text, "<![CDATA[", from, last);
    }
    int32_t FindCDataCloser(int32_t from, int32_t last) {
        return Memory ? Memory->CDataClosers.First(Text, from, last)
                      : MemFind(Text, "]]>", from, last);
    }
    int32_t FindCommentEnd(int32_t from, int32_t last) {
        return Memory ? Memory->CommentEnds.First(Text, from, last)
                      : MemFind(Text, "-->", from, last);
    }
    int32_t FindDeclarationEnd(int32_t from, int32_t last) {
        return Memory ? Memory->DeclarationEnds.First(Text, from, last)
                      : MemFind(Text, "?>", from, last);
    }
    int32_t FindNameEnd(int32_t from, int32_t last) {
        return Memory ? Memory->NameEnds.Find(Text, from, last)
                      : FindClass(Text, kElementNameEnd, from, last);
    }

    // FindStrOutsideCData over {from, last}, where find(a, b) finds the
    // pattern within {a, b}: only the first CDATA section of the range is
    // stepped over, and one without its terminator fails the whole search.
    template <class Find>
    int32_t OutsideCData(Find find, int32_t from, int32_t last) {
        const int32_t opener = FindCDataOpener(from, last);
        if (opener == 0) return find(from, last);
        // Neither of the opener's last two characters is a ']', so this is
        // the first terminator after it.
        const int32_t closer = FindCDataCloser(opener + 7, last);
        if (closer == 0) return 0;
        if (opener > from) {
            if (const int32_t before = find(from, opener - 1)) return before;
        }
        return find(closer + 3, last);
    }

    // The next occurrence of the opening text "<" + name outside the first
    // CDATA section after where its search starts, as the end-tag search
    // asks for it: only whether it comes before the current end tag
    // matters, so the text is searched no further than that end tag, and a
    // later question carries on where the last one stopped.
    class OpeningSearch {
    public:
        OpeningSearch(Engine& engine, std::string_view opening, int32_t from, int32_t last)
            : Owner(engine), Opening(opening), Last(last) {
            Restart(from);
        }

        // Starts again at `from`, which only ever moves forward.
        void Restart(int32_t from) {
            // The first CDATA section after `from` is still the one found
            // for an earlier start, unless `from` has passed its opener.
            if (Sections && Opener != 0 && from > Opener) Sections = false;
            From = from;
            Checked = from;
        }

        // The caller has made sure that no occurrence starts before `limit`.
        void NoneBefore(int32_t limit) { Checked = std::max(Checked, limit); }

        // The occurrence if it starts before `limit`, else 0.
        int32_t Before(int32_t limit) {
            if (Checked >= limit) return 0;
            if (!Sections) {
                Opener = Owner.FindCDataOpener(From, Last);
                Closer = Opener != 0 ? Owner.FindCDataCloser(Opener + 7, Last) : 0;
                Sections = true;
            }
            if (Opener != 0 && Closer == 0) return 0;
            const auto size = static_cast<int32_t>(Opening.size());
            const int32_t lastStart = Last - size + 1;
            // Where an occurrence may start: before the section (ending
            // before its opener), then after its terminator.
            const int32_t parts[2][2] = {
                {From, Opener != 0 ? Opener - size : lastStart},
                {Opener != 0 ? Closer + 3 : 1, Opener != 0 ? lastStart : 0},
            };
            for (const auto& part : parts) {
                const int32_t a = std::max(part[0], Checked);
                const int32_t b = std::min(part[1], limit - 1);
                if (a > b) continue;
                const int32_t hit = MemFind(Owner.Text, Opening, a, b + size - 1);
                if (hit != 0) return hit;
            }
            Checked = std::max(Checked, limit);
            return 0;
        }

    private:
        Engine& Owner;
        std::string_view Opening;
        int32_t Last;
        int32_t From = 0;
        int32_t Checked = 0;  // no occurrence starts from From up to Checked - 1
        bool Sections = false;
        int32_t Opener = 0;
        int32_t Closer = 0;
    };

    // FindTag at the candidate `o` of an end-tag search: whether it found a
    // tag there, and what it found.
    bool ExamineCandidate(int32_t o, int32_t last, RunTable& runs, CandidateTable::Answer& answer) {
        CandidateTable& kept = Memory->Candidates;
        if (kept.Find(o, last, answer)) return true;
        FoundTag tag;
        if (FindTag(tag, o, last, &runs) != o) return false;
        answer = {tag.TagLen, tag.NameLen, tag.Kind};
        // A special tag's end depends on where CDATA sections lie in the
        // range, so only elements are kept.
        if (tag.Kind != tkSpecial) kept.Add(o, answer);
        return true;
    }

    // The '<' of the end tag matching the paired element at p, or 0. Start
    // tags of the same name met before the current end tag are nested and
    // use up one end tag each.
    int32_t EndTagSearch(int32_t p, const FoundTag& start, int32_t last) {
        std::string& endTag = Memory->EndTag;
        const std::string_view name = Text.substr(static_cast<size_t>(p), start.NameLen);
        // Filled in place: the string keeps its room from one search to the next.
        endTag.resize(name.size() + 3);
        endTag[0] = '<';
        endTag[1] = '/';
        std::memcpy(&endTag[2], name.data(), name.size());
        endTag[name.size() + 2] = '>';
        const std::string_view end = endTag;
        const std::string_view opening = Text.substr(static_cast<size_t>(p) - 1, name.size() + 1);
        auto findEnd = [this, end](int32_t from, int32_t to) {
            return MemFind(Text, end, from, to);
        };
        RunTable& runs = Memory->Runs;
        runs.Use(last);

        const int32_t from = p + start.TagLen;
        int32_t nest = 0;
        // The first end tag is looked for together with the openings before
        // it: mostly there are none, and the content is gone through once.
        bool mayNest = false;
        auto findFirstEnd = [this, end, opening, &mayNest](int32_t a, int32_t b) {
            return FindEndTag(Text, end, opening, a, b, mayNest);
        };
        int32_t e = OutsideCData(findFirstEnd, from, last);
        OpeningSearch openings(*this, opening, from, last);
        if (!mayNest && e != 0) openings.NoneBefore(e);
        for (;;) {
            // Without an end tag neither branch below can be taken.
            if (e == 0) return 0;
            if (const int32_t o = openings.Before(e)) {
                CandidateTable::Answer candidate{};
                if (ExamineCandidate(o, last, runs, candidate) && candidate.Kind == tkPaired &&
                    candidate.NameLen == start.NameLen) {
                    ++nest;
                }
                openings.Restart(o + 1);
            } else if (nest > 0) {
                --nest;
                e = OutsideCData(findEnd, e + static_cast<int32_t>(end.size()), last);
            } else {
                return e;
            }
        }
    }

    std::string_view Text;
    bool Strict;
    ScanMemory* Memory;

public:
    int32_t Code;
    int32_t Pos;
};

bool Strict() {
    return XMLStrictParams.load(std::memory_order_relaxed);
}

}  // namespace

TextScanner::TextScanner(std::string_view text, bool strict)
    : Data(text), StrictParams(strict), Remembered(std::make_unique<Memory>()) {}

TextScanner::~TextScanner() = default;

const std::vector<TTextRange>* TextScanner::PlainItems() const noexcept {
    return Remembered->ItemsPlain ? &Remembered->Items : nullptr;
}

bool TextScanner::ScanTag(TTagInfo& info, const TTextRange& range) {
    const Bounds b = Clamp(Data, range);
    Engine engine(Data, StrictParams, Remembered.get(), xeOK, 0);
    const bool found = engine.ScanTag(info, b.First, b.Last);
    engine.StoreStatus();
    return found;
}

}  // namespace detail

int32_t ScanParams(std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    detail::Engine engine(text, detail::Strict(), nullptr, XMLErrorCode, XMLErrorPos);
    const int32_t result = engine.ScanParams(b.First, b.Last, nullptr);
    engine.StoreStatus();
    return result;
}

int32_t FindTag(int32_t& TagLen, int32_t& NameLen, int32_t& ContentLen, int32_t& Kind,
                std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    detail::Engine engine(text, detail::Strict(), nullptr, XMLErrorCode, XMLErrorPos);
    detail::FoundTag tag;
    const int32_t p = engine.FindTag(tag, b.First, b.Last, nullptr);
    engine.StoreStatus();
    TagLen = tag.TagLen;
    NameLen = tag.NameLen;
    ContentLen = tag.ContentLen;
    Kind = tag.Kind;
    return p;
}

bool ScanTag(TTagInfo& info, std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    // A memory for this one scan: it learns only the part of the text the
    // scan looks at.
    detail::ScanMemory memory;
    detail::Engine engine(text, detail::Strict(), &memory, xeOK, 0);
    const bool found = engine.ScanTag(info, b.First, b.Last);
    engine.StoreStatus();
    return found;
}

bool ScanTagStrings(std::string& name, std::string& params, std::string& content, std::string& rest,
                    std::string_view text, int32_t start) {
    TTagInfo info{};
    if (!ScanTag(info, text, {start, Length(text)})) return false;
    auto piece = [&](int32_t from, int32_t length) {
        return length > 0 ? std::string(text.substr(static_cast<size_t>(from) - 1,
                                                    static_cast<size_t>(length)))
                          : std::string();
    };
    name = piece(info.NameStart, info.NameLen);
    params = piece(info.ParamsStart, info.ParamsLen);
    content = piece(info.ContentStart, info.ContentLen);
    rest = piece(info.RestStart, info.RestLen);
    return true;
}

// ---------------------------------------------------------------------------
// Attribute items
// ---------------------------------------------------------------------------

namespace {

// The 1-based position of the item's first '=', or 0.
int32_t EqualsPos(std::string_view item) {
    const size_t at = item.find('=');
    return at == std::string_view::npos ? 0 : static_cast<int32_t>(at) + 1;
}

bool IsQuote(char c) {
    return c == '"' || c == '\'';
}

// What the split of an attribute run asks of a character, one bit each.
enum : uint8_t {
    kItemSeparator = 1,  // space, CR, LF
    kItemQuote = 2,      // '"', '\''
    kItemEquals = 4,     // '='
};

constexpr std::array<uint8_t, 256> MakeItemClasses() {
    std::array<uint8_t, 256> classes{};
    for (const unsigned char c : {' ', '\r', '\n'}) classes[c] = kItemSeparator;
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
// spaces, CR and LF outside quotes, and a quote opens a stretch that only the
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

std::string ParamName(std::string_view item) {
    const int32_t p = EqualsPos(item);
    return p >= 2 ? std::string(item.substr(0, static_cast<size_t>(p) - 1)) : std::string();
}

std::string ParamValue(std::string_view item) {
    const int32_t p = EqualsPos(item);
    const auto n = static_cast<int32_t>(item.size());
    if (p < 2 || p == n) return std::string();
    const char first = item[static_cast<size_t>(p)];
    if (IsQuote(first) && item.back() == first) {
        return n - 1 > p + 1 ? std::string(item.substr(static_cast<size_t>(p) + 1,
                                                       static_cast<size_t>(n - p - 2)))
                             : std::string();
    }
    return std::string(item.substr(static_cast<size_t>(p)));
}

bool IsValidParam(std::string_view item, bool strict) {
    const int32_t p = EqualsPos(item);
    const auto n = static_cast<int32_t>(std::min<size_t>(item.size(), INT32_MAX));
    if (!strict) return p >= 2 && p <= n - 1;
    return p >= 2 && p <= n - 2 && IsQuote(item[static_cast<size_t>(p)]) &&
           item[static_cast<size_t>(p)] == item.back();
}

int32_t ParseParams(std::string_view run, TStringList& list) {
    return detail::ParseParams(run, list, detail::Strict());
}

namespace detail {

int32_t ParseParams(std::string_view run, TStringList& list, bool strict) {
    std::vector<std::string>& items = StringListAccess::Items(list);
    // The items already in the list are checked too; the valid ones keep
    // their order and are moved, not copied.
    const auto dropped =
        std::remove_if(items.begin(), items.end(),
                       [strict](const std::string& item) { return !IsValidParam(item, strict); });
    if (dropped != items.end()) {
        XMLErrorCode = xeWrongParameter;
        items.erase(dropped, items.end());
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
            XMLErrorCode = xeWrongParameter;
            return;
        }
        if (valid < kGathered) gathered[valid] = {item.data(), item.size()};
        ++valid;
    });
    if (valid == 0) return list.Count();
    items.reserve(items.size() + valid);
    if (valid <= kGathered) {
        for (size_t k = 0; k < valid; ++k) items.emplace_back(gathered[k].Data, gathered[k].Size);
    } else {
        SplitParams(run, [&](std::string_view item, size_t equals) {
            if (IsValidItem(item, equals, strict)) items.emplace_back(item);
        });
    }
    return list.Count();
}

int32_t ParseParams(std::string_view run, TStringList& list, bool strict, int32_t runPos) {
    const int32_t before = XMLErrorCode;
    XMLErrorCode = xeOK;
    const int32_t count = ParseParams(run, list, strict);
    if (XMLErrorCode != xeWrongParameter) {
        XMLErrorCode = before;
        return count;
    }
    int32_t where = runPos;
    bool found = false;
    SplitParams(run, [&](std::string_view item, size_t equals) {
        if (found || IsValidItem(item, equals, strict)) return;
        found = true;
        where = runPos + static_cast<int32_t>(item.data() - run.data());
    });
    NoteFault(where, "attribute item is not name=\"value\"");
    return count;
}

}  // namespace detail

}  // namespace nxml
