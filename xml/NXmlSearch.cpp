// The range searches: the public primitives and the internal searches the
// scanner is built from, with the SIMD search for a pair of characters that
// most of them start with.
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include "NXmlSearch.h"

namespace nxml {

namespace detail {

#if defined(NXML_TEST_SEAMS)
thread_local int64_t ScanWork = 0;
std::size_t MaxTextLength = kMaxTextLength;
#endif

namespace {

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
            return p + __builtin_ctz(static_cast<unsigned>(mask));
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
        if (const int mask = _mm_movemask_epi8(both))
            return p + __builtin_ctz(static_cast<unsigned>(mask));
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

}  // namespace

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
    if (size == 1) return FindByte(text, pattern[0], from, last);
    const char* const stop = end - size + 1;  // one past the last possible start
    const char* hit = nullptr;
    int64_t budget = span + 64;
    for (const char* p = begin; p < stop; ++p) {
        p = FindPair(p, stop, pattern[0], pattern[1], pattern[1]);
        if (p == nullptr) break;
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
    CountWork(hit ? hit - begin + static_cast<int64_t>(size) : span);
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
    // From here on the end tag is searched for alone, the openings by the
    // caller.
    const auto endTagAlone = [&](const char* p) {
        CountWork(p - begin + 1);
        mayNest = true;
        return MemFind(text, endTag, from + static_cast<int32_t>(p - begin) + 1, last);
    };
    int64_t budget = span + 64;
    for (const char* p = begin; p < end - 1; ++p) {
        p = FindPair(p, end - 1, '<', '/', opening[1]);
        if (p == nullptr) break;
        if (p[1] == '/') {
            if (fits(p, endTag)) {
                CountWork(p - begin + static_cast<int64_t>(endTag.size()));
                return from + static_cast<int32_t>(p - begin);
            }
        } else if (fits(p, opening)) {
            return endTagAlone(p);
        }
        // Comparing costs no more than the stretch is long; past that the
        // end tag is searched for alone and the opening search looks too.
        budget -= static_cast<int64_t>(p[1] == '/' ? endTag.size() : opening.size());
        if (budget < 0) return endTagAlone(p);
    }
    CountWork(span);
    return 0;
}

}  // namespace detail

using detail::Bounds;
using detail::Clamp;
using detail::Length;

bool IsStrAt(std::string_view pattern, std::string_view text, int32_t pos) {
    if (pos < 1) return false;
    const size_t start = static_cast<size_t>(pos) - 1;
    const size_t length = static_cast<size_t>(Length(text));
    detail::CountWork(static_cast<int64_t>(pattern.size()));
    return start <= length && pattern.size() <= length - start &&
           text.compare(start, pattern.size(), pattern) == 0;
}

int32_t FindStr(std::string_view pattern, std::string_view text, const TTextRange& range) {
    Bounds b = Clamp(text, range);
    if (range.Last == 0) b.Last = Length(text);
    return detail::MemFind(text, pattern, b.First, b.Last);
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
    return detail::FirstNonBlank(text, b.First, b.Last);
}

int32_t FindChar(char ch, std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    return detail::FindByte(text, ch, b.First, b.Last);
}

int32_t FindCharOf(std::string_view set, std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    if (b.Empty() || set.empty()) return 0;
    if (set.size() == 1) return detail::FindByte(text, set[0], b.First, b.Last);
    bool inSet[256] = {};
    for (const char c : set) inSet[static_cast<unsigned char>(c)] = true;
    for (int32_t i = b.First; i <= b.Last; ++i) {
        if (inSet[detail::At(text, i)]) return i;
    }
    return 0;
}

int32_t FindQuoteEnd(char quote, std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    return detail::QuoteEnd(text, quote, b.First, b.Last);
}

}  // namespace nxml
