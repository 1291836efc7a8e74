// Fuzz target: XMLUtf16ToUtf8 and XMLUtf8ToUtf16 on any bytes. Each either
// converts, and the other one gives the input back exactly, or refuses with
// nothing written and a place inside the input.
#include <cstdint>
#include <string>
#include <string_view>

#include "FuzzCheck.h"
#include "NXmlUtils.h"

namespace {

void CheckRefusal(bool converted, const std::string& out, const nxml::TUnicodeFault& fault,
                  size_t inputSize) {
    if (converted) {
        FUZZ_CHECK(fault.Where == 0 && *fault.Reason == '\0');
        return;
    }
    FUZZ_CHECK(out.empty());
    FUZZ_CHECK(fault.Where >= 1 && fault.Where <= inputSize + 1);
    FUZZ_CHECK(*fault.Reason != '\0');
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string_view input = fuzz::AsText(data, size);
    nxml::TUnicodeFault fault{};

    // As UTF-16: decoded, it encodes back to the same bytes.
    std::string utf8;
    const bool decoded = nxml::XMLUtf16ToUtf8(input, utf8, fault);
    CheckRefusal(decoded, utf8, fault, size);
    if (decoded) {
        std::string back;
        FUZZ_CHECK(nxml::XMLUtf8ToUtf16(utf8, nxml::XMLUtf16Order(input), back, fault));
        FUZZ_CHECK(back == input);
    }

    // As UTF-8: encoded in either order, it decodes back to the same bytes.
    for (const nxml::TUtf16Order order :
         {nxml::TUtf16Order::LittleEndian, nxml::TUtf16Order::BigEndian}) {
        std::string utf16;
        const bool encoded = nxml::XMLUtf8ToUtf16(input, order, utf16, fault);
        CheckRefusal(encoded, utf16, fault, size);
        if (encoded) {
            std::string back;
            FUZZ_CHECK(nxml::XMLUtf16ToUtf8(utf16, back, fault));
            FUZZ_CHECK(back == input);
        }
    }
    return 0;
}
