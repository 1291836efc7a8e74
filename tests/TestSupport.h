// Small pieces shared by the test suites.
#ifndef NXML_TESTS_TESTSUPPORT_H
#define NXML_TESTS_TESTSUPPORT_H

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "NXmlUtils.h"

namespace nxml::testing {

// Sets the process-wide strictness for one test and puts the old value back.
class Strictness {
public:
    explicit Strictness(bool strict) : Saved(XMLStrictParams.load()) { Set(strict); }
    ~Strictness() { XMLStrictParams = Saved; }
    Strictness(const Strictness&) = delete;
    Strictness& operator=(const Strictness&) = delete;
    void Set(bool strict) { XMLStrictParams = strict; }

private:
    bool Saved;
};

// A number from the environment, or `fallback` when it is not set.
inline uint64_t EnvNumber(const char* name, uint64_t fallback) {
    const char* value = std::getenv(name);
    return value && *value ? std::strtoull(value, nullptr, 10) : fallback;
}

// `piece` `times` times over.
inline std::string Repeat(std::string_view piece, size_t times) {
    std::string out;
    out.reserve(piece.size() * times);
    for (size_t i = 0; i < times; ++i) out.append(piece);
    return out;
}

// `piece` repeated until the text is at least `size` bytes long.
inline std::string RepeatTo(std::string_view piece, size_t size) {
    return Repeat(piece, (size + piece.size() - 1) / piece.size());
}

// The small document the demonstration's "Build!" command makes, as text:
// eleven lines, each ended by CR LF, 225 characters in all.
inline constexpr char kBuildText[] =
    "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\r\n"
    "<MyFirstXML>\r\n"
    " <Subnode1 Param1=\"1\" Param2=\"2\">\r\n"
    "  <SubSubNode1/>\r\n"
    "  <SubSubNode2/>\r\n"
    " </Subnode1>\r\n"
    " <Subnode2>\r\n"
    "  <SubSubNode3/>\r\n"
    "  <SubSubNode4/>\r\n"
    " </Subnode2>\r\n"
    "</MyFirstXML>\r\n";

}  // namespace nxml::testing

#endif  // NXML_TESTS_TESTSUPPORT_H
