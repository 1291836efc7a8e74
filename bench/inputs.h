// Deterministic benchmark documents.
//
// Every document is a header, a run of identical-sized blocks and a footer.
// Block i depends only on i, so a 100 MB document begins with the 1 MB one,
// and every block of a shape has the same length: the per-byte figures of
// different sizes describe the same mix of constructs.
#ifndef NXML_BENCH_INPUTS_H
#define NXML_BENCH_INPUTS_H

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nxml::bench {

enum class Shape {
    FlatDistinct,  // a root with many small children, every child name different
    FlatRepeated,  // the same, every child named alike
    Config,        // a configuration file: CR LF, indents, 2-3 attributes, depth <= 5
    Text,          // paragraphs of text with comments and CDATA sections
    Deep,          // subtrees nesting one element name 200 deep
};

struct ShapeInfo {
    Shape Kind;
    std::string_view Name;         // as given on command lines
    std::string_view Description;  // one line for the table
};

const std::vector<ShapeInfo>& AllShapes();
// The shape named `name`; false when there is none.
bool ShapeByName(std::string_view name, Shape& shape);
std::string_view ShapeName(Shape shape);

struct Document {
    std::string Text;
    int64_t Elements = 0;  // elements in the document, the root included
    int64_t Blocks = 0;    // blocks repeated between header and footer
};

// A document of `shape` no shorter than `minBytes` and at most one block
// longer; always well-formed XML that every parser of the benchmark accepts.
Document MakeDocument(Shape shape, std::size_t minBytes);

}  // namespace nxml::bench

#endif  // NXML_BENCH_INPUTS_H
