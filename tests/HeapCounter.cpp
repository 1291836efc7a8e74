// The replaced global operator new and delete of the test programs that
// count the heap. Each block carries its size in front of it, so that the
// bytes live are known exactly whatever the C library rounds up to. The
// aligned forms are left to the standard library: nothing measured uses them.
#include "HeapCounter.h"

#include <atomic>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <new>

namespace {

constexpr size_t kHeader = alignof(std::max_align_t);
static_assert(kHeader >= sizeof(size_t));

std::atomic<int64_t> LiveBlocks{0};
std::atomic<int64_t> LiveBytes{0};
std::atomic<int64_t> Made{0};

// 0 while no allocation is to fail.
std::atomic<int64_t> FailFrom{0};
std::atomic<bool> FailLater{false};
std::atomic<int64_t> TriedCount{0};

bool ShallFail() {
    const int64_t first = FailFrom.load(std::memory_order_relaxed);
    if (first == 0) return false;
    const int64_t number = TriedCount.fetch_add(1, std::memory_order_relaxed) + 1;
    return number == first || (number > first && FailLater.load(std::memory_order_relaxed));
}

void* Allocate(size_t size) {
    if (ShallFail()) throw std::bad_alloc();
    auto* block = static_cast<unsigned char*>(std::malloc(size + kHeader));
    if (block == nullptr) throw std::bad_alloc();
    *reinterpret_cast<size_t*>(block) = size;
    LiveBlocks.fetch_add(1, std::memory_order_relaxed);
    LiveBytes.fetch_add(static_cast<int64_t>(size), std::memory_order_relaxed);
    Made.fetch_add(1, std::memory_order_relaxed);
    return block + kHeader;
}

// A freed block is overwritten first, so that a text read after its block
// was freed reads as garbage, also without a sanitizer.
void Release(void* user) noexcept {
    if (user == nullptr) return;
    unsigned char* block = static_cast<unsigned char*>(user) - kHeader;
    const size_t size = *reinterpret_cast<size_t*>(block);
    LiveBlocks.fetch_sub(1, std::memory_order_relaxed);
    LiveBytes.fetch_sub(static_cast<int64_t>(size), std::memory_order_relaxed);
    std::memset(user, 0xDD, size);
    std::free(block);
}

}  // namespace

void* operator new(size_t size) {
    return Allocate(size);
}
void* operator new[](size_t size) {
    return Allocate(size);
}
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

namespace nxml::testing {

HeapCount HeapNow() {
    return {LiveBlocks.load(), LiveBytes.load(), Made.load()};
}

FailingHeap::FailingHeap(int64_t first, Mode mode) : First(first) {
    TriedCount.store(0);
    FailLater.store(mode == AndEveryLater);
    FailFrom.store(first);
}

FailingHeap::~FailingHeap() {
    FailFrom.store(0);
}

int64_t FailingHeap::Tried() const {
    return TriedCount.load();
}

}  // namespace nxml::testing
