// Counts the heap a piece of work takes at its peak.
//
// heap_counter.cpp replaces the global operator new and delete and, for the
// C libraries (and the C parts of C++ ones), interposes malloc, calloc,
// realloc, free and the aligned forms, all forwarding to the C library's own
// allocator (glibc allows exactly this replacement). While counting is on,
// every block counts as what it takes from the heap: the bytes the allocator
// really gives it (malloc_usable_size) and the size word in front of it, so
// a library that makes many small blocks pays for each one, and an operator
// new and a malloc of the same bytes cost the same. Counting is off unless a
// HeapScope is alive, so timed runs pay only one test per allocation.
// Blocks that glibc makes inside its own functions without going through
// these names are not seen; none of the libraries measured relies on them.
#ifndef NXML_BENCH_HEAP_COUNTER_H
#define NXML_BENCH_HEAP_COUNTER_H

#include <cstdint>

namespace nxml::bench {

struct HeapFigures {
    int64_t PeakBytes = 0;    // highest heap in use above the start, while the scope lived
    int64_t EndBytes = 0;     // heap in use above the start, when read
    int64_t Allocations = 0;  // blocks allocated while the scope lived
};

// Counts the heap from its construction on; one at a time.
class HeapScope {
public:
    HeapScope();
    ~HeapScope();
    HeapScope(const HeapScope&) = delete;
    HeapScope& operator=(const HeapScope&) = delete;

    HeapFigures Read() const;

private:
    int64_t Start;
    int64_t StartAllocations;
};

// False when the allocator could not be interposed (the figures would be 0).
bool HeapCountingWorks();

}  // namespace nxml::bench

#endif  // NXML_BENCH_HEAP_COUNTER_H
