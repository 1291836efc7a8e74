#include "Check.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

#include "Document.h"
#include "Input.h"
#include "Output.h"

namespace cli {
namespace {

// A list at least this long shows its progress on a terminal.
constexpr size_t kProgressFrom = 100;
constexpr auto kProgressEvery = std::chrono::milliseconds(200);

using Verdict = ParsedFile;

Verdict CheckFile(const std::string& file, const ParseSettings& settings) {
    try {
        nxml::TXMLParser doc;
        // A FIFO or a device among many names would keep a worker waiting or
        // reading without end; standard input is asked for by name.
        const FileKinds kinds = file == "-" ? FileKinds::Any : FileKinds::RegularOnly;
        return ParseFile(file, kinds, settings, doc);
    } catch (const std::bad_alloc&) {
        Verdict verdict;
        verdict.Is = Verdict::Unreadable;
        verdict.Line = ShownName(file) + ": out of memory";
        return verdict;
    }
}

// The verdicts, filled by the workers in any order and read in list order.
class Verdicts {
public:
    explicit Verdicts(size_t count) : All(count), Done(count, false) {}

    void Put(size_t index, Verdict verdict) {
        {
            const std::lock_guard<std::mutex> lock(Mutex);
            All[index] = std::move(verdict);
            Done[index] = true;
        }
        Changed.notify_all();
    }

    // Waits at most `patience` for the verdict of `index`; null until it is in.
    const Verdict* Take(size_t index, std::chrono::milliseconds patience) {
        std::unique_lock<std::mutex> lock(Mutex);
        if (!Changed.wait_for(lock, patience, [&] { return Done[index]; })) return nullptr;
        return &All[index];
    }

private:
    std::mutex Mutex;
    std::condition_variable Changed;
    std::vector<Verdict> All;
    std::vector<bool> Done;
};

// "checked 3 files: 1 good, 1 with faults, 1 unreadable" and the count of
// faulty documents that --xml might read.
class Tally {
public:
    void Count(const Verdict& verdict) {
        if (verdict.Is == Verdict::Unreadable) {
            ++Unreadable;
        } else if (verdict.HasFault()) {
            ++Faulty;
        } else {
            ++Good;
        }
        if (verdict.StandardXmlHint) ++Hinted;
    }
    int ExitStatus() const {
        if (Unreadable > 0) return 2;
        return Faulty > 0 ? 1 : 0;
    }
    std::string Summary(size_t files) const {
        std::string text = "checked " + std::to_string(files) +
                           (files == 1 ? " file: " : " files: ") + std::to_string(Good) +
                           " good, " + std::to_string(Faulty) + " with faults, " +
                           std::to_string(Unreadable) + " unreadable\n";
        if (Hinted > 0) {
            text += "hint: " + std::to_string(Hinted) +
                    (Hinted == 1 ? " faulty file uses" : " faulty files use") +
                    " standard XML that is read only on request: try --xml\n";
        }
        return text;
    }

private:
    size_t Good = 0;
    size_t Faulty = 0;
    size_t Unreadable = 0;
    size_t Hinted = 0;
};

// "checked 120/468" on a terminal, rewritten in place and wiped before any
// other output, so that it never mixes with the lines.
class Progress {
public:
    explicit Progress(size_t total)
        : Total(total), Shown(total >= kProgressFrom && ::isatty(STDERR_FILENO) == 1) {}

    // Rewrites the count, at most every kProgressEvery: a short run shows none.
    void Show(size_t done) {
        if (!Shown) return;
        const auto now = std::chrono::steady_clock::now();
        if (now - Last < kProgressEvery) return;
        Last = now;
        Visible = true;
        WriteAll(STDERR_FILENO,
                 "\rchecked " + std::to_string(done) + "/" + std::to_string(Total) + "\x1b[K");
    }
    void Wipe() {
        if (!Visible) return;
        Visible = false;
        WriteAll(STDERR_FILENO, "\r\x1b[K");
    }

private:
    size_t Total;
    bool Shown;
    bool Visible = false;
    std::chrono::steady_clock::time_point Last = std::chrono::steady_clock::now();
};

}  // namespace

int RunCheck(const std::vector<std::string>& files, const CheckSettings& settings) {
    Verdicts verdicts(files.size());
    std::atomic<size_t> next{0};
    auto work = [&] {
        for (size_t i = next++; i < files.size(); i = next++) {
            verdicts.Put(i, CheckFile(files[i], settings.Parse));
        }
    };
    const size_t workers = std::clamp<size_t>(settings.FilesAtOnce, 1, files.size());
    std::vector<std::thread> threads;
    threads.reserve(workers);
    try {
        for (size_t i = 0; i < workers; ++i) threads.emplace_back(work);
    } catch (const std::system_error&) {
        if (threads.empty()) throw;  // the workers that did start do all the work
    }

    Tally tally;
    Progress progress(files.size());
    bool printing = true;  // until the reader of standard output goes away
    bool writeFailed = false;
    for (size_t i = 0; i < files.size(); ++i) {
        const Verdict* verdict = nullptr;
        while ((verdict = verdicts.Take(i, kProgressEvery)) == nullptr) progress.Show(i);
        tally.Count(*verdict);
        progress.Show(i + 1);
        if (verdict->Is == Verdict::Good || !printing) continue;
        progress.Wipe();
        switch (WriteAll(STDOUT_FILENO, verdict->Line + "\n")) {
            case WriteResult::Written: break;
            case WriteResult::ReaderGone: printing = false; break;
            case WriteResult::Failed:
                printing = false;
                writeFailed = true;
                break;
        }
    }
    for (std::thread& thread : threads) thread.join();

    progress.Wipe();
    WriteAll(STDERR_FILENO, tally.Summary(files.size()));
    if (writeFailed) {
        Complain("write error on standard output");
        return 2;
    }
    return tally.ExitStatus();
}

}  // namespace cli
