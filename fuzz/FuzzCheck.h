// Shared by the fuzz targets: a check that stops the run with a message, so
// that libFuzzer records the input that broke it.
#ifndef NXML_FUZZ_FUZZCHECK_H
#define NXML_FUZZ_FUZZCHECK_H

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string_view>

#define FUZZ_CHECK(condition)                                                                  \
    do {                                                                                       \
        if (!(condition)) {                                                                    \
            std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #condition); \
            std::abort();                                                                      \
        }                                                                                      \
    } while (0)

namespace fuzz {

inline std::string_view AsText(const uint8_t* data, size_t size) {
    return {reinterpret_cast<const char*>(data), size};
}

// Whether the 1-based stretch lies inside a text of `size` bytes (an empty
// stretch is always fine).
inline bool InText(int32_t start, int32_t length, size_t size) {
    if (length == 0) return true;
    return length > 0 && start >= 1 &&
           static_cast<int64_t>(start) + length - 1 <= static_cast<int64_t>(size);
}

}  // namespace fuzz

#endif  // NXML_FUZZ_FUZZCHECK_H
