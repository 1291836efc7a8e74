// The nxml command-line tool, run end to end as a separate process.
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "NXmlParser.h"
#include "TestSupport.h"

extern char** environ;

using namespace nxml;

namespace {

struct Outcome {
    bool Exited = false;  // false when the process died of a signal
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Where the child's standard input comes from.
struct Input {
    enum Kind { Nothing, Pipe, File } From = Nothing;
    std::string Data;  // the bytes to pipe, or the file to redirect from
};

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        std::signal(SIGPIPE, SIG_IGN);  // the child may stop reading early
        char pattern[] = "/tmp/nxml-cli-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
    }
    void TearDown() override {
        for (const char* name : {"in.xml", "out", "err", "big.xml"})
            std::remove(Path(name).c_str());
        ::rmdir(Dir.c_str());
    }

    std::string Path(const std::string& name) const { return Dir + "/" + name; }

    std::string WriteInput(const std::string& data) {
        WriteFile(Path("in.xml"), data);
        return Path("in.xml");
    }

    // Runs the tool with `args`; standard output and error are collected in
    // files, so the child never blocks on them. With `closedStdout` the
    // child's standard output is a pipe nobody reads any more.
    Outcome Run(const std::vector<std::string>& args, const Input& input = {},
                bool closedStdout = false) {
        std::vector<char*> argv{const_cast<char*>(NXML_CLI_PATH)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int stdinPipe[2] = {-1, -1};
        int stdoutPipe[2] = {-1, -1};
        if (input.From == Input::Pipe) {
            EXPECT_EQ(::pipe(stdinPipe), 0);
            posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], STDIN_FILENO);
            posix_spawn_file_actions_addclose(&actions, stdinPipe[1]);
        } else {
            const char* from = input.From == Input::File ? input.Data.c_str() : "/dev/null";
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, from, O_RDONLY, 0);
        }
        if (closedStdout) {
            EXPECT_EQ(::pipe(stdoutPipe), 0);
            posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, stdoutPipe[0]);
        } else {
            posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, Path("out").c_str(),
                                             O_WRONLY | O_CREAT | O_TRUNC, 0600);
        }
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, Path("err").c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);

        // The child starts with SIGPIPE at its default, as from a shell: an
        // ignored signal would be inherited and hide whether the tool copes.
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults;
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

        pid_t pid = -1;
        const int spawned =
            ::posix_spawn(&pid, NXML_CLI_PATH, &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (closedStdout) {
            ::close(stdoutPipe[0]);  // the reader goes away before anything is written
            ::close(stdoutPipe[1]);
        }
        if (input.From == Input::Pipe) {
            ::close(stdinPipe[0]);
            std::string_view rest = input.Data;
            while (!rest.empty()) {
                const ssize_t n = ::write(stdinPipe[1], rest.data(), rest.size());
                if (n <= 0) break;  // the child stopped reading
                rest.remove_prefix(static_cast<size_t>(n));
            }
            ::close(stdinPipe[1]);
        }

        Outcome outcome;
        EXPECT_EQ(spawned, 0);
        if (spawned != 0) return outcome;
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.Exited = WIFEXITED(status);
        outcome.Status = outcome.Exited ? WEXITSTATUS(status) : -1;
        outcome.Out = closedStdout ? "" : ReadFile(Path("out"));
        outcome.Err = ReadFile(Path("err"));
        return outcome;
    }

    std::string Dir;
};

// What the library itself writes back for `document`.
std::string LibraryText(const std::string& document, bool strict = true) {
    XMLStrictParams = strict;
    TXMLParser doc;
    doc.SetXML(document);
    XMLStrictParams = true;
    EXPECT_EQ(XMLErrorCode, xeOK) << document;
    return doc.GetXML();
}

