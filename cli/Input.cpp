#include "Input.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace cli {
namespace {

const std::string kTooLarge =
    "file too large (the parser takes at most " + std::to_string(kMaxInputBytes) + " bytes)";

// Why a file of this type is not read when only regular files are.
const char* NotRegular(mode_t mode) {
    if (S_ISFIFO(mode)) return "is a FIFO, not a regular file";
    if (S_ISCHR(mode)) return "is a character device, not a regular file";
    if (S_ISBLK(mode)) return "is a block device, not a regular file";
    if (S_ISSOCK(mode)) return "is a socket, not a regular file";
    return "is not a regular file";
}

// Reads everything from `fd` into `data`. The size of a regular file is
// known beforehand, so a file too long for the parser is refused without
// reading it; other input is refused as soon as it grows too long.
bool ReadAll(int fd, FileKinds kinds, std::string& data, std::string& error) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) {
        error = std::strerror(errno);
        return false;
    }
    if (S_ISDIR(info.st_mode)) {
        error = "is a directory";
        return false;
    }
    const bool regular = S_ISREG(info.st_mode);
    if (!regular && kinds == FileKinds::RegularOnly) {
        error = NotRegular(info.st_mode);
        return false;
    }
    if (regular && static_cast<std::uint64_t>(info.st_size) > kMaxInputBytes) {
        error = kTooLarge;
        return false;
    }
    // A regular file is read into a buffer of its size plus one byte, so that
    // it normally takes one pass and one allocation; a pipe grows the buffer
    // (so does a regular file that grows while it is read).
    size_t used = 0;
    data.resize(regular ? static_cast<size_t>(info.st_size) + 1 : 64 * 1024);
    for (;;) {
        if (used == data.size()) data.resize(data.size() * 2);
        const ssize_t n = ::read(fd, &data[used], data.size() - used);
        if (n < 0) {
            if (errno == EINTR) continue;
            error = std::strerror(errno);
            return false;
        }
        if (n == 0) break;
        used += static_cast<size_t>(n);
        if (used > kMaxInputBytes) {
            error = kTooLarge;
            return false;
        }
    }
    data.resize(used);
    return true;
}

}  // namespace

std::string ShownName(const std::string& file) {
    return file == "-" ? "<stdin>" : file;
}

bool ReadInput(const std::string& file, FileKinds kinds, std::string& data, std::string& error) {
    if (file == "-") return ReadAll(STDIN_FILENO, kinds, data, error);
    // Opening a FIFO waits for a writer unless it is opened non-blocking; the
    // flag changes nothing for a regular file, which is all such a caller reads.
    const int flags =
        O_RDONLY | O_CLOEXEC | O_NOCTTY | (kinds == FileKinds::RegularOnly ? O_NONBLOCK : 0);
    const int fd = ::open(file.c_str(), flags);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = ReadAll(fd, kinds, data, error);
    ::close(fd);
    return ok;
}

}  // namespace cli
