// Internal to the library: the blanks that XML allows and the rules do not,
// taken out of a text before it is parsed (TXMLParser::AcceptBlanks), and
// the way back from positions of the text without them. Not installed.
//
// XML allows blanks around an attribute's '=' and before the '>' of an end
// tag. The rules want an attribute's name, '=' and value side by side (the
// item split breaks `x = "1"` into the items x, = and "1"), and the end-tag
// search looks for "</name>" exactly. Rather than give the attribute check,
// the item split and the end-tag search (and the remembering lookups behind
// them) a second form each, a document read with AcceptBlanks is parsed from
// a copy without those blanks, made in one forward pass; the copy is made
// only when there is something to drop. The positions of a fault are then
// turned back into positions of the text the caller gave, through the sorted
// list of the dropped runs.
#ifndef NXML_NXMLBLANKS_H
#define NXML_NXMLBLANKS_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace nxml::detail {

class BlankFreeText {
public:
    // The text as it is, until one of the Drop calls below.
    explicit BlankFreeText(std::string_view source) noexcept : Source(source), Result(source) {}
    // Text() may be a view of the copy inside: the object stays where it is.
    BlankFreeText(const BlankFreeText&) = delete;
    BlankFreeText& operator=(const BlankFreeText&) = delete;

    // Drops, from the element text of a document, the separators (space,
    // tab, CR, LF) between an attribute's name and its '=' and between the
    // '=' and the quote that opens its value, in start tags, and those
    // between an end tag's name and its '>'. Tags are found as the scanner
    // finds them; CDATA sections, comments, declarations and, with
    // `instructions`, processing instructions are stepped over untouched.
    // A value that is not quoted keeps its blanks, and so its fault: XML has
    // no such values, and `x = y` could as well be two attributes.
    void DropInElement(bool instructions);
    // The same for the attributes of a run that no '>' closes: the items of
    // the XML declaration.
    void DropInItems();

    std::string_view Text() const noexcept { return Result; }
    // The position in the source of the character at `pos` of Text(): it
    // grows by the blanks dropped before that character. Positions below 1
    // stay as they are.
    int32_t Original(int32_t pos) const noexcept;
    // Turns the positions of the calling thread's status (XMLErrorPos and the
    // fault's place), positions in Text(), into positions in the source.
    void MapFault() const noexcept;

private:
    class Dropper;

    // One run of dropped blanks: the position in Text() of the character
    // after it, and how many characters were dropped up to there.
    struct DroppedRun {
        int32_t Next;
        int32_t Total;
    };

    std::string_view Source;
    std::string_view Result;
    std::string Copy;  // the text without the blanks, once one is dropped
    std::vector<DroppedRun> Runs;
};

}  // namespace nxml::detail

#endif  // NXML_NXMLBLANKS_H
