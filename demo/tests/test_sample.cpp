// The sample document the window starts with: counted from the file itself,
// with a scanner of its own, so that the document keeps what it promises to
// show of the parser (how many elements of each kind, multi-line tags, the
// attribute values, the indents).
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <utility>
#include <vector>

namespace {

// Binary mode keeps each CR LF as two bytes, which the offsets and line counts below depend on. A
// file that cannot be opened gives an empty string, and SetUp turns that into a failure.
std::string ReadSample() {
    std::ifstream in(NXML_SAMPLE_FILE, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

enum class Kind { Declaration, Start, End, SelfClosing };

// begin and end form a half-open range, so text.substr(begin, end - begin) is the tag exactly as
// written, line breaks included.
struct Tag {
    Kind kind;
    std::string name;
    std::vector<std::pair<std::string, std::string>> attributes;
    size_t begin;           // offset of '<'
    size_t end;             // offset after '>'
    bool spaceBeforeClose;  // a space right before "/>" or ">"
};

// A tab is not a blank here, so ScanTags reports one standing between tags as text outside tags.
bool IsBlank(char c) {
    return c == ' ' || c == '\r' || c == '\n';
}

// Splits the text into tags; everything between tags must be blanks. Values
// must be in double quotes. Any other shape fails the test that uses it.
std::vector<Tag> ScanTags(const std::string& text) {
    std::vector<Tag> tags;
    size_t p = 0;
    // The message is built before p moves, so for a fault inside a tag the reported offset is that
    // of the tag's '<'.
    const auto fail = [&](const char* what) {
        ADD_FAILURE() << what << " at offset " << p;
        p = text.size();
    };
    while (p < text.size()) {
        if (IsBlank(text[p])) {
            ++p;
            continue;
        }
        if (text[p] != '<') {
            fail("text outside tags");
            break;
        }
        // Every tag begins as a Start with no end yet; the second character and the way the tag
        // closes may change its kind below.
        Tag tag{Kind::Start, {}, {}, p, 0, false};
        size_t q = p + 1;
        if (text.compare(p, 2, "<?") == 0) {
            tag.kind = Kind::Declaration;
            ++q;
        } else if (text.compare(p, 2, "</") == 0) {
            tag.kind = Kind::End;
            ++q;
        }
        const size_t nameStart = q;
        // The name stops at a blank, '>', '/' or '?', so "<a/>" gives "a" and, with q already past
        // "<?", the declaration gives "xml".
        while (q < text.size() && !IsBlank(text[q]) && text[q] != '>' && text[q] != '/' &&
               text[q] != '?')
            ++q;
        tag.name = text.substr(nameStart, q - nameStart);
        // Each round skips blanks and then either closes the tag or takes one attribute, leaving q
        // just after what it used.
        for (;;) {
            const size_t blanksFrom = q;
            while (q < text.size() && IsBlank(text[q])) ++q;
            // Set anew in each round, so the value that stays is the one from the round that
            // closes the tag. A line break right before the close gives false, because only a
            // space counts.
            tag.spaceBeforeClose = q > blanksFrom && text[q - 1] == ' ';
            if (q >= text.size()) {
                fail("unterminated tag");
                break;
            }
            // Both two-character closes end the tag, but only "/>" changes the kind; "?>" leaves
            // the Declaration set above.
            if (text.compare(q, 2, "/>") == 0 || text.compare(q, 2, "?>") == 0) {
                if (text[q] == '/') tag.kind = Kind::SelfClosing;
                q += 2;
                break;
            }
            if (text[q] == '>') {
                ++q;
                break;
            }
            // The attribute's name is everything from q up to the '=', so a blank before the '='
            // would become part of the name.
            const size_t eq = text.find('=', q);
            if (eq == std::string::npos || eq + 1 >= text.size() || text[eq + 1] != '"') {
                fail("attribute without a double-quoted value");
                break;
            }
            // Only the next double quote ends a value. A '>', a '/' or a CR LF inside it is kept,
            // which is how values that run over two lines get counted.
            const size_t close = text.find('"', eq + 2);
            if (close == std::string::npos) {
                fail("unterminated value");
                break;
            }
            // With q at 10 in b="1", eq is 11 and close is 14: the name has 11 - 10 = 1 character
            // and the value 14 - 11 - 2 = 1.
            tag.attributes.emplace_back(text.substr(q, eq - q),
                                        text.substr(eq + 2, close - eq - 2));
            q = close + 1;
        }
        tag.end = q;
        tags.push_back(tag);
        p = q;
    }
    return tags;
}

// The pointers lead into the vector handed to Elements, so that vector must outlive the elements
// and must not grow afterwards.
struct Element {
    const Tag* start;
    const Tag* end;  // null for a self-closing tag
    int depth;       // the root is 1
    int children;
};

// Pairs start and end tags; the elements in document order.
std::vector<Element> Elements(const std::vector<Tag>& tags) {
    std::vector<Element> elements;
    // Indices of the elements still open, innermost last. Pointers would not do, because push_back
    // may move the elements.
    std::vector<size_t> open;
    for (const Tag& tag : tags) {
        if (tag.kind == Kind::Declaration) continue;
        if (tag.kind == Kind::End) {
            // An end tag must match the innermost open element. One that does not is reported and
            // skipped, and the open element stays open.
            if (open.empty() || elements[open.back()].start->name != tag.name) {
                ADD_FAILURE() << "unmatched end tag " << tag.name;
                continue;
            }
            elements[open.back()].end = &tag;
            open.pop_back();
            continue;
        }
        if (!open.empty()) ++elements[open.back()].children;
        // The depth comes from the number of open elements: with only the root open, a new element
        // gets 1 + 1 = 2. A self-closing tag is never opened, so it can gain no children.
        elements.push_back({&tag, nullptr, static_cast<int>(open.size()) + 1, 0});
        if (tag.kind == Kind::Start) open.push_back(elements.size() - 1);
    }
    EXPECT_TRUE(open.empty()) << "unclosed elements";
    return elements;
}

size_t CountOf(const std::string& text, const std::string& piece) {
    size_t n = 0;
    for (size_t at = text.find(piece); at != std::string::npos; at = text.find(piece, at + 1)) ++n;
    return n;
}

// Only text that ends in CR LF becomes a line; a rest after the last one is dropped. "a\r\nb"
// gives just "a", so a caller with a fragment appends a CR LF first.
std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    size_t from = 0;
    for (size_t at = text.find("\r\n"); at != std::string::npos; at = text.find("\r\n", from)) {
        lines.push_back(text.substr(from, at - from));
        from = at + 2;
    }
    return lines;
}

class Sample : public ::testing::Test {
protected:
    void SetUp() override {
        // A fatal failure here leaves SetUp at once and keeps the test body from running on an
        // empty text.
        ASSERT_FALSE(text.empty()) << "cannot read " << NXML_SAMPLE_FILE;
        tags = ScanTags(text);
        elements = Elements(tags);
    }
    // Read while the fixture is constructed, before SetUp. The elements point into tags, so tags
    // stays unchanged once SetUp has filled it.
    const std::string text = ReadSample();
    std::vector<Tag> tags;
    std::vector<Element> elements;
};

TEST_F(Sample, IsPlainAsciiWith518CrLfLines) {
    // 518 pairs use up 518 CRs and 518 LFs, so equal totals for the single characters prove that
    // neither occurs outside a pair.
    EXPECT_EQ(CountOf(text, "\r\n"), 518u);
    EXPECT_EQ(text.substr(text.size() - 2), "\r\n");
    EXPECT_EQ(CountOf(text, "\r"), 518u) << "a lone CR";
    EXPECT_EQ(CountOf(text, "\n"), 518u) << "a lone LF";
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) {
        return c == '\r' || c == '\n' || (c >= 0x20 && c < 0x7F);
    })) << "a byte outside printable ASCII (a tab, say)";
    for (const char* absent : {"<!--", "<![CDATA[", "&", "<?xml-", "<!"}) {
        EXPECT_EQ(text.find(absent), std::string::npos) << absent;
    }
}

