// nxml: the command-line front end of the library.
//
//     nxml parse [--unquoted] [FILE|-]   parse a document and write it back out
//     nxml build                         write the small document built in code
//
// The tool is a thin shell around the library: `parse` hands the file's bytes,
// exactly as they are, to TXMLParser::SetXML and writes GetXML; a fault is one
// "FILE:LINE:COLUMN: message" line on standard error. Exit status: 0 success,
// 1 the document has a fault, 2 a usage or input/output problem.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>

#include "NXmlParser.h"

namespace {

constexpr int kExitOK = 0;
constexpr int kExitFault = 1;
constexpr int kExitTrouble = 2;

// The parser describes positions with 32-bit integers and refuses texts whose
// positions, one past the end included, would not fit; the tool refuses them
// before reading them.
constexpr std::uint64_t kMaxInputBytes = INT32_MAX - 1;

constexpr std::string_view kUsage =
    "Usage: nxml parse [--unquoted] [FILE|-]\n"
    "       nxml build\n"
    "       nxml --help | --version\n"
    "\n"
    "  parse       read FILE (standard input when FILE is absent or -) and write\n"
    "              the document back out, re-indented; on a fault print\n"
    "              FILE:LINE:COLUMN: message on standard error\n"
    "  build       write a small document built in code\n"
    "  --unquoted  accept attribute values without quotes\n"
    "  -h, --help  show this help\n"
    "  --version   show the version\n"
    "\n"
    "Exit status: 0 success, 1 the document has a fault, 2 usage or I/O trouble.\n";

struct Options {
    std::string Command;
    std::string File = "-";
    bool Unquoted = false;
    bool Help = false;
    bool Version = false;
};

enum class WriteResult { Written, ReaderGone, Failed };

// Writes all of `text` to `fd`. A reader that closed the pipe (EPIPE; SIGPIPE
// is ignored) is told apart from other failures: it only ends the output.
WriteResult WriteAll(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t n = ::write(fd, text.data(), text.size());
        if (n < 0) {
            if (errno == EINTR) continue;
            return errno == EPIPE ? WriteResult::ReaderGone : WriteResult::Failed;
        }
        text.remove_prefix(static_cast<size_t>(n));
    }
    return WriteResult::Written;
}

void Complain(std::string_view message) {
    std::string line = "nxml: ";
    line.append(message).append("\n");
    WriteAll(STDERR_FILENO, line);
}

// Ends a successful run: the output goes to standard output.
int Emit(std::string_view text) {
    switch (WriteAll(STDOUT_FILENO, text)) {
        case WriteResult::Written: return kExitOK;
        case WriteResult::ReaderGone: return kExitOK;
        case WriteResult::Failed: break;
    }
    Complain(std::string("write error: ") + std::strerror(errno));
    return kExitTrouble;
}

// Fills `options` from the command line; false with `error` set when the
// command line is wrong. "--" ends the options; "-" alone is a file name.
bool ParseArguments(int argc, char** argv, Options& options, std::string& error) {
    int positional = 0;
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (arg == "-h" || arg == "--help") {
                options.Help = true;
            } else if (arg == "--version") {
                options.Version = true;
            } else if (arg == "--unquoted") {
                options.Unquoted = true;
            } else {
                error = "unknown option '" + std::string(arg) + "' (try 'nxml --help')";
                return false;
            }
            continue;
        }
        ++positional;
        if (positional == 1) {
            options.Command = arg;
        } else if (positional == 2 && options.Command == "parse") {
            options.File = arg;
        } else {
            error = "unexpected argument '" + std::string(arg) + "' (try 'nxml --help')";
            return false;
        }
    }
    if (options.Help || options.Version) return true;
    if (options.Command.empty()) {
        error = "no command given (try 'nxml --help')";
        return false;
    }
    if (options.Command != "parse" && options.Command != "build") {
        error = "unknown command '" + options.Command + "' (try 'nxml --help')";
        return false;
    }
    return true;
}

