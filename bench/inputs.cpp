/*
 * Builds XML text for the benchmarks in one of five shapes and says how many elements it holds.
 * MakeDocument takes header, footer and element counts from LayoutOf, measures block 0 to work out
 * how many blocks reach the wanted size, and appends that many through AppendBlock, which picks
 * the writer for the shape. A block's bytes depend only on shape and index. The element counts are
 * written by hand, so a change to a block writer needs the matching change in LayoutOf.
 */
#include "inputs.h"

#include <array>
#include <stdexcept>

namespace nxml::bench {

namespace {

// splitmix64: a small generator whose output depends only on its seed.
class Random {
public:
    explicit Random(uint64_t seed) : State(seed) {}
    uint64_t Next() {
        // Unsigned arithmetic wraps at 2^64 by definition, so a seed gives the same sequence on
        // every platform.
        uint64_t z = (State += 0x9E3779B97F4A7C15ull);
        z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
        z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
        return z ^ (z >> 31);
    }
    // The result lies between 0 and n - 1, so n must not be 0.
    size_t Below(size_t n) { return static_cast<size_t>(Next() % n); }

private:
    uint64_t State;
};

// Seven decimal digits, zero-padded: numbers keep the width of every block
// fixed up to ten million blocks, far more than 100 MB needs.
void AppendNumber(std::string& out, int64_t value) {
    char digits[7];
    // Filled from the last digit backwards: 42 gives 0000042.
    for (int i = 6; i >= 0; --i) {
        digits[i] = static_cast<char>('0' + value % 10);
        value /= 10;
    }
    out.append(digits, sizeof digits);
}

void Indent(std::string& out, int depth) {
    // Depth 2 gives 3 spaces and depth 5 gives 12. The depth must be at least 1, or the cast would
    // turn a negative number into a huge count.
    out.append(static_cast<size_t>(3 * (depth - 1)), ' ');
}

// Letters only, so that words can stand in text, comments and CDATA sections without forming
// markup or ending them.
constexpr std::array<std::string_view, 24> kWords = {
    "the",   "parser", "reads", "every",   "tag",     "of",    "a",      "document",
    "and",   "keeps",  "its",   "content", "between", "start", "end",    "markers",
    "while", "text",   "stays", "plain",   "quotes",  "lines", "values", "nodes",
};

// Exactly `length` bytes of words from `random`, ending in a full stop.
void AppendWords(std::string& out, Random& random, size_t length) {
    const size_t start = out.size();
    // Words are added until the length is reached or passed, then the surplus is cut, so the last
    // word may be incomplete, and its last byte becomes the full stop. The length must not be 0,
    // as back() would then overwrite a byte written before the call.
    while (out.size() - start < length) {
        if (out.size() > start) out += (random.Below(9) == 0) ? ", " : " ";
        out += kWords[random.Below(kWords.size())];
    }
    out.resize(start + length);
    out.back() = '.';
}

struct Layout {
    std::string Header;
    std::string Footer;
    // Must equal the number of elements the shape's block writer produces; MakeDocument multiplies
    // it and does not recount.
    int64_t ElementsPerBlock;
    int64_t ElementsOutsideBlocks;
};

Layout LayoutOf(Shape shape) {
    switch (shape) {
        case Shape::FlatDistinct:
        case Shape::FlatRepeated:
            return {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<root>\r\n", "</root>\r\n", 2,
                    1};
        case Shape::Config:
            return {
                "<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n"
                "<configuration xmlns=\"http://schemas.example.org/config/v1\">\r\n",
                "</configuration>\r\n", 12, 1};
        case Shape::Text:
            return {"<?xml version=\"1.0\" encoding=\"utf-8\"?>\r\n<book lang=\"en\">\r\n",
                    "</book>\r\n", 5, 1};
        case Shape::Deep: return {"<?xml version=\"1.0\"?>\r\n<root>\r\n", "</root>\r\n", 200, 1};
    }
    return {};
}

// Two children: a paired one with an attribute and a word of text, and an
// empty-element one.
void AppendFlatBlock(std::string& out, int64_t index, bool distinct) {
    for (int64_t k = 0; k < 2; ++k) {
        // Each block uses two ids, so block 3 holds 6 and 7 and neighbouring blocks do not share
        // one.
        const int64_t id = 2 * index + k;
        out += " <";
        if (distinct) {
            out += 'e';
            AppendNumber(out, id);
        } else {
            // Eight letters, as long as 'e' and seven digits, so a block of either flat shape
            // takes the same 69 bytes.
            out += "entryrow";
        }
        out += " id=\"";
        AppendNumber(out, id);
        if (k == 0) {
            out += "\">value</";
            if (distinct) {
                out += 'e';
                AppendNumber(out, id);
            } else {
                out += "entryrow";
            }
            out += ">\r\n";
        } else {
            out += "\"/>\r\n";
        }
    }
}

// Twelve elements, four paired and eight self-closing, two or three
// double-quoted attributes each, one tag over two lines, depth 2 to 5.
void AppendConfigBlock(std::string& out, int64_t index) {
    // A negative n leaves the number out, for lines that are the same in every block.
    auto line = [&out](int depth, std::string_view a, int64_t n, std::string_view b) {
        Indent(out, depth);
        out += a;
        if (n >= 0) AppendNumber(out, n);
        out += b;
        out += "\r\n";
    };
    line(2, "<section name=\"s", index, "\" enabled=\"true\" order=\"3\">");
    line(3, "<group id=\"g", index, "\" type=\"primary\">");
    line(4, "<add key=\"app.setting.", index, "\" value=\"C:/Program Files/App/bin,v1.2\" />");
    line(4, "<add key=\"app.timeout.", index, "\" value=\"30\"/>");
    line(4, "<add key=\"app.endpoint.", index, "\" value=\"http://host.example:8080/api#v2\" />");
    line(3, "</group>", -1, "");
    line(3, "<group id=\"h", index, "\" type=\"secondary\" >");
    // The start tag stays open here and ends on the next line, so a parser meets a line break
    // between attributes.
    line(4, "<filter mode=\"include\"", -1, "");
    line(5, "pattern=\"*.cfg;*.ini\" order=\"", index, "\">");
    line(5, "<rule field=\"user_name\" op=\"eq\" value=\"a-b_c.d\"/>", -1, "");
    line(5, "<rule field=\"level\" op=\"ge\" />", -1, "");
    line(4, "</filter>", -1, "");
    line(4, "<add key=\"k.a.", index, "\" value=\"\" />");
    line(4, "<add key=\"k.b.", index, "\" value=\"two words\"/>");
    line(4, "<add key=\"k.c.", index, "\" value=\"x,y,z\" />");
    line(3, "</group>", -1, "");
    line(2, "</section>", -1, "");
}

// A section of five elements, mostly text: a title, two paragraphs with a
// comment between them and a code element holding a CDATA section.
void AppendTextBlock(std::string& out, int64_t index) {
    // A new generator for each block, seeded from its index, varies the text without making a
    // block depend on those before it.
    Random random(0x7E47ull * 1000003ull + static_cast<uint64_t>(index));
    out += " <section id=\"";
    AppendNumber(out, index);
    out += "\">\r\n  <title>";
    AppendWords(out, random, 40);
    out += "</title>\r\n  <para>";
    AppendWords(out, random, 480);
    out += "</para>\r\n  <!-- ";
    AppendWords(out, random, 72);
    out += " -->\r\n  <para>\r\n   ";
    AppendWords(out, random, 420);
    // Inside CDATA the characters <, > and & stand unescaped; the sequence ]]> must not occur in
    // this text, as it would end the section early.
    out += "\r\n  </para>\r\n  <code><![CDATA[if (a < b && c > d) { f(\"<x>\"); } // ";
    AppendWords(out, random, 60);
    out += "]]></code>\r\n </section>\r\n";
}

// One name nested 200 deep around a short text.
void AppendDeepBlock(std::string& out, int64_t index) {
    for (int i = 0; i < 200; ++i) out += "<d>\r\n";
    out += 'x';
    AppendNumber(out, index);
    out += "\r\n";
    for (int i = 0; i < 200; ++i) out += "</d>\r\n";
}

void AppendBlock(std::string& out, Shape shape, int64_t index) {
    switch (shape) {
        case Shape::FlatDistinct: AppendFlatBlock(out, index, true); break;
        case Shape::FlatRepeated: AppendFlatBlock(out, index, false); break;
        case Shape::Config: AppendConfigBlock(out, index); break;
        case Shape::Text: AppendTextBlock(out, index); break;
        case Shape::Deep: AppendDeepBlock(out, index); break;
    }
}

}  // namespace

const std::vector<ShapeInfo>& AllShapes() {
    static const std::vector<ShapeInfo> shapes = {
        {Shape::FlatDistinct, "flat-distinct", "root with many small children, distinct names"},
        {Shape::FlatRepeated, "flat-repeated", "root with many small children, one name"},
        {Shape::Config, "config", "configuration file: CR LF, indents, attributes, depth <= 5"},
        {Shape::Text, "text", "text-heavy sections with comments and CDATA"},
        {Shape::Deep, "deep", "one name nested 200 deep, repeated"},
    };
    return shapes;
}

bool ShapeByName(std::string_view name, Shape& shape) {
    for (const ShapeInfo& info : AllShapes()) {
        if (info.Name == name) {
            shape = info.Kind;
            return true;
        }
    }
    // On a miss `shape` keeps the value the caller gave it.
    return false;
}

std::string_view ShapeName(Shape shape) {
    for (const ShapeInfo& info : AllShapes()) {
        if (info.Kind == shape) return info.Name;
    }
    return "?";
}

Document MakeDocument(Shape shape, std::size_t minBytes) {
    const Layout layout = LayoutOf(shape);
    std::string first;
    AppendBlock(first, shape, 0);
    const size_t fixed = layout.Header.size() + layout.Footer.size();
    const size_t blockSize = first.size();
    // Rounds up to whole blocks. For FlatRepeated, header and footer take 57 bytes and a block 69,
    // so 1000 bytes need (943 + 68) / 69 = 14 blocks, giving 1023 bytes and 1 + 2 * 14 = 29
    // elements. When header and footer alone reach minBytes, one block is still written.
    const size_t blocks = minBytes > fixed ? (minBytes - fixed + blockSize - 1) / blockSize : 1;

    Document doc;
    doc.Blocks = static_cast<int64_t>(blocks == 0 ? 1 : blocks);
    doc.Elements = layout.ElementsOutsideBlocks + layout.ElementsPerBlock * doc.Blocks;
    doc.Text.reserve(fixed + blockSize * static_cast<size_t>(doc.Blocks));
    doc.Text += layout.Header;
    for (int64_t i = 0; i < doc.Blocks; ++i) {
        const size_t before = doc.Text.size();
        AppendBlock(doc.Text, shape, i);
        // The block count and the reserved size come from the length of block 0, so a block of
        // another length would make both wrong.
        if (doc.Text.size() - before != blockSize) {
            throw std::logic_error("benchmark input blocks differ in size");
        }
    }
    doc.Text += layout.Footer;
    return doc;
}

}  // namespace nxml::bench
