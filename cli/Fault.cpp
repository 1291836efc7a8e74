/*
 * Builds the one-line messages for a parse fault and for text left out of the tree, both opening
 * with the place PlaceOf works out.
 */
#include "Fault.h"

namespace cli {
namespace {

// "FILE:LINE:COLUMN: " for a 1-based position of `data`.
std::string PlaceOf(std::string_view shownName, std::string_view data, int32_t where) {
    // `data` must be the text that was parsed, decoded if it was UTF-16, or the line and column
    // would be wrong.
    const nxml::TLineColumn at = nxml::XMLLineColumn(data, where);
    std::string place(shownName);
    place += ":" + std::to_string(at.Line) + ":" + std::to_string(at.Column) + ": ";
    return place;
}

}  // namespace

std::string FaultLine(std::string_view shownName, std::string_view data,
                      const nxml::TXMLFault& fault) {
    std::string line = PlaceOf(shownName, data, fault.Where) + nxml::XMLErrorText(fault.Code) +
                       " at " + std::to_string(fault.Pos);
    // A null and an empty reason both leave the parentheses out.
    if (fault.Reason != nullptr && *fault.Reason != '\0') {
        line.append(" (").append(fault.Reason).append(")");
    }
    return line;
}

std::string DroppedLine(std::string_view shownName, std::string_view data,
                        const nxml::TXMLDropped& dropped) {
    return PlaceOf(shownName, data, dropped.Where) + "not parsed: " + dropped.Reason;
}

}  // namespace cli
