// The parsers the benchmark runs: ours and whichever peers were found when
// it was built. Each one parses a document into its own tree and writes that
// tree back, indented, into memory.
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
    // Frees the tree and the written text.
    virtual void Drop() = 0;
    // Elements in the kept tree, or -1 when the adapter does not count them.
    virtual int64_t Elements() const { return -1; }
    // What the library was last told, when Parse failed.
    virtual std::string Failure() const { return {}; }
};

// Ours first, then the peers in a fixed order.
std::vector<std::unique_ptr<Library>> AvailableLibraries();
// Peers the benchmark was built without.
std::vector<std::string> MissingLibraries();

}  // namespace nxml::bench

#endif  // NXML_BENCH_LIBRARIES_H
