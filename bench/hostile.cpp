// Parse time of hostile documents beside an ordinary one.
//
//     nxml_bench_hostile                 every input at a quarter and at full size
//     nxml_bench_hostile --cap=120       let one parse take up to 120 s
//     nxml_bench_hostile --smoke         tiny sizes, once: shows it still runs
//
// Each input is parsed at a quarter of its size and at its full size (the
// sizes of the hostile-input tests), and the table gives the time per MB of
// both. A parser that is linear on an input shows about the same figure at
// both sizes (growth near 1); growth near 4 means the time grows with the
// square of the size. Every measurement runs in a child process with a time
// cap, so a slow case is reported as such instead of holding up the table.
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlParser.h"
#include "inputs.h"

namespace {

using Clock = std::chrono::steady_clock;
constexpr double kMegabyte = 1e6;

std::string Repeat(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

size_t Scaled(size_t full, double scale) {
    return std::max<size_t>(1, static_cast<size_t>(static_cast<double>(full) * scale));
}

// The inputs, as functions of a scale: 1 gives the size the tests use.
struct Input {
    const char* Name;
    std::function<std::string(double)> Make;
};

std::string NestedDifferent(size_t n) {
    std::string open, close;
    for (size_t i = 0; i < n; ++i) open += "<e" + std::to_string(i) + ">";
    for (size_t i = n; i-- > 0;) close += "</e" + std::to_string(i) + ">";
    return open + close;
}

std::string ManyAttributes(size_t n) {
    std::string doc = "<r";
    for (size_t i = 0; i < n; ++i) doc += " a" + std::to_string(i) + "='v'";
    return doc + ">x</r>";
}

std::string AlternatingAttributes(size_t n) {
    std::string doc = "<r";
    for (size_t i = 0; i < n / 2; ++i) {
        const std::string k = std::to_string(i);
        doc += " v" + k + "='1' x" + k + "='1'\ty" + k + "=\"2\"";
    }
    return doc + ">x</r>";
}

std::string PrologAndBody(size_t comments, size_t bodyBytes) {
    const std::string item = "<i n='1'>" + std::string(110, 't') + "</i>\r\n";
    return Repeat("<!-- c -->\r\n", comments) + "<r>\r\n" +
           Repeat(item, (bodyBytes + item.size() - 1) / item.size()) + "</r>";
}

const std::vector<Input>& Inputs() {
    constexpr size_t kN = 100000;
    constexpr size_t kTen = 10 * 1000 * 1000;
    static const std::vector<Input> inputs = {
        {"ordinary document (config shape)",
         [](double s) {
             return nxml::bench::MakeDocument(nxml::bench::Shape::Config, Scaled(kTen, s)).Text;
         }},
        {"100,000 nested, one name",
         [](double s) { return Repeat("<a>", Scaled(kN, s)) + Repeat("</a>", Scaled(kN, s)); }},
        {"100,000 nested, different names",
         [](double s) { return NestedDifferent(Scaled(kN, s)); }},
        {"a million attributes", [](double s) { return ManyAttributes(Scaled(10 * kN, s)); }},
        {"10 MB element name and end tag",
         [](double s) {
             const std::string name(Scaled(kTen, s), 'n');
             return "<" + name + "></" + name + ">";
         }},
        {"10 MB of '<'", [](double s) { return std::string(Scaled(kTen, s), '<'); }},
        {"10 MB of \"<![CDATA[\", no end",
         [](double s) { return Repeat("<![CDATA[", Scaled(kTen, s) / 9); }},
        {"the same inside an element",
         [](double s) { return "<r>" + Repeat("<![CDATA[", Scaled(kTen, s) / 9) + "</r>"; }},
        {"NUL bytes in attribute values",
         [](double s) {
             return "<r>" + Repeat(std::string("<c a='x\0y' b='2'/>", 18), Scaled(kTen, s) / 18) +
                    "</r>";
         }},
        {"CR-only line ends",
         [](double s) {
             return "<r>\r" + Repeat("<a x='1'\ry='2'>text</a>\r", Scaled(kTen, s) / 24) + "</r>";
         }},
        {"<a> + 100,000 <ab + </a>",
         [](double s) { return "<a>" + Repeat("<ab", Scaled(kN, s)) + "</a>"; }},
        {"100,000 <a!-- candidates",
         [](double s) { return "<a>" + Repeat("<a!--", Scaled(kN, s)) + "</a>"; }},
        {"100,000 attributes, every second invalid",
         [](double s) { return AlternatingAttributes(Scaled(kN, s)); }},
        {"100,000 prolog comments, 10 MB body",
         [](double s) { return PrologAndBody(Scaled(kN, s), Scaled(kTen, s)); }},
        {"byte-order mark before the declaration",
         [](double s) {
             return "\xEF\xBB\xBF<?xml version='1.0'?>\r\n" +
                    nxml::bench::MakeDocument(nxml::bench::Shape::Config, Scaled(kTen, s)).Text;
         }},
    };
    return inputs;
}

struct Measurement {
    double Seconds = 0;  // fastest parse
    int32_t Code = -1;
    bool TooSlow = false;
};

// Parses `text` in a child process at least three times, and on while the
// runs take less than half a second together (at most ten), and reports the
// fastest parse.
Measurement Measure(const std::string& text, double capSeconds) {
    int fds[2];
    if (pipe(fds) != 0) {
        std::perror("pipe");
        std::exit(2);
    }
    const pid_t child = fork();
    if (child == 0) {
        close(fds[0]);
        Measurement m;
        double total = 0;
        for (int run = 0; run < 10 && (run < 3 || total < 0.5); ++run) {
            nxml::TXMLParser doc;
            const Clock::time_point start = Clock::now();
            doc.SetXML(text);
            const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
            m.Seconds = run == 0 ? seconds : std::min(m.Seconds, seconds);
            m.Code = nxml::XMLErrorCode;
            total += seconds;
        }
        const ssize_t written = write(fds[1], &m, sizeof m);
        _exit(written == static_cast<ssize_t>(sizeof m) ? 0 : 1);
    }
    close(fds[1]);
    Measurement m;
    pollfd wait{fds[0], POLLIN, 0};
    const int ready = poll(&wait, 1, static_cast<int>(capSeconds * 1000));
    if (ready <= 0 || read(fds[0], &m, sizeof m) != static_cast<ssize_t>(sizeof m)) {
        kill(child, SIGKILL);
        m = Measurement{};
        m.TooSlow = true;
    }
    waitpid(child, nullptr, 0);
    close(fds[0]);
    return m;
}

std::string PerMB(const Measurement& m, size_t bytes, double cap) {
    char cell[32];
    if (m.TooSlow) {
        std::snprintf(cell, sizeof cell, "> %.0f s", cap);
    } else {
        std::snprintf(cell, sizeof cell, "%.2f",
                      m.Seconds * 1000 / (static_cast<double>(bytes) / kMegabyte));
    }
    return cell;
}

}  // namespace

int main(int argc, char** argv) {
    double cap = 60;
    bool smoke = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (arg == "--smoke") {
            smoke = true;
        } else if (arg.substr(0, 6) == "--cap=") {
            cap = std::atof(argv[i] + 6);
        } else {
            std::fprintf(stderr, "usage: %s [--cap=SECONDS] [--smoke]\n", argv[0]);
            return 2;
        }
    }
    // The smoke run uses a hundredth and a four-hundredth of the sizes.
    const double full = smoke ? 0.01 : 1;
    std::printf("%-42s %9s %13s %13s %7s %s\n", "input", "size MB", "ms/MB at 1/4", "ms/MB at full",
                "growth", "status");
    bool failed = false;
    for (const Input& input : Inputs()) {
        const std::string quarterText = input.Make(full / 4);
        const Measurement quarter = Measure(quarterText, cap);
        const std::string text = input.Make(full);
        Measurement whole;
        whole.TooSlow = true;
        // Three full-size runs of a case whose time grows with the square of
        // the size take 48 times the quarter's: skip what cannot fit the cap.
        if (!quarter.TooSlow && quarter.Seconds * 48 <= cap) whole = Measure(text, cap);
        char growth[16] = "-";
        if (!quarter.TooSlow && !whole.TooSlow && quarter.Seconds > 0) {
            const double perQuarter = quarter.Seconds / static_cast<double>(quarterText.size());
            const double perWhole = whole.Seconds / static_cast<double>(text.size());
            std::snprintf(growth, sizeof growth, "%.2f", perWhole / perQuarter);
        }
        const Measurement& shown = whole.TooSlow ? quarter : whole;
        std::printf("%-42s %9.2f %13s %13s %7s %s\n", input.Name,
                    static_cast<double>(text.size()) / kMegabyte,
                    PerMB(quarter, quarterText.size(), cap).c_str(),
                    PerMB(whole, text.size(), cap).c_str(), growth,
                    shown.TooSlow ? "-" : nxml::XMLErrorText(shown.Code).c_str());
        std::fflush(stdout);
        if (smoke && (quarter.TooSlow || whole.TooSlow)) failed = true;
    }
    return failed ? 1 : 0;
}
