// What a user of nxml pays for a document, beside its peers: creating and
// parsing a tree, freeing it, the two together, and writing the tree back.
//
//     nxml_bench                      the documents the targets name
//     nxml_bench --shapes=config --sizes=1,30 --reps=7
//     nxml_bench --smoke              about 100 KB of each shape, once, checked
//
// nxml runs twice: "nxml" with XMLParseThreads = 1 (the calling thread
// alone) and "nxml/all" with XMLParseThreads = 0 (all cores); the peers run on
// one thread, as they are. For every document all libraries run interleaved:
// each repetition runs every library once, starting one library later than
// the repetition before, and the table shows medians, their ratio to
// pugixml's and the median absolute deviation of the repetitions. A library's
// repetition runs in a child process of its own (forked from a parent that
// holds little more than the input, and that never parses on threads itself),
// so that no library inherits the heap another one left behind; in it a
// warm-up parse, write and free go first, then the timed ones. A document
// below 1 MB is parsed, written and freed many times per repetition (about
// kLoopBytes of input), so that each timed figure spans tens of milliseconds
// and the noise of the machine does not swamp it. Each
// library also first runs once in a child process with a time cap, so that a
// shape a library cannot do in time is reported as "too slow" instead of
// holding up the run. Peak heap is counted in a separate, untimed child
// (heap_counter.h).
#include <malloc.h>
#include <sched.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlParser.h"
#include "heap_counter.h"
#include "inputs.h"
#include "libraries.h"

namespace nxml::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMegabyte = 1e6;
// A repetition of a document below 1 MB times about this many input bytes
// of each operation.
constexpr double kLoopBytes = 8e6;
constexpr std::string_view kPeer = "pugixml";  // the library every ratio is taken to

enum Operation { kParse, kFree, kParseFree, kWrite, kOperations };
constexpr const char* kOperationNames[kOperations] = {"parse", "free", "parse+free", "write"};

struct BenchCase {
    Shape Kind;
    double SizeMB;
};

// What the targets are judged on, smallest document of each shape first (a
// library too slow for a smaller one is not tried on a larger one).
const std::vector<BenchCase>& TargetCases() {
    static const std::vector<BenchCase> cases = {
        {Shape::Config, 0.064},     {Shape::FlatDistinct, 1}, {Shape::FlatDistinct, 10},
        {Shape::FlatDistinct, 100}, {Shape::Config, 30},      {Shape::Text, 30},
    };
    return cases;
}

struct Options {
    std::vector<BenchCase> Cases;
    int Reps = 7;
    double CapSeconds = 10;        // one parse+write may take this long,
    double CapSecondsPerMB = 0.5;  // or this much per MB when that is more
    double MaxHeapGB = 5;          // a run may take this much heap
    bool Warmup = true;
    bool Smoke = false;
    std::vector<std::string> Libraries;  // empty: all
    int Cpu = -1;                        // pin the one-thread libraries to this CPU; -1: don't
};

struct Cell {
    std::vector<double> Seconds;
    std::string Problem;  // "too slow", "refused: ...": then Seconds is empty

    bool Measured() const { return Problem.empty() && !Seconds.empty(); }
    double Median() const {
        std::vector<double> sorted = Seconds;
        std::sort(sorted.begin(), sorted.end());
        const size_t n = sorted.size();
        return n % 2 == 1 ? sorted[n / 2] : (sorted[n / 2 - 1] + sorted[n / 2]) / 2;
    }
    // Median absolute deviation over the median: robust to one disturbed run.
    double Deviation() const {
        if (Seconds.size() < 2) return 0;
        const double median = Median();
        Cell deviations;
        for (double s : Seconds) deviations.Seconds.push_back(std::fabs(s - median));
        return deviations.Median() / median;
    }
    // (slowest - fastest) / median of the repetitions.
    double Spread() const {
        if (Seconds.size() < 2) return 0;
        const auto [low, high] = std::minmax_element(Seconds.begin(), Seconds.end());
        return (*high - *low) / Median();
    }
};

struct LibraryResult {
    std::string Name;
    Cell Cells[kOperations];
    std::optional<HeapFigures> ParseHeap;
    std::optional<HeapFigures> ParseWriteHeap;
    int64_t Elements = -1;

    // The largest deviation of the operations measured.
    double Deviation() const {
        double deviation = 0;
        for (const Cell& cell : Cells) {
            if (cell.Measured()) deviation = std::max(deviation, cell.Deviation());
        }
        return deviation;
    }
};

struct CaseResult {
    Shape Kind;
    double SizeMB;
    size_t Bytes;
    int64_t Elements;
    int Reps;
    int Loops;
    std::vector<LibraryResult> Libraries;

    const LibraryResult* Find(std::string_view name) const {
        for (const LibraryResult& lib : Libraries) {
            if (lib.Name == name) return &lib;
        }
        return nullptr;
    }
    double Megabytes() const { return static_cast<double>(Bytes) / kMegabyte; }
};

double MegabytesPerSecond(size_t bytes, double seconds) {
    return static_cast<double>(bytes) / kMegabyte / seconds;
}

// How often one repetition runs each operation on a document of `bytes`:
// once from 1 MB on, so that the time per MB by size compares single parses.
int LoopsFor(size_t bytes) {
    if (static_cast<double>(bytes) >= kMegabyte) return 1;
    return static_cast<int>(
        std::ceil(kLoopBytes / static_cast<double>(std::max<size_t>(bytes, 1))));
}

