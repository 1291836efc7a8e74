// Parsing one big text on several threads.
//
// The scans of one content range all end at the range's last position, so
// what a scan finds is a function of where it starts alone. That lets the
// rest of a range be cut into segments at guessed sibling starts and the
// segments be parsed at the same time, each by a worker with its own scanner:
// a segment goes on until its own chain of scans meets the start of a later
// segment exactly (the next scan would find its tag at that '<'), and the
// calling thread then joins the segments in order, following the chain from
// one segment to the one it met. A wrong guess costs time only: a segment
// that no chain meets is dropped, and a chain that meets none goes on to the
// end of the range. The result is what one thread makes, node for node and
// status for status.
#include "NXmlParallel.h"

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <cassert>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include "NXmlContentParser.h"
#include "NXmlOnePass.h"
#include "NXmlStatus.h"

namespace nxml::detail {

SplitPolicy ParallelSplit;
SplitCounts ParallelCounts;

namespace {

// Set on the pool's own threads: a parse there stays on its thread, so that
// no worker ever waits for the pool.
thread_local bool OnWorker = false;

// The most threads one parse uses, whatever the setting asks for.
int32_t HardwareThreads() noexcept {
    static const int32_t threads = static_cast<int32_t>(std::thread::hardware_concurrency());
    return std::max(threads, 1);
}

}  // namespace

// The process's parse workers. They are started when a parse first needs
// them, and the pool grows to the largest number a parse has asked for.
// Batches wait in a queue; a worker takes part in the first batch that still
// has tasks to give and room for another helper.
class WorkerPool {
public:
    static WorkerPool& Instance();
    static bool Ended() noexcept { return EndedFlag.load(std::memory_order_acquire); }

    bool Offer(TaskBatch& batch);
    bool Await(TaskBatch& batch, size_t index);
    void Withdraw(TaskBatch& batch) noexcept;

private:
    void Work(TaskBatch& batch, size_t slot);
    bool RunNext(TaskBatch& batch, size_t slot, std::unique_lock<std::mutex>& lock);

    WorkerPool() = default;
    static WorkerPool* Create();
    void Serve();
    TaskBatch* Pick() const;
    bool Grow(size_t workers);
    void End() noexcept;

    static void LockForFork() noexcept;
    static void UnlockAfterFork() noexcept;
    static void StartAfreshAfterFork() noexcept;

    // Joins the workers when the program ends.
    struct Ender {
        ~Ender() { Instance().End(); }
    };

    static std::atomic<bool> EndedFlag;
    // Never destroyed, so that its lock outlives every parse, exit included.
    static std::atomic<WorkerPool*> Current;

