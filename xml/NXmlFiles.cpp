// Documents to and from files: a load reads the bytes of a regular file
// exactly and parses them; a save writes a new file beside the old one and
// renames it over the old one, so that a failure at any step leaves the old
// file whole. A save replaces nothing but a regular file of one name (its
// permissions, owner and group go to the new file), follows a symbolic link
// to the file it leads to, and writes nothing that would not read back.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <new>
#include <string>
#include <string_view>

#include "NXmlParser.h"
#include "NXmlReadBack.h"
#include "NXmlScanner.h"
#include "NXmlStatus.h"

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

// Why a load failed: a fixed set of phrases, so that the document's fault
// record can keep one (its Reason has static storage).
constexpr const char* kNoSuchFile = "cannot open the file: no such file";
constexpr const char* kPermissionDenied = "cannot open the file: permission denied";
constexpr const char* kCannotOpen = "cannot open the file";
constexpr const char* kIsDirectory = "the file is a directory";
constexpr const char* kNotRegular = "the file is not a regular file";
constexpr const char* kTooLong = "the file is longer than the parser accepts";
constexpr const char* kCannotRead = "cannot read the file";
constexpr const char* kOutOfMemory = "out of memory";

const char* OpenFailure(int error) {
    switch (error) {
        case ENOENT:
        case ENOTDIR: return kNoSuchFile;
        case EACCES:
        case EPERM: return kPermissionDenied;
        default: return kCannotOpen;
    }
}

// Why what stat tells of is no file to read, or null for a regular file.
const char* KindFailure(const struct stat& info) {
    if (S_ISREG(info.st_mode)) return nullptr;
    return S_ISDIR(info.st_mode) ? kIsDirectory : kNotRegular;
}

// Opens a regular file for reading; -1 for anything else, with `why` set. A
// FIFO would wait for a writer in open and a device may never end, so neither
// is opened when stat tells what it is; what open gives is checked again,
// since the name may have been given to something else in between, and it is
// opened without blocking so that a FIFO put there cannot stop the call
// either.
int OpenRegularForReading(const std::string& path, const char*& why) {
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) {
        why = OpenFailure(errno);
        return -1;
    }
    if ((why = KindFailure(info)) != nullptr) return -1;
    int fd;
    do {
        fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
        why = OpenFailure(errno);
        return -1;
    }
    FileDescriptor file(fd);
    if (::fstat(fd, &info) != 0) {
        why = kCannotRead;
        return -1;
    }
    if ((why = KindFailure(info)) != nullptr) return -1;
    const int flags = ::fcntl(fd, F_GETFL);
    if (flags < 0 || ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
        why = kCannotOpen;
        return -1;
    }
    return file.Release();
}

// All bytes of an open regular file; null, or why reading failed (also when
// the file is longer than the parser accepts). The size is known up front;
// the file may still grow while it is read, so the limit is kept as the
// bytes come.
const char* ReadAll(int fd, std::string& data) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return kCannotRead;
    if (static_cast<unsigned long long>(info.st_size) > detail::MaxTextLength) return kTooLong;
    try {
        data.reserve(static_cast<size_t>(info.st_size));
        char buffer[65536];
        for (;;) {
            const ssize_t got = ::read(fd, buffer, sizeof buffer);
            if (got == 0) return nullptr;
            if (got < 0) {
                if (errno == EINTR) continue;
                return kCannotRead;
            }
            if (data.size() + static_cast<size_t>(got) > detail::MaxTextLength) return kTooLong;
            data.append(buffer, static_cast<size_t>(got));
        }
    } catch (const std::bad_alloc&) {
        return kOutOfMemory;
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

// The last component of `path`; empty when the path ends in '/'.
std::string NameOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// `relative` taken from `directory`, as the system reads a link's target.
std::string Join(const std::string& directory, const std::string& relative) {
    return directory == "/" ? "/" + relative : directory + "/" + relative;
}

// What a symbolic link holds, or false when it cannot be read.
bool ReadLink(const std::string& link, std::string& target) {
    target.resize(256);
    for (;;) {
        const ssize_t got = ::readlink(link.c_str(), target.data(), target.size());
        if (got < 0) return false;
        if (static_cast<size_t>(got) < target.size()) {
            target.resize(static_cast<size_t>(got));
            return !target.empty();
        }
        target.resize(target.size() * 2);
    }
}

// The file that a save to `path` replaces: `path` itself, or, when it is a
// symbolic link, the file its links lead to (which need not exist yet), so
// that the link stays. False when the links cannot be read or go round.
bool FollowLinks(const std::string& path, std::string& file) {
    // The system's own limit of links followed in one path.
    constexpr int kMostLinks = 40;
    file = path;
    for (int links = 0; links <= kMostLinks; ++links) {
        struct stat info {};
        if (::lstat(file.c_str(), &info) != 0) return errno == ENOENT;
        if (!S_ISLNK(info.st_mode)) return true;
        std::string target;
        if (!ReadLink(file, target)) return false;
        file = target.front() == '/' ? target : Join(DirectoryOf(file), target);
    }
    return false;
}

// What is at the target of a save.
struct Target {
    std::string File;  // the name that the new file is renamed to
    bool Exists = false;
    struct stat Old {};  // the file replaced, when it exists
};

// Finds the file a save to `path` replaces; false when the save must not
// replace what is there. Only a regular file is ever replaced: renaming a
// file over a device or a FIFO would take the name from what other programs
// use through it, and writing into one in place could leave a part of the
// text behind. A file of several names is not replaced either: the new file
// would take only this name, and the other names would keep the old text.
// The kernel follows the links for stat, with its own rules for links in
// shared directories; the name followed here must lead to the same file.
bool FindTarget(const std::string& path, Target& target) {
    if (NameOf(path).empty()) return false;
    if (::stat(path.c_str(), &target.Old) == 0) {
        target.Exists = true;
        if (!S_ISREG(target.Old.st_mode) || target.Old.st_nlink > 1) return false;
    } else if (errno != ENOENT) {
        return false;
    }
    if (!FollowLinks(path, target.File)) return false;
    struct stat found {};
    if (::lstat(target.File.c_str(), &found) != 0) return !target.Exists && errno == ENOENT;
    return target.Exists && found.st_dev == target.Old.st_dev && found.st_ino == target.Old.st_ino;
}

// The name of a save's new file beside `file`: ".NAME.nxml-save-PID-N.tmp",
// hidden, and telling whose it is should a killed save leave it behind. NAME
// is cut short where the whole would be longer than a name may be.
std::string TemporaryName(const std::string& file, unsigned number) {
    const std::string tail =
        ".nxml-save-" + std::to_string(::getpid()) + "-" + std::to_string(number) + ".tmp";
    std::string name = NameOf(file);
    const size_t room = NAME_MAX - 1 - tail.size();
    if (name.size() > room) name.resize(room);
    return Join(DirectoryOf(file), "." + name + tail);
}

// Creates the new file beside `file` under a name no other file has: the name
// is exclusive to this call (O_EXCL), so two saves never write into one file.
// It starts readable by its owner alone when it is to take an old file's
// permissions, so that nobody opens it in between.
int CreateTemporaryBeside(const Target& target, std::string& temporary) {
    static std::atomic<unsigned> counter{0};
    constexpr int kAttempts = 100;
    const mode_t mode = target.Exists ? 0600 : 0666;
    for (int attempt = 0; attempt < kAttempts; ++attempt) {
        temporary = TemporaryName(target.File, counter.fetch_add(1, std::memory_order_relaxed));
        const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, mode);
        if (fd >= 0 || (errno != EEXIST && errno != EINTR)) return fd;
    }
    return -1;
}