// ---------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// One repetition, `loops` times over: create and parse, write the tree just
// made, free it (the written text goes first, untimed); then parse and free
// as one piece of work. The figures are per document. False when the library
// refused the document.
bool RunRepetition(Library& lib, std::string_view input, int loops, double (&seconds)[kOperations],
                   std::string& failure) {
    double total[kOperations] = {};
    for (int i = 0; i < loops; ++i) {
        const auto start = Clock::now();
        const bool ok = lib.Parse(input);
        const auto parsed = Clock::now();
        if (!ok) {
            failure = lib.Failure();
            Drop(lib);
            return false;
        }
        lib.Write();
        const auto written = Clock::now();
        lib.DropWritten();
        const auto freeing = Clock::now();
        lib.Free();
        const auto freed = Clock::now();
        total[kParse] += Seconds(start, parsed);
        total[kWrite] += Seconds(parsed, written);
        total[kFree] += Seconds(freeing, freed);
    }
    const auto start = Clock::now();
    for (int i = 0; i < loops; ++i) {
        lib.Parse(input);
        lib.Free();
    }
    total[kParseFree] = Seconds(start, Clock::now());
    for (int op = 0; op < kOperations; ++op) seconds[op] = total[op] / loops;
    return true;
}

// Runs `work` in a child process, which the C library's alarm ends after
// `cap` seconds (0: no alarm), and hands back the bytes it wrote to `out`.
// Returns how the child ended: normally (true), or not, with `signal` set.
template <class Work>
bool InChild(double cap, Work work, std::string& out, int& signal) {
    std::fflush(nullptr);
    int pipeEnds[2];
    if (pipe(pipeEnds) != 0) return false;
    const pid_t child = fork();
    if (child < 0) {
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        signal = 0;
        return false;
    }
    if (child == 0) {
        close(pipeEnds[0]);
        if (cap > 0) alarm(static_cast<unsigned>(std::ceil(cap)));
        const std::string result = work();
        size_t done = 0;
        while (done < result.size()) {
            const ssize_t n = write(pipeEnds[1], result.data() + done, result.size() - done);
            if (n <= 0) break;
            done += static_cast<size_t>(n);
        }
        _exit(0);
    }
    close(pipeEnds[1]);
    out.clear();
    char buffer[4096];
    for (;;) {
        const ssize_t n = read(pipeEnds[0], buffer, sizeof buffer);
        if (n > 0) {
            out.append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            break;
        }
    }
    close(pipeEnds[0]);
    int status = 0;
    while (waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    signal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    return WIFEXITED(status);
}

// Runs parse and write once in a child process with a time cap. Returns the
// child's time, or nullopt when the cap ended it; `crash` receives a
// description when it died of anything else.
std::optional<double> ProbeInChild(Library& lib, std::string_view input, double cap,
                                   std::string& crash) {
    const auto start = Clock::now();
    std::string ignored;
    int signal = 0;
    const bool ended = InChild(
        cap,
        [&] {
            if (lib.Parse(input)) lib.Write();
            return std::string();
        },
        ignored, signal);
    const double elapsed = Seconds(start, Clock::now());
    if (!ended && signal == SIGALRM) return std::nullopt;
    if (!ended && signal != 0) crash = "crashed (signal " + std::to_string(signal) + ")";
    return elapsed;
}

// The heap of one child must not depend on what ran before it: the child
// keeps what it frees (no trimming), so that its warm-up run leaves the
// pages the timed runs use in place.
void KeepFreedMemory() {
    mallopt(M_TRIM_THRESHOLD, INT_MAX);
    mallopt(M_MMAP_THRESHOLD, 32 << 20);
}

// Keeps the calling process on `cpu`, which main found it may run on.
void PinTo(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    CPU_SET(static_cast<size_t>(cpu), &set);
    sched_setaffinity(0, sizeof set, &set);
}

struct RepetitionReport {
    bool Ok = false;
    double Seconds[kOperations] = {};
    char Failure[240] = {};
};

// One repetition in a fresh child process, so that every library starts
// from the same heap, whatever the libraries before it left behind: a warm-up
// parse, write and free (unless `warm` is false), then the timed repetition.
// A library on one thread runs on `cpu` when that is not -1.
bool RunRepetitionInChild(Library& lib, std::string_view input, int loops, bool warm, int cpu,
                          double (&seconds)[kOperations], std::string& failure) {
    std::string bytes;
    int signal = 0;
    const bool ended = InChild(
        0,
        [&] {
            KeepFreedMemory();
            if (cpu >= 0 && !lib.Threaded()) PinTo(cpu);
            RepetitionReport report;
            if (warm) {
                if (lib.Parse(input)) lib.Write();
                Drop(lib);
            }
            std::string why;
            report.Ok = RunRepetition(lib, input, loops, report.Seconds, why);
            std::snprintf(report.Failure, sizeof report.Failure, "%s", why.c_str());
            return std::string(reinterpret_cast<const char*>(&report), sizeof report);
        },
        bytes, signal);
    if (!ended || bytes.size() != sizeof(RepetitionReport)) {
        failure = signal != 0 ? "crashed (signal " + std::to_string(signal) + ")" : "child failed";
        return false;
    }
    RepetitionReport report;
    std::memcpy(&report, bytes.data(), sizeof report);
    std::copy(std::begin(report.Seconds), std::end(report.Seconds), std::begin(seconds));
    failure = report.Failure;
    return report.Ok;
}

struct HeapReport {
    bool Counted = false;
    HeapFigures Parse;
    HeapFigures ParseWrite;
    int64_t Elements = -1;
};

// The peak heap of a parse and of a parse and write, and the tree's size, in
// a child of its own like the timed runs.
HeapReport MeasureHeapInChild(Library& lib, std::string_view input) {
    std::string bytes;
    int signal = 0;
    InChild(
        0,
        [&] {
            KeepFreedMemory();
            HeapReport report;
            report.Counted = HeapCountingWorks();
            {
                HeapScope scope;
                lib.Parse(input);
                report.Parse = scope.Read();
            }
            report.Elements = lib.Elements();
            Drop(lib);
            {
                HeapScope scope;
                if (lib.Parse(input)) lib.Write();
                report.ParseWrite = scope.Read();
            }
            Drop(lib);
            return std::string(reinterpret_cast<const char*>(&report), sizeof report);
        },
        bytes, signal);
    HeapReport report;
    if (bytes.size() == sizeof report) std::memcpy(&report, bytes.data(), sizeof report);
    return report;
}

// The longest one parse and write may take before a library counts as too
// slow for a document: the floor, or the time per MB, whichever is more.
double CapFor(const Options& options, size_t bytes) {
    return std::max(options.CapSeconds,
                    options.CapSecondsPerMB * (static_cast<double>(bytes) / kMegabyte));
}

// What the smaller documents of a shape taught about each library.
struct History {
    std::map<std::pair<Shape, std::string>, std::string> Stopped;  // why it is not run again
    std::map<std::pair<Shape, std::string>, double> HeapPerByte;   // peak of parse and write
};

struct Plan {
    Library* Lib;
    LibraryResult* Result;
    int Reps;  // fewer than asked for when one run is slow
};

// Decides whether and how often `lib` runs on the document; a library too
// slow for a smaller document of the shape is not tried on a larger one.
std::optional<Plan> PlanLibrary(const Options& options, Shape shape, std::string_view input,
                                int loops, Library& lib, LibraryResult& out, History& history) {
    out.Name = std::string(lib.Name());
    auto fail = [&](const std::string& problem) -> std::optional<Plan> {
        for (Cell& cell : out.Cells) cell.Problem = problem;
        return std::nullopt;
    };
    const auto key = std::make_pair(shape, out.Name);
    if (auto found = history.Stopped.find(key); found != history.Stopped.end()) {
        return fail(found->second);
    }
    // A library that would take more heap than allowed is not run: on this
    // kind of machine a run that touches many gigabytes slows down the runs
    // after it, whichever library they belong to.
    if (auto found = history.HeapPerByte.find(key); found != history.HeapPerByte.end()) {
        const double need = found->second * static_cast<double>(input.size()) / 1e9;
        if (need > options.MaxHeapGB) {
            char text[96];
            std::snprintf(text, sizeof text,
                          "skipped: would need about %.1f GB of heap (limit %.1f)", need,
                          options.MaxHeapGB);
            return fail(text);
        }
    }
    int reps = options.Reps;
    if (!options.Smoke) {
        const double cap = CapFor(options, input.size());
        std::string crash;
        const auto probe = ProbeInChild(lib, input, cap, crash);
        if (!probe) {
            char text[64];
            std::snprintf(text, sizeof text, "too slow (one parse+write over %.0f s)", cap);
            history.Stopped[key] = "too slow at a smaller size";
            return fail(text);
        }
        if (!crash.empty()) {
            history.Stopped[key] = crash + " at a smaller size";
            return fail(crash);
        }
        // A repetition costs about four parses and three writes per loop
        // (with its warm-up), like four probes: keep the library's share of
        // the case near four caps, but take at least three runs for a median.
        const double affordable = cap / std::max(*probe * loops, 1e-6);
        reps = std::clamp(static_cast<int>(affordable), std::min(3, options.Reps), options.Reps);
    }
    return Plan{&lib, &out, reps};
}

CaseResult RunCase(const Options& options, const BenchCase& wanted,
                   std::vector<std::unique_ptr<Library>>& libraries, History& history) {
    const Document doc = MakeDocument(wanted.Kind, static_cast<size_t>(wanted.SizeMB * kMegabyte));
    const std::string_view input = doc.Text;
    const int loops = options.Smoke ? 1 : LoopsFor(input.size());
    CaseResult result{wanted.Kind, wanted.SizeMB, input.size(), doc.Elements, options.Reps, loops,
                      {}};
    result.Libraries.resize(libraries.size());

    std::vector<Plan> plans;
    for (size_t i = 0; i < libraries.size(); ++i) {
        if (auto plan = PlanLibrary(options, wanted.Kind, input, loops, *libraries[i],
                                    result.Libraries[i], history)) {
            plans.push_back(*plan);
        }
    }

    // Interleaved: every repetition runs each library once, starting one
    // library later than the repetition before.
    const bool warm = options.Warmup && !options.Smoke;
    for (int rep = 0; rep < options.Reps; ++rep) {
        const size_t first = static_cast<size_t>(rep) % std::max<size_t>(plans.size(), 1);
        for (size_t k = 0; k < plans.size(); ++k) {
            Plan& plan = plans[(first + k) % plans.size()];
            LibraryResult& out = *plan.Result;
            if (!out.Cells[kParse].Problem.empty() || rep >= plan.Reps) continue;
            double seconds[kOperations];
            std::string failure;
            if (!RunRepetitionInChild(*plan.Lib, input, loops, warm, options.Cpu, seconds,
                                      failure)) {
                const std::string problem = "refused: " + failure;
                for (Cell& cell : out.Cells) {
                    cell.Problem = problem;
                    cell.Seconds.clear();
                }
            } else {
                for (int op = 0; op < kOperations; ++op) {
                    out.Cells[op].Seconds.push_back(seconds[op]);
                }
            }
        }
    }

    for (Plan& plan : plans) {
        LibraryResult& out = *plan.Result;
        if (!out.Cells[kParse].Measured()) continue;
        const HeapReport heap = MeasureHeapInChild(*plan.Lib, input);
        out.Elements = heap.Elements;
        if (heap.Counted) {
            out.ParseHeap = heap.Parse;
            out.ParseWriteHeap = heap.ParseWrite;
            history.HeapPerByte[{wanted.Kind, out.Name}] =
                static_cast<double>(heap.ParseWrite.PeakBytes) / static_cast<double>(input.size());
        }
    }
    return result;
}

// ---------------------------------------------------------------------------
// Printing
// ---------------------------------------------------------------------------

std::string Fixed(double value, int decimals, int width) {
    char text[64];
    std::snprintf(text, sizeof text, "%*.*f", width, decimals, value);
    return text;
}

std::string Padded(std::string_view text, int width, bool left = false) {
    std::string out(text);
    if (static_cast<int>(out.size()) < width) {
        out.insert(left ? out.end() : out.begin(), static_cast<size_t>(width) - out.size(), ' ');
    }
    return out;
}

std::string WithCommas(int64_t value) {
    std::string digits = std::to_string(value);
    for (int i = static_cast<int>(digits.size()) - 3; i > 0; i -= 3) {
        digits.insert(static_cast<size_t>(i), ",");
    }
    return digits;
}

// "30 MB", "64 KB": a size as the targets name it.
std::string SizeName(double megabytes) {
    char text[32];
    if (megabytes < 1) {
        std::snprintf(text, sizeof text, "%g KB", megabytes * 1e3);
    } else {
        std::snprintf(text, sizeof text, "%g MB", megabytes);
    }
    return text;
}

std::string CaseName(const CaseResult& result) {
    return std::string(ShapeName(result.Kind)) + " " + SizeName(result.SizeMB);
}

// pugixml's median time of `op` over `lib`'s: above 1, `lib` is faster.
std::optional<double> SpeedOverPeer(const CaseResult& result, const LibraryResult& lib,
                                    Operation op) {
    const LibraryResult* peer = result.Find(kPeer);
    if (peer == nullptr || !peer->Cells[op].Measured() || !lib.Cells[op].Measured()) {
        return std::nullopt;
    }
    return peer->Cells[op].Median() / lib.Cells[op].Median();
}

void PrintCase(const CaseResult& result) {
    std::printf("\n== %s (%s bytes, %s elements), median of %d runs", CaseName(result).c_str(),
                WithCommas(static_cast<int64_t>(result.Bytes)).c_str(),
                WithCommas(result.Elements).c_str(), result.Reps);
    if (result.Loops > 1) std::printf(" of %d documents each", result.Loops);
    std::printf(" ==\n%-10s", "library");
    for (const char* name : kOperationNames) std::printf(" %10s %6s", name, "x pugi");
    std::printf(" %11s %8s %8s %6s\n", "parse ms/MB", "heap/in", "allocs/e", "mad");
    for (const LibraryResult& lib : result.Libraries) {
        std::string line = Padded(lib.Name, 10, true);
        std::string problem;
        for (int op = 0; op < kOperations; ++op) {
            const Cell& cell = lib.Cells[op];
            if (!cell.Measured()) {
                problem = cell.Problem.empty() ? "not run" : cell.Problem;
                line += Padded("-", 11) + Padded("-", 7);
                continue;
            }
            line += " " + Fixed(MegabytesPerSecond(result.Bytes, cell.Median()), 1, 10);
            const auto ratio = SpeedOverPeer(result, lib, static_cast<Operation>(op));
            // Freeing costs some libraries next to nothing: keep a digit of it.
            line += ratio ? " " + Fixed(*ratio, *ratio < 0.1 ? 3 : 2, 6) : Padded("-", 7);
        }
        const Cell& parse = lib.Cells[kParse];
        line += parse.Measured() ? " " + Fixed(parse.Median() * 1e3 / result.Megabytes(), 2, 11)
                                 : Padded("-", 12);
        line += lib.ParseHeap ? " " + Fixed(static_cast<double>(lib.ParseHeap->PeakBytes) /
                                                static_cast<double>(result.Bytes),
                                            2, 8)
                              : Padded("-", 9);
        line += lib.ParseHeap ? " " + Fixed(static_cast<double>(lib.ParseHeap->Allocations) /
                                                static_cast<double>(result.Elements),
                                            2, 8)
                              : Padded("-", 9);
        line += parse.Measured() ? " " + Fixed(lib.Deviation() * 100, 1, 5) + "%" : "";
        if (!problem.empty()) line += "  " + problem.substr(0, 72);
        if (parse.Measured() && static_cast<int>(parse.Seconds.size()) != result.Reps) {
            line += "  (" + std::to_string(parse.Seconds.size()) + " runs: slow)";
        }
        std::printf("%s\n", line.c_str());
    }
}

// The documents of at least 1 MB of `shape`, smallest first: smaller ones sit
// in the caches and say nothing about time per MB.
std::vector<const CaseResult*> LargeCases(const std::vector<CaseResult>& results, Shape shape) {
    std::vector<const CaseResult*> cases;
    for (const CaseResult& r : results) {
        if (r.Kind == shape && r.SizeMB >= 1) cases.push_back(&r);
    }
    std::sort(cases.begin(), cases.end(),
              [](const CaseResult* a, const CaseResult* b) { return a->SizeMB < b->SizeMB; });
    return cases;
}

struct Flatness {
    double Low = 0, High = 0;  // parse ms/MB
    int Sizes = 0;
    bool Complete = true;
    double Ratio() const { return High / Low; }
};

// The fastest and slowest parse time per MB of `name` over `cases`.
Flatness FlatnessOf(const std::vector<const CaseResult*>& cases, std::string_view name) {
    Flatness flat;
    for (const CaseResult* r : cases) {
        const LibraryResult* lib = r->Find(name);
        if (lib == nullptr || !lib->Cells[kParse].Measured()) {
            flat.Complete = false;
            continue;
        }
        const double perMB = lib->Cells[kParse].Median() * 1e3 / r->Megabytes();
        flat.Low = flat.Sizes == 0 ? perMB : std::min(flat.Low, perMB);
        flat.High = flat.Sizes == 0 ? perMB : std::max(flat.High, perMB);
        ++flat.Sizes;
    }
    return flat;
}

// Parse time per MB of every library at every size of at least 1 MB.
void PrintFlatness(const std::vector<CaseResult>& results) {
    bool headed = false;
    for (const ShapeInfo& info : AllShapes()) {
        const std::vector<const CaseResult*> cases = LargeCases(results, info.Kind);
        if (cases.size() < 2) continue;
        if (!headed) {
            std::printf(
                "\n== Parse time per MB (ms/MB) by size; flat = slowest / fastest <= 1.5 ==\n");
            headed = true;
        }
        std::string header = Padded("shape", 14, true) + Padded("library", 11, true);
        for (const CaseResult* r : cases) header += Padded(SizeName(r->SizeMB), 10);
        std::printf("%s %8s\n", header.c_str(), "max/min");
        for (const LibraryResult& lib : cases.front()->Libraries) {
            std::string line = Padded(info.Name, 14, true) + Padded(lib.Name, 11, true);
            for (const CaseResult* r : cases) {
                const LibraryResult* mine = r->Find(lib.Name);
                if (mine == nullptr || !mine->Cells[kParse].Measured()) {
                    const std::string problem = mine != nullptr ? mine->Cells[kParse].Problem : "";
                    const bool slow = problem.rfind("too slow", 0) == 0;
                    const bool skipped = problem.rfind("skipped", 0) == 0;
                    line += Padded(slow ? "too slow" : skipped ? "skipped" : "-", 10);
                    continue;
                }
                line += " " + Fixed(mine->Cells[kParse].Median() * 1e3 / r->Megabytes(), 2, 9);
            }
            const Flatness flat = FlatnessOf(cases, lib.Name);
            if (flat.Sizes >= 2) {
                line += " " + Fixed(flat.Ratio(), 2, 8) +
                        (flat.Ratio() <= 1.5 ? "  flat" : "  NOT flat");
                if (!flat.Complete) line += " (partial)";
            }
            std::printf("%s\n", line.c_str());
        }
    }
}

// ---------------------------------------------------------------------------
// Targets
// ---------------------------------------------------------------------------

void PrintTarget(const std::string& goal, const std::string& figures, const char* verdict) {
    std::printf("  %-7s %s: %s\n", verdict, goal.c_str(), figures.c_str());
}

void PrintMissing(const std::string& goal, const std::string& why) {
    PrintTarget(goal, why, "n/a");
}

const char* Verdict(bool met) {
    return met ? "met" : "NOT met";
}

// The document of `shape` at `sizeMB`, else its largest one of at least 1 MB
// (`note` then says which it is), else null.
const CaseResult* CaseFor(const std::vector<CaseResult>& results, Shape shape, double sizeMB,
                          std::string& note) {
    note.clear();
    for (const CaseResult& r : results) {
        if (r.Kind == shape && std::fabs(r.SizeMB - sizeMB) < 1e-9) return &r;
    }
    const std::vector<const CaseResult*> large = LargeCases(results, shape);
    if (large.empty()) return nullptr;
    note = " (at " + SizeName(large.back()->SizeMB) + ", not " + SizeName(sizeMB) + ")";
    return large.back();
}

// `ours`'s speed of `op` against pugixml's on one document, judged by `goal`.
void PrintSpeedTarget(const std::vector<CaseResult>& results, std::string_view ours, Operation op,
                      Shape shape, double sizeMB, double goal) {
    char text[160];
    std::snprintf(text, sizeof text, "%s %s >= %.1fx %s, %s %s", std::string(ours).c_str(),
                  kOperationNames[op], goal, std::string(kPeer).c_str(),
                  std::string(ShapeName(shape)).c_str(), SizeName(sizeMB).c_str());
    std::string note;
    const CaseResult* r = CaseFor(results, shape, sizeMB, note);
    const LibraryResult* lib = r != nullptr ? r->Find(ours) : nullptr;
    const LibraryResult* peer = r != nullptr ? r->Find(kPeer) : nullptr;
    const auto ratio = lib != nullptr ? SpeedOverPeer(*r, *lib, op) : std::nullopt;
    if (!ratio) {
        PrintMissing(text, r == nullptr ? "document not run" : "not measured");
        return;
    }
    char figures[160];
    std::snprintf(figures, sizeof figures, "%.1f vs %.1f MB/s = %.2fx%s",
                  MegabytesPerSecond(r->Bytes, lib->Cells[op].Median()),
                  MegabytesPerSecond(r->Bytes, peer->Cells[op].Median()), *ratio, note.c_str());
    PrintTarget(text, figures, Verdict(*ratio >= goal));
}

// Our one-thread write against pugixml's indented save, worst document.
void PrintWriteTarget(const std::vector<CaseResult>& results) {
    const std::string goal = std::string(kNxmlOneThread) + " write (GetXML) >= 1.0x " +
                             std::string(kPeer) + " indented save, every document";
    const CaseResult* worstCase = nullptr;
    double worst = 0;
    for (const CaseResult& r : results) {
        const LibraryResult* lib = r.Find(kNxmlOneThread);
        const auto ratio = lib != nullptr ? SpeedOverPeer(r, *lib, kWrite) : std::nullopt;
        if (ratio && (worstCase == nullptr || *ratio < worst)) {
            worst = *ratio;
            worstCase = &r;
        }
    }
    if (worstCase == nullptr) {
        PrintMissing(goal, "not measured");
        return;
    }
    PrintTarget(goal, "worst " + Fixed(worst, 2, 0) + "x on " + CaseName(*worstCase),
                Verdict(worst >= 1.0));
}

void PrintHeapTarget(const std::vector<CaseResult>& results, std::string_view ours) {
    const std::string goal = std::string(ours) + " peak heap of parse <= 4.6x input, config 30 MB";
    std::string note;
    const CaseResult* r = CaseFor(results, Shape::Config, 30, note);
    const LibraryResult* lib = r != nullptr ? r->Find(ours) : nullptr;
    if (lib == nullptr || !lib->ParseHeap) {
        PrintMissing(goal, r == nullptr ? "document not run" : "not counted");
        return;
    }
    const double ratio =
        static_cast<double>(lib->ParseHeap->PeakBytes) / static_cast<double>(r->Bytes);
    PrintTarget(goal, Fixed(ratio, 2, 0) + "x" + note, Verdict(ratio <= 4.6));
}

void PrintFlatTarget(const std::vector<CaseResult>& results, std::string_view ours) {
    const std::string goal = std::string(ours) + " parse ms/MB, flat-distinct 1-100 MB, <= 1.5x";
    const std::vector<const CaseResult*> cases = LargeCases(results, Shape::FlatDistinct);
    const Flatness flat = FlatnessOf(cases, ours);
    if (flat.Sizes < 2) {
        PrintMissing(goal, "needs two sizes of at least 1 MB");
        return;
    }
    char figures[160];
    std::snprintf(figures, sizeof figures, "%.2f to %.2f ms/MB over %s to %s = %.2fx%s", flat.Low,
                  flat.High, SizeName(cases.front()->SizeMB).c_str(),
                  SizeName(cases.back()->SizeMB).c_str(), flat.Ratio(),
                  flat.Complete ? "" : " (partial)");
    PrintTarget(goal, figures, Verdict(flat.Ratio() <= 1.5));
}

// On the smallest document run below 1 MB (config if there is one), our
// parse+free on all cores against one thread. A ratio below 1 by less than
// its own deviation is no evidence of being slower: it is met, and says so.
void PrintSmallTarget(const std::vector<CaseResult>& results) {
    const CaseResult* small = nullptr;
    for (const CaseResult& r : results) {
        const auto rank = [](const CaseResult& c) {
            return std::make_pair(c.Kind != Shape::Config, c.SizeMB);
        };
        if (r.SizeMB < 1 && (small == nullptr || rank(r) < rank(*small))) small = &r;
    }
    const std::string goal = "parse+free, XMLParseThreads 0 not slower than 1, " +
                             (small != nullptr ? CaseName(*small) : std::string("64 KB"));
    const LibraryResult* one = small != nullptr ? small->Find(kNxmlOneThread) : nullptr;
    const LibraryResult* all = small != nullptr ? small->Find(kNxmlAllCores) : nullptr;
    if (one == nullptr || all == nullptr || !one->Cells[kParseFree].Measured() ||
        !all->Cells[kParseFree].Measured()) {
        PrintMissing(goal, small == nullptr ? "no document below 1 MB run" : "not measured");
        return;
    }
    // Both rows run in every round, one after the other: the ratio within
    // each round cancels what the machine did to the round as a whole.
    const Cell& oneCell = one->Cells[kParseFree];
    const Cell& allCell = all->Cells[kParseFree];
    Cell ratios;
    for (size_t i = 0; i < std::min(oneCell.Seconds.size(), allCell.Seconds.size()); ++i) {
        ratios.Seconds.push_back(oneCell.Seconds[i] / allCell.Seconds[i]);
    }
    const double ratio = ratios.Median();
    const double noise = ratios.Deviation();
    const bool withinNoise = ratio < 1.0 && ratio >= 1.0 - noise;
    char figures[200];
    std::snprintf(figures, sizeof figures,
                  "%.3f vs %.3f ms, median of the rounds' ratios %.2fx (mad %.1f%%)%s",
                  allCell.Median() * 1e3, oneCell.Median() * 1e3, ratio, noise * 100,
                  withinNoise ? ", slower only within the noise" : "");
    PrintTarget(goal, figures, Verdict(ratio >= 1.0 || withinNoise));
}

// The targets, judged on this run's own figures.
void PrintTargets(const std::vector<CaseResult>& results) {
    std::printf("\n== Targets (this run's figures; x = %s's median time over ours) ==\n",
                std::string(kPeer).c_str());
    PrintSpeedTarget(results, kNxmlAllCores, kParseFree, Shape::Config, 30, 1.5);
    PrintSpeedTarget(results, kNxmlAllCores, kParseFree, Shape::Text, 30, 1.5);
    PrintSpeedTarget(results, kNxmlAllCores, kParseFree, Shape::FlatDistinct, 10, 1.0);
    PrintSpeedTarget(results, kNxmlOneThread, kParseFree, Shape::Config, 30, 0.5);
    PrintSpeedTarget(results, kNxmlOneThread, kParseFree, Shape::Text, 30, 0.5);
    PrintWriteTarget(results);
    PrintHeapTarget(results, kNxmlOneThread);
    PrintHeapTarget(results, kNxmlAllCores);
    PrintFlatTarget(results, kNxmlOneThread);
    PrintFlatTarget(results, kNxmlAllCores);
    PrintSmallTarget(results);
}

// How much the repetitions of one measurement differed, over the whole run.
void PrintNoise(const std::vector<CaseResult>& results) {
    Cell deviations;
    Cell spreads;
    for (const CaseResult& r : results) {
        for (const LibraryResult& lib : r.Libraries) {
            for (const Cell& cell : lib.Cells) {
                if (!cell.Measured() || cell.Seconds.size() < 2) continue;
                deviations.Seconds.push_back(cell.Deviation());
                spreads.Seconds.push_back(cell.Spread());
            }
        }
    }
    if (deviations.Seconds.empty()) return;
    const double worstSpread = *std::max_element(spreads.Seconds.begin(), spreads.Seconds.end());
    std::printf(
        "\nnoise over %zu measurements: median absolute deviation %.1f%% (median), %.1f%% "
        "(worst);\n(slowest - fastest) / median %.1f%% (median), %.1f%% (worst)\n",
        deviations.Seconds.size(), deviations.Median() * 100,
        *std::max_element(deviations.Seconds.begin(), deviations.Seconds.end()) * 100,
        spreads.Median() * 100, worstSpread * 100);
}

// ---------------------------------------------------------------------------
// Command line
// ---------------------------------------------------------------------------

std::vector<std::string> SplitList(std::string_view text) {
    std::vector<std::string> items;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        items.emplace_back(text.substr(0, comma));
        if (comma == std::string_view::npos) break;
        text.remove_prefix(comma + 1);
    }
    return items;
}