// A complaint: one line on standard error, nothing on standard output.
void ExpectTrouble(const Outcome& outcome, const std::string& saying) {
    EXPECT_TRUE(outcome.Exited);
    EXPECT_EQ(outcome.Status, 2);
    EXPECT_EQ(outcome.Out, "");
    EXPECT_NE(outcome.Err.find(saying), std::string::npos) << outcome.Err;
    ASSERT_FALSE(outcome.Err.empty());
    EXPECT_EQ(outcome.Err.find('\n'), outcome.Err.size() - 1) << outcome.Err;
}

const char kSample[] =
    "<?xml version='1.0' encoding='utf-8'?>\r\n"
    "<!-- a note -->\r\n"
    "<catalog name='main'>\r\n"
    "  <book id=\"1\" lang='en'>\r\n"
    "    <title>First &amp; last</title>\r\n"
    "    <![CDATA[ <raw> ]]>\r\n"
    "  </book>\r\n"
    "  <empty></empty>\r\n"
    "</catalog>\r\n";

TEST_F(Cli, ParseWritesWhatTheLibraryWrites) {
    const std::string documents[] = {
        kSample,
        "",
        "hello",
        "<r a='1'/>",
        "\xEF\xBB\xBF<r>byte-order mark</r>",
        "<r>\nlone LF\n<a/>\rlone CR\r</r>",  // line ends are not converted
        std::string("<r>\x01\xFF\xFE", 6) + std::string(1, '\0') + "nul</r>",
        "<?xml version='1.0'?><r/> trailing text is ignored",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        const Outcome outcome = Run({"parse", WriteInput(document)});
        EXPECT_TRUE(outcome.Exited);
        EXPECT_EQ(outcome.Status, 0);
        EXPECT_EQ(outcome.Out, LibraryText(document));
        EXPECT_EQ(outcome.Err, "");
    }
}

TEST_F(Cli, ParseReadsStandardInput) {
    // Longer than a pipe's buffer, so the tool has to read in several pieces.
    std::string big = "<r>";
    for (int i = 0; i < 4000; ++i) big += "<item n='" + std::to_string(i) + "'>x</item>";
    big += "</r>";
    const std::string expected = LibraryText(big);

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"parse"}, std::vector<std::string>{"parse", "-"}}) {
        const Outcome piped = Run(args, {Input::Pipe, big});
        EXPECT_EQ(piped.Status, 0);
        EXPECT_EQ(piped.Out, expected);
        EXPECT_EQ(piped.Err, "");
    }
    const Outcome redirected = Run({"parse"}, {Input::File, WriteInput(kSample)});
    EXPECT_EQ(redirected.Status, 0);
    EXPECT_EQ(redirected.Out, LibraryText(kSample));
}

TEST_F(Cli, FaultIsOneLineWithLineAndColumn) {
    struct Case {
        const char* Document;
        const char* Message;  // after "FILE:"
    };
    const Case cases[] = {
        {"</a>", "1:1: XML ERROR: WRONG TAG at 1"},
        {"<?xml version=1.0?><r/>", "1:1: XML ERROR: WRONG PARAMETER at 1"},
        {"<r x=1/>", "1:1: XML ERROR: WRONG PARAMETER at 0"},
        {"<r><a><b></a></r>", "1:7: XML ERROR: NO LAST TAG at 7"},
        {"<?xml version='1.0'?>\r\n<r>\r\n <b>\r\n</r>", "3:2: XML ERROR: NO LAST TAG at 30"},
        {"<r>\n\n  <a>1 < 2</a>\n</r>", "3:8: XML ERROR: WRONG TAG at 13"},
        {"<r>\r\r <b>\r</r>", "3:2: XML ERROR: NO LAST TAG at 7"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Document);
        const std::string file = WriteInput(c.Document);
        const Outcome outcome = Run({"parse", file});
        EXPECT_TRUE(outcome.Exited);
        EXPECT_EQ(outcome.Status, 1);
        EXPECT_EQ(outcome.Out, "");
        EXPECT_EQ(outcome.Err, file + ":" + c.Message + "\n");
    }
    const Outcome piped = Run({"parse", "-"}, {Input::Pipe, "<r>\n<a>\n</r>"});
    EXPECT_EQ(piped.Status, 1);
    EXPECT_EQ(piped.Out, "");
    EXPECT_EQ(piped.Err, "<stdin>:2:1: XML ERROR: NO LAST TAG at 5\n");
}