// Reads everything from `fd` into `data`; false with `error` set on failure.
// The size of a regular file is known beforehand, so a file too long for the
// parser is refused without reading it; other input is refused as soon as it
// grows too long.
bool ReadAll(int fd, std::string& data, std::string& error) {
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
    if (regular && static_cast<std::uint64_t>(info.st_size) > kMaxInputBytes) {
        error = "file too large (the parser takes at most 2147483647 bytes)";
        return false;
    }
    // A regular file is read into a buffer of its size plus one byte, so that
    // it normally takes one pass and one allocation; a pipe grows the buffer.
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
            error = "file too large (the parser takes at most 2147483647 bytes)";
            return false;
        }
    }
    data.resize(used);
    return true;
}

// Reads the named file, or standard input for "-".
bool ReadInput(const std::string& file, std::string& data, std::string& error) {
    if (file == "-") return ReadAll(STDIN_FILENO, data, error);
    const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        error = std::strerror(errno);
        return false;
    }
    const bool ok = ReadAll(fd, data, error);
    ::close(fd);
    return ok;
}

// "FILE:LINE:COLUMN: XML ERROR: ... at POS" for the fault left by a parse of
// `data`.
std::string FaultLine(const std::string& shownName, std::string_view data) {
    const nxml::TLineColumn where = nxml::XMLLineColumn(data, nxml::XMLErrorPos);
    return shownName + ":" + std::to_string(where.Line) + ":" + std::to_string(where.Column) +
           ": " + nxml::XMLErrorText(nxml::XMLErrorCode) + " at " +
           std::to_string(nxml::XMLErrorPos) + "\n";
}

int RunParse(const Options& options) {
    const std::string shownName = options.File == "-" ? "<stdin>" : options.File;
    std::string data;
    std::string error;
    if (!ReadInput(options.File, data, error)) {
        Complain(shownName + ": " + error);
        return kExitTrouble;
    }

    nxml::XMLStrictParams = !options.Unquoted;
    nxml::TXMLParser doc;
    doc.SetXML(data);
    if (nxml::XMLErrorCode != nxml::xeOK) {
        WriteAll(STDERR_FILENO, FaultLine(shownName, data));
        return kExitFault;
    }
    // The tree holds copies of everything it needs: the input can go before
    // the output text is made, which keeps a large document's peak lower.
    std::string().swap(data);
    return Emit(doc.GetXML());
}

// The small document the demonstration builds in code.
int RunBuild() {
    nxml::TXMLParser doc("MyFirstXML");
    doc.Version = "1.0";
    doc.Encoding = "windows-1251";

    nxml::TXMLNode* first = doc.NewNode("Subnode1");
    first->Params.SetValue("Param1", "1");
    first->Params.SetValue("Param2", "2");
    first->NewNode("SubSubNode1");
    first->NewNode("SubSubNode2");

    nxml::TXMLNode* second = doc.NewNode("Subnode2");
    second->NewNode("SubSubNode3");
    second->NewNode("SubSubNode4");

    return Emit(doc.GetXML());
}

int Run(int argc, char** argv) {
    Options options;
    std::string error;
    if (!ParseArguments(argc, argv, options, error)) {
        Complain(error);
        return kExitTrouble;
    }
    if (options.Help) return Emit(kUsage);
    if (options.Version) return Emit(std::string("nxml ") + nxml::Version() + "\n");
    return options.Command == "parse" ? RunParse(options) : RunBuild();
}

}  // namespace

int main(int argc, char** argv) {
    // A reader that goes away (nxml parse big.xml | head) ends the output
    // quietly: the write sees EPIPE instead of the process being killed.
    std::signal(SIGPIPE, SIG_IGN);
    try {
        return Run(argc, argv);
    } catch (const std::bad_alloc&) {
        Complain("out of memory");
    } catch (const std::exception& e) {
        Complain(e.what());
    }
    return kExitTrouble;
}