// One item of --cases: SHAPE:MB.
bool ReadCaseItem(std::string_view item, BenchCase& wanted) {
    const size_t colon = item.find(':');
    if (colon == std::string_view::npos) return false;
    wanted.SizeMB = std::atof(std::string(item.substr(colon + 1)).c_str());
    return ShapeByName(item.substr(0, colon), wanted.Kind) && wanted.SizeMB > 0;
}

bool ParseOptions(int argc, char** argv, Options& options) {
    std::vector<Shape> shapes;
    std::vector<double> sizes;
    std::vector<BenchCase> cases;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        const size_t equals = arg.find('=');
        const std::string_view key = arg.substr(0, equals);
        const std::string value(equals == std::string_view::npos ? "" : arg.substr(equals + 1));
        if (key == "--smoke") {
            options.Smoke = true;
        } else if (key == "--no-warmup") {
            options.Warmup = false;
        } else if (key == "--reps" && std::atoi(value.c_str()) > 0) {
            options.Reps = std::atoi(value.c_str());
        } else if (key == "--cap" && std::atof(value.c_str()) > 0) {
            options.CapSeconds = std::atof(value.c_str());
        } else if (key == "--max-heap-gb" && std::atof(value.c_str()) > 0) {
            options.MaxHeapGB = std::atof(value.c_str());
        } else if (key == "--cap-per-mb" && std::atof(value.c_str()) > 0) {
            options.CapSecondsPerMB = std::atof(value.c_str());
        } else if (key == "--sizes") {
            for (const std::string& item : SplitList(value)) {
                const double size = std::atof(item.c_str());
                if (size <= 0) return false;
                sizes.push_back(size);
            }
        } else if (key == "--shapes") {
            for (const std::string& item : SplitList(value)) {
                Shape shape{};
                if (!ShapeByName(item, shape)) return false;
                shapes.push_back(shape);
            }
        } else if (key == "--cases") {
            for (const std::string& item : SplitList(value)) {
                BenchCase wanted{};
                if (!ReadCaseItem(item, wanted)) return false;
                cases.push_back(wanted);
            }
        } else if (key == "--cpu" && !value.empty()) {
            options.Cpu = std::atoi(value.c_str());
        } else if (key == "--libs") {
            options.Libraries = SplitList(value);
        } else {
            return false;
        }
    }
    if (options.Smoke) {
        sizes = {0.1};
        options.Reps = 1;
    }
    if (!cases.empty()) {
        if (!shapes.empty() || !sizes.empty()) return false;
        options.Cases = cases;
        return true;
    }
    if (shapes.empty() && sizes.empty()) {
        options.Cases = TargetCases();
        return true;
    }
    if (shapes.empty()) {
        for (const ShapeInfo& info : AllShapes()) shapes.push_back(info.Kind);
    }
    if (sizes.empty()) sizes = {1, 10, 100};
    std::sort(sizes.begin(), sizes.end());
    for (Shape shape : shapes) {
        for (double size : sizes) options.Cases.push_back({shape, size});
    }
    return true;
}

