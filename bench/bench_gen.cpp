// Writes one benchmark input to standard output:
//     nxml_bench_gen SHAPE MEGABYTES > input.xml
#include <cstdio>
#include <cstdlib>
#include <string>

#include "inputs.h"

// Wrong arguments exit with 2, a short write, for example to a full disk, with 1.
int main(int argc, char** argv) {
    using namespace nxml::bench;
    Shape shape{};
    // The count is tested first, so argv[2] is read only when it exists; text that is no number
    // becomes 0 and leads to the usage message.
    const double megabytes = argc == 3 ? std::atof(argv[2]) : 0;
    if (argc != 3 || !ShapeByName(argv[1], shape) || megabytes <= 0) {
        std::fprintf(stderr, "usage: %s SHAPE MEGABYTES\nshapes:\n", argv[0]);
        for (const ShapeInfo& info : AllShapes()) {
            std::fprintf(stderr, "  %-14s %s\n", std::string(info.Name).c_str(),
                         std::string(info.Description).c_str());
        }
        return 2;
    }
    const Document doc = MakeDocument(shape, static_cast<std::size_t>(megabytes * 1e6));
    return std::fwrite(doc.Text.data(), 1, doc.Text.size(), stdout) == doc.Text.size() ? 0 : 1;
}
