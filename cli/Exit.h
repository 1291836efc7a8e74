// The tool's exit statuses, one meaning each across the commands.
#ifndef NXML_CLI_EXIT_H
#define NXML_CLI_EXIT_H

namespace cli {

constexpr int kExitOK = 0;
constexpr int kExitFault = 1;    ///< a document has a fault
constexpr int kExitTrouble = 2;  ///< a bad command line, input/output trouble
constexpr int kExitNoMatch = 3;  ///< an edit that does not apply to the document

}  // namespace cli

#endif  // NXML_CLI_EXIT_H
