// The blanks that XML allows and the rules do not: dropped from a text in one
// forward pass before the parse, and positions of the text without them
// turned back into positions of the text given (see NXmlBlanks.h).
#include "NXmlBlanks.h"

#include <algorithm>
#include <cassert>
#include <iterator>

#include "NXmlContentParser.h"
#include "NXmlSearch.h"
#include "NXmlStatus.h"

namespace nxml::detail {

namespace {

// The blanks XML allows around '=' and before an end tag's '>'; the other
// bytes up to 32 are no blanks to XML, and the rules' faults stay theirs.
bool IsSeparator(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

bool IsQuote(unsigned char c) {
    return c == '"' || c == '\'';
}

// Right after a terminator of `length` characters found at `pos`, or 0 when
// none was found.
int32_t After(int32_t pos, int32_t length) {
    return pos == 0 ? 0 : pos + length;
}

}  // namespace

// Walks the text once, front to back, when a first look finds that it may
// hold something to drop. Every step returns where the walk goes on, always
// further on, or 0 when the rest of the text holds nothing to drop: no
// separator, no '>', or a construct that is never closed (the scanner stops
// the parse there).
class BlankFreeText::Dropper {
public:
    explicit Dropper(BlankFreeText& out) : Out(out), Text(out.Source), Last(Length(out.Source)) {}

    void Element(bool instructions) {
        if (!MayHoldBlanksToDrop()) return;
        int32_t from = 1;
        while (from > 0) {
            const int32_t open = FindByte(Text, '<', from, Last);
            // A '<' among the last two characters is text, as for the scanner.
            if (open == 0 || open >= Last - 1) break;
            const int32_t next = AfterMarkup(open, instructions);
            assert(next == 0 || next > open);
            from = next;
        }
        Finish();
    }

    void Items() {
        Run(1, false);
        Finish();
    }

private:
    // Whether a separator stands beside an '=', or after the name of an
    // end tag: every blank the walk drops does, so without one the walk is
    // not needed. Most documents have none, and this look is cheaper than
    // the walk (memchr and the pair search instead of a character class per
    // character): with the option on, 30 MB of the config benchmark's text
    // parse 9 ms slower than with it off, against 20 ms with the walk alone.
    bool MayHoldBlanksToDrop() const {
        for (int32_t equals = FindByte(Text, '=', 1, Last); equals != 0;
             equals = FindByte(Text, '=', equals + 1, Last)) {
            if ((equals > 1 && IsSeparator(At(Text, equals - 1))) ||
                (equals < Last && IsSeparator(At(Text, equals + 1)))) {
                return true;
            }
        }
        // The next end tag is looked for after this one's name: a "</"
        // inside that name would have its name end at the same place.
        for (int32_t open = MemFind(Text, "</", 1, Last); open != 0;) {
            const int32_t nameEnd = FindClass(Text, kElementNameEnd, open + 2, Last);
            if (nameEnd == 0) return false;
            if (IsSeparator(At(Text, nameEnd))) return true;
            open = MemFind(Text, "</", nameEnd, Last);
        }
        return false;
    }

    // The markup at `open`, told apart as the scanner tells it apart.
    int32_t AfterMarkup(int32_t open, bool instructions) {
        if (IsStrAt("<![CDATA[", Text, open)) return After(MemFind(Text, "]]>", open + 9, Last), 3);
        if (IsStrAt("<!--", Text, open)) return After(EndOutsideCData("-->", open + 4), 3);
        if (instructions && IsInstructionAt(Text, open)) {
            return After(MemFind(Text, "?>", open + 2, Last), 2);
        }
        if (IsStrAt("<?xml", Text, open)) return After(EndOutsideCData("?>", open + 5), 2);
        const unsigned char next = At(Text, open + 1);
        if (next == '/') return AfterEndTag(open);
        // No name follows: the scanner refuses the '<', nothing is dropped.
        if (next == '<' || next == '>' || IsBlank(next)) return open + 1;
        return AfterStartTag(open);
    }

    // The terminator of a comment or declaration as the scanner finds it: the
    // first one, unless a CDATA section opens before it; then the first one
    // after that section, which must be closed. The opener is looked for
    // only before the first terminator, so that the walk stays linear.
    int32_t EndOutsideCData(std::string_view terminator, int32_t from) const {
        const int32_t end = MemFind(Text, terminator, from, Last);
        if (end == 0) return 0;
        const int32_t opener = MemFind(Text, "<![CDATA[", from, end - 1);
        if (opener == 0) return end;
        const int32_t closer = MemFind(Text, "]]>", opener + 9, Last);
        return closer == 0 ? 0 : MemFind(Text, terminator, closer + 3, Last);
    }

