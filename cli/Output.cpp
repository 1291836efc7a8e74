/*
 * Sends text to a descriptor with plain write calls and sorts the outcome, on which WriteOutput
 * bases its success flag.
 */
#include "Output.h"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

namespace cli {

WriteResult WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EPIPE ? WriteResult::ReaderGone : WriteResult::Failed;
        }
        // A write may take only part: with 4 of 10 bytes taken, the next round sends the other 6.
        text.remove_prefix(static_cast<size_t>(n));
    }
    return WriteResult::Written;
}

bool WriteOutput(std::string_view text) {
    switch (WriteAll(STDOUT_FILENO, text)) {
        case WriteResult::Written: return true;
        case WriteResult::ReaderGone: return true;
        case WriteResult::Failed: break;
    }
    // Relies on errno as the failed write left it.
    Complain(std::string("write error: ") + std::strerror(errno));
    return false;
}

void Complain(std::string_view message) {
    std::string line = "nxml: ";
    line.append(message).append("\n");
    WriteAll(STDERR_FILENO, line);
}

}  // namespace cli