    std::mutex Lock;
    std::condition_variable WorkArrived;
    std::vector<TaskBatch*> Queue;
    std::vector<std::thread> Workers;
    bool Stopping = false;
};

std::atomic<bool> WorkerPool::EndedFlag{false};
std::atomic<WorkerPool*> WorkerPool::Current{nullptr};

WorkerPool& WorkerPool::Instance() {
    static WorkerPool* const first = Create();
    static Ender ender;
    (void)first;
    return *Current.load(std::memory_order_acquire);
}

WorkerPool* WorkerPool::Create() {
    auto* pool = new WorkerPool;
    Current.store(pool, std::memory_order_release);
    pthread_atfork(&LockForFork, &UnlockAfterFork, &StartAfreshAfterFork);
    return pool;
}

// fork() while a worker holds the lock would leave it held in the child for
// good, so the lock is taken around the fork.
void WorkerPool::LockForFork() noexcept {
    Current.load(std::memory_order_acquire)->Lock.lock();
}

void WorkerPool::UnlockAfterFork() noexcept {
    Current.load(std::memory_order_acquire)->Lock.unlock();
}

// The child has only the thread that forked. The workers, the batches of
// other threads' parses and even the state of the pool's condition variable
// (which counts the parent's waiting workers) are its parent's: the child
// leaves that pool alone for good and starts a pool of its own.
void WorkerPool::StartAfreshAfterFork() noexcept {
    static std::vector<WorkerPool*> left;  // kept reachable, never destroyed
    WorkerPool* parents = Current.load(std::memory_order_acquire);
    try {
        left.push_back(parents);
        Current.store(new WorkerPool, std::memory_order_release);
    } catch (const std::bad_alloc&) {
        // No pool for the child: its parses stay on one thread.
        EndedFlag.store(true, std::memory_order_release);
    }
}

bool WorkerPool::Grow(size_t workers) {
    while (Workers.size() < workers) {
        try {
            Workers.emplace_back([this] { Serve(); });
        } catch (const std::system_error&) {
            break;
        } catch (const std::bad_alloc&) {
            break;
        }
    }
    return !Workers.empty();
}

bool WorkerPool::Offer(TaskBatch& batch) {
    {
        std::lock_guard<std::mutex> guard(Lock);
        if (Stopping || !Grow(batch.Helpers)) return false;
        try {
            Queue.push_back(&batch);
        } catch (const std::bad_alloc&) {
            return false;
        }
        batch.Queued = true;
    }
    WorkArrived.notify_all();
    return true;
}

TaskBatch* WorkerPool::Pick() const {
    for (TaskBatch* batch : Queue) {
        if (batch->Next < batch->Count && batch->Joined < batch->Helpers) return batch;
    }
    return nullptr;
}

void WorkerPool::Serve() {
    OnWorker = true;
    std::unique_lock<std::mutex> lock(Lock);
    for (;;) {
        TaskBatch* batch = nullptr;
        WorkArrived.wait(lock, [&] { return Stopping || (batch = Pick()) != nullptr; });
        if (Stopping) return;
        const size_t slot = batch->Joined++;
        ++batch->Active;
        lock.unlock();
        Work(*batch, slot);
        lock.lock();
        --batch->Active;
        batch->Changed.notify_all();
    }
}

// Runs the batch's tasks, one after the other, until none is left.
void WorkerPool::Work(TaskBatch& batch, size_t slot) {
    std::unique_lock<std::mutex> lock(Lock);
    while (RunNext(batch, slot, lock)) {
    }
}

// Runs the batch's next task in `slot`, the pool's lock held by `lock` before
// and after; false when no task is left to take.
bool WorkerPool::RunNext(TaskBatch& batch, size_t slot, std::unique_lock<std::mutex>& lock) {
    assert(lock.owns_lock());
    if (Stopping || batch.Next >= batch.Count) return false;
    const size_t task = batch.Next++;
    lock.unlock();
    batch.Run(batch.Context, task, slot);
    lock.lock();
    batch.Done[task] = true;
    batch.Changed.notify_all();
    return true;
}

// The calling thread works instead of waiting while tasks are left: with the
// workers it makes one thread more, and a parse split in two needs only one.
bool WorkerPool::Await(TaskBatch& batch, size_t index) {
    std::unique_lock<std::mutex> lock(Lock);
    while (!batch.Done[index] && RunNext(batch, batch.CallerSlot(), lock)) {
    }
    batch.Changed.wait(lock, [&] { return batch.Done[index] || batch.Orphaned; });
    return batch.Done[index];
}

void WorkerPool::Withdraw(TaskBatch& batch) noexcept {
    std::unique_lock<std::mutex> lock(Lock);
    batch.Next = batch.Count;
    if (batch.Queued) {
        Queue.erase(std::find(Queue.begin(), Queue.end(), &batch));
        batch.Queued = false;
    }
    batch.Changed.wait(lock, [&] { return batch.Active == 0; });
}

// Lets the workers finish the tasks they run and joins them; a batch whose
// tasks are not all taken learns that they never will be.
void WorkerPool::End() noexcept {
    {
        std::lock_guard<std::mutex> guard(Lock);
        EndedFlag.store(true, std::memory_order_release);
        Stopping = true;
        for (TaskBatch* batch : Queue) {
            batch->Orphaned = true;
            batch->Changed.notify_all();
        }
    }
    WorkArrived.notify_all();
    for (std::thread& worker : Workers) worker.join();
}

int32_t ParseThreadsNow() noexcept {
    const int32_t wanted = XMLParseThreads.load(std::memory_order_relaxed);
    if (wanted == 1 || wanted < 0 || OnWorker || WorkerPool::Ended()) return 1;
    const int32_t offered = HardwareThreads();
    // An explicit number gets at least two threads even on a single core,
    // so that the threaded parse behaves alike on every machine.
    return wanted == 0 ? offered : std::min(wanted, std::max(offered, 2));
}

TaskBatch::TaskBatch(size_t count, size_t helpers, Task task, void* context)
    : Count(count), Helpers(helpers), Run(task), Context(context), Done(new bool[count]()) {
    assert(count > 0 && helpers > 0);
}

TaskBatch::~TaskBatch() {
    Finish();
}

bool TaskBatch::Start() {
    return WorkerPool::Instance().Offer(*this);
}

bool TaskBatch::Await(size_t index) {
    assert(index < Count && Queued);
    return WorkerPool::Instance().Await(*this, index);
}

void TaskBatch::Finish() noexcept {
    if (Queued) WorkerPool::Instance().Withdraw(*this);
}

namespace {

struct CopyJob {
    char* To;
    std::string_view Text;
    size_t Chunk;
};

void CopyChunk(void* context, size_t index, size_t) {
    const CopyJob& job = *static_cast<CopyJob*>(context);
    const size_t from = index * job.Chunk;
    std::memcpy(job.To + from, job.Text.data() + from, std::min(job.Chunk, job.Text.size() - from));
}

}  // namespace

void CopyOnThreads(char* to, std::string_view text) noexcept {
    const size_t threads =
        std::min(static_cast<size_t>(ParseThreadsNow()),
                 text.size() / std::max<size_t>(ParallelSplit.MinCopyPerThread, 1));
    if (threads < 2) {
        if (!text.empty()) std::memcpy(to, text.data(), text.size());
        return;
    }
    CopyJob job{to, text, (text.size() + threads - 1) / threads};
    const size_t count = (text.size() + job.Chunk - 1) / job.Chunk;
    try {
        TaskBatch batch(count, threads - 1, &CopyChunk, &job);
        if (batch.Start()) {
            size_t copied = 0;
            while (copied < count && batch.Await(copied)) ++copied;
            if (copied == count) return;
            // The pool has ended with chunks left: once no worker copies
            // any more, this thread copies it all.
            batch.Finish();
        }
    } catch (const std::bad_alloc&) {
    }
    std::memcpy(to, text.data(), text.size());
}

namespace {

// The rest of an end-tag search, in parts that each look for the first end
// tag (and opening) starting in them; a part reaches as far past its end as
// an end tag that starts in it reaches.
struct EndTagJob {
    std::string_view Text;
    std::string_view EndTag;
    std::string_view Opening;
    int32_t From;
    int32_t Last;
    int32_t Part;
    bool MayNestBefore;  // as the search arrived at From
    struct Found {
        int32_t Hit = 0;
        bool MayNest = false;
    };
    std::unique_ptr<Found[]> Parts;
};

void SearchPart(void* context, size_t index, size_t) {
    EndTagJob& job = *static_cast<EndTagJob*>(context);
    const int64_t start = job.From + static_cast<int64_t>(index) * job.Part;
    const int64_t reach = start + job.Part - 1 + static_cast<int64_t>(job.EndTag.size()) - 1;
    EndTagJob::Found& found = job.Parts[index];
    found.MayNest = job.MayNestBefore;
    found.Hit = FindEndTag(job.Text, job.EndTag, job.Opening, static_cast<int32_t>(start),
                           static_cast<int32_t>(std::min<int64_t>(reach, job.Last)), found.MayNest);
}

}  // namespace

// A part's first end tag, when earlier parts have none, is the first of all:
// every start before it lies in the part. An opening before it in the part,
// or in an earlier part, is an opening before the end tag.
int32_t FindEndTagOnThreads(std::string_view text, std::string_view endTag,
                            std::string_view opening, int32_t from, int32_t last, bool& mayNest) {
    const int32_t alone = std::max(ParallelSplit.MinSearchPerThread, 1);
    const int64_t rest = int64_t{last} - from + 1 - alone;
    const int32_t threads = rest / alone < 2 ? 1 : ParseThreadsNow();
    if (threads < 2) return FindEndTag(text, endTag, opening, from, last, mayNest);
    // An end tag that starts in the first part may reach into the next ones,
    // never past `last`.
    const auto firstLast = static_cast<int32_t>(std::min<int64_t>(
        int64_t{from} + alone - 1 + static_cast<int64_t>(endTag.size()) - 1, last));
    if (const int32_t hit = FindEndTag(text, endTag, opening, from, firstLast, mayNest)) {
        return hit;
    }
    const auto count = static_cast<size_t>(std::min<int64_t>(int64_t{threads} * 2, rest / alone));
    EndTagJob job{text,
                  endTag,
                  opening,
                  from + alone,
                  last,
                  static_cast<int32_t>((rest + static_cast<int64_t>(count) - 1) /
                                       static_cast<int64_t>(count)),
                  mayNest,
                  std::make_unique<EndTagJob::Found[]>(count)};
    TaskBatch batch(count, std::min(static_cast<size_t>(threads) - 1, count - 1), &SearchPart,
                    &job);
    bool pooled = batch.Start();
    for (size_t k = 0; k < count; ++k) {
        // Once a part is left that no thread will search (the pool has
        // ended), this thread searches the rest.
        if (pooled && !batch.Await(k)) {
            batch.Finish();
            pooled = false;
        }
        if (!pooled) SearchPart(&job, k, 0);
        const EndTagJob::Found& found = job.Parts[k];
        mayNest = mayNest || found.MayNest;
        if (found.Hit != 0) return found.Hit;
    }
    return 0;
}

int32_t MemFindOnThreads(std::string_view text, std::string_view pattern, int32_t from,
                         int32_t last) {
    // With mayNest set, FindEndTag is MemFind of its end tag.
    bool mayNest = true;
    return FindEndTagOnThreads(text, pattern, {}, from, last, mayNest);
}

// ---------------------------------------------------------------------------
// The segmented parse
// ---------------------------------------------------------------------------

namespace {

// What one thread writes often is aligned to this, so that no other
// thread's data shares its cache line, nor the line fetched with it.
constexpr size_t kOwnCacheLines = 128;

// The node pool of one worker slot, written at every node its thread makes.
// Pools side by side shared cache lines: the segments of a flat 10 MB text
// took twice as long on two threads as on one.
struct alignas(kOwnCacheLines) SlotPool {
    NodePool Pool;
};

// Marks the fault record of a worker before a segment, so that the join can
// tell whether the segment recorded a fault of its own.
constexpr char kNothingRecorded[] = "nothing recorded";

bool StartsName(char c) {
    return !IsBlank(c) && c != '<' && c != '>' && c != '/' && c != '!' && c != '?';
}

}  // namespace

struct ContentParser::Segment {
    enum class Outcome {
        Ended,            // the range's end, or a fault that stops the parse
        MetCut,           // the chain met the start of segment `NextCut` + 1
        FirstScanFailed,  // the scan at its start failed (segments after the first)
        Abandoned,        // the join no longer needed it
        Lost,             // it could not be parsed on its worker
    };

