#include "Fault.h"

#include <algorithm>
#include <cstdint>

namespace cli {
namespace {

constexpr std::string_view kDoctype = "<!DOCTYPE";

}  // namespace

std::string FaultLine(std::string_view shownName, std::string_view data,
                      const nxml::TXMLFault& fault) {
    const nxml::TLineColumn at = nxml::XMLLineColumn(data, fault.Where);
    std::string line(shownName);
    line += ":" + std::to_string(at.Line) + ":" + std::to_string(at.Column) + ": " +
            nxml::XMLErrorText(fault.Code) + " at " + std::to_string(fault.Pos);
    if (fault.Reason != nullptr && *fault.Reason != '\0') {
        line.append(" (").append(fault.Reason).append(")");
    }
    return line;
}

bool DoctypeBeforeFault(std::string_view data, const nxml::TXMLFault& fault) {
    if (fault.Where < 1 || data.empty()) return false;
    // A fault reported on the blanks before a declaration is the declaration's.
    const auto size = static_cast<int32_t>(data.size());
    int32_t at = nxml::SkipBlanks(data, {std::min(fault.Where, size), size});
    if (at == 0) at = size;
    const int64_t last = std::min<int64_t>(int64_t{at} + int64_t{kDoctype.size()} - 1, size);
    return nxml::FindStr(kDoctype, data, {1, static_cast<int32_t>(last)}) != 0;
}

}  // namespace cli
