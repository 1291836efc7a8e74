// Internal to the library: the one-pass parser that every parse tries first,
// in front of the content parser. Not installed.
//
// For an ordinary text the tree that the rules give is the one a single
// forward pass builds with a stack of open elements: every end tag closes the
// innermost open element, and each search of the tag scanner (the end-tag
// search with its nested candidates, the terminators that step over the first
// CDATA section after their start) finds exactly what the pass meets at that
// place. The pass makes that tree node for node as the content parser makes
// it, in the same pool, and leaves the status the scans of the rules would
// have left. Where a text is not ordinary it gives up before it has changed
// anything, and the caller runs the content parser, which stays the
// reference: the differential test (tests/test_one_pass.cpp) and the fuzz
// target fuzz_parser compare the two on every observable.
//
// A text is ordinary when every tag in it is plain (a name of ordinary bytes,
// attributes name="value" or name='value' with blanks between them), every
// end tag closes the innermost open element, and no search of the scanner can
// be misled: no comment, CDATA section, attribute value or declaration holds
// a CDATA opener or what reads as the start or end tag of an open element,
// and no unclosed CDATA opener follows the document element. The pass
// examines each character a bounded number of times (the work-count test), so
// a text it gives up on costs at most one pass more than the content parser.
#ifndef NXML_NXMLONEPASS_H
#define NXML_NXMLONEPASS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "NXmlModel.h"
#include "NXmlParser.h"

namespace nxml::detail {

// How a parse went through the front: Done when the one pass made its result,
// otherwise why the content parser was left to make it.
enum class OnePassExit : uint8_t {
    Done,
    Disabled,    // tests asked for the content parser alone
    Threads,     // a text the threaded parse may split: it stays on the content parser,
                 // whose workers hand their segments, or else each child of one, to the
                 // one pass
    Markup,      // '<' followed by a blank, '<', '>', or '/' where no element is open;
                 // "<!" that opens neither a comment nor a CDATA section, "<?" that
                 // opens no declaration
    Tag,         // a start tag whose name is not plain or not ended by a blank, '>' or "/>"
    Attribute,   // an attribute that is not a plain name, '=' and a quoted value without
                 // NUL or doubled quotes, followed by a blank, '>' or "/>"
    EndTag,      // an end tag that does not close the innermost open element, or none
    Unclosed,    // a comment, CDATA section, declaration or instruction without its terminator
    Depth,       // a node that the depth limit refuses
    Hidden,      // a comment, CDATA section, declaration, instruction or attribute value
                 // holding a CDATA opener or the start of an open element's start or end tag
    CDataAfter,  // a CDATA opener without terminator after the document element, or
                 // first after the end of a segment of a threaded parse
};
inline constexpr size_t kOnePassExits = 11;

// The fronts of the content parser: ParseFirstTag on `text` (TXMLNode::SetXML,
// and TXMLParser::SetXML for the document element's text after the prolog,
// stepping over processing instructions when AcceptDoctype says so) and Parse
// over a range (ParseContent, `range` clamped as it clamps it), called once
// the node has been emptied (SetXML) and the text's length checked. True when
// the one pass made the whole result; false when it left the node, its pool
// and the status exactly as they were, for the content parser to run.
// std::bad_alloc passes through, leaving the node as it was. `root`, when
// given, receives what the content parser's ParseFirstTag returns: the first
// tag's '<' through the end of its element ({0, -1} without a tag).
bool ParseFirstTagInOnePass(TXMLNode& node, std::string_view text, bool stepOverInstructions,
                            TTextRange* root = nullptr);
bool ParseContentInOnePass(TXMLNode& node, std::string_view data, TTextRange range);

// The lists a pass works with (its stack of open elements, the nodes not yet
// handed to their parents, the items of a tag), kept from one pass to the
// next where one parse makes many passes: each worker reads the many small
// subtrees of its segment, and lists made afresh for each cost a few
// allocations per element (flat-distinct on all cores: 2.5 per element
// instead of 1.5).
class OnePassLists {
public:
    struct Kept;
    OnePassLists() noexcept;
    ~OnePassLists();
    OnePassLists(const OnePassLists&) = delete;
    OnePassLists& operator=(const OnePassLists&) = delete;
    // Made at the first pass.
    Kept& Take();

private:
    std::unique_ptr<Kept> Lists;
};

// As ParseContentInOnePass for the content of an element that a parse on a
// worker has just made, as that parse reads it, the new nodes going to the
// worker's `pool`, their strings viewing `copy` where it holds them.
bool ParseSubtreeInOnePass(TXMLNode& node, std::string_view data, TTextRange range,
                           bool stepOverInstructions, NodePool& pool, const TextCopy& copy,
                           OnePassLists& lists);

class TextScanner;

// The top level of a segment of a threaded parse (NXmlParallel.cpp): the
// range's children from the segment's start on, up to the start of a later
// segment that the chain of their scans meets, or to the range's end.
struct SegmentRun {
    TTextRange Range;                    // the segment's start, the range's last position
    const std::vector<int32_t>& Cuts;    // where the later segments start
    size_t NextCut;                      // the first cut the chain has not passed
    const std::atomic<bool>& Cancelled;  // the join no longer needs the segment
    TextScanner& Scanner;                // the worker's, for where CDATA sections stand
    // Takes the children, in order, when the pass has made them all: all of
    // them, or none when it runs out of memory.
    void (*TakeNodes)(void* sink, TXMLNode* const* nodes, size_t count);
    void* Sink;
    int32_t StoppedAt = 0;   // where the chain met a cut (its next scan's start), or 0
    bool Abandoned = false;  // it stopped because the join no longer needs it
};

// As ParseSubtreeInOnePass for the top level of a segment: the children of
// `node` that a worker's content parser makes from the run's range up to the
// segment's end, as it makes them and with the status it leaves, go to
// run.TakeNodes instead of to `node`, which the calling thread fills. True when
// the one pass made them all; false when it left everything as it was.
bool ParseSegmentInOnePass(TXMLNode& node, std::string_view data, bool stepOverInstructions,
                           NodePool& pool, const TextCopy& copy, OnePassLists& lists,
                           SegmentRun& run);

#if defined(NXML_TEST_SEAMS)
// Tests: whether the parses of this thread try the one pass, and how the
// last one went through the front.
struct OnePassSeam {
    bool Enabled = true;
    OnePassExit Last = OnePassExit::Done;
};
extern thread_local OnePassSeam OnePassSeams;
#endif

}  // namespace nxml::detail

#endif  // NXML_NXMLONEPASS_H
