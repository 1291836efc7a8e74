// A plain transcription of the parsing rules, kept only to check the library
// against: attribute runs split and checked item by item, content parsed by a
// function that calls itself for every nested element, the prolog read with
// ScanTagStrings. All scanning goes through the reference scanner; the tree is
// built with the library's own nodes (NewNode, SetText, Params), which are not
// under test here. The strictness is passed in, read once by the caller.
#ifndef NXML_TESTS_REFPARSER_H
#define NXML_TESTS_REFPARSER_H

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "NXmlParser.h"

namespace ref {

bool IsValidParam(std::string_view item, bool strict);
// The items of an attribute run, in order.
std::vector<std::string> SplitParams(std::string_view run);
int32_t ParseParams(std::string_view run, nxml::TStringList& list, bool strict);

// As TXMLNode::ParseContent; a range reaching outside the text is cut down
// to it first, as the library does.
void ParseContent(nxml::TXMLNode* node, std::string_view data, nxml::TTextRange range, bool strict);
// As TXMLNode::SetXML on `node`.
void SetNodeXML(nxml::TXMLNode& node, std::string_view data, bool strict);
// As TXMLParser::SetXML on `doc`, with its AcceptDoctype and AcceptBlanks
// settings.
void SetDocumentXML(nxml::TXMLParser& doc, std::string_view data, bool strict);

// How a document read with AcceptDoctype fares when written and read back.
enum class ReadBack { NotComparable, Same, Different };
// Writes `doc` (read with AcceptDoctype, without a fault) and reads it back
// with the library. The writer escapes nothing, so not every tree comes
// back: only when the rules alone read the written text without its DOCTYPE
// line back to the same tree and declaration, and no element is named like
// a construct ("!DOCTYPE", "?pi": text before the root can make such a root,
// which then reads back as that construct), and no "<![CDATA[" stands in the
// DOCTYPE (the search for the declaration's end before it would take it for
// a section's start, whose end, in the text read, may have come after the
// root), is it compared: reading it with AcceptDoctype must then give that
// tree, declaration and Doctype too.
ReadBack WriteAndReadBack(const nxml::TXMLParser& doc);

// Whether the place of a recorded fault lies inside `text` at a character
// that belongs to the fault its reason names: the '<' of a tag or construct,
// the '[' of an internal subset, the start of the text for a text too long,
// its position (or the last character, when an empty construct
// stands past the text) for a construct refused at the depth limit, the
// first character of an attribute (no space, CR, LF or NUL) for attribute
// faults.
bool FaultPlaceFits(std::string_view text, const nxml::TXMLFault& fault);

}  // namespace ref

#endif  // NXML_TESTS_REFPARSER_H
