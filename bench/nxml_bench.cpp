// Parse and write speed of nxml beside its peers, on generated documents.
//
//     nxml_bench                      every shape at 1, 10 and 100 MB
//     nxml_bench --shapes=config --sizes=1,10 --reps=7
//     nxml_bench --smoke              about 100 KB of each shape, once, checked
//
// For every document all libraries run interleaved: each repetition runs
// every library once, starting one library later than the repetition before,
// and the table shows medians. A library's repetition runs in a child process
// of its own (forked from a parent that holds little more than the input), so
// that no library inherits the heap another one left behind; in it a warm-up
// parse and write go first, then the timed parse, write of that tree, and
// parse and write together. Each library also first runs once in a child
// process with a time cap, so that a shape a library cannot do in time is
// reported as "too slow" instead of holding up the run. Peak heap is counted
// in a separate, untimed child (heap_counter.h).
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
#include <thread>
#include <vector>

#include "heap_counter.h"
#include "inputs.h"
#include "libraries.h"

namespace nxml::bench {
namespace {

using Clock = std::chrono::steady_clock;

constexpr double kMegabyte = 1e6;

enum Operation { kParse, kWrite, kParseWrite, kOperations };
constexpr const char* kOperationNames[kOperations] = {"parse", "write", "parse+write"};

struct Options {
    std::vector<Shape> Shapes;
    std::vector<double> SizesMB = {1, 10, 100};
    int Reps = 5;
    double CapSeconds = 10;        // one parse+write may take this long,
    double CapSecondsPerMB = 0.5;  // or this much per MB when that is more
    double MaxHeapGB = 5;          // a run may take this much heap
    bool Warmup = true;
    bool Smoke = false;
    std::vector<std::string> Libraries;  // empty: all
    int Cpu = -1;                        // pin the run to this CPU; -1: don't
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
};

struct CaseResult {
    Shape Kind;
    double SizeMB;
    size_t Bytes;
    int64_t Elements;
    int Reps;
    std::vector<LibraryResult> Libraries;