    // A start tag: its name runs to the first blank or '>', as the scanner
    // reads it (so it may hold a '<'), then comes its attribute run.
    int32_t AfterStartTag(int32_t open) {
        const int32_t nameEnd = FindClass(Text, kElementNameEnd, open + 2, Last);
        if (nameEnd == 0) return 0;
        if (At(Text, nameEnd) == '>') return nameEnd + 1;
        return After(Run(nameEnd + 1, true), 1);
    }

    // An end tag: "</", a name as a start tag's, separators, then '>'.
    int32_t AfterEndTag(int32_t open) {
        const int32_t nameEnd = FindClass(Text, kElementNameEnd, open + 2, Last);
        if (nameEnd == 0) return 0;
        if (nameEnd == open + 2 || At(Text, nameEnd) == '>') return nameEnd;
        const int32_t close = SkipSeparators(nameEnd);
        if (close == 0) return 0;
        if (At(Text, close) != '>') return close;
        Drop(nameEnd, close);
        return close + 1;
    }

    // The attribute run from `first`, read like the scanner's check of it;
    // with `closes`, '>' and "/>" end it. Returns the position of the '>'
    // that ends the tag, or 0. Where the check would fault, the walk reads on
    // from the next non-separator.
    int32_t Run(int32_t first, bool closes) {
        for (;;) {
            const int32_t p = FirstNonBlank(Text, first, Last);
            if (p == 0) return 0;
            const unsigned char c = At(Text, p);
            if (closes && c == '>') return p;
            if (closes && c == '/' && p < Last && At(Text, p + 1) == '>') return p + 1;
            // A name's first character is never taken as its end.
            const int32_t nameEnd = FindClass(Text, kAttributeNameEnd, p + 1, Last);
            if (nameEnd == 0) return 0;
            const int32_t equals = SkipSeparators(nameEnd);
            if (equals == 0) return 0;
            if (At(Text, equals) != '=') {
                first = equals;
                continue;
            }
            const int32_t value = SkipSeparators(equals + 1);
            if (value == 0) return 0;
            const unsigned char v = At(Text, value);
            if (IsQuote(v)) {
                Drop(nameEnd, equals);
                Drop(equals + 1, value);
                const int32_t closingQuote = QuoteEnd(Text, static_cast<char>(v), value + 1, Last);
                if (closingQuote == 0) return 0;
                first = closingQuote + 1;
            } else if (value > equals + 1) {
                first = value;
            } else {
                // An unquoted value (not strict) ends after its first character.
                first = FindClass(Text, kUnquotedValueEnd, value + 1, Last);
                if (first == 0) return 0;
            }
        }
    }

    // The first position from `from` on that holds no separator, or 0.
    int32_t SkipSeparators(int32_t from) const {
        int32_t p = from;
        while (p <= Last && IsSeparator(At(Text, p))) ++p;
        CountWork(p - from + 1);
        return p <= Last ? p : 0;
    }

    // Leaves out the characters from `first` to `end` - 1. The copy starts
    // with the first drop, at the text's full size.
    void Drop(int32_t first, int32_t end) {
        if (end <= first) return;
        assert(first >= Kept);
        if (Out.Runs.empty()) Out.Copy.reserve(Text.size());
        Out.Copy.append(
            Text.substr(static_cast<size_t>(Kept) - 1, static_cast<size_t>(first - Kept)));
        Kept = end;
        Total += end - first;
        Out.Runs.push_back({end - Total, Total});
    }

    void Finish() {
        if (Out.Runs.empty()) return;
        Out.Copy.append(Text.substr(static_cast<size_t>(Kept) - 1));
        Out.Result = Out.Copy;
    }

    BlankFreeText& Out;
    std::string_view Text;
    int32_t Last;
    int32_t Kept = 1;   // the source is copied up to here, this one excluded
    int32_t Total = 0;  // the characters dropped so far
};

void BlankFreeText::DropInElement(bool instructions) {
    Dropper(*this).Element(instructions);
}

void BlankFreeText::DropInItems() {
    Dropper(*this).Items();
}

int32_t BlankFreeText::Original(int32_t pos) const noexcept {
    // The runs dropped before the character at `pos` are those whose next
    // character comes at or before it.
    const auto after = std::upper_bound(
        Runs.begin(), Runs.end(), pos,
        [](int32_t position, const DroppedRun& run) { return position < run.Next; });
    return after == Runs.begin() ? pos : pos + std::prev(after)->Total;
}

void BlankFreeText::MapFault() const noexcept {
    if (Runs.empty()) return;
    TStatus status = SaveStatus();
    status.Pos = Original(status.Pos);
    status.Where = Original(status.Where);
    RestoreStatus(status);
}

}  // namespace nxml::detail
