// UTF-16 files: XMLUtf16ToUtf8 and XMLUtf8ToUtf16, every code unit accounted
// for, and each fault stopped at its place.
#include <gtest/gtest.h>

#include <string>

#include "NXmlUtils.h"

using namespace nxml;

namespace {

using namespace std::string_literals;

struct Conversion {
    std::string utf16;  // with its byte-order mark
    std::string utf8;
};

// Each little-endian case is also tried big-endian, its units' bytes swapped.
const Conversion kConversions[] = {
    {"\xFF\xFE"s, ""},
    {"\xFF\xFE<\0r\0/\0>\0"s, "<r/>"},
    {"\xFF\xFE\0\0"s, "\0"s},                             // U+0000: a byte 0
    {"\xFF\xFE\x7F\0\x80\0"s, "\x7F\xC2\x80"},            // one byte, two bytes
    {"\xFF\xFE\xFF\x07\0\x08"s, "\xDF\xBF\xE0\xA0\x80"},  // two bytes, three bytes
    {"\xFF\xFE\xFF\xD7\0\xE0\xFF\xFF"s,
     "\xED\x9F\xBF\xEE\x80\x80\xEF\xBF\xBF"},           // around the surrogates
    {"\xFF\xFE\0\xD8\0\xDC"s, "\xF0\x90\x80\x80"},      // U+10000, the first pair
    {"\xFF\xFE\xFF\xDB\xFF\xDF"s, "\xF4\x8F\xBF\xBF"},  // U+10FFFF, the last
    {"\xFF\xFE\xFF\xFE"s, "\xEF\xBB\xBF"},              // a second mark is a character
    {"\xFF\xFE\r\0\n\0\xE9\0"s, "\r\n\xC3\xA9"},        // line breaks stay as they are
};

std::string BigEndian(const std::string& littleEndian) {
    std::string swapped = littleEndian;
    for (size_t i = 0; i + 1 < swapped.size(); i += 2) std::swap(swapped[i], swapped[i + 1]);
    return swapped;
}

TEST(Utf16, ByteOrderMarkTellsTheOrder) {
    EXPECT_EQ(XMLUtf16Order("\xFF\xFE<\0"s), TUtf16Order::LittleEndian);
    EXPECT_EQ(XMLUtf16Order("\xFE\xFF\0<"s), TUtf16Order::BigEndian);
    for (const std::string& bytes : {""s, "\xFF"s, "<r/>"s, "\xEF\xBB\xBF<r/>"s, "\xFE\xFE"s}) {
        EXPECT_EQ(XMLUtf16Order(bytes), TUtf16Order::None) << bytes;
    }
}

TEST(Utf16, ConvertsToUtf8AndBackInBothOrders) {
    for (const Conversion& c : kConversions) {
        for (const TUtf16Order order : {TUtf16Order::LittleEndian, TUtf16Order::BigEndian}) {
            const std::string utf16 =
                order == TUtf16Order::BigEndian ? BigEndian(c.utf16) : c.utf16;
            SCOPED_TRACE(::testing::PrintToString(utf16));
            std::string utf8 = "left over";
            TUnicodeFault fault{};
            EXPECT_TRUE(XMLUtf16ToUtf8(utf16, utf8, fault));
            EXPECT_EQ(utf8, c.utf8);
            EXPECT_EQ(fault.Where, 0u);
            EXPECT_STREQ(fault.Reason, "");

            std::string back = "left over";
            EXPECT_TRUE(XMLUtf8ToUtf16(c.utf8, order, back, fault));
            EXPECT_EQ(back, utf16);
            EXPECT_EQ(fault.Where, 0u);
        }
    }
}

TEST(Utf16, EveryCodePointRoundTrips) {
    std::string utf8;
    for (char32_t code = 0; code <= 0x10FFFF; ++code) {
        if (code >= 0xD800 && code <= 0xDFFF) continue;
        std::string one = "&#" + std::to_string(code) + ";";
        utf8 += code == 0 ? "\0"s : XMLUnescape(one);
    }
    for (const TUtf16Order order : {TUtf16Order::LittleEndian, TUtf16Order::BigEndian}) {
        std::string utf16;
        std::string back;
        TUnicodeFault fault{};
        ASSERT_TRUE(XMLUtf8ToUtf16(utf8, order, utf16, fault));
        EXPECT_EQ(utf16.size(), 2 + 2 * (0x10000 - 0x800) + 4 * 0x100000);
        ASSERT_TRUE(XMLUtf16ToUtf8(utf16, back, fault));
        EXPECT_TRUE(back == utf8);
    }
}

struct Refusal {
    std::string input;
    size_t where;        // 1-based byte of the input
    const char* reason;  // part of the reason
};

TEST(Utf16, RefusesWhatIsNotUtf16AndSaysWhere) {
    const Refusal refusals[] = {
        {"", 1, "no UTF-16 byte-order mark"},
        {"<\0r\0"s, 1, "no UTF-16 byte-order mark"},
        {"\xFF"s, 1, "no UTF-16 byte-order mark"},
        {"\xFF\xFE<"s, 3, "odd number of bytes"},
        {"\xFF\xFE<\0r"s, 5, "odd number of bytes"},
        {"\xFF\xFE<\0\0\xD8"s, 5, "high surrogate without a low surrogate"},  // at the end
        {"\xFF\xFE\0\xD8<\0"s, 3, "high surrogate without a low surrogate"},
        {"\xFF\xFE\0\xD8\0\xD8\0\xDC"s, 3, "high surrogate without a low surrogate"},
        {"\xFF\xFE\0\xD8\0"s, 3, "high surrogate without a low surrogate"},  // before the odd byte
        {"\xFF\xFEx\0\0\xDC"s, 5, "low surrogate without a high surrogate"},
        {"\xFE\xFF\xDC\0"s, 3, "low surrogate without a high surrogate"},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(::testing::PrintToString(r.input));
        std::string utf8 = "left over";
        TUnicodeFault fault{};
        EXPECT_FALSE(XMLUtf16ToUtf8(r.input, utf8, fault));
        EXPECT_EQ(utf8, "") << "nothing half-converted";
        EXPECT_EQ(fault.Where, r.where);
        EXPECT_NE(std::string(fault.Reason).find(r.reason), std::string::npos) << fault.Reason;
    }
}

TEST(Utf16, RefusesWhatIsNotWellFormedUtf8AndSaysWhere) {
    const Refusal refusals[] = {
        {"\x80", 1, ""},                  // a continuation byte first
        {"ab\xC3", 3, ""},                // cut short at the end
        {"\xE2\x82x", 1, ""},             // cut short before a character
        {"\xC0\x80", 1, ""},              // overlong NUL
        {"\xC1\xBF", 1, ""},              // overlong two-byte form
        {"\xE0\x9F\xBF", 1, ""},          // overlong three-byte form
        {"\xF0\x8F\xBF\xBF", 1, ""},      // overlong four-byte form
        {"<\xED\xA0\x80>", 2, ""},        // a surrogate, written as UTF-8
        {"\xF4\x90\x80\x80", 1, ""},      // above U+10FFFF
        {"\xF8\x88\x80\x80\x80", 1, ""},  // five bytes
        {"\xFF", 1, ""},
    };
    for (const Refusal& r : refusals) {
        SCOPED_TRACE(::testing::PrintToString(r.input));
        for (const TUtf16Order order : {TUtf16Order::LittleEndian, TUtf16Order::BigEndian}) {
            std::string utf16 = "left over";
            TUnicodeFault fault{};
            EXPECT_FALSE(XMLUtf8ToUtf16(r.input, order, utf16, fault));
            EXPECT_EQ(utf16, "");
            EXPECT_EQ(fault.Where, r.where);
            EXPECT_STREQ(fault.Reason, "not well-formed UTF-8");
        }
    }
    std::string utf16;
    TUnicodeFault fault{};
    EXPECT_FALSE(XMLUtf8ToUtf16("<r/>", TUtf16Order::None, utf16, fault));
    EXPECT_EQ(utf16, "");
    EXPECT_NE(fault.Where, 0u);
}

}  // namespace