TEST_F(Sample, IndentsAreZeroThreeFourOrSixSpaces) {
    std::set<size_t> indents;
    for (const std::string& line : Lines(text)) {
        // A line of spaces alone, or an empty one, would give npos and so break the comparison.
        // Continuation lines of tags and values count as well.
        indents.insert(line.find_first_not_of(' '));
    }
    EXPECT_EQ(indents, (std::set<size_t>{0, 3, 4, 6}));
}

TEST_F(Sample, StartsWithTheDeclarationAndTheRoot) {
    ASSERT_GE(tags.size(), 2u);
    const Tag& declaration = tags[0];
    EXPECT_EQ(declaration.begin, 0u);
    EXPECT_EQ(declaration.kind, Kind::Declaration);
    EXPECT_EQ(declaration.name, "xml");
    using Attributes = std::vector<std::pair<std::string, std::string>>;
    EXPECT_EQ(declaration.attributes, (Attributes{{"version", "1.0"}, {"encoding", "utf-8"}}));
    EXPECT_EQ(std::count_if(tags.begin(), tags.end(),
                            [](const Tag& t) { return t.kind == Kind::Declaration; }),
              1);

    const std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(elements.front().depth, 1);
    const Tag& root = *elements.front().start;
    EXPECT_EQ(root.begin, lines[0].size() + 2) << "the root opens line 2";
    ASSERT_EQ(root.attributes.size(), 1u);
    EXPECT_EQ(root.attributes[0].first, "xmlns");
    // rfind with start 0 can match only at the beginning, so this asks whether the value starts
    // with the prefix.
    EXPECT_EQ(root.attributes[0].second.rfind("http://", 0), 0u);
    EXPECT_EQ(elements.front().children, 1);

    // The root's one child: six attributes over three lines, the first two of
    // which end with a space.
    const Tag& child = *elements[1].start;
    EXPECT_EQ(child.attributes.size(), 6u);
    const std::string written = text.substr(child.begin, child.end - child.begin);
    // The added CR LF makes Lines return the last line too: two breaks inside the tag then give
    // three lines.
    const std::vector<std::string> childLines = Lines(written + "\r\n");
    ASSERT_EQ(childLines.size(), 3u);
    EXPECT_EQ(childLines[0].back(), ' ');
    EXPECT_EQ(childLines[1].back(), ' ');
    EXPECT_NE(childLines[2].back(), ' ');
}