void PrintUsage(const char* program) {
    std::printf(
        "usage: %s [--shapes=a,b] [--sizes=MB,MB] [--cases=SHAPE:MB,SHAPE:MB] [--reps=N]\n"
        "          [--libs=a,b] [--cpu=N] [--cap=SECONDS] [--cap-per-mb=SECONDS]\n"
        "          [--max-heap-gb=GB] [--no-warmup] [--smoke]\n"
        "Without --shapes and --sizes it runs the documents the targets name: config at\n"
        "64 KB and 30 MB, flat-distinct at 1, 10 and 100 MB, text at 30 MB. With either,\n"
        "every shape given (default: all) at every size given (default: 1, 10, 100 MB).\n"
        "--cases runs just the documents listed, in that order.\n"
        "--cpu=N keeps the one-thread libraries on CPU N (the threaded ones are never\n"
        "pinned). nxml/2, nxml/4 and nxml/8 (XMLParseThreads = 2, 4, 8) run only when\n"
        "--libs names them.\n"
        "A library whose one parse and write of a document takes longer than the cap\n"
        "(10 s, or 0.5 s per MB when that is more) is reported as too slow for it and for\n"
        "the larger documents of the shape. A library whose parse and write would take\n"
        "more than 5 GB of heap (--max-heap-gb), judged by its figure on a smaller\n"
        "document of the shape, is skipped.\n"
        "shapes:\n",
        program);
    for (const ShapeInfo& info : AllShapes()) {
        std::printf("  %-14s %s\n", std::string(info.Name).c_str(),
                    std::string(info.Description).c_str());
    }
}