TEST_F(Cli, UnquotedAcceptsBareAttributeValues) {
    const std::string document = "<r a=1 b='2'><c d=3/></r>";
    const std::string file = WriteInput(document);

    const Outcome strict = Run({"parse", file});
    EXPECT_EQ(strict.Status, 1);
    EXPECT_EQ(strict.Out, "");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"parse", "--unquoted", file},
          std::vector<std::string>{"--unquoted", "parse", file}}) {
        const Outcome lenient = Run(args);
        EXPECT_EQ(lenient.Status, 0);
        EXPECT_EQ(lenient.Out, LibraryText(document, false));
        EXPECT_NE(lenient.Out.find("<c d=3/>"), std::string::npos) << lenient.Out;
    }
}

TEST_F(Cli, BuildWritesTheBuiltDocument) {
    const Outcome outcome = Run({"build"});
    EXPECT_EQ(outcome.Status, 0);
    EXPECT_EQ(outcome.Err, "");
    EXPECT_EQ(outcome.Out, nxml::testing::kBuildText);
}

TEST_F(Cli, HelpAndVersion) {
    for (const char* flag : {"-h", "--help"}) {
        const Outcome help = Run({flag});
        EXPECT_EQ(help.Status, 0);
        EXPECT_EQ(help.Out.rfind("Usage: nxml parse", 0), 0u) << help.Out;
        EXPECT_EQ(help.Err, "");
    }
    const Outcome version = Run({"--version"});
    EXPECT_EQ(version.Status, 0);
    EXPECT_EQ(version.Out, std::string("nxml ") + NXML_VERSION_STRING + "\n");
}

TEST_F(Cli, BadCommandLinesAndFiles) {
    struct Case {
        std::vector<std::string> Args;
        std::string Saying;
    };
    const std::string missing = Path("missing.xml");
    const Case cases[] = {
        {{}, "no command"},
        {{"frobnicate"}, "unknown command 'frobnicate'"},
        {{"parse", "--strict"}, "unknown option '--strict'"},
        {{"-x", "build"}, "unknown option '-x'"},
        {{"parse", "a.xml", "b.xml"}, "unexpected argument 'b.xml'"},
        {{"build", "a.xml"}, "unexpected argument 'a.xml'"},
        {{"parse", missing}, missing + ": No such file or directory"},
        {{"parse", Dir}, Dir + ": is a directory"},
        {{"parse", WriteInput("<r/>") + "/x"}, "in.xml/x: Not a directory"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Saying);
        ExpectTrouble(Run(c.Args), c.Saying);
    }
    ExpectTrouble(Run({"parse"}, {Input::File, Dir}), "<stdin>: is a directory");
}

TEST_F(Cli, FileOverTheParsersLimitIsRefusedUnread) {
    // A sparse file: 2 GiB of size that takes no disk space.
    const std::string big = Path("big.xml");
    const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ASSERT_GE(fd, 0);
    const bool sized = ::ftruncate(fd, off_t{1} << 31) == 0;
    ::close(fd);
    if (!sized) GTEST_SKIP() << "no room for a sparse 2 GiB file here";

    ExpectTrouble(Run({"parse", big}), big + ": file too large");
    ExpectTrouble(Run({"parse"}, {Input::File, big}), "<stdin>: file too large");
}

TEST_F(Cli, ReaderThatGoesAwayEndsTheOutputQuietly) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"parse", WriteInput(kSample)},
          std::vector<std::string>{"build"}}) {
        const Outcome outcome = Run(args, {}, true);
        EXPECT_TRUE(outcome.Exited) << "killed by a signal";
        EXPECT_EQ(outcome.Status, 0);
        EXPECT_EQ(outcome.Err, "");
    }
}

}  // namespace