// The new file takes the owner, the group and the permissions of the one it
// replaces, as far as the process may give them: the owner only to a
// privileged process, the group to one of the group's members. The owner is
// set first, since a change of owner clears the set-user-ID and set-group-ID
// bits that the permissions then bring back.
void KeepOwnerAndPermissions(int fd, const struct stat& old) {
    if (::fchown(fd, old.st_uid, old.st_gid) != 0)
        (void)::fchown(fd, static_cast<uid_t>(-1), old.st_gid);
    (void)::fchmod(fd, old.st_mode & 07777);
}

// Makes a rename in `directory` durable; where that cannot be done (some file
// systems refuse to sync a directory) the rename stands all the same.
void SyncDirectory(const std::string& directory) {
    FileDescriptor dir(::open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.IsOpen()) (void)::fsync(dir.Get());
}

// Writes `data` into a new file and renames it over the target; on failure
// the new file is removed and the target is as it was.
bool ReplaceFile(const std::string& path, std::string_view data) {
    Target target;
    if (!FindTarget(path, target)) return false;
    std::string temporary;
    FileDescriptor file(CreateTemporaryBeside(target, temporary));
    if (!file.IsOpen()) return false;
    if (target.Exists) KeepOwnerAndPermissions(file.Get(), target.Old);
    const bool written = WriteAll(file.Get(), data) && ::fsync(file.Get()) == 0;
    if (file.Close() && written && ::rename(temporary.c_str(), target.File.c_str()) == 0) {
        SyncDirectory(DirectoryOf(target.File));
        return true;
    }
    ::unlink(temporary.c_str());
    return false;
}

}  // namespace

bool TXMLParser::LoadFromFile(const std::string& path) {
    // A failed load keeps the tree and the thread's status; its record says why.
    const auto refuse = [this](const char* why) {
        LastFault = {xeUndefinedError, 0, 0, why};
        LastDropped = {0, ""};
        return false;
    };
    const char* why = nullptr;
    FileDescriptor file(OpenRegularForReading(path, why));
    if (!file.IsOpen()) return refuse(why);
    std::string data;
    if (const char* failure = ReadAll(file.Get(), data)) return refuse(failure);
    file.Close();
    SetXML(data);
    return true;
}

namespace {

// Writes `text` over the file unless `unreadable` names a node, which the
// status then reports.
bool SaveReadable(const std::string& path, const std::string& text,
                  const TXMLUnreadable& unreadable) {
    if (unreadable.Node != nullptr) {
        detail::SetFault(xeUndefinedError, unreadable.Where, unreadable.Where, unreadable.Reason);
        return false;
    }
    return ReplaceFile(path, text);
}

}  // namespace

bool TXMLParser::SaveToFile(const std::string& path) const {
    const std::string text = GetXML();
    // A text written as it was read is not laid out as the rules' writer
    // lays out its lines, which FindUnreadable follows: it is read back.
    if (KeepLayout && KeptLayout != nullptr) {
        return SaveReadable(path, text, detail::FindUnreadableText(*this, text, true));
    }
    return SaveReadable(path, text, detail::FindUnreadable(*this, &text));
}

bool TXMLParser::SaveToFile(const std::string& path, const TXMLWriteOptions& options) const {
    const std::string text = GetDataXML(options);
    return SaveReadable(path, text, detail::FindUnreadableText(*this, text));
}

}  // namespace nxml