// True when this process may run on `cpu`.
bool MayRunOn(int cpu) {
    cpu_set_t set;
    CPU_ZERO(&set);
    return cpu >= 0 && cpu < CPU_SETSIZE && sched_getaffinity(0, sizeof set, &set) == 0 &&
           CPU_ISSET(static_cast<size_t>(cpu), &set);
}

// ---------------------------------------------------------------------------
// Smoke run
// ---------------------------------------------------------------------------

// Everything a parse leaves that a caller can see.
struct Outcome {
    std::string Xml;
    int32_t Code, Pos, Where;
    std::string Reason;

    bool operator==(const Outcome& other) const {
        return Xml == other.Xml && Code == other.Code && Pos == other.Pos && Where == other.Where &&
               Reason == other.Reason;
    }
};

Outcome ParseWithThreads(int32_t threads, std::string_view text) {
    XMLParseThreads = threads;
    TXMLParser doc;
    doc.SetXML(text);
    const TXMLFault fault = XMLLastFault();
    return {doc.GetXML(), fault.Code, fault.Pos, fault.Where, fault.Reason};
}

// Parses every shape (100 KB and, for config, 4 MB, whole and cut in half)
// with XMLParseThreads = 1 and = 0, in a child process so that this one never
// starts the pool; returns one line per document on which the two differ.
std::string ThreadedParseDisagreements() {
    std::string out;
    int signal = 0;
    const bool ended = InChild(
        0,
        [] {
            std::vector<Document> docs;
            for (const ShapeInfo& info : AllShapes())
                docs.push_back(MakeDocument(info.Kind, 100000));
            docs.push_back(MakeDocument(Shape::Config, 4000000));
            std::string faults;
            for (const Document& doc : docs) {
                for (const size_t length : {doc.Text.size(), doc.Text.size() / 2}) {
                    const std::string_view text(doc.Text.data(), length);
                    const Outcome one = ParseWithThreads(1, text);
                    const Outcome all = ParseWithThreads(0, text);
                    if (one == all) continue;
                    faults += "FAULT: XMLParseThreads 0 and 1 differ on " + std::to_string(length) +
                              " bytes starting " + std::string(doc.Text.substr(0, 60)) +
                              "...: code " + std::to_string(one.Code) + "/" +
                              std::to_string(all.Code) + ", pos " + std::to_string(one.Pos) + "/" +
                              std::to_string(all.Pos) + ", GetXML " +
                              std::to_string(one.Xml.size()) + "/" +
                              std::to_string(all.Xml.size()) + " bytes\n";
                }
            }
            return faults;
        },
        out, signal);
    if (!ended)
        out += "FAULT: the threaded comparison died (signal " + std::to_string(signal) + ")\n";
    return out;
}

