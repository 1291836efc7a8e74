// How the tool shows a fault of a document.
#ifndef NXML_CLI_FAULT_H
#define NXML_CLI_FAULT_H

#include <string>
#include <string_view>

#include "NXmlParser.h"

namespace cli {

/// "FILE:LINE:COLUMN: XML ERROR: ... at POS (reason)" for `fault`, left by a
/// parse of `data`, without a line break. The line and column are those of
/// the fault's own place; the status text and position are the library's,
/// unchanged; the reason is left out when the library gives none.
std::string FaultLine(std::string_view shownName, std::string_view data,
                      const nxml::TXMLFault& fault);

/// "FILE:LINE:COLUMN: not parsed: reason" for what a parse of `data` without
/// a fault left out of the tree or made up, as the library reports it.
std::string DroppedLine(std::string_view shownName, std::string_view data,
                        const nxml::TXMLDropped& dropped);

}  // namespace cli

#endif  // NXML_CLI_FAULT_H