// The figures hang together: 115 paired and 229 self-closing elements make 344, and 115 less the
// 26 that hold only a line break leaves 89 with children. The window's test of the sample counts
// its output lines from the same numbers.
TEST_F(Sample, HasTheElementFigures) {
    const auto count = [&](auto predicate) {
        return std::count_if(elements.begin(), elements.end(), predicate);
    };
    EXPECT_EQ(elements.size(), 344u);
    EXPECT_EQ(count([](const Element& e) { return e.end != nullptr; }), 115);
    EXPECT_EQ(count([](const Element& e) { return e.end == nullptr; }), 229);
    EXPECT_EQ(count([](const Element& e) { return e.end == nullptr && e.start->spaceBeforeClose; }),
              133);
    EXPECT_EQ(count([](const Element& e) { return e.end != nullptr && e.start->spaceBeforeClose; }),
              2);
    EXPECT_EQ(std::max_element(elements.begin(), elements.end(),
                               [](const Element& a, const Element& b) { return a.depth < b.depth; })
                  ->depth,
              5);

    // Paired elements holding nothing but a line break (and the indent of
    // their end tag) become elements without children.
    EXPECT_EQ(count([&](const Element& e) {
                  if (e.end == nullptr) return false;
                  const std::string inside = text.substr(e.start->end, e.end->begin - e.start->end);
                  return CountOf(inside, "\r\n") == 1 &&
                         inside.find_first_not_of(" \r\n") == std::string::npos;
              }),
              26);
}

TEST_F(Sample, HasTheMultiLineTags) {
    int multiLine = 0;
    for (const Tag& tag : tags) {
        const std::string written = text.substr(tag.begin, tag.end - tag.begin);
        if (written.find("\r\n") == std::string::npos) continue;
        ++multiLine;
        // The count of such tags further down is exactly 1, which ensures that this check has run.
        if (tag.attributes.size() == 20) {
            EXPECT_EQ(CountOf(written, "\r\n"), 6u) << "twenty attributes over seven lines";
        }
    }
    EXPECT_EQ(multiLine, 50);

    const auto withCount = [&](size_t n) {
        return std::count_if(tags.begin(), tags.end(),
                             [&](const Tag& t) { return t.attributes.size() == n; });
    };
    EXPECT_EQ(withCount(20), 1);
    const auto oneToThree = withCount(1) + withCount(2) + withCount(3);
    // Half of 344 is 172, so at least 173 tags must qualify. The declaration, with its two
    // attributes, is among those counted.
    EXPECT_GT(oneToThree, static_cast<long>(elements.size()) / 2) << "most carry one to three";
}

TEST_F(Sample, HasTheAttributeValues) {
    std::vector<std::string> values;
    for (const Tag& tag : tags) {
        // The version and encoding of the declaration are left out, so their characters cannot
        // stand in for ones the elements should use.
        if (tag.kind == Kind::Declaration) continue;
        for (const auto& attribute : tag.attributes) values.push_back(attribute.second);
    }
    const auto count = [&](auto predicate) {
        return std::count_if(values.begin(), values.end(), predicate);
    };
    EXPECT_EQ(count([](const std::string& v) { return v.empty(); }), 1);
    EXPECT_EQ(count([](const std::string& v) { return v.find(' ') != std::string::npos; }), 2);
    EXPECT_EQ(count([](const std::string& v) { return v.find("\r\n") != std::string::npos; }), 2);

    // Beyond those: digits, letters and . , - _ : / # only, each of them used.
    std::set<char> used;
    for (const std::string& v : values) used.insert(v.begin(), v.end());
    used.erase(' ');
    used.erase('\r');
    used.erase('\n');
    const std::string punctuation = ".,-_:/#";
    for (const char c : used) {
        // The cast is needed because isalnum is undefined for a negative char.
        EXPECT_TRUE(std::isalnum(static_cast<unsigned char>(c)) ||
                    punctuation.find(c) != std::string::npos)
            << "unexpected character " << c;
    }
    for (const char c : punctuation) EXPECT_EQ(used.count(c), 1u) << c;
    EXPECT_TRUE(std::any_of(used.begin(), used.end(), [](char c) { return std::isdigit(c); }));
    EXPECT_TRUE(std::any_of(used.begin(), used.end(), [](char c) { return std::isalpha(c); }));
}

}  // namespace
