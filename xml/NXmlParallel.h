// Internal to the library: the process's pool of parse workers and the
// settings that decide when a parse splits its text among them. Not
// installed.
#ifndef NXML_NXMLPARALLEL_H
#define NXML_NXMLPARALLEL_H

#include <atomic>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace nxml::detail {

// When a content range is parsed in segments on the workers. The sizes are
// in characters; tests lower them so that small texts split too. Like the
// counts below, the policy is not exported: tests reach both through the
// internal static build.
struct SplitPolicy {
    // A range whose rest is shorter than this stays on the calling thread:
    // split among all cores, 64 KB of text parse 27% slower than on one
    // thread, 128 KB 12% faster, 256 KB 1.6 times as fast (config-shaped
    // ones 1.25, 1.9 and 2.8 times as fast).
    int32_t MinRange = 256 * 1024;
    // No segment is planned shorter than this.
    int32_t MinSegment = 16 * 1024;
    // Segments per thread, so that a slow segment does not hold up the rest.
    int32_t SegmentsPerThread = 4;
    // A range is split when its next child takes less than this share of
    // it (one in N); a bigger child is parsed in segments of its own.
    int32_t SmallChild = 8;
    // Tests: cut at any '<' instead of only at those that look like the
    // start of a sibling, so that the join meets every kind of wrong guess.
    bool AnyAngleBracket = false;
    // A parsed tree is freed on the workers from this many nodes on, when
    // most of them were made there: config-shaped 30 MB (465,000 elements)
    // free in 9.9 ms on all cores instead of 36 ms. Made on one thread, it
    // frees slower on several (45-49 ms instead of 33): one heap lock.
    size_t MinParallelFreeNodes = 64 * 1024;
    // The kept copy of a text is made on several threads, each copying at
    // least this much: 30 MB copy into fresh room in 2.8 ms on one thread
    // (mostly the kernel handing out the room's pages), in 1.4 on two, 0.8
    // on fifteen, while a start of the workers costs some tens of
    // microseconds.
    size_t MinCopyPerThread = 1 << 20;
    // An end-tag search looks through this much on the calling thread first
    // (most elements end well within it), and the rest on several threads,
    // each searching at least this much.
    int32_t MinSearchPerThread = 1 << 20;
};
extern SplitPolicy ParallelSplit;

// What the splits have done, for tests: cuts planned, ranges split, and
// segments joined to the segment before them (each one a '<' guessed right).
struct SplitCounts {
    std::atomic<int64_t> Plans{0};
    std::atomic<int64_t> Splits{0};
    std::atomic<int64_t> Joins{0};
    // Segments whose top level the one pass read.
    std::atomic<int64_t> OnePassSegments{0};
    // Parsed trees whose freeing was handed to the workers.
    std::atomic<int64_t> Frees{0};
};
extern SplitCounts ParallelCounts;

// How many threads a parse that starts now may use: XMLParseThreads read
// once, 0 meaning the machine's hardware threads. Always 1 on a worker of the
// pool and once the pool has ended at exit.
int32_t ParseThreadsNow() noexcept;

// Tasks 0 to count - 1 offered to up to `helpers` workers of the process's
// pool, which take them in order. Each worker that takes part has a slot of
// its own (0 to helpers - 1), so that what a task keeps per thread (a
// scanner, a pool of nodes) is never shared; the calling thread runs tasks
// too while it waits, in slot `helpers`.
// Copies `text` to `to` on up to ParseThreadsNow() threads, the calling one
// among them, when it is long enough to gain by it.
void CopyOnThreads(char* to, std::string_view text) noexcept;

// FindEndTag(text, endTag, opening, from, last, mayNest), the stretch beyond
// its first part searched on up to ParseThreadsNow() threads, the calling one
// among them, when it is long enough to gain by it: the end tag of a
// document's element mostly stands at the end of the text.
int32_t FindEndTagOnThreads(std::string_view text, std::string_view endTag,
                            std::string_view opening, int32_t from, int32_t last, bool& mayNest);
// MemFind(text, pattern, from, last) the same way: a marker that stands
// nowhere in the rest of a text is looked for through all of it.
int32_t MemFindOnThreads(std::string_view text, std::string_view pattern, int32_t from,
                         int32_t last);

// Whether the chain of scans of a segment, its next scan starting at `pos`,
// meets the start of a later segment: the first of `cuts` from `pos` on,
// when no '<' stands before it (the scan finds its tag there). `next`, the
// first cut the chain has not passed, moves on past those before `pos`.
bool ChainMeetsCut(std::string_view text, const std::vector<int32_t>& cuts, size_t& next,
                   int32_t pos) noexcept;

class TaskBatch {
public:
    using Task = void (*)(void* context, size_t task, size_t slot);

    TaskBatch(size_t count, size_t helpers, Task task, void* context);
    // Finish().
    ~TaskBatch();
    TaskBatch(const TaskBatch&) = delete;
    TaskBatch& operator=(const TaskBatch&) = delete;

    // Offers the tasks to the pool; false when no worker could be had, and
    // then no task runs.
    bool Start();
    // Returns once task `index` has run (true), or when it never will
    // because the pool has ended (false). Until then the calling thread runs
    // the next tasks no worker has taken, in slot CallerSlot().
    bool Await(size_t index);
    size_t CallerSlot() const noexcept { return Helpers; }
    // Starts no further task and returns once no worker runs one.
    void Finish() noexcept;

private:
    friend class WorkerPool;

    size_t Count;
    size_t Helpers;
    Task Run;
    void* Context;
    // Guarded by the pool's lock:
    size_t Next = 0;    // the first task not taken yet
    size_t Joined = 0;  // workers that took part so far (the next slot)
    size_t Active = 0;  // workers taking part now
    bool Queued = false;
    bool Orphaned = false;  // the pool ended with tasks left
    std::unique_ptr<bool[]> Done;
    std::condition_variable Changed;
};

}  // namespace nxml::detail

#endif  // NXML_NXMLPARALLEL_H
