// The parsers the benchmark runs: ours (on one thread and on all cores) and
// whichever peers were found when it was built. Each one parses a document
// into its own tree, writes that tree back, indented, into memory, and frees
// the tree the way its users do.
#ifndef NXML_BENCH_LIBRARIES_H
#define NXML_BENCH_LIBRARIES_H

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace nxml::bench {

class Library {
public:
    virtual ~Library() = default;
    virtual std::string_view Name() const = 0;
    // Builds the tree of `input` and keeps it; false when the library
    // refused the document.
    virtual bool Parse(std::string_view input) = 0;
    // Writes the kept tree to memory and keeps the text; returns its length.
    virtual std::size_t Write() = 0;
    // Frees the written text.
    virtual void DropWritten() = 0;
    // Frees the tree (and whatever else the parse made for it).
    virtual void Free() = 0;
    // True when the library may run one parse on several threads.
    virtual bool Threaded() const { return false; }
    // Elements in the kept tree, or -1 when the adapter does not count them.
    virtual int64_t Elements() const { return -1; }
    // What the library was last told, when Parse failed.
    virtual std::string Failure() const { return {}; }
};

// Frees the written text and the tree.
inline void Drop(Library& lib) {
    lib.DropWritten();
    lib.Free();
}

// The names of our two rows: XMLParseThreads = 1 and XMLParseThreads = 0.
inline constexpr std::string_view kNxmlOneThread = "nxml";
inline constexpr std::string_view kNxmlAllCores = "nxml/all";

// Rows of ours on a given number of threads, run only when --libs names them,
// so that one run shows how the parse scales.
struct NxmlThreads {
    std::string_view Name;
    int32_t Threads;
};
inline constexpr NxmlThreads kNxmlThreadCounts[] = {{"nxml/2", 2}, {"nxml/4", 4}, {"nxml/8", 8}};

inline bool IsThreadCountRow(std::string_view name) {
    for (const NxmlThreads& row : kNxmlThreadCounts) {
        if (row.Name == name) return true;
    }
    return false;
}

// Ours first (one thread, all cores, the thread counts), then the peers in a
// fixed order.
std::vector<std::unique_ptr<Library>> AvailableLibraries();
// Peers the benchmark was built without.
std::vector<std::string> MissingLibraries();

}  // namespace nxml::bench

#endif  // NXML_BENCH_LIBRARIES_H