    int32_t Start = 0;
    const std::vector<int32_t>* Cuts = nullptr;
    std::vector<TXMLNode::ChildPtr> Nodes;  // the range's children it made, in order
    // Lost: the nodes below them that it made but did not hand over.
    std::vector<TXMLNode::ChildPtr> Unfinished;
    Outcome How = Outcome::Ended;
    size_t NextCut = 0;     // the first cut its chain has not passed
    int32_t StoppedAt = 0;  // MetCut: where the next scan of the range starts
    TStatus Status{};
    bool Recorded = false;  // its parse recorded a fault place of its own
    std::atomic<bool> Cancelled{false};
    OnePassLists Lists;  // for the one pass over each child of its range
};

struct ContentParser::Split {
    TXMLNode& Node;
    TXMLNode& Owner;
    std::string_view Data;
    int32_t Last;
    bool SkipInstructions;              // as the parser that splits the range
    bool Document;                      // ... and whether it parses a document
    TextCopy Copy;                      // ... and the kept copy its strings view
    std::vector<int32_t> Cuts;          // segment k > 0 starts at Cuts[k - 1]
    std::unique_ptr<SlotPool[]> Pools;  // one per worker slot, outliving the nodes in it
    std::vector<std::unique_ptr<TextScanner>> Scanners;  // one per worker slot
    std::unique_ptr<Segment[]> Segments;
};

bool ContentParser::WorthSplitting(Frame& frame, const TTagInfo& next) {
    const int64_t rest = int64_t{frame.Last} - frame.Pos + 1;
    if (rest < ParallelSplit.MinRange || frame.Pos < frame.SplitAgainAt) return false;
    // A big next child is parsed in segments of its own instead.
    const int64_t first = int64_t{next.RestStart} - frame.Pos;
    if (next.RestLen <= 0 || first * ParallelSplit.SmallChild >= rest) return false;
    ParallelCounts.Plans.fetch_add(1, std::memory_order_relaxed);
    PlanCuts(frame, next);
    if (!Cuts.empty()) return true;
    // Planning looks at the whole rest; trying again at every tag would make
    // the parse quadratic, trying after half the rest keeps it linear.
    frame.SplitAgainAt = static_cast<int32_t>(frame.Pos + rest / 2);
    return false;
}

// Cuts the rest of the frame's range into about equal segments, each
// starting at a '<' that stands where the next tag stood: after a line break
// and the same indent, or else right after a '>'.
void ContentParser::PlanCuts(const Frame& frame, const TTagInfo& next) {
    Cuts.clear();
    const int64_t rest = int64_t{frame.Last} - frame.Pos + 1;
    const int64_t wanted = std::min<int64_t>(int64_t{Threads} * ParallelSplit.SegmentsPerThread,
                                             rest / std::max(ParallelSplit.MinSegment, 1));
    if (wanted < 2) return;
    const int32_t tagPos = next.NameStart - 1;
    const auto at = [this](int32_t pos) { return Data[static_cast<size_t>(pos) - 1]; };
    int32_t lineStart = tagPos;
    while (lineStart > frame.Pos && (at(lineStart - 1) == ' ' || at(lineStart - 1) == '\t')) {
        --lineStart;
    }
    SiblingStart sibling;
    sibling.AfterLineBreak =
        lineStart > frame.Pos && (at(lineStart - 1) == '\n' || at(lineStart - 1) == '\r');
    if (sibling.AfterLineBreak) sibling.Indent = Piece(Data, lineStart, tagPos - lineStart);
    // A '<' among the last two characters of the range is text, not a tag.
    const int32_t lastCut = frame.Last - 2;
    int32_t from = next.RestStart;
    for (int64_t k = 1; k < wanted; ++k) {
        const auto aim = static_cast<int32_t>(frame.Pos + k * rest / wanted);
        const auto before = static_cast<int32_t>(frame.Pos + (k + 1) * rest / wanted);
        const int32_t cut = NextCut(std::max(aim, from), std::min(before, lastCut), sibling);
        if (cut == 0) continue;
        Cuts.push_back(cut);
        from = cut + 1;
    }
}

// The first '<' from `from` to `to` that looks like the start of a sibling,
// or 0: one after a line break and `indent` when the next tag stood so,
// otherwise one right after a '>'.
int32_t ContentParser::NextCut(int32_t from, int32_t to, const SiblingStart& sibling) const {
    const char* text = Data.data();
    const auto size = static_cast<int32_t>(sibling.Indent.size());
    for (int32_t p = from; p <= to;) {
        const void* hit = std::memchr(text + p - 1, '<', static_cast<size_t>(to - p + 1));
        if (hit == nullptr) return 0;
        const auto c = static_cast<int32_t>(static_cast<const char*>(hit) - text) + 1;
        p = c + 1;
        // A chain of scans steps over an instruction instead of scanning
        // it, so a segment that starts with one could not be checked by a
        // scan of its first tag.
        if (SkipInstructions && IsInstructionAt(Data, c)) continue;
        if (ParallelSplit.AnyAngleBracket) return c;
        if (!StartsName(text[c])) continue;
        if (!sibling.AfterLineBreak) {
            if (c > 1 && text[c - 2] == '>') return c;
            continue;
        }
        const int32_t lineStart = c - size;
        if (lineStart < 2) continue;
        const char lineBreak = text[lineStart - 2];
        if ((lineBreak == '\n' || lineBreak == '\r') &&
            (size == 0 || std::memcmp(text + lineStart - 1, sibling.Indent.data(),
                                      sibling.Indent.size()) == 0)) {
            return c;
        }
    }
    return 0;
}

bool ChainMeetsCut(std::string_view text, const std::vector<int32_t>& cuts, size_t& next,
                   int32_t pos) noexcept {
    while (next < cuts.size() && cuts[next] < pos) ++next;
    if (next == cuts.size()) return false;
    const int32_t cut = cuts[next];
    return std::memchr(text.data() + pos - 1, '<', static_cast<size_t>(cut - pos)) == nullptr;
}

bool ContentParser::AtSegmentEnd(const Frame& frame) {
    Segment& segment = *Filling;
    if (segment.Cancelled.load(std::memory_order_relaxed)) {
        segment.How = Segment::Outcome::Abandoned;
        return true;
    }
    if (!ChainMeetsCut(Data, *segment.Cuts, segment.NextCut, frame.Pos)) return false;
    segment.How = Segment::Outcome::MetCut;
    segment.StoppedAt = frame.Pos;
    return true;
}

// The children of a segment's range are read by the one pass first: within
// a child's content the nested levels then cost one pass instead of a search
// per level. A child it gives up on costs its content once more, so a
// segment does at most one pass more than its steps alone.
bool ContentParser::ReadInOnePass(TXMLNode& child, const TTagInfo& tag) {
    assert(Pool != nullptr);
    return Stack.size() == 1 &&
           ParseSubtreeInOnePass(child, Data, ContentRange(tag), SkipInstructions, *Pool, Copy,
                                 Filling->Lists);
}

// The top level of a segment is read by the one pass first too: on a flat
// range, where nearly every element is a child of the range, the steps would
// scan each of them. A segment it gives up on costs one pass more.
bool ContentParser::ReadSegmentInOnePass(const Split& split, Segment& segment) {
    using Outcome = Segment::Outcome;
    assert(Pool != nullptr && segment.Nodes.empty());
    const auto take = [](void* sink, TXMLNode* const* nodes, size_t count) {
        auto& list = *static_cast<std::vector<TXMLNode::ChildPtr>*>(sink);
        list.reserve(list.size() + count);
        for (size_t k = 0; k < count; ++k) list.emplace_back(nodes[k]);
    };
    SegmentRun run{{segment.Start, split.Last},
                   split.Cuts,
                   segment.NextCut,
                   segment.Cancelled,
                   Scanner,
                   take,
                   &segment.Nodes};
    if (!ParseSegmentInOnePass(split.Node, Data, SkipInstructions, *Pool, Copy, segment.Lists,
                               run)) {
        return false;
    }
    ParallelCounts.OnePassSegments.fetch_add(1, std::memory_order_relaxed);
    segment.NextCut = run.NextCut;
    if (run.Abandoned) {
        segment.How = Outcome::Abandoned;
    } else if (run.StoppedAt != 0) {
        segment.How = Outcome::MetCut;
        segment.StoppedAt = run.StoppedAt;
    }
    return true;
}

void ContentParser::SegmentTask(void* context, size_t index, size_t slot) {
    Split& split = *static_cast<Split*>(context);
    Segment& segment = split.Segments[index];
    if (segment.Cancelled.load(std::memory_order_relaxed)) {
        segment.How = Segment::Outcome::Abandoned;
        return;
    }
    // On the calling thread, the status of its own parse stays as it was.
    const TStatus before = SaveStatus();
    try {
        TextScanner& scanner = *split.Scanners[slot];
        scanner.ForgetBefore(segment.Start);
        ContentParser parser(scanner, split.Owner);
        parser.Pool = &split.Pools[slot].Pool;
        parser.Copy = split.Copy;
        parser.StepOverInstructions(split.SkipInstructions);
        if (split.Document) parser.ParsesDocument();
        parser.ParseSegment(split, index);
    } catch (...) {
        // The nodes it made are freed by the calling thread (EndSplit).
        segment.How = Segment::Outcome::Lost;
    }
    RestoreStatus(before);
}

// Parses one segment on a worker: from its start with the range's end, to
// the first later segment start that its chain meets or to the end.
void ContentParser::ParseSegment(Split& split, size_t index) {
    Segment& segment = split.Segments[index];
    RestoreStatus({xeOK, 0, xeOK, 0, kNothingRecorded});
    Filling = &segment;
    Sink = &segment.Nodes;
    segment.Cuts = &split.Cuts;
    segment.NextCut = index;
    segment.How = Segment::Outcome::Ended;
    TTagInfo tag{};
    if (ReadSegmentInOnePass(split, segment)) {
        // Its nodes and status are those of the steps below.
    } else if (index > 0 && !Scanner.ScanTag(tag, {segment.Start, split.Last})) {
        // The text before it must not become a node then; a '<' that starts
        // a name is always a tag or a fault, never the end of the tags.
        assert(XMLErrorCode != xeNotATag);
        NoteScanFault(segment.Start, split.Last, false);
        segment.How = Segment::Outcome::FirstScanFailed;
    } else {
        try {
            Parse(split.Node, {segment.Start, split.Last});
        } catch (...) {
            // Their room is this worker's pool, which only the calling
            // thread may give them back to, once it has taken the pool over.
            segment.Unfinished.swap(Pending);
            throw;
        }
    }
    segment.Status = SaveStatus();
    segment.Recorded = segment.Status.Reason != kNothingRecorded;
}

// Where following the chain of segments got to.
struct ContentParser::Joined {
    const TStatus* Recorded = nullptr;  // the last fault place a joined segment recorded
    const TStatus* Last = nullptr;      // the status the range's parse ended with
    int32_t ChainPos = 0;               // where the chain's next scan starts
    bool OnOneThread = false;           // the rest of the range is left to this thread
};

// Follows the chain from the first segment: each joined segment ends where a
// later one starts, and the segments between them are dropped.
ContentParser::Joined ContentParser::JoinSegments(Frame& frame, Split& split, TaskBatch& batch) {
    using Outcome = Segment::Outcome;
    Joined joined;
    joined.ChainPos = frame.Pos;
    for (size_t k = 0;;) {
        Segment& segment = split.Segments[k];
        if (!batch.Await(k) || segment.How == Outcome::Lost) {
            joined.OnOneThread = true;
            return joined;
        }
        assert(segment.How != Outcome::Abandoned);
        if (segment.How == Outcome::FirstScanFailed) {
            joined.Last = &segment.Status;
            return joined;
        }
        if (k > 0) {
            // The text before the segment's first tag, as a scan at the
            // chain's position would have taken it.
            const int32_t to = segment.Start - 1;
            const std::string_view before = TrimmedPiece(Data, joined.ChainPos, to);
            if (!before.empty() && !AddText(before, joined.ChainPos, to)) return joined;
            HandOver(frame);
            ParallelCounts.Joins.fetch_add(1, std::memory_order_relaxed);
        }
        TXMLNode& node = *frame.Node;
        node.ReserveChildren(segment.Nodes.size(), Lender(node));
        for (TXMLNode::ChildPtr& child : segment.Nodes) node.AppendChild(child.release());
        segment.Nodes.clear();
        if (segment.Recorded) joined.Recorded = &segment.Status;
        if (segment.How == Outcome::Ended) {
            joined.Last = &segment.Status;
            return joined;
        }
        joined.ChainPos = segment.StoppedAt;
        const size_t met = segment.NextCut + 1;
        for (size_t skipped = k + 1; skipped < met; ++skipped) {
            split.Segments[skipped].Cancelled.store(true, std::memory_order_relaxed);
        }
        k = met;
    }
}

// Stops the segments still running and keeps the room of every node the
// workers made: joined nodes live on in the tree, in the owner's pool.
void ContentParser::EndSplit(Split& split, size_t count, TaskBatch& batch) noexcept {
    for (size_t k = 0; k < count; ++k) {
        split.Segments[k].Cancelled.store(true, std::memory_order_relaxed);
    }
    batch.Finish();
    // The workers' room joins the owner's pool before any node made there is
    // freed, so that the freed slots go back to the pool that holds them.
    for (size_t slot = 0; slot < split.Scanners.size(); ++slot) {
        Pool->Absorb(split.Pools[slot].Pool);
    }
    for (size_t k = 0; k < count; ++k) {
        // The unfinished nodes lie below the others.
        FreeLastFirst(split.Segments[k].Unfinished);
        split.Segments[k].Nodes.clear();
    }
}

bool ContentParser::ParseRestInParallel(Frame& frame) {
    if (Pool == nullptr) Pool = &OwnerPool();
    HandOver(frame);

    Split split{*frame.Node,     Owner, Data, frame.Last, SkipInstructions, Document, Copy,
                std::move(Cuts), {},    {},   {}};
    const size_t count = split.Cuts.size() + 1;
    // The calling thread is one of the threads.
    const size_t helpers = std::min(static_cast<size_t>(Threads) - 1, count - 1);
    const size_t slots = helpers + 1;
    assert(helpers > 0);
    split.Pools.reset(new SlotPool[slots]);
    // Made here, where this thread's scanner is not in use: what it has found
    // of the markers (often that one does not stand anywhere in the rest)
    // saves every worker a search to the end of the range.
    split.Scanners.resize(slots);
    for (std::unique_ptr<TextScanner>& scanner : split.Scanners) {
        scanner = std::make_unique<TextScanner>(Data, Scanner.Strict());
        scanner->LearnMarkersOf(Scanner);
    }
    split.Segments.reset(new Segment[count]);
    split.Segments[0].Start = frame.Pos;
    for (size_t k = 1; k < count; ++k) split.Segments[k].Start = split.Cuts[k - 1];

    TaskBatch batch(count, helpers, &SegmentTask, &split);
    if (!batch.Start()) {
        Threads = 1;
        return Step();
    }
    ParallelCounts.Splits.fetch_add(1, std::memory_order_relaxed);
    Joined joined;
    try {
        joined = JoinSegments(frame, split, batch);
    } catch (...) {
        EndSplit(split, count, batch);
        throw;
    }
    EndSplit(split, count, batch);

    // The thread's status is set here, once the join is done: the last fault
    // record a joined segment made, as one thread leaves it (XMLLastFault
    // gives a record again once its code is set again), with the code and
    // position of the range's last scan. The rest of a range left to this
    // thread is scanned again, and those scans record every fault they leave
    // a code for. A text refused at the depth limit has set its own.
    if (joined.OnOneThread) {
        Threads = 1;
        frame.Pos = joined.ChainPos;
        return true;
    }
    if (const TStatus* last = joined.Last) {
        if (last->Reason != kNothingRecorded) {
            RestoreStatus(*last);
        } else {
            if (joined.Recorded != nullptr) RestoreStatus(*joined.Recorded);
            XMLErrorCode = last->Code;
            XMLErrorPos = last->Pos;
        }
    }
    frame.Done = true;
    return true;
}

}  // namespace nxml::detail
