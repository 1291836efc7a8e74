// Internal to the library: the standard XML that the rules refuse and that a
// document reads only on request (a DOCTYPE declaration and processing
// instructions with AcceptDoctype, blanks around '=' and before an end tag's
// '>' with AcceptBlanks): where a DOCTYPE ends, and what a fault that stands
// at such XML records. Not installed.
#ifndef NXML_NXMLSTANDARDXML_H
#define NXML_NXMLSTANDARDXML_H

#include <cstdint>
#include <string_view>

namespace nxml::detail {

inline constexpr const char* kInstructionNotClosed = "processing instruction is not closed";

// How far the DOCTYPE declaration at `open` reaches: End is right after its
// '>', or 0 when it is not closed, and then Where and Reason say why (the
// '[' of an internal subset left open, or the declaration's '<').
struct DoctypeExtent {
    int32_t End;
    int32_t Where;
    const char* Reason;
};
DoctypeExtent MeasureDoctype(std::string_view data, int32_t open);

// Where a tag stands in a document, for what its options would read there.
enum class TagPlace {
    Prolog,     // where the next prolog item is read (AcceptDoctype reads a DOCTYPE there)
    AfterText,  // the first tag after leading text: the document element, whatever it is
    Content,    // inside the document element
};

// Completes the record of the fault that has just stopped a document's parse
// at the tag whose '<' is at `open`, scanned in a range ending at `last`:
// - at a DOCTYPE or a processing instruction, the record names it and is
//   placed on its '<'; where AcceptDoctype would read it, and it is closed,
//   the record says so (NeedsStandardXml);
// - at an attribute with blanks around its '=' before a quoted value, and at
//   an element whose end tag has blanks before its '>', NeedsStandardXml is
//   set and the rest of the record is left as it is.
// The code and the position never change. Called once per faulty parse, so
// that a successful parse pays nothing for it; every parse that stops at a
// scanned tag calls it, the one-pass parse too, so that all give one record.
void NoteStandardXml(std::string_view text, int32_t open, int32_t last, TagPlace place,
                     bool acceptDoctype);

}  // namespace nxml::detail

#endif  // NXML_NXMLSTANDARDXML_H
