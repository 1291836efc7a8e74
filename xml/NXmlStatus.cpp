// The parse status of each thread, the record of where its fault is and why,
// the messages of the codes and the process-wide settings.
#include <algorithm>

#include "NXmlStatus.h"

namespace nxml {

thread_local int32_t XMLErrorCode = xeOK;
thread_local int32_t XMLErrorPos = 0;
std::atomic<bool> XMLStrictParams{true};
std::atomic<int32_t> XMLParseThreads{1};

std::string XMLErrorText(int32_t code) {
    switch (code) {
        case xeOK: return "OK";
        case xeNotATag: return "XML ERROR: NOT A TAG";
        case xeWrongTag: return "XML ERROR: WRONG TAG";
        case xeWrongParameter: return "XML ERROR: WRONG PARAMETER";
        case xeNoLastTag: return "XML ERROR: NO LAST TAG";
        case xeUndefinedError: return "XML ERROR: UNDEFINED ERROR";
        default: return "XML ERROR: UNKNOWN ERROR";
    }
}

namespace {

// The place and reason of the last fault recorded on this thread, with the
// code it was recorded for: a code set by other means (a caller may set
// XMLErrorCode itself) has no record of its own.
struct FaultRecord {
    int32_t Code = xeOK;
    int32_t Where = 0;
    const char* Reason = "";
    bool NeedsStandardXml = false;
};

thread_local FaultRecord LastFault;

}  // namespace

namespace detail {

void SetFault(int32_t code, int32_t pos, int32_t where, const char* reason) noexcept {
    XMLErrorCode = code;
    XMLErrorPos = pos;
    NoteFault(where, reason);
}

void NoteFault(int32_t where, const char* reason, bool needsStandardXml) noexcept {
    LastFault = {XMLErrorCode, where, reason, needsStandardXml};
}

void RebaseFault(int32_t offset) noexcept {
    XMLErrorPos += offset;
    if (LastFault.Where != 0) LastFault.Where += offset;
}

TStatus SaveStatus() noexcept {
    return {XMLErrorCode,    XMLErrorPos,      LastFault.Code,
            LastFault.Where, LastFault.Reason, LastFault.NeedsStandardXml};
}

void RestoreStatus(const TStatus& status) noexcept {
    XMLErrorCode = status.Code;
    XMLErrorPos = status.Pos;
    LastFault = {status.RecordCode, status.Where, status.Reason, status.NeedsStandardXml};
}

}  // namespace detail

TXMLFault XMLLastFault() {
    if (XMLErrorCode == xeOK) return {xeOK, XMLErrorPos, 0, ""};
    if (LastFault.Code == XMLErrorCode) {
        return {XMLErrorCode, XMLErrorPos, LastFault.Where, LastFault.Reason,
                LastFault.NeedsStandardXml};
    }
    // A code without a record: its position is the best place there is.
    return {XMLErrorCode, XMLErrorPos, XMLErrorPos, ""};
}

TLineColumn XMLLineColumn(std::string_view text, int32_t pos) {
    const size_t end = std::min<size_t>(static_cast<size_t>(std::max(pos, 1)) - 1, text.size());
    int32_t line = 1;
    size_t lineStart = 0;
    for (size_t i = 0; i < end; ++i) {
        const char c = text[i];
        if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
            ++line;
            lineStart = i + 1;
        }
    }
    return {line, static_cast<int32_t>(end - lineStart + 1)};
}

}  // namespace nxml
