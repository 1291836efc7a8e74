// The range search primitives: 1-based ranges, lowest position wins, 0 for
// nothing found, and no reading outside the text whatever the range.
#include <gtest/gtest.h>

#include <string>

#include "NXmlUtils.h"

using namespace nxml;

namespace {

struct PatternCase {
    std::string Pattern;
    std::string Text;
    TTextRange Range;
    int32_t Expected;
};

const PatternCase kFindStr[] = {
    {"ab", "xxab", {1, 0}, 3},  // a Last of 0 means up to the end
    {"ab", "xxab", {1, 3}, 0},  // the occurrence must end within the range
    {"ab", "xxab", {4, 4}, 0},
    {"ab", "xxab", {2, 4}, 3},
    {"a", "aaa", {2, 3}, 2},
    {"aab", "aaaab", {1, 5}, 3},
    {"abc", "ab", {1, 2}, 0},  // longer than the text
    {"xab", "abxab", {2, 4}, 0},
    {std::string("\0b", 2), std::string("a\0b", 3), {1, 3}, 2},
    {"AB", "ab", {1, 2}, 0},  // case matters
    // Ranges reaching outside the text are cut down to it.
    {"ab", "xxab", {-5, 100}, 3},
    {"ab", "xxab", {3, -1}, 0},
    {"ab", "xxab", {9, 0}, 0},
    {"", "abc", {1, 3}, 0},  // an empty pattern is never found
};

TEST(FindStr, FindsTheFirstOccurrenceWhollyInTheRange) {
    for (const PatternCase& c : kFindStr) {
        EXPECT_EQ(FindStr(c.Pattern, c.Text, c.Range), c.Expected)
            << c.Pattern << " in " << c.Text << " over {" << c.Range.First << ", " << c.Range.Last
            << "}";
    }
}

const PatternCase kOutsideCData[] = {
    {"-->", " <![CDATA[ --> ]]> -->", {1, 22}, 20},
    // A section without its terminator fails the whole search.
    {"x", "x<![CDATA[ no end", {1, 17}, 0},
    // Only the first section is stepped over.
    {"<a", "<![CDATA[1]]><![CDATA[<a>]]>", {1, 28}, 23},
    // The part before an opener at the range's start is empty.
    {"q", "<![CDATA[q]]>q", {1, 14}, 14},
    {"q", "<![CDATA[q]]>q", {1, 0}, 14},
    {"q", "q<![CDATA[q]]>q", {1, 0}, 1},
    // An occurrence reaching into the opener is not found before it.
    {"b<!", "ab<![CDATA[]]>", {1, 14}, 0},
    // "]]>" is sought from the opener's eighth character.
    {"z", "<![CDATA[]]>z", {1, 13}, 13},
    // The sections that count are those wholly in the range.
    {"x", "x<![CDATA[", {1, 9}, 1},
    {"x", "<![CDATA[x]]", {1, 12}, 0},
    {"x", "<![CDATA[x]]>", {1, 12}, 0},
    {"", "<![CDATA[x]]>", {1, 13}, 0},
};

TEST(FindStrOutsideCData, StepsOverTheFirstSectionOnly) {
    for (const PatternCase& c : kOutsideCData) {
        EXPECT_EQ(FindStrOutsideCData(c.Pattern, c.Text, c.Range), c.Expected)
            << c.Pattern << " in " << c.Text << " over {" << c.Range.First << ", " << c.Range.Last
            << "}";
    }
}

TEST(IsStrAt, IsBoundedByTheWholeText) {
    EXPECT_FALSE(IsStrAt("abc", "xab", 2));
    EXPECT_TRUE(IsStrAt("ab", "xab", 2));
    EXPECT_TRUE(IsStrAt("x", "xab", 1));
    EXPECT_FALSE(IsStrAt("x", "xab", 0));
    EXPECT_FALSE(IsStrAt("b", "xab", 4));
    EXPECT_FALSE(IsStrAt("Ab", "xab", 2));
    EXPECT_TRUE(IsStrAt(std::string("\0", 1), std::string("a\0", 2), 2));
    // An empty pattern stands anywhere from the first position to one past the end.
    EXPECT_TRUE(IsStrAt("", "ab", 3));
    EXPECT_FALSE(IsStrAt("", "ab", 4));
}

struct RangeCase {
    std::string Text;
    TTextRange Range;
    int32_t Expected;
};

TEST(SkipBlanks, StepsOverCodesUpTo32) {
    const RangeCase cases[] = {
        {" \t\r\n\xA0x", {1, 6}, 5},  // 160 is not a blank
        {"   ", {1, 3}, 0},
        {"abcdef", {5, 0}, 0},  // a Last of 0 is an empty range here
        {std::string("\0\x1F\x20!", 4), {1, 4}, 4},
        {"\x7F", {1, 1}, 1},
        {"  x", {-2, 50}, 3},
    };
    for (const RangeCase& c : cases) EXPECT_EQ(SkipBlanks(c.Text, c.Range), c.Expected) << c.Text;
}

TEST(FindChar, FindsTheFirstOccurrenceInTheRange) {
    EXPECT_EQ(FindChar('<', "ab<c<", {1, 5}), 3);
    EXPECT_EQ(FindChar('<', "ab<c<", {4, 5}), 5);
    EXPECT_EQ(FindChar('<', "ab<c<", {1, 2}), 0);
    EXPECT_EQ(FindChar('<', "ab<c<", {3, 0}), 0);
    EXPECT_EQ(FindChar('\0', std::string("a\0", 2), {1, 2}), 2);
    EXPECT_EQ(FindChar('\xFF', "a\xFF", {1, 2}), 2);
    EXPECT_EQ(FindChar('<', "ab<c<", {-1, 100}), 3);
}

TEST(FindCharOf, FindsTheFirstCharacterOfTheSet) {
    EXPECT_EQ(FindCharOf("= \r\n", "ab=c", {1, 4}), 3);
    EXPECT_EQ(FindCharOf("= \r\n", "ab c=d", {1, 6}), 3);
    EXPECT_EQ(FindCharOf("\n\r==", "ab c=d", {1, 6}), 5);  // order and repeats do not matter
    EXPECT_EQ(FindCharOf("/> \r\n", "abc", {1, 3}), 0);
    EXPECT_EQ(FindCharOf("", "abc", {1, 3}), 0);
    EXPECT_EQ(FindCharOf("c", "abc", {1, 3}), 3);
    EXPECT_EQ(FindCharOf(std::string("\0x", 2), std::string("ab\0", 3), {1, 3}), 3);
    EXPECT_EQ(FindCharOf("> \r\n", "ab>", {1, 2}), 0);
}

TEST(FindQuoteEnd, SkipsDoubledQuotes) {
    EXPECT_EQ(FindQuoteEnd('\'', "a''b'c", {1, 6}), 5);
    EXPECT_EQ(FindQuoteEnd('\'', "a''b'c", {1, 3}), 0);
    // A quote at the range's last position ends the value whatever follows.
    EXPECT_EQ(FindQuoteEnd('\'', "a'b", {1, 2}), 2);
    EXPECT_EQ(FindQuoteEnd('\'', "a''", {1, 2}), 2);
    EXPECT_EQ(FindQuoteEnd('\'', "'''", {1, 3}), 3);
    EXPECT_EQ(FindQuoteEnd('\'', "''''", {1, 4}), 0);
    EXPECT_EQ(FindQuoteEnd('"', "x\"\"\"'", {1, 5}), 4);
    EXPECT_EQ(FindQuoteEnd('"', "x'y", {1, 3}), 0);
    EXPECT_EQ(FindQuoteEnd('\'', "a''b'c", {-3, 60}), 5);
}

}  // namespace