// The smoke run's checks: our parse on both settings and pugixml's agree
// with the generator on the number of elements, the figures could be read,
// and the threaded parse gives the one-thread result.
int SmokeVerdict(const std::vector<CaseResult>& results) {
    int faults = 0;
    for (const CaseResult& r : results) {
        for (const LibraryResult& lib : r.Libraries) {
            const bool mustWork =
                lib.Name == kNxmlOneThread || lib.Name == kNxmlAllCores || lib.Name == kPeer;
            if (!mustWork) continue;
            if (!lib.Cells[kParse].Measured()) {
                std::printf("FAULT: %s on %s: %s\n", lib.Name.c_str(),
                            std::string(ShapeName(r.Kind)).c_str(),
                            lib.Cells[kParse].Problem.c_str());
                ++faults;
            } else if (lib.Elements != r.Elements) {
                std::printf("FAULT: %s on %s: %lld elements, the generator made %lld\n",
                            lib.Name.c_str(), std::string(ShapeName(r.Kind)).c_str(),
                            static_cast<long long>(lib.Elements),
                            static_cast<long long>(r.Elements));
                ++faults;
            }
        }
    }
    const std::string disagreements = ThreadedParseDisagreements();
    if (!disagreements.empty()) {
        std::printf("%s", disagreements.c_str());
        ++faults;
    } else {
        std::printf(
            "\nXMLParseThreads 0 gave the one-thread result (tree as GetXML, code, position,\n"
            "fault) on every shape at 100 KB and config at 4 MB, whole and cut in half\n");
    }
    if (!HeapCountingWorks()) std::printf("note: heap counting is not available in this build\n");
    std::printf("\nsmoke: %s\n", faults == 0 ? "OK" : "FAILED");
    return faults == 0 ? 0 : 1;
}

}  // namespace
}  // namespace nxml::bench