    const LibraryResult* Find(std::string_view name) const {
        for (const LibraryResult& lib : Libraries) {
            if (lib.Name == name) return &lib;
        }
        return nullptr;
    }
};

double MegabytesPerSecond(size_t bytes, double seconds) {
    return bytes / kMegabyte / seconds;
}

// ---------------------------------------------------------------------------
// Running
// ---------------------------------------------------------------------------

double Seconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double>(to - from).count();
}

// One repetition: parse, write the tree just made, free it; then parse and
// write as one piece of work. False when the library refused the document.
bool RunRepetition(Library& lib, std::string_view input, double (&seconds)[kOperations],
                   std::string& failure) {
    const auto start = Clock::now();
    const bool ok = lib.Parse(input);
    const auto parsed = Clock::now();
    if (ok) lib.Write();
    const auto written = Clock::now();
    if (!ok) failure = lib.Failure();
    lib.Drop();
    if (!ok) return false;
    const auto again = Clock::now();
    lib.Parse(input);
    lib.Write();
    const auto done = Clock::now();
    lib.Drop();
    seconds[kParse] = Seconds(start, parsed);
    seconds[kWrite] = Seconds(parsed, written);
    seconds[kParseWrite] = Seconds(again, done);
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

struct RepetitionReport {
    bool Ok = false;
    double Seconds[kOperations] = {};
    char Failure[240] = {};
};

// One repetition in a fresh child process, so that every library starts
// from the same heap, whatever the libraries before it left behind: a warm-up
// parse and write (unless `warm` is false), then the timed repetition.
bool RunRepetitionInChild(Library& lib, std::string_view input, bool warm,
                          double (&seconds)[kOperations], std::string& failure) {
    std::string bytes;
    int signal = 0;
    const bool ended = InChild(
        0,
        [&] {
            KeepFreedMemory();
            RepetitionReport report;
            if (warm) {
                if (lib.Parse(input)) lib.Write();
                lib.Drop();
            }
            std::string why;
            report.Ok = RunRepetition(lib, input, report.Seconds, why);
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
            lib.Drop();
            {
                HeapScope scope;
                if (lib.Parse(input)) lib.Write();
                report.ParseWrite = scope.Read();
            }
            lib.Drop();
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
    return std::max(options.CapSeconds, options.CapSecondsPerMB * (bytes / kMegabyte));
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
                                Library& lib, LibraryResult& out, History& history) {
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
        // A repetition costs about three parses and three writes (with its
        // warm-up), like three probes: keep the library's share of the case
        // near three caps, but take at least three runs for a median.
        const double affordable = cap / std::max(*probe, 1e-6);
        reps = std::clamp(static_cast<int>(affordable), std::min(3, options.Reps), options.Reps);
    }
    return Plan{&lib, &out, reps};
}

CaseResult RunCase(const Options& options, Shape shape, double sizeMB,
                   std::vector<std::unique_ptr<Library>>& libraries, History& history) {
    const Document doc = MakeDocument(shape, static_cast<size_t>(sizeMB * kMegabyte));
    const std::string_view input = doc.Text;
    CaseResult result{shape, sizeMB, doc.Text.size(), doc.Elements, options.Reps, {}};
    result.Libraries.resize(libraries.size());

    std::vector<Plan> plans;
    for (size_t i = 0; i < libraries.size(); ++i) {
        if (auto plan =
                PlanLibrary(options, shape, input, *libraries[i], result.Libraries[i], history)) {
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
            if (!RunRepetitionInChild(*plan.Lib, input, warm, seconds, failure)) {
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
            history.HeapPerByte[{shape, out.Name}] =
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

void PrintCase(const CaseResult& result) {
    std::printf("\n== %s, %s MB (%s bytes, %s elements), median of %d runs ==\n",
                std::string(ShapeName(result.Kind)).c_str(), Fixed(result.SizeMB, 1, 0).c_str(),
                WithCommas(static_cast<int64_t>(result.Bytes)).c_str(),
                WithCommas(result.Elements).c_str(), result.Reps);
    std::printf("%-10s %10s %7s %7s %10s %7s %10s %7s %8s %8s %8s %7s\n", "library", "parse MB/s",
                "ms/MB", "nxml/x", "write MB/s", "nxml/x", "p+w MB/s", "nxml/x", "heap/in",
                "p+w h/in", "allocs/e", "mad");
    const LibraryResult* ours = result.Find("nxml");
    for (const LibraryResult& lib : result.Libraries) {
        std::string line = Padded(lib.Name, 10, true);
        std::string problem;
        for (int op = 0; op < kOperations; ++op) {
            const Cell& cell = lib.Cells[op];
            if (!cell.Measured()) {
                problem = cell.Problem.empty() ? "not run" : cell.Problem;
                line += op == kParse ? Padded("-", 11) + Padded("-", 8) + Padded("-", 8)
                                     : Padded("-", 11) + Padded("-", 8);
                continue;
            }
            const double speed = MegabytesPerSecond(result.Bytes, cell.Median());
            line += " " + Fixed(speed, 1, 10);
            if (op == kParse)
                line += " " + Fixed(cell.Median() * 1e3 / (result.Bytes / kMegabyte), 2, 7);
            const Cell* mine = ours != nullptr ? &ours->Cells[op] : nullptr;
            if (mine != nullptr && mine->Measured()) {
                line += " " + Fixed(cell.Median() / mine->Median(), 2, 7);
            } else {
                line += Padded("-", 8);
            }
        }
        auto heapRatio = [&](const std::optional<HeapFigures>& heap) {
            return heap ? " " + Fixed(static_cast<double>(heap->PeakBytes) / result.Bytes, 2, 8)
                        : Padded("-", 9);
        };
        line += heapRatio(lib.ParseHeap) + heapRatio(lib.ParseWriteHeap);
        line += lib.ParseHeap
                    ? " " + Fixed(static_cast<double>(lib.ParseHeap->Allocations) / result.Elements,
                                  2, 8)
                    : Padded("-", 9);
        double deviation = 0;
        for (const Cell& cell : lib.Cells) deviation = std::max(deviation, cell.Deviation());
        line += lib.Cells[kParse].Measured() ? " " + Fixed(deviation * 100, 1, 6) + "%" : "";
        if (!problem.empty()) line += "  " + problem.substr(0, 72);
        if (lib.Cells[kParse].Measured() &&
            static_cast<int>(lib.Cells[kParse].Seconds.size()) != result.Reps) {
            line += "  (" + std::to_string(lib.Cells[kParse].Seconds.size()) + " runs: slow)";
        }
        std::printf("%s\n", line.c_str());
    }
}

// Parse time per MB of every library at every size, and its largest ratio.
void PrintFlatness(const std::vector<CaseResult>& results, const Options& options) {
    if (options.SizesMB.size() < 2) return;
    std::printf("\n== Parse time per MB (ms/MB) by size; flat = slowest / fastest <= 1.5 ==\n");
    std::string header = Padded("shape", 14, true) + Padded("library", 11, true);
    for (double size : options.SizesMB) header += Padded(Fixed(size, 1, 0) + " MB", 10);
    std::printf("%s %8s\n", header.c_str(), "max/min");
    for (Shape shape : options.Shapes) {
        const CaseResult* any = nullptr;
        for (const CaseResult& r : results) {
            if (r.Kind == shape) any = &r;
        }
        if (any == nullptr) continue;
        for (const LibraryResult& lib : any->Libraries) {
            std::string line = Padded(ShapeName(shape), 14, true) + Padded(lib.Name, 11, true);
            double low = 0, high = 0;
            int sizes = 0;
            bool complete = true;
            for (double size : options.SizesMB) {
                const CaseResult* match = nullptr;
                for (const CaseResult& r : results) {
                    if (r.Kind == shape && r.SizeMB == size) match = &r;
                }
                const LibraryResult* mine = match ? match->Find(lib.Name) : nullptr;
                if (mine == nullptr || !mine->Cells[kParse].Measured()) {
                    const std::string problem = mine != nullptr ? mine->Cells[kParse].Problem : "";
                    const bool slow = problem.rfind("too slow", 0) == 0;
                    const bool skipped = problem.rfind("skipped", 0) == 0;
                    line += Padded(slow ? "too slow" : skipped ? "skipped" : "-", 10);
                    complete = false;
                    continue;
                }
                const double perMB =
                    mine->Cells[kParse].Median() * 1e3 / (match->Bytes / kMegabyte);
                line += " " + Fixed(perMB, 2, 9);
                low = sizes == 0 ? perMB : std::min(low, perMB);
                high = sizes == 0 ? perMB : std::max(high, perMB);
                ++sizes;
            }
            if (sizes >= 2) {
                line +=
                    " " + Fixed(high / low, 2, 8) + (high / low <= 1.5 ? "  flat" : "  NOT flat");
                if (!complete) line += " (partial)";
            }
            std::printf("%s\n", line.c_str());
        }
    }
}

// The performance targets, judged on this run's own figures.
void PrintTargets(const std::vector<CaseResult>& results) {
    std::printf("\n== Targets (worst case over the sizes run) ==\n");
    auto worstRatio = [&](std::initializer_list<Shape> shapes, std::string_view peer,
                          Operation ourOp, Operation peerOp) -> std::optional<double> {
        std::optional<double> worst;
        for (const CaseResult& r : results) {
            if (std::find(shapes.begin(), shapes.end(), r.Kind) == shapes.end()) continue;
            const LibraryResult* ours = r.Find("nxml");
            const LibraryResult* other = r.Find(peer);
            if (ours == nullptr || other == nullptr || !other->Cells[peerOp].Measured()) continue;
            // A case we could not finish counts as a ratio of 0.
            const double ratio = ours->Cells[ourOp].Measured()
                                     ? other->Cells[peerOp].Median() / ours->Cells[ourOp].Median()
                                     : 0.0;
            worst = worst ? std::min(*worst, ratio) : ratio;
        }
        return worst;
    };
    auto report = [](const std::string& what, std::optional<double> value, double goal) {
        if (!value) {
            std::printf("  %-62s     n/a\n", what.c_str());
        } else {
            std::printf("  %-62s %7.2f  (goal >= %.1f) %s\n", what.c_str(), *value, goal,
                        *value >= goal ? "met" : "NOT met");
        }
    };
    report("parse vs pugixml, config and text (nxml/pugixml speed)",
           worstRatio({Shape::Config, Shape::Text}, "pugixml", kParse, kParse), 1.0);
    report("parse vs pugixml, flat, config and text",
           worstRatio({Shape::FlatDistinct, Shape::FlatRepeated, Shape::Config, Shape::Text},
                      "pugixml", kParse, kParse),
           0.5);
    for (const char* peer : {"TinyXML-2", "libxml2", "Qt DOM"}) {
        report(std::string("parse vs ") + peer + ", flat, config and text",
               worstRatio({Shape::FlatDistinct, Shape::FlatRepeated, Shape::Config, Shape::Text},
                          peer, kParse, kParse),
               1.0);
    }
    report("parse+write vs pugixml parse + indented save, all but deep",
           worstRatio({Shape::FlatDistinct, Shape::FlatRepeated, Shape::Config, Shape::Text},
                      "pugixml", kParseWrite, kParseWrite),
           1.0);
    if (const auto deep = worstRatio({Shape::Deep}, "pugixml", kParse, kParse)) {
        std::printf("  %-62s %7.2f  (reported, no goal)\n", "parse vs pugixml, deep", *deep);
    }
    std::optional<double> heap;
    for (const CaseResult& r : results) {
        const LibraryResult* ours = r.Find("nxml");
        if (r.Kind != Shape::Config || ours == nullptr || !ours->ParseHeap) continue;
        const double ratio = static_cast<double>(ours->ParseHeap->PeakBytes) / r.Bytes;
        heap = heap ? std::max(*heap, ratio) : ratio;
    }
    if (heap) {
        std::printf("  %-62s %7.2f  (goal <= 4.6) %s\n", "peak heap of parse / input, config",
                    *heap, *heap <= 4.6 ? "met" : "NOT met");
    }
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

bool ParseOptions(int argc, char** argv, Options& options) {
    bool shapesGiven = false;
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
            options.SizesMB.clear();
            for (const std::string& item : SplitList(value)) {
                const double size = std::atof(item.c_str());
                if (size <= 0) return false;
                options.SizesMB.push_back(size);
            }
        } else if (key == "--shapes") {
            shapesGiven = true;
            for (const std::string& item : SplitList(value)) {
                Shape shape{};
                if (!ShapeByName(item, shape)) return false;
                options.Shapes.push_back(shape);
            }
        } else if (key == "--cpu" && !value.empty()) {
            options.Cpu = std::atoi(value.c_str());
        } else if (key == "--libs") {
            options.Libraries = SplitList(value);
        } else {
            return false;
        }
    }
    if (!shapesGiven) {
        for (const ShapeInfo& info : AllShapes()) options.Shapes.push_back(info.Kind);
    }
    if (options.Smoke) {
        options.SizesMB = {0.1};
        options.Reps = 1;
    }
    return !options.SizesMB.empty() && !options.Shapes.empty();
}

void PrintUsage(const char* program) {
    std::printf(
        "usage: %s [--shapes=a,b] [--sizes=MB,MB] [--reps=N] [--libs=a,b] [--cpu=N]\n"
        "          [--cap=SECONDS] [--cap-per-mb=SECONDS] [--max-heap-gb=GB] [--no-warmup]\n"
        "          [--smoke]\n"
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

int CoresOnline() {
    return static_cast<int>(sysconf(_SC_NPROCESSORS_ONLN));
}

// The smoke run's checks: our parse and pugixml's agree with the generator
// on the number of elements; the figures could be read.
int SmokeVerdict(const std::vector<CaseResult>& results) {
    int faults = 0;
    for (const CaseResult& r : results) {
        for (const LibraryResult& lib : r.Libraries) {
            const bool mustWork = lib.Name == "nxml" || lib.Name == "pugixml";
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
    if (options.Cpu >= 0) {
        cpu_set_t set;
        CPU_ZERO(&set);
        CPU_SET(options.Cpu, &set);
        if (sched_setaffinity(0, sizeof set, &set) != 0) std::perror("--cpu");
    }
    std::vector<std::unique_ptr<Library>> libraries;
    for (auto& lib : AvailableLibraries()) {
        const bool wanted = options.Libraries.empty() || lib->Name() == "nxml" ||
                            std::find(options.Libraries.begin(), options.Libraries.end(),
                                      lib->Name()) != options.Libraries.end();
        if (wanted) libraries.push_back(std::move(lib));
    }

    std::printf("nxml benchmark: %d cores online, runs single-threaded%s; 1 MB = 10^6 bytes\n",
                CoresOnline(),
                options.Cpu >= 0 ? (" on CPU " + std::to_string(options.Cpu)).c_str() : "");
    std::string names;
    for (const auto& lib : libraries)
        names += (names.empty() ? "" : ", ") + std::string(lib->Name());
    std::printf("libraries: %s\n", names.c_str());
    std::string missing;
    for (const std::string& name : MissingLibraries())
        missing += (missing.empty() ? "" : ", ") + name;
    std::printf("missing (built without): %s\n", missing.empty() ? "none" : missing.c_str());
    std::printf(
        "MB/s is input bytes per second for every operation; nxml/x is the other library's\n"
        "time over ours (above 1: nxml is faster); heap/in is the peak heap of a parse over the\n"
        "input size (p+w h/in: of parse and write), allocs/e the allocations of a parse per\n"
        "element, mad the median absolute deviation of the runs over their median, worst of\n"
        "the three operations.\n");
    std::fflush(stdout);

    std::vector<CaseResult> results;
    History history;
    for (Shape shape : options.Shapes) {
        for (double size : options.SizesMB) {
            results.push_back(RunCase(options, shape, size, libraries, history));
            PrintCase(results.back());
            std::fflush(stdout);
        }
    }
    PrintFlatness(results, options);
    PrintTargets(results);
    PrintNoise(results);
    if (options.Smoke) return SmokeVerdict(results);
    return 0;
}
