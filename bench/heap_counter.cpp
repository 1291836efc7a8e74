/*
 * Counts heap use by standing in for the program's malloc family and for operator new and delete,
 * passing each request on to glibc's own allocator and booking the result in global atomic
 * counters. Added raises them for a block handed out and Removed lowers them for one given back,
 * both only while Counting is on. HeapScope notes the counters and switches counting on, and Read
 * returns the differences from those notes. All threads share the counters, so scopes must not
 * overlap. In a sanitizer build the figures stay zero and HeapCountingWorks returns false.
 */
#include "heap_counter.h"

// A sanitizer brings its own allocator; counting then stays off.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define NXML_BENCH_NO_HEAP_COUNTER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer) || __has_feature(thread_sanitizer) || \
    __has_feature(memory_sanitizer)
#define NXML_BENCH_NO_HEAP_COUNTER 1
#endif
#endif

#ifdef NXML_BENCH_NO_HEAP_COUNTER

namespace nxml::bench {
HeapScope::HeapScope() : Start(0), StartAllocations(0) {}
HeapScope::~HeapScope() = default;
HeapFigures HeapScope::Read() const {
    return {};
}
bool HeapCountingWorks() {
    return false;
}
}  // namespace nxml::bench

#else

#include <malloc.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <new>

// The C library's allocator under its own names (glibc exports them for
// exactly this use: a replacement malloc that forwards).
extern "C" {
void* __libc_malloc(size_t size);
void* __libc_calloc(size_t count, size_t size);
void* __libc_realloc(void* block, size_t size);
void __libc_free(void* block);
void* __libc_memalign(size_t alignment, size_t size);
}

namespace {

// Constant initialisers make these ready before any constructor runs, which matters because malloc
// is already called during start-up. Relaxed order is enough for the updates: they only count, and
// no other data depends on them.
std::atomic<bool> Counting{false};
std::atomic<int64_t> InUse{0};
std::atomic<int64_t> Peak{0};
std::atomic<int64_t> Allocations{0};

// What a block takes from the heap: the bytes the allocator gives it and the
// size word in front of it.
int64_t Footprint(void* block) {
    // On 64-bit glibc a request for 1 byte gets 24 usable bytes, so the block counts as 32.
    return static_cast<int64_t>(malloc_usable_size(block) + sizeof(size_t));
}

void Added(void* block) {
    if (block == nullptr || !Counting.load(std::memory_order_relaxed)) return;
    const int64_t size = Footprint(block);
    const int64_t now = InUse.fetch_add(size, std::memory_order_relaxed) + size;
    Allocations.fetch_add(1, std::memory_order_relaxed);
    int64_t peak = Peak.load(std::memory_order_relaxed);
    // A failed exchange loads the current peak into `peak`, so the loop ends when this thread has
    // stored its figure or another has stored one at least as high.
    while (now > peak && !Peak.compare_exchange_weak(peak, now, std::memory_order_relaxed)) {
    }
}

// A block freed while counting that was allocated before counting began
// lowers the figure below the start; that is right: the scope's work freed it.
void Removed(void* block) {
    if (block == nullptr || !Counting.load(std::memory_order_relaxed)) return;
    InUse.fetch_sub(Footprint(block), std::memory_order_relaxed);
}

void* Allocate(size_t size) {
    void* block = __libc_malloc(size);
    Added(block);
    return block;
}

void* AllocateAligned(size_t alignment, size_t size) {
    void* block = __libc_memalign(alignment, size);
    Added(block);
    return block;
}

void Release(void* block) {
    // Must come before the free: Footprint reads the size from the live block.
    Removed(block);
    __libc_free(block);
}

void* NewOrThrow(size_t size) {
    // malloc(0) may return null, which would look like a failure here, while operator new has to
    // return a valid pointer even for size 0.
    if (size == 0) size = 1;
    for (;;) {
        if (void* block = Allocate(size)) return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        // The handler may release memory, install another handler or throw; if it returns, the
        // request is tried again.
        handler();
    }
}

void* NewAlignedOrThrow(size_t size, std::align_val_t alignment) {
    if (size == 0) size = 1;
    for (;;) {
        if (void* block = AllocateAligned(static_cast<size_t>(alignment), size)) return block;
        std::new_handler handler = std::get_new_handler();
        if (handler == nullptr) throw std::bad_alloc();
        handler();
    }
}

bool ProbeInterposition() {
    // The old setting is put back at the end, so a probe inside a live scope does not stop that
    // scope's counting.
    const bool was = Counting.exchange(true);
    const int64_t before = Allocations.load();
    // Through a volatile pointer so that the pair is not optimised away.
    void* (*volatile allocate)(size_t) = std::malloc;
    void* block = allocate(64);
    const bool counted = Allocations.load() != before;
    std::free(block);
    Counting.store(was);
    return counted;
}

}  // namespace

