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
// As TXMLParser::SetXML on `doc`, with its AcceptDoctype setting.
void SetDocumentXML(nxml::TXMLParser& doc, std::string_view data, bool strict);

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
