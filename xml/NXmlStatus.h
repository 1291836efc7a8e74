// Internal to the library: the parse status together with the place and the
// reason of its fault, as every part of the library records and carries it.
// Not installed.
#ifndef NXML_NXMLSTATUS_H
#define NXML_NXMLSTATUS_H

#include <cstdint>

#include "NXmlUtils.h"

namespace nxml::detail {

// The whole status of one thread: what XMLErrorCode and XMLErrorPos hold and
// the last fault record, with the code it was recorded for (XMLLastFault
// uses the record only while that code is the current one).
struct TStatus {
    int32_t Code;
    int32_t Pos;
    int32_t RecordCode;
    int32_t Where;
    const char* Reason;
    bool NeedsStandardXml = false;
};

// Sets XMLErrorCode and XMLErrorPos and records where the fault is and why.
// `reason` must have static storage.
void SetFault(int32_t code, int32_t pos, int32_t where, const char* reason) noexcept;

// Records the place and reason of the code the caller has just set itself,
// and whether the fault stands at standard XML read only on request
// (TXMLFault::NeedsStandardXml).
void NoteFault(int32_t where, const char* reason, bool needsStandardXml = false) noexcept;

// Moves the status of a parse of a slice of a text onto the whole text: the
// position grows by `offset` (from 0 too, as positions of a slice are
// rebased), the place when there is one.
void RebaseFault(int32_t offset) noexcept;

// The calling thread's whole status, to be carried to another thread.
TStatus SaveStatus() noexcept;
void RestoreStatus(const TStatus& status) noexcept;

}  // namespace nxml::detail

#endif  // NXML_NXMLSTATUS_H
