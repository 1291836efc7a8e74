// The heap as the test programs that link HeapCounter.cpp see it: that file
// replaces the global operator new and delete, counts every block they give
// out, overwrites each block it takes back and can make an allocation fail by
// its number. The counts are atomic, so the parse workers' allocations count
// and fail like the calling thread's.
#ifndef NXML_TESTS_HEAPCOUNTER_H
#define NXML_TESTS_HEAPCOUNTER_H

#include <cstdint>

namespace nxml::testing {

struct HeapCount {
    int64_t Blocks = 0;  // blocks from operator new not yet deleted
    int64_t Bytes = 0;   // the bytes asked for them
    int64_t Made = 0;    // blocks allocated since the program started
};

HeapCount HeapNow();

// While alive, allocation number `first` (1: the next one) throws
// std::bad_alloc, and with `everyLater` each one after it too.
class FailingHeap {
public:
    enum Mode { OnlyThat, AndEveryLater };
    explicit FailingHeap(int64_t first, Mode mode = OnlyThat);
    ~FailingHeap();
    FailingHeap(const FailingHeap&) = delete;
    FailingHeap& operator=(const FailingHeap&) = delete;

    // How many allocations were tried since the scope began, failed ones
    // included.
    int64_t Tried() const;
    // Whether the allocation that was to fail was tried.
    bool Reached() const { return Tried() >= First; }

private:
    int64_t First;
};

}  // namespace nxml::testing

#endif  // NXML_TESTS_HEAPCOUNTER_H
