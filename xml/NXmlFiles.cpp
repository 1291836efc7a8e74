// Documents to and from files: a load reads the bytes of a regular file
// exactly and parses them; a save writes a new file beside the old one and
// renames it over the old one, so that a failure at any step leaves the old
// file whole.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <string>
#include <string_view>

#include "NXmlParser.h"
#include "NXmlScanner.h"

namespace nxml {

namespace {

// Closes a file descriptor when it goes out of scope.
class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : Fd(fd) {}
    ~FileDescriptor() {
        if (Fd >= 0) ::close(Fd);
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int Get() const { return Fd; }
    bool IsOpen() const { return Fd >= 0; }
    // Closes now and tells whether everything written reached the file.
    bool Close() {
        const int fd = Fd;
        Fd = -1;
        return ::close(fd) == 0;
    }
    // Gives the descriptor up without closing it.
    int Release() {
        const int fd = Fd;
        Fd = -1;
        return fd;
    }

private:
    int Fd;
};

// Opens a regular file for reading; -1 for anything else. A FIFO would wait
// for a writer in open and a device may never end, so neither is opened when
// stat tells what it is; what open gives is checked again, since the name may
// have been given to something else in between, and it is opened without
// blocking so that a FIFO put there cannot stop the call either.
int OpenRegularForReading(const std::string& path) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    FileDescriptor file(fd);
    if (!file.IsOpen() || ::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return -1;
    return file.Release();
}

// All bytes of an open regular file, or false when reading fails or the file
// is longer than the parser accepts. The size is known up front; the file may
// still grow while it is read, so the limit is kept as the bytes come.
bool ReadAll(int fd, std::string& data) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return false;
    if (static_cast<unsigned long long>(info.st_size) > detail::MaxTextLength) return false;
    data.reserve(static_cast<size_t>(info.st_size));
    char buffer[65536];
    for (;;) {
        const ssize_t got = ::read(fd, buffer, sizeof buffer);
        if (got == 0) return true;
        if (got < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        if (data.size() + static_cast<size_t>(got) > detail::MaxTextLength) return false;
        data.append(buffer, static_cast<size_t>(got));
    }
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t put = ::write(fd, data.data(), data.size());
        if (put < 0) {
            if (errno == EINTR) continue;
            return false;
        }
        data.remove_prefix(static_cast<size_t>(put));
    }
    return true;
}

// The directory that holds `path`, for a name beside it.
std::string DirectoryOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos) return ".";
    if (slash == 0) return "/";
    return path.substr(0, slash);
}

// Creates a file of a name no other file has, beside `path`: the name is
// exclusive to this call (O_EXCL), so two saves never write into one file.
int CreateTemporaryBeside(const std::string& path, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    constexpr int kAttempts = 100;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temporary = path + ".tmp-" + std::to_string(::getpid()) + "-" +
                    std::to_string(counter.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || (errno != EEXIST && errno != EINTR)) return fd;
    }
    return -1;
}

// A saved file keeps the permissions of the one it replaces.
void KeepPermissions(int fd, const std::string& path) {
    struct stat old {};
    if (::stat(path.c_str(), &old) == 0 && S_ISREG(old.st_mode)) {
        (void)::fchmod(fd, old.st_mode & 07777);
    }
}

// Makes a rename in `directory` durable; where that cannot be done (some file
// systems refuse to sync a directory) the rename stands all the same.
void SyncDirectory(const std::string& directory) {
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.IsOpen()) (void)::fsync(dir.Get());
}

// Writes `data` into a new file and renames it to `path`; on failure the new
// file is removed and `path` is as it was.
bool ReplaceFile(const std::string& path, std::string_view data) {
    std::string temporary;
    FileDescriptor file(CreateTemporaryBeside(path, temporary));
    if (!file.IsOpen()) return false;
    KeepPermissions(file.Get(), path);
    const bool written = WriteAll(file.Get(), data) && ::fsync(file.Get()) == 0;
    if (file.Close() && written && ::rename(temporary.c_str(), path.c_str()) == 0) {
        SyncDirectory(DirectoryOf(path));
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

bool TXMLParser::LoadFromFile(const std::string& path) {
    FileDescriptor file(OpenRegularForReading(path));
    std::string data;
    if (!file.IsOpen() || !ReadAll(file.Get(), data)) return false;
    file.Close();
    SetXML(data);
    return true;
}

bool TXMLParser::SaveToFile(const std::string& path) const {
    return ReplaceFile(path, GetXML());
}

}  // namespace nxml
