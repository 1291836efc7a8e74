// Writing to the standard streams without stdio, so that a reader that goes
// away is told apart from a failed write.
#ifndef NXML_CLI_OUTPUT_H
#define NXML_CLI_OUTPUT_H

#include <string_view>

namespace cli {

enum class WriteResult { Written, ReaderGone, Failed };

/// Writes all of `text` to `fd`. A reader that closed the pipe (EPIPE, with
/// SIGPIPE ignored) is told apart from other failures: it only ends the output.
WriteResult WriteAll(int fd, std::string_view text);

/// Writes a command's output to standard output: true when it is written or
/// its reader went away, false (and said so) when the write failed.
bool WriteOutput(std::string_view text);

/// "nxml: MESSAGE" on standard error.
void Complain(std::string_view message);

}  // namespace cli

#endif  // NXML_CLI_OUTPUT_H