int main(int argc, char** argv) {
    using namespace nxml::bench;
    Options options;
    if (!ParseOptions(argc, argv, options)) {
        PrintUsage(argv[0]);
        return 2;
    }
    if (options.Cpu >= 0 && !MayRunOn(options.Cpu)) {
        std::fprintf(stderr, "--cpu=%d: not a CPU this process may run on\n", options.Cpu);
        return 2;
    }
    std::vector<std::unique_ptr<Library>> libraries;
    for (auto& lib : AvailableLibraries()) {
        const bool wanted = (options.Libraries.empty() && !IsThreadCountRow(lib->Name())) ||
                            lib->Name() == kNxmlOneThread || lib->Name() == kNxmlAllCores ||
                            std::find(options.Libraries.begin(), options.Libraries.end(),
                                      lib->Name()) != options.Libraries.end();
        if (wanted) libraries.push_back(std::move(lib));
    }

    std::printf(
        "nxml benchmark: %ld cores online; nxml: XMLParseThreads = 1, nxml/all: "
        "XMLParseThreads = 0,\nnxml/N: N; peers on one thread%s; sizeof(TXMLNode) = %zu bytes; "
        "1 MB = 10^6 bytes\n",
        sysconf(_SC_NPROCESSORS_ONLN),
        options.Cpu >= 0 ? (", on CPU " + std::to_string(options.Cpu)).c_str() : "",
        sizeof(nxml::TXMLNode));
    std::string names;
    for (const auto& lib : libraries)
        names += (names.empty() ? "" : ", ") + std::string(lib->Name());
    std::printf("libraries: %s\n", names.c_str());
    std::string missing;
    for (const std::string& name : MissingLibraries())
        missing += (missing.empty() ? "" : ", ") + name;
    std::printf("missing (built without): %s\n", missing.empty() ? "none" : missing.c_str());
    std::printf(
        "Each operation shows input MB per second and x pugi, pugixml's median time over the\n"
        "library's (above 1: faster than pugixml). parse creates and parses a tree, free\n"
        "destroys it, p+free is both as one piece of work, write puts the tree into memory,\n"
        "indented. heap/in is the peak heap of a parse over the input size, allocs/e the\n"
        "allocations of a parse per element, mad the median absolute deviation of the runs\n"
        "over their median, worst of the operations.\n");
    std::fflush(stdout);

    std::vector<CaseResult> results;
    History history;
    for (const BenchCase& wanted : options.Cases) {
        results.push_back(RunCase(options, wanted, libraries, history));
        PrintCase(results.back());
        std::fflush(stdout);
    }
    PrintFlatness(results);
    PrintTargets(results);
    PrintNoise(results);
    if (options.Smoke) return SmokeVerdict(results);
    return 0;
}
