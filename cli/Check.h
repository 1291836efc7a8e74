// nxml check: many documents judged at once, one line for each that fails.
#ifndef NXML_CLI_CHECK_H
#define NXML_CLI_CHECK_H

#include <string>
#include <vector>

#include "Document.h"

namespace cli {

struct CheckSettings {
    ParseSettings Parse;
    unsigned FilesAtOnce = 1;  ///< documents read and parsed at the same time
};

/// Parses every file, prints "FILE:LINE:COLUMN: message (reason)" on standard
/// output for each faulty one and "FILE: why" for each unreadable one, in the
/// order given, and a summary on standard error. Returns the exit status: 0
/// all good, 1 a document has a fault, 2 a file could not be read.
int RunCheck(const std::vector<std::string>& files, const CheckSettings& settings);

}  // namespace cli

#endif  // NXML_CLI_CHECK_H