extern "C" {

void* malloc(size_t size) {
    return Allocate(size);
}

void free(void* block) {
    Release(block);
}

void* calloc(size_t count, size_t size) {
    void* block = __libc_calloc(count, size);
    Added(block);
    return block;
}

void* realloc(void* block, size_t size) {
    if (block == nullptr) return Allocate(size);
    if (size == 0) {
        Release(block);
        return nullptr;
    }
    // Taken before the call, since the old block may no longer exist after it.
    const int64_t oldSize = Footprint(block);
    void* moved = __libc_realloc(block, size);
    // On failure the old block stays valid and booked. On success the old size goes out before the
    // new one comes in: growing a block from 32 to 64 counted bytes raises InUse by 32 and
    // Allocations by 1.
    if (moved != nullptr && Counting.load(std::memory_order_relaxed)) {
        InUse.fetch_sub(oldSize, std::memory_order_relaxed);
        Added(moved);
    }
    return moved;
}

void* memalign(size_t alignment, size_t size) {
    return AllocateAligned(alignment, size);
}

void* aligned_alloc(size_t alignment, size_t size) {
    return AllocateAligned(alignment, size);
}

int posix_memalign(void** result, size_t alignment, size_t size) {
    // A power of two has a single bit set, so masking it with itself minus 1 gives 0; 24 & 23 is
    // 16, so 24 is refused. The first test also catches 0, which the mask would let through.
    if (alignment < sizeof(void*) || (alignment & (alignment - 1)) != 0) return EINVAL;
    void* block = AllocateAligned(alignment, size);
    if (block == nullptr) return ENOMEM;
    *result = block;
    return 0;
}

void* valloc(size_t size) {
    return AllocateAligned(4096, size);
}

void* pvalloc(size_t size) {
    // Rounds up to whole pages of 4096 bytes: 5000 + 4095 is 9095, and clearing the low twelve
    // bits leaves 8192.
    return AllocateAligned(4096, (size + 4095) & ~size_t{4095});
}

}  // extern "C"

void* operator new(size_t size) {
    return NewOrThrow(size);
}
void* operator new[](size_t size) {
    return NewOrThrow(size);
}
void* operator new(size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size == 0 ? 1 : size);
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept {
    return Allocate(size == 0 ? 1 : size);
}
void* operator new(size_t size, std::align_val_t alignment) {
    return NewAlignedOrThrow(size, alignment);
}
void* operator new[](size_t size, std::align_val_t alignment) {
    return NewAlignedOrThrow(size, alignment);
}
void* operator new(size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}
void* operator new[](size_t size, std::align_val_t alignment, const std::nothrow_t&) noexcept {
    return AllocateAligned(static_cast<size_t>(alignment), size == 0 ? 1 : size);
}

// The forms of delete can all end in Release, whatever size or alignment they are given: glibc's
// free takes blocks from its malloc and its memalign alike.
void operator delete(void* block) noexcept {
    Release(block);
}
void operator delete[](void* block) noexcept {
    Release(block);
}
void operator delete(void* block, size_t) noexcept {
    Release(block);
}
void operator delete[](void* block, size_t) noexcept {
    Release(block);
}
void operator delete(void* block, const std::nothrow_t&) noexcept {
    Release(block);
}
void operator delete[](void* block, const std::nothrow_t&) noexcept {
    Release(block);
}
void operator delete(void* block, std::align_val_t) noexcept {
    Release(block);
}
void operator delete[](void* block, std::align_val_t) noexcept {
    Release(block);
}
void operator delete(void* block, size_t, std::align_val_t) noexcept {
    Release(block);
}
void operator delete[](void* block, size_t, std::align_val_t) noexcept {
    Release(block);
}
void operator delete(void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    Release(block);
}
void operator delete[](void* block, std::align_val_t, const std::nothrow_t&) noexcept {
    Release(block);
}

namespace nxml::bench {

HeapScope::HeapScope() {
    // InUse keeps its value from earlier scopes, so it is noted and not reset. The peak starts
    // from the same value and only rises, so Read gives no negative peak. Counting comes on last,
    // when the starting figures are set.
    Start = InUse.load();
    StartAllocations = Allocations.load();
    Peak.store(Start);
    Counting.store(true);
}

HeapScope::~HeapScope() {
    Counting.store(false);
}

HeapFigures HeapScope::Read() const {
    HeapFigures figures;
    figures.PeakBytes = Peak.load() - Start;
    figures.EndBytes = InUse.load() - Start;
    figures.Allocations = Allocations.load() - StartAllocations;
    return figures;
}

bool HeapCountingWorks() {
    static const bool works = ProbeInterposition();
    return works;
}

}  // namespace nxml::bench

#endif  // NXML_BENCH_NO_HEAP_COUNTER
