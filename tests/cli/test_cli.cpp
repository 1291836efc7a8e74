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
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "NXmlParser.h"
#include "TestSupport.h"

// Runs the nxml binary as a child process and checks its exit status, standard output and standard
// error against fixed texts or against what the library, called in this process, makes of the same
// bytes. Tests write their inputs into the fixture's temporary directory, Run spawns the child and
// collects an Outcome, and helpers such as LibraryText and FaultLineOf build the expected text.
// The library keeps its strictness flag and last error outside the parser objects, so an error is
// read right after its parse. Expected statuses are 0 for success, 1 for document faults, 2 for
// bad arguments or files and 3 for an edit that cannot be made.
extern char** environ;

using namespace nxml;

namespace {

// The defaults describe a child that did not end normally. Status stays -1 after a signal or a
// failed spawn, a value outside the 0 to 3 the tests expect, so such a run cannot pass for a real
// exit.
struct Outcome {
    bool Exited = false;  // false when the process died of a signal
    int Status = -1;
    std::string Out;
    std::string Err;
};

// Where the child's standard input comes from.
struct Input {
    // Data is ignored for Nothing, which Run turns into /dev/null: the child then meets end of
    // file at once instead of waiting on the terminal of whoever runs the tests.
    enum Kind { Nothing, Pipe, File } From = Nothing;
    std::string Data;  // the bytes to pipe, or the file to redirect from
};

// Binary mode keeps CR LF and NUL bytes as they are, which the byte-for-byte comparisons depend
// on. A file that cannot be opened reads as an empty string, not as an error.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The stream is a temporary, so it is flushed and closed at the end of the statement. The bytes
// are therefore in the file before a child is started on it.
void WriteFile(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

// GoogleTest makes a new fixture object for each test, so each test has a directory of its own and
// fixed names such as "in.xml", "out" and "err" cannot collide between tests, even when several
// test processes run at once.
class Cli : public ::testing::Test {
protected:
    void SetUp() override {
        // With the signal ignored, a write to a pipe whose reader has gone returns -1 in Run and
        // ends its loop there; at the default setting it would kill the whole test program. The
        // setting is process-wide, which is why Run has to undo it for the child.
        std::signal(SIGPIPE, SIG_IGN);  // the child may stop reading early
        // mkdtemp writes the chosen name over the six X characters, so the pattern has to be a
        // writable array and not a pointer to a literal.
        char pattern[] = "/tmp/nxml-cli-XXXXXX";
        // A failed assertion leaves SetUp here with Dir still empty, and GoogleTest then skips the
        // body of the test.
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        Dir = pattern;
    }
    // Removes whatever the test put there along with the directory: inputs, the collected output,
    // and the subdirectory and FIFO of the Check fixture.
    void TearDown() override { std::filesystem::remove_all(Dir); }

    std::string Path(const std::string& name) const { return Dir + "/" + name; }

    // Calls without a name share "in.xml", so a later call overwrites the earlier input. The loops
    // over cases rely on that; a test that needs two inputs at the same time has to name them.
    std::string WriteInput(const std::string& data, const std::string& name = "in.xml") {
        WriteFile(Path(name), data);
        return Path(name);
    }

    // A sparse file of 2 GiB that takes no disk space; empty when the file
    // system refuses one.
    std::string SparseBigFile() {
        const std::string big = Path("big.xml");
        const int fd = ::open(big.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0) return {};
        // The shift is done in off_t because 1 << 31 does not fit a 32-bit int. The result is
        // 2147483648 bytes, 17 more than the 2147483631 the parser is said to take in the Check
        // fixture, so the size alone is enough for a refusal.
        const bool sized = ::ftruncate(fd, off_t{1} << 31) == 0;
        ::close(fd);
        // The descriptor is closed by now whether or not the size was granted. An empty result
        // tells the caller to skip the case; a file that could not be extended stays until
        // TearDown.
        return sized ? big : std::string();
    }

    // Runs the tool with `args`; standard output and error are collected in
    // files, so the child never blocks on them. With `closedStdout` the
    // child's standard output is a pipe nobody reads any more.
    Outcome Run(const std::vector<std::string>& args, const Input& input = {},
                bool closedStdout = false) {
        // posix_spawn wants pointers to non-const char, hence the casts. The pointers refer to the
        // strings in args, which outlive the call, and the list has to end with a null pointer.
        std::vector<char*> argv{const_cast<char*>(NXML_CLI_PATH)};
        for (const std::string& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
        argv.push_back(nullptr);

        // The actions run in the child, in the order they are added and before the program starts,
        // so the tool finds its three standard streams already in place. Nothing is redirected in
        // the test process itself.
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        int stdinPipe[2] = {-1, -1};
        int stdoutPipe[2] = {-1, -1};
        if (input.From == Input::Pipe) {
            EXPECT_EQ(::pipe(stdinPipe), 0);
            posix_spawn_file_actions_adddup2(&actions, stdinPipe[0], STDIN_FILENO);
            // The child must not keep a copy of the write end. With one open it would be a
            // possible writer to its own input, and its reads would never reach end of file after
            // the parent closes its end.
            posix_spawn_file_actions_addclose(&actions, stdinPipe[1]);
        } else {
            const char* from = input.From == Input::File ? input.Data.c_str() : "/dev/null";
            posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, from, O_RDONLY, 0);
        }
        if (closedStdout) {
            EXPECT_EQ(::pipe(stdoutPipe), 0);
            // The child's standard output becomes the write end of the pipe, and its copy of the
            // read end is closed by the next action. Otherwise the child itself would count as a
            // reader and its writes would not fail once the parent has let go.
            posix_spawn_file_actions_adddup2(&actions, stdoutPipe[1], STDOUT_FILENO);
            posix_spawn_file_actions_addclose(&actions, stdoutPipe[0]);
        } else {
            // O_TRUNC matters when a test calls Run more than once: a shorter output would
            // otherwise keep the tail of the previous one. The path may be a temporary string
            // because POSIX has the call copy it.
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
        // The set of signals given above takes effect through this flag; without it the attribute
        // is ignored and the child inherits the ignored SIGPIPE.
        posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGDEF);

        pid_t pid = -1;
        // posix_spawn returns the error number instead of setting errno. The result is looked at
        // further down, after the pipe ends are closed, so that a failed spawn leaves no
        // descriptors open either.
        const int spawned =
            ::posix_spawn(&pid, NXML_CLI_PATH, &actions, &attributes, argv.data(), environ);
        posix_spawnattr_destroy(&attributes);
        posix_spawn_file_actions_destroy(&actions);
        if (closedStdout) {
            ::close(stdoutPipe[0]);  // the reader goes away before anything is written
            ::close(stdoutPipe[1]);
        }
        // The parent gives up its copy of the read end first. Once the child exits or closes its
        // input no reader is left, and a write then fails instead of blocking on a full pipe.
        // Writing all of the input before waiting cannot deadlock on the child's output, because
        // that goes to files.
        if (input.From == Input::Pipe) {
            ::close(stdinPipe[0]);
            std::string_view rest = input.Data;
            while (!rest.empty()) {
                // A write to a pipe may take fewer bytes than offered, so the loop moves on by the
                // count returned and offers the rest again.
                const ssize_t n = ::write(stdinPipe[1], rest.data(), rest.size());
                if (n <= 0) break;  // the child stopped reading
                rest.remove_prefix(static_cast<size_t>(n));
            }
            ::close(stdinPipe[1]);
        }

        Outcome outcome;
        EXPECT_EQ(spawned, 0);
        // Without a child there is no process to wait for and no output of this run to read, so
        // the defaults go back: not exited, status -1.
        if (spawned != 0) return outcome;
        int status = 0;
        ::waitpid(pid, &status, 0);
        outcome.Exited = WIFEXITED(status);
        // WEXITSTATUS has a meaning only for a normal exit, so a child ended by a signal is given
        // -1.
        outcome.Status = outcome.Exited ? WEXITSTATUS(status) : -1;
        // With closedStdout this run made no "out" file. One left by an earlier Run of the same
        // test would be taken for this output, hence the fixed empty text.
        outcome.Out = closedStdout ? "" : ReadFile(Path("out"));
        outcome.Err = ReadFile(Path("err"));
        return outcome;
    }

    // Empty until SetUp has made the directory; Path puts it in front of each name.
    std::string Dir;
};

// What the library itself writes back for `document`.
std::string LibraryText(const std::string& document, bool strict = true) {
    // The flag is process-wide, so it is changed just for this parse and then set to true,
    // whatever it was before. A caller that runs with a lenient setting of its own would find it
    // strict afterwards.
    XMLStrictParams = strict;
    TXMLParser doc;
    doc.SetXML(document);
    XMLStrictParams = true;
    // XMLErrorCode belongs to the latest parse, so it is checked before anything else parses. A
    // document the library refuses fails the test here, and what GetXML returns is then no useful
    // expectation.
    EXPECT_EQ(XMLErrorCode, xeOK) << document;
    return doc.GetXML();
}

// The fault the library finds in `document`.
TXMLFault LibraryFault(const std::string& document, bool acceptDoctype = false) {
    // The option has to be set before SetXML, which does the parsing. The fault is fetched
    // straight after it and returned by value, so it outlives the parser; a document without a
    // fault gives the code xeOK.
    TXMLParser doc;
    doc.AcceptDoctype = acceptDoctype;
    doc.SetXML(document);
    return XMLLastFault();
}

// " (reason)" for the library's fault in `document`, or nothing when the
// library gives no reason.
std::string ReasonOf(const std::string& document) {
    // The leading blank belongs to the result, so callers can append it without a test of their
    // own: the reason "attribute value is not in quotes" becomes " (attribute value is not in
    // quotes)", and no reason adds nothing.
    const std::string reason = LibraryFault(document).Reason;
    return reason.empty() ? reason : " (" + reason + ")";
}

// The tool's line for a faulty document: the fault's own place as line and
// column, the status text and position unchanged, and the reason.
std::string FaultLineOf(const std::string& name, const std::string& document) {
    // Two places go into the line. Where is turned into line and column, while Pos is printed as
    // it stands, and they can differ: an unquoted value in the second line of a document can read
    // "2:5: XML ERROR: WRONG PARAMETER at 0". The line end is left to the caller, since the UTF-16
    // test adds a note before it.
    const TXMLFault fault = LibraryFault(document);
    EXPECT_NE(fault.Code, xeOK) << document;
    const TLineColumn at = XMLLineColumn(document, fault.Where);
    return name + ":" + std::to_string(at.Line) + ":" + std::to_string(at.Column) + ": " +
           XMLErrorText(fault.Code) + " at " + std::to_string(fault.Pos) + ReasonOf(document);
}

// check's summary line on standard error.
std::string Summary(int files, int good, int faulty, int unreadable) {
    // Summary(1, 0, 1, 0) gives "checked 1 file: 0 good, 1 with faults, 0 unreadable" and a line
    // end; any other number of files takes the plural. The three counts are expected to add up to
    // the first.
    return "checked " + std::to_string(files) + (files == 1 ? " file: " : " files: ") +
           std::to_string(good) + " good, " + std::to_string(faulty) + " with faults, " +
           std::to_string(unreadable) + " unreadable\n";
}

// A complaint: one line on standard error, nothing on standard output.
void ExpectTrouble(const Outcome& outcome, const std::string& saying) {
    EXPECT_TRUE(outcome.Exited);
    EXPECT_EQ(outcome.Status, 2);
    EXPECT_EQ(outcome.Out, "");
    EXPECT_NE(outcome.Err.find(saying), std::string::npos) << outcome.Err;
    // This has to come before the next check. For an empty string size() - 1 wraps round to npos,
    // which is also what find returns when there is no line end, so the two would be equal and no
    // line at all would count as one line.
    ASSERT_FALSE(outcome.Err.empty());
    // The first line end has to be the last byte, which proves that there is exactly one line and
    // that it is complete.
    EXPECT_EQ(outcome.Err.find('\n'), outcome.Err.size() - 1) << outcome.Err;
}

// Brings together what the writing modes treat differently: a comment before the element, both
// kinds of quotes, an escaped ampersand, a CDATA section with markup in it, an empty element
// written with an end tag, and CR LF line ends. Tests that spell out the expected output depend on
// its exact bytes.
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
    // The document with control bytes is put together from a piece with an explicit length of 6
    // (three characters of the tag and three raw bytes) and a single NUL, because a plain literal
    // would be cut off at the NUL when it is converted to std::string.
    const std::string documents[] = {
        kSample,
        "<r a='1'/>",
        "\xEF\xBB\xBF<r>byte-order mark</r>",
        "<r>\nlone LF\n<a/>\rlone CR\r</r>",  // line ends are not converted
        std::string("<r>\x01\xFF\xFE", 6) + std::string(1, '\0') + "nul</r>",
        "<?xml version='1.0'?>\r\n<!-- before -->\r\n<r/>\r\n<!-- after -->\r\n",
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

// --keep-data writes what GetDataXML writes, with the line break the input
// starts with; check refuses it, as it writes no document.
TEST_F(Cli, KeepDataWritesTheDataKeepingForm) {
    // The expected texts are written out by hand, not taken from the library. The sample's leading
    // comment is absent from its output. In the second case the first line break is LF although a
    // CR LF follows, so LF is used, and the blanks at the ends of the texts go; the third case has
    // no line break and also ends in LF.
    const struct {
        const char* document;
        const char* expected;
    } cases[] = {
        {kSample,
         "<?xml version=\"1.0\" encoding=\"utf-8\" ?>\r\n<catalog name='main'>\r\n"
         // The CDATA section is character data: its element goes on one line.
         " <book id=\"1\" lang='en'><title>First &amp; last</title><![CDATA[ <raw> ]]></book>\r\n"
         " <empty/>\r\n</catalog>\r\n"},
        {"<p>\n  Some <b>bold</b> text\r\n</p>", "<p>Some<b>bold</b>text</p>\n"},
        {"<r/>", "<r/>\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.document);
        const Outcome outcome = Run({"parse", "--keep-data", WriteInput(c.document)});
        EXPECT_EQ(outcome.Status, 0);
        EXPECT_EQ(outcome.Out, c.expected);
        EXPECT_EQ(outcome.Err, "");
    }
    const Outcome built = Run({"build", "--keep-data"});
    EXPECT_EQ(built.Status, 0);
    // 47 is the length of the declaration with its line end: 46 characters up to "?>" and one LF.
    // Built without an input, the document has LF here, while the plain build command writes CR
    // LF.
    EXPECT_EQ(built.Out.substr(0, 47), "<?xml version=\"1.0\" encoding=\"windows-1251\" ?>\n");
    EXPECT_EQ(built.Out.find('\r'), std::string::npos);
    const Outcome checked = Run({"check", "--keep-data", WriteInput("<r/>")});
    EXPECT_EQ(checked.Status, 2);
    EXPECT_NE(checked.Err.find("--keep-data is for parse and build"), std::string::npos);
}

TEST_F(Cli, ParseReadsStandardInput) {
    // Longer than a pipe's buffer, so the tool has to read in several pieces.
    std::string big = "<r>";
    // The items take 19 characters each plus the digits of their number, 90890 in all, so the
    // document has 90897 bytes with its outer tags. A Linux pipe holds 65536 by default, so the
    // parent cannot hand it over in one go before the child starts reading.
    for (int i = 0; i < 4000; ++i) big += "<item n='" + std::to_string(i) + "'>x</item>";
    big += "</r>";
    const std::string expected = LibraryText(big);

    // For parse, leaving the file out and naming it "-" both mean standard input.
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
    // check reads standard input when asked for it by name, a pipe too.
    const Outcome checked = Run({"check", "-"}, {Input::Pipe, big + "<second/>"});
    EXPECT_EQ(checked.Status, 1);
    // The document is a single line and columns count from 1, so the second element begins at
    // column big.size() + 1, directly behind the first one's end tag.
    EXPECT_EQ(checked.Out, "<stdin>:1:" + std::to_string(big.size() + 1) +
                               ": not parsed: an element after the document element\n");
}

TEST_F(Cli, FaultIsOneLineWithLineAndColumn) {
    struct Case {
        const char* Document;
        const char* At;       // LINE:COLUMN of the fault; null: where the library puts it
        const char* Message;  // the status text and position
    };
    const Case cases[] = {
        {"</a>", "1:1", "XML ERROR: WRONG TAG at 1"},
        {"<r><a><b></a></r>", "1:7", "XML ERROR: NO LAST TAG at 7"},
        {"<?xml version='1.0'?>\r\n<r>\r\n <b>\r\n</r>", "3:2", "XML ERROR: NO LAST TAG at 30"},
        {"<r>\n\n  <a>1 < 2</a>\n</r>", "3:8", "XML ERROR: WRONG TAG at 13"},
        {"<r>\r\r <b>\r</r>", "3:2", "XML ERROR: NO LAST TAG at 7"},
        // Attribute faults: the position stays the rules' one, the line and
        // column are the attribute's.
        {"<?xml version=1.0?><r/>", nullptr, "XML ERROR: WRONG PARAMETER at 1"},
        {"<r x=1/>", nullptr, "XML ERROR: WRONG PARAMETER at 0"},
        {"<r>\r\n <a b=1/>\r\n</r>", nullptr, "XML ERROR: WRONG PARAMETER at 0"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Document);
        const std::string file = WriteInput(c.Document);
        const Outcome outcome = Run({"parse", file});
        EXPECT_TRUE(outcome.Exited);
        EXPECT_EQ(outcome.Status, 1);
        EXPECT_EQ(outcome.Out, "");
        EXPECT_EQ(outcome.Err, FaultLineOf(file, c.Document) + "\n");
        // A null At gives an empty prefix, which each text starts with, so the check after it
        // holds trivially. For those cases the place is covered by the comparison with FaultLineOf
        // alone.
        const std::string at = c.At != nullptr ? std::string(file + ":" + c.At + ": ") : "";
        EXPECT_EQ(outcome.Err.rfind(at, 0), 0u) << outcome.Err;
        EXPECT_NE(outcome.Err.find(std::string(": ") + c.Message), std::string::npos)
            << outcome.Err;
    }
    const std::string piped = "<r>\n<a>\n</r>";
    const Outcome outcome = Run({"parse", "-"}, {Input::Pipe, piped});
    EXPECT_EQ(outcome.Status, 1);
    EXPECT_EQ(outcome.Out, "");
    EXPECT_EQ(outcome.Err, "<stdin>:2:1: XML ERROR: NO LAST TAG at 5" + ReasonOf(piped) + "\n");
}

// Needs the library's fault record: the place of an attribute fault and the
// reason.
TEST_F(Cli, FaultIsShownWhereItLies) {
    struct Case {
        const char* Document;
        const char* Line;  // after "FILE:"
    };
    // The whole line is spelled out here, where the test above takes the place of such faults from
    // the library. In the first case the attribute name x is the fourth byte of the line, which
    // gives 1:4 while the position remains 0.
    const Case cases[] = {
        {"<r x=1/>", "1:4: XML ERROR: WRONG PARAMETER at 0 (attribute value is not in quotes)"},
        {"<r>\r\n <a b=1/>\r\n</r>",
         "2:5: XML ERROR: WRONG PARAMETER at 0 (attribute value is not in quotes)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Document);
        const std::string file = WriteInput(c.Document);
        EXPECT_EQ(Run({"parse", file}).Err, file + ":" + c.Line + "\n");
    }
}

// The library says when a fault stands where standard XML begins that is
// read only on request; the tool passes that on as a hint.
TEST_F(Cli, StandardXmlAtTheFaultGetsAHint) {
    struct Case {
        const char* Document;
        std::vector<std::string> Options;
        int Status;
        bool Hint;
    };
    // Two obstacles in a row: the DOCTYPE, which is refused by default, and an element without its
    // end tag. Accepting the first leaves the second as the fault, so the status stays 1 while the
    // hint has to disappear.
    const char* doctype = "<?xml version=\"1.0\"?>\n<!DOCTYPE r [ <!ENTITY a \"b\"> ]>\n<r><a></r>";
    const char* blanks = "<r><a x = '1'/></r>";
    const Case cases[] = {
        {doctype, {}, 1, true},
        {doctype, {"--accept-doctype"}, 1, false},  // read: the fault is the <a>
        {doctype, {"--xml"}, 1, false},
        {blanks, {}, 1, true},
        {blanks, {"--accept-doctype"}, 1, true},  // blanks need --xml
        {blanks, {"--xml"}, 0, false},
        {"<r><?pi x?></r>", {}, 1, true},
        {"<r></r >", {}, 1, true},
        {"<?xml version=1?><!DOCTYPE r><r/>", {}, 1, false},  // the fault is before it
        {"<r><a></r><!DOCTYPE r>", {}, 1, false},             // after the document
        {"<r><a></r>", {}, 1, false},
    };
    for (const Case& c : cases) {
        // The inner brackets make a std::string first; without them two plain character pointers
        // would be added, which does not compile.
        SCOPED_TRACE(c.Document + (" " + ::testing::PrintToString(c.Options)));
        const std::string file = WriteInput(c.Document);
        std::vector<std::string> args = c.Options;
        args.insert(args.begin(), "parse");
        args.push_back(file);
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.Status, c.Status);
        const std::string hint =
            "nxml: hint: the document uses standard XML that is read only on request: try --xml\n";
        // On a successful run the error output is empty and this is npos. Adding 1 then wraps to
        // 0, while the search for the hint gives npos, so the comparison below is false, as a case
        // without a hint expects.
        const size_t firstLineEnd = outcome.Err.find('\n');
        EXPECT_EQ(outcome.Err.find(hint) == firstLineEnd + 1, c.Hint) << outcome.Err;
        // The length settles that nothing follows: no error output at all on success, else the
        // fault's line with its line end, and the hint where one is due.
        EXPECT_EQ(outcome.Err.size(),
                  c.Status == 0 ? 0 : firstLineEnd + 1 + (c.Hint ? hint.size() : 0))
            << "the fault's line, then the hint";
    }
}

// Needs the library's DOCTYPE reading.
TEST_F(Cli, AcceptDoctypeReadsRealWorldPrologs) {
    // The second prolog has "]>" inside a quoted entity value. A reader that looked for the first
    // "]>" would end the DOCTYPE there and take the rest of it for text of the document.
    const std::string documents[] = {
        "<!DOCTYPE busconfig PUBLIC \"-//x//DTD D-BUS Bus Configuration 1.0//EN\"\n"
        " \"http://www.example.org/busconfig.dtd\">\n<busconfig><policy/></busconfig>\n",
        "<?xml version=\"1.0\"?>\n<!DOCTYPE r [\n <!ENTITY a \"]>\">\n]>\n<r a='1'/>",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        const std::string file = WriteInput(document);
        // Without the option the same file has to be refused; otherwise the success that follows
        // would say nothing about the option.
        EXPECT_EQ(Run({"parse", file}).Status, 1);
        const Outcome read = Run({"parse", "--accept-doctype", file});
        EXPECT_EQ(read.Status, 0) << read.Err;
        EXPECT_NE(read.Out.find("<!DOCTYPE"), std::string::npos) << read.Out;
        EXPECT_EQ(Run({"check", "--accept-doctype", file}).Status, 0);
    }
}

// --xml: every option that reads standard XML at once, for parse and check.
TEST_F(Cli, XmlReadsStandardXml) {
    struct Case {
        const char* Document;
        bool ReadByDefault;
        bool ReadWithAcceptDoctype;  // that option alone
    };
    // The flags pin down how the options relate: the DOCTYPE option alone covers the prolog and
    // the processing instruction but not blanks around "=" or before the ">" of an end tag. The
    // last case has a DOCTYPE and such blanks, so neither the default nor that option is enough
    // and --xml has to switch on both.
    const Case cases[] = {
        {"<r><a x='1'/></r>", true, true},
        {"<?xml version=\"1.0\"?>\n<!DOCTYPE r [ <!ENTITY a \"b\"> ]>\n<r><?pi x?><a/></r>", false,
         true},
        {"<a x = \"1\"></a >", false, false},
        {"<?xml version = '1.0' encoding= 'utf-8'?>\r\n<r>\r\n <a x =\"1\"/>\r\n</r\r\n>", false,
         false},
        {"<!DOCTYPE r>\n<r><a x = '1'></a\t></r>", false, false},  // both at once
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Document);
        const std::string file = WriteInput(c.Document);
        EXPECT_EQ(Run({"parse", file}).Status, c.ReadByDefault ? 0 : 1);
        EXPECT_EQ(Run({"check", file}).Status, c.ReadByDefault ? 0 : 1);
        EXPECT_EQ(Run({"parse", "--accept-doctype", file}).Status, c.ReadWithAcceptDoctype ? 0 : 1);

        // The expected output comes from a parser with both options set, so --xml is held to mean
        // exactly these two. They have to be set before SetXML, which reads the document.
        TXMLParser doc;
        doc.AcceptDoctype = true;
        doc.AcceptBlanks = true;
        doc.SetXML(c.Document);
        ASSERT_EQ(XMLErrorCode, xeOK);
        const Outcome read = Run({"parse", "--xml", file});
        EXPECT_EQ(read.Status, 0) << read.Err;
        EXPECT_EQ(read.Out, doc.GetXML());
        const Outcome checked = Run({"check", "--xml", file});
        EXPECT_EQ(checked.Status, 0);
        EXPECT_EQ(checked.Out, "");
    }
}

TEST_F(Cli, AcceptDoctypeIsTheLibrarysOption) {
    // Whatever the library makes of such prologs, the tool shows the same.
    const std::string document = "<!DOCTYPE r SYSTEM \"r.dtd\">\n<?style x?>\n<r><?pi y?><a/></r>";
    const std::string file = WriteInput(document);
    TXMLParser doc;
    doc.AcceptDoctype = true;
    doc.SetXML(document);
    // Taken before Run is called, while this document's parse is still the latest one in this
    // process.
    const TXMLFault fault = XMLLastFault();
    const Outcome outcome = Run({"parse", "--accept-doctype", file});
    // Both outcomes are accepted as long as tool and library agree, so the test does not fix
    // whether such a prolog is readable. In the failing branch just the place is compared, not the
    // message.
    if (fault.Code == xeOK) {
        EXPECT_EQ(outcome.Status, 0);
        EXPECT_EQ(outcome.Out, doc.GetXML());
    } else {
        EXPECT_EQ(outcome.Status, 1);
        const TLineColumn at = XMLLineColumn(document, fault.Where);
        EXPECT_EQ(
            outcome.Err.rfind(
                file + ":" + std::to_string(at.Line) + ":" + std::to_string(at.Column) + ": ", 0),
            0u)
            << outcome.Err;
    }
}

// ---------------------------------------------------------------------------
// UTF-16 files
// ---------------------------------------------------------------------------

std::string Utf16(const std::string& utf8, TUtf16Order order) {
    // The conversion must succeed: the tests pass well-formed UTF-8 of their own, so a failure
    // here points at the test data. A faulty result is still returned and makes the later
    // comparisons fail as well.
    std::string utf16;
    TUnicodeFault fault{};
    EXPECT_TRUE(XMLUtf8ToUtf16(utf8, order, utf16, fault)) << utf8;
    return utf16;
}

// Follows the fault's usual line and comes before its line end, so a reader knows that the byte
// position does not apply to the UTF-16 file itself.
const char kDecodedNote[] = " [UTF-16 decoded to UTF-8: positions are in the decoded text]";

TEST_F(Cli, Utf16FileIsParsedAsItsUtf8AndWrittenBackAsUtf16) {
    // The characters take 2, 3 and 4 bytes in UTF-8. The last one needs a surrogate pair in
    // UTF-16, so both lengths of UTF-16 characters go through decoding and encoding.
    const std::string good =
        "<?xml version='1.0' encoding='UTF-16'?>\r\n<r a='\xC3\xA9'>"
        "\xE6\x97\xA5\xF0\x9F\x98\x80<b/></r>\r\n";
    // The outer tag and CR LF take 5 bytes, the character 3 and the blank 1, so the open tag is
    // byte 10. Its column is 5, not 3, because columns count the bytes of the decoded text and the
    // one character fills three of them.
    const std::string faulty = "<r>\r\n\xE6\x97\xA5 <a></r>";  // the fault at byte 10
    for (const TUtf16Order order : {TUtf16Order::LittleEndian, TUtf16Order::BigEndian}) {
        SCOPED_TRACE(order == TUtf16Order::LittleEndian ? "little-endian" : "big-endian");
        const std::string goodFile = WriteInput(Utf16(good, order), "good16.xml");
        const Outcome parsed = Run({"parse", goodFile});
        EXPECT_EQ(parsed.Status, 0) << parsed.Err;
        EXPECT_EQ(parsed.Out, Utf16(LibraryText(good), order)) << "the file's own encoding";
        EXPECT_EQ(parsed.Err, "");

        const std::string faultyFile = WriteInput(Utf16(faulty, order), "faulty16.xml");
        const std::string line = FaultLineOf(faultyFile, faulty) + kDecodedNote + "\n";
        const Outcome refused = Run({"parse", faultyFile});
        EXPECT_EQ(refused.Status, 1);
        EXPECT_EQ(refused.Out, "");
        EXPECT_EQ(refused.Err, line);
        EXPECT_EQ(refused.Err.rfind(faultyFile + ":2:5: XML ERROR: NO LAST TAG at 10", 0), 0u);

        // The same line goes to different streams: parse keeps standard output for the document
        // and reports on standard error, while check prints its findings on standard output and
        // the summary on standard error.
        const Outcome checked = Run({"check", goodFile, faultyFile});
        EXPECT_EQ(checked.Status, 1);
        EXPECT_EQ(checked.Out, line);
        EXPECT_EQ(checked.Err, Summary(2, 1, 1, 0));
    }
}

TEST_F(Cli, Utf16FileThatDoesNotDecodeIsAFaultWithItsPlace) {
    struct Case {
        std::string Bytes;
        const char* Line;  // after "FILE: "
    };
    // The lengths are given because the bytes contain NUL. The places count from 1 in the raw file
    // with the mark included: in the first case the mark is bytes 1 and 2, "<" is 3 and 4, "r" is
    // 5 and 6, so the lone surrogate starts at byte 7. In the last case the ninth byte has no
    // partner.
    const Case cases[] = {
        {std::string("\xFF\xFE<\0r\0\0\xD8/\0>\0", 12),
         "byte 7: high surrogate without a low surrogate after it"},
        {std::string("\xFE\xFF\0<\0r\xDC\0", 8),
         "byte 7: low surrogate without a high surrogate before it"},
        {std::string("\xFF\xFE<\0r\0/\0>", 9),
         "byte 9: odd number of bytes: the last one is half a code unit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Line);
        const std::string file = WriteInput(c.Bytes);
        const std::string line =
            file + ": " + c.Line + " (the file starts with a UTF-16 byte-order mark)\n";
        const Outcome parsed = Run({"parse", file});
        EXPECT_EQ(parsed.Status, 1);
        EXPECT_EQ(parsed.Out, "");
        EXPECT_EQ(parsed.Err, line);
        const Outcome checked = Run({"check", file});
        EXPECT_EQ(checked.Status, 1);
        EXPECT_EQ(checked.Out, line);
        EXPECT_EQ(checked.Err, Summary(1, 0, 1, 0));
    }
}

TEST_F(Cli, ThreadCountGivesTheSameDocument) {
    std::string big = "<r>";
    for (int i = 0; i < 3000; ++i) big += "<item n='" + std::to_string(i) + "'><v>x</v></item>";
    big += "</r>";
    const std::string file = WriteInput(big);
    const std::string expected = LibraryText(big);
    // The three forms also cover how the option may be written: as two arguments, joined to its
    // number, and in front of the command. The expected text comes from the library in this
    // process, so neither the number of threads nor 0 may change a byte.
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"parse", "-j", "1", file},
          std::vector<std::string>{"parse", "-j0", file},
          std::vector<std::string>{"-j", "4", "parse", file}}) {
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.Status, 0);
        EXPECT_EQ(outcome.Out, expected);
    }
}

TEST_F(Cli, UnquotedAcceptsBareAttributeValues) {
    const std::string document = "<r a=1 b='2'><c d=3/></r>";
    const std::string file = WriteInput(document);

    // The strict run comes first to show that the file is faulty without the option and that
    // nothing of it is written.
    const Outcome strict = Run({"parse", file});
    EXPECT_EQ(strict.Status, 1);
    EXPECT_EQ(strict.Out, "");

    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"parse", "--unquoted", file},
          std::vector<std::string>{"--unquoted", "parse", file}}) {
        const Outcome lenient = Run(args);
        EXPECT_EQ(lenient.Status, 0);
        EXPECT_EQ(lenient.Out, LibraryText(document, false));
        // The value stays bare in the output: leniency accepts it as it is and does not add
        // quotes. This is checked apart from the comparison above, which would also hold if both
        // sides changed the value alike.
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
        EXPECT_EQ(help.Out.rfind("Usage: nxml parse [--keep-data] [--xml]", 0), 0u) << help.Out;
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
    // Names such as "a.xml" are not created, so these cases also show that the arguments are
    // judged before a file is opened. A path that goes on below a regular file gives a different
    // system error from a missing file, and the tool has to pass that text on.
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
        {{"check"}, "check needs at least one FILE"},
        {{"build", "-j"}, "-j needs a number of threads"},
        {{"parse", "-j", "x"}, "-j needs a number of threads"},
        {{"check", "-j-1", "a.xml"}, "-j needs a number of threads"},
        {{"check", "-j", "5000", "a.xml"}, "-j needs a number of threads from 0 to 4096"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Saying);
        ExpectTrouble(Run(c.Args), c.Saying);
    }
    // Opening a directory for reading succeeds, so the redirection works and the child does start.
    // The tool has to notice by itself what its standard input is.
    ExpectTrouble(Run({"parse"}, {Input::File, Dir}), "<stdin>: is a directory");
}

TEST_F(Cli, FileOverTheParsersLimitIsRefusedUnread) {
    const std::string big = SparseBigFile();
    // The file system may refuse such a file, which says nothing about the tool, so the test is
    // skipped and does not fail.
    if (big.empty()) GTEST_SKIP() << "no room for a sparse 2 GiB file here";

    ExpectTrouble(Run({"parse", big}), big + ": file too large");
    ExpectTrouble(Run({"parse"}, {Input::File, big}), "<stdin>: file too large");
}

// ---------------------------------------------------------------------------
// nxml check
// ---------------------------------------------------------------------------

// The bytes of a file that is not XML: a stretch of every byte value in a
// scrambled order, which the parser refuses somewhere.
std::string Junk() {
    // The seed is fixed, so the bytes are the same on each run and the fault stays at one place.
    // Unsigned arithmetic wraps modulo 2^32 by definition. The top byte is used because the low
    // bits of such a generator repeat after short periods; the first step gives the state
    // 3554416254 and thus the byte 211.
    std::string junk;
    uint32_t state = 12345;
    for (int i = 0; i < 4096; ++i) {
        state = state * 1103515245u + 12345u;
        junk += static_cast<char>(state >> 24);
    }
    return junk;
}

// Adds a set of ready files to the temporary directory and pairs each with the line check has to
// print for it. Tests then refer to files by short names and put the expected output together from
// the same table.
class Check : public Cli {
protected:
    void SetUp() override {
        Cli::SetUp();
        // Each fixture by name, with the line check prints for it ("" for a good one).
        Add("good", WriteInput("<r/>", "good.xml"), "");
        Add("good2", WriteInput("<?xml version='1.0'?>\n<a><b x='1'/></a>\n", "good2.xml"), "");
        const std::string faulty = "<r>\n<a>\n</r>";
        Add("faulty", WriteInput(faulty, "faulty.xml"), FaultLineOf(Path("faulty.xml"), faulty));
        const std::string junk = Junk();
        // The place of the fault is not written down anywhere: the library parses the same bytes
        // here and supplies the line, so the tool is held to agree with it.
        Add("junk", WriteInput(junk, "junk.bin"), FaultLineOf(Path("junk.bin"), junk));
        ASSERT_EQ(::mkdir(Path("dir").c_str(), 0700), 0);
        Add("dir", Path("dir"), Path("dir") + ": is a directory");
        Add("missing", Path("missing.xml"), Path("missing.xml") + ": No such file or directory");
        // Opening a FIFO for reading normally blocks until a writer appears, and no test provides
        // one. A tool that opened it like a file would hang, so it has to be recognised by its
        // type.
        ASSERT_EQ(::mkfifo(Path("fifo").c_str(), 0600), 0);
        Add("fifo", Path("fifo"), Path("fifo") + ": is a FIFO, not a regular file");
        const std::string big = SparseBigFile();
        if (!big.empty()) {
            Add("big", big, big + ": file too large (the parser takes at most 2147483631 bytes)");
        }
    }

    // The line comes without its line end. An empty one stands for a file check says nothing
    // about, and the tests leave such lines out when they build the expected output.
    void Add(const std::string& name, const std::string& path, const std::string& line) {
        Files[name] = path;
        Lines[name] = line;
    }

    std::map<std::string, std::string> Files;
    std::map<std::string, std::string> Lines;
};

TEST_F(Check, PrintsALinePerBadFileAndASummary) {
    struct Case {
        std::vector<std::string> Names;
        int Status;
        int Good, Faulty, Unreadable;
    };
    // The worst finding decides the status: an unreadable file gives 2 even beside faulty ones, a
    // fault gives 1, and 0 needs all files to be good. In the last case good and good2 make 2,
    // faulty and junk 2, and missing, dir, fifo and big 4.
    const Case cases[] = {
        {{"good"}, 0, 1, 0, 0},
        {{"good", "good2"}, 0, 2, 0, 0},
        {{"faulty"}, 1, 0, 1, 0},
        {{"good", "junk", "faulty"}, 1, 1, 2, 0},
        {{"dir"}, 2, 0, 0, 1},
        {{"missing"}, 2, 0, 0, 1},
        {{"fifo"}, 2, 0, 0, 1},  // refused at once: nothing waits for a writer
        {{"big"}, 2, 0, 0, 1},
        {{"faulty", "missing", "good", "dir", "junk", "fifo", "big", "good2"}, 2, 2, 2, 4},
    };
    for (const Case& c : cases) {
        std::vector<std::string> args{"check"};
        std::string lines;
        bool known = true;
        for (const std::string& name : c.Names) {
            known = known && Files.count(name) == 1;
            args.push_back(Files[name]);
            if (!Lines[name].empty()) lines += Lines[name] + "\n";
        }
        if (!known) continue;  // no sparse file here
        SCOPED_TRACE(::testing::PrintToString(c.Names));
        const Outcome outcome = Run(args);
        EXPECT_TRUE(outcome.Exited);
        EXPECT_EQ(outcome.Status, c.Status);
        EXPECT_EQ(outcome.Out, lines);
        EXPECT_EQ(outcome.Err,
                  Summary(static_cast<int>(c.Names.size()), c.Good, c.Faulty, c.Unreadable));
    }
}

// The library reads the prolog and the first element and ignores the rest,
// or makes up a document where there is none; the tool says so, with the
// place, as a fault. parse still writes the tree the library made.
TEST_F(Check, WhatTheParseLeavesOutOrMakesUpIsAFault) {
    struct Case {
        std::string Document;
        std::vector<std::string> Options;
        const char* Line;  // after "FILE:"; null: a good file
    };
    // The place is where the ignored part begins. In the case with a tail, the start tag has 11
    // bytes, the end tag 5 and a blank follows, so "tail" is at column 18. With the optional
    // blanks removed it would be at 15, so the tool has to map the place back to the file. A
    // byte-order mark takes up no column.
    const Case cases[] = {
        {"", {}, "1:1: not parsed: the document is empty"},
        {"\xEF\xBB\xBF", {}, "1:1: not parsed: the document is empty"},
        {" \r\n\t\r\n", {}, "1:1: not parsed: the document holds only blanks"},
        {"plain text\n", {}, "1:1: not parsed: the document has no element"},
        {"grant codeBase \"file:/usr/share/java/-\" {\n  permission "
         "java.security.AllPermission;\n};\n",
         {},
         "1:1: not parsed: the document has no element"},
        {"<?xml version='1.0'?>\n", {}, "2:1: not parsed: the document has no element"},
        {"note <r/>", {}, "1:1: not parsed: text before the document element"},
        {"<?xml version='1.0'?>\n<r/>\ntrailing text\n",
         {},
         "3:1: not parsed: text after the document element"},
        {"<r/>\n<![CDATA[x]]>", {}, "2:1: not parsed: text after the document element"},
        {"<r><a/></r>\r\n<s/>\r\n", {}, "2:1: not parsed: an element after the document element"},
        {"<r/></r>", {}, "1:5: not parsed: an end tag after the document element"},
        {"<r/>\n<?pi x?>",
         {},
         "2:1: not parsed: a processing instruction after the document element"},
        // Where blanks were dropped first, the place is still the file's own.
        {"<a x = \"1\"></a > tail", {"--xml"}, "1:18: not parsed: text after the document element"},
        // What carries no data is no fault.
        {"<r/>\n<?pi x?>", {"--xml"}, nullptr},
        {"\xEF\xBB\xBF<?xml version='1.0'?>\n<!-- c -->\n<r/>\n<!-- after -->\n\n", {}, nullptr},
        {"<!DOCTYPE r>\n<r/>\n", {"--accept-doctype"}, nullptr},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Document) + " " +
                     ::testing::PrintToString(c.Options));
        const std::string file = WriteInput(c.Document);
        const std::string line = c.Line != nullptr ? file + ":" + c.Line + "\n" : "";
        std::vector<std::string> args = c.Options;
        args.insert(args.begin(), "check");
        args.push_back(file);
        const Outcome checked = Run(args);
        EXPECT_EQ(checked.Status, c.Line != nullptr ? 1 : 0);
        EXPECT_EQ(checked.Out, line);
        EXPECT_EQ(checked.Err, c.Line != nullptr ? Summary(1, 0, 1, 0) : Summary(1, 1, 0, 0));

        // The same options and file are run again with just the command replaced. parse prints the
        // same line, but on standard error and without a summary.
        args.front() = "parse";
        const Outcome parsed = Run(args);
        EXPECT_EQ(parsed.Status, c.Line != nullptr ? 1 : 0);
        EXPECT_EQ(parsed.Err, line);
        TXMLParser doc;
        // The two options used in this table are --xml and --accept-doctype, and both turn on
        // DOCTYPE reading, so any option at all means this flag. Blanks need --xml.
        doc.AcceptDoctype = !c.Options.empty();
        doc.AcceptBlanks = !c.Options.empty() && c.Options.front() == "--xml";
        doc.SetXML(c.Document);
        // Although the status is 1 the tree is written. That differs from a syntax fault, for
        // which parse leaves standard output empty.
        EXPECT_EQ(parsed.Out, doc.GetXML()) << "the tree the library made";
    }
}

TEST_F(Check, KeepsTheOrderGivenWhateverRunsAtOnce) {
    std::vector<std::string> files;
    std::string lines;
    const char* names[] = {"faulty", "good", "missing", "junk", "good2", "dir"};
    // Sixty files are ten rounds of six names. Each round has two good, two faulty and two
    // unreadable files, which gives the 20, 20 and 20 of the summary and 40 lines whose order has
    // to match the arguments.
    for (int i = 0; i < 60; ++i) {
        const std::string& name = names[i % 6];
        files.push_back(Files[name]);
        if (!Lines[name].empty()) lines += Lines[name] + "\n";
    }
    // The job counts run from the default over one thread to 100, more than there are files, and
    // include 0. Lines have to be held back until those of earlier files are out, since a later
    // file may be finished first.
    for (const std::vector<std::string>& jobs :
         {std::vector<std::string>{}, std::vector<std::string>{"-j", "1"},
          std::vector<std::string>{"-j4"}, std::vector<std::string>{"-j", "0"},
          std::vector<std::string>{"-j", "100"}}) {
        SCOPED_TRACE(::testing::PrintToString(jobs));
        std::vector<std::string> args{"check"};
        args.insert(args.end(), jobs.begin(), jobs.end());
        args.insert(args.end(), files.begin(), files.end());
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.Status, 2);
        EXPECT_EQ(outcome.Out, lines);
        EXPECT_EQ(outcome.Err, Summary(60, 20, 20, 20)) << "no progress when not a terminal";
    }
}

TEST_F(Check, OptionsReachEveryParse) {
    const std::string unquoted = WriteInput("<r a=1><b c=2/></r>", "unquoted.xml");
    // The good file beside it keeps its result, so the difference between this status and the
    // lenient one comes from the unquoted values alone.
    EXPECT_EQ(Run({"check", unquoted, Files["good"]}).Status, 1);
    const Outcome lenient = Run({"check", "--unquoted", unquoted, Files["good"]});
    EXPECT_EQ(lenient.Status, 0);
    EXPECT_EQ(lenient.Out, "");

    // Faults where standard XML begins: a hint after the summary.
    const std::string doctype =
        WriteInput("<?xml version='1.0'?>\n<!DOCTYPE r>\n<r><a></r>", "doctype.xml");
    const std::string blanks = WriteInput("<r x = '1'/>", "blanks.xml");
    // Both files are faulty, but the second has just a missing end tag, so the hint counts 1 and
    // uses the singular. The next run has two files that qualify and needs the plural.
    const Outcome hinted = Run({"check", doctype, Files["faulty"]});
    EXPECT_EQ(hinted.Status, 1);
    EXPECT_EQ(hinted.Err, Summary(2, 0, 2, 0) +
                              "hint: 1 faulty file uses standard XML that is read only on "
                              "request: try --xml\n");
    EXPECT_EQ(Run({"check", doctype, blanks}).Err,
              Summary(2, 0, 2, 0) +
                  "hint: 2 faulty files use standard XML that is read only on request: try "
                  "--xml\n");
    const Outcome asked = Run({"check", "--xml", doctype, blanks});
    EXPECT_EQ(asked.Err, Summary(2, 1, 1, 0)) << "the DOCTYPE read, the <a> still a fault";
}

// ---------------------------------------------------------------------------
// The layout kept: parse --keep-layout and nxml edit
// ---------------------------------------------------------------------------

// Whatever the rules reshape comes back as written: the prolog and what
// follows the element, blanks in tags and texts, quotes, CR LF.
TEST_F(Cli, KeepLayoutWritesTheFileBackByteForByte) {
    // The document is its own expected output, so a case needs nothing besides the options that
    // make it readable.
    struct Case {
        std::string Document;
        std::vector<std::string> Options;
    };
    const Case cases[] = {
        {kSample, {}},
        {"<r a='1'  b=\"2\"\n   c='3' >\n\t<a></a><b/>  text with  blanks \n</r>", {}},
        {"\xEF\xBB\xBF<?xml version=\"1.0\"?>\n<r/>\n<!-- after -->\n", {}},
        {"<?xml version = '1.0'?>\r\n<!DOCTYPE r [ <!ENTITY e \"x\"> ]>\r\n<r>\r\n <a x = \"1\""
         "></a >\r\n <?pi data?>\r\n</r>\r\n",
         {"--xml"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Document);
        std::vector<std::string> args{"parse", "--keep-layout"};
        args.insert(args.end(), c.Options.begin(), c.Options.end());
        args.push_back(WriteInput(c.Document));
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.Status, 0) << outcome.Err;
        EXPECT_EQ(outcome.Out, c.Document);
        EXPECT_EQ(outcome.Err, "");
    }
}

// Laid out so that an edit that touches its surroundings shows: one tag runs over three lines, the
// two items have an element of another name between them, and the indentation has two depths. The
// edits find their places by exact pieces of this text, so a change here has to be carried over to
// them.
const char kConfig[] =
    "<?xml version=\"1.0\"?>\n"
    "<!-- the service's settings -->\n"
    "<config>\n"
    "  <server host=\"a.example\"\n"
    "          port=\"80\"\n"
    "          tls=\"no\"/>\n"
    "  <title>Old</title>\n"
    "  <list>\n"
    "    <item n=\"1\">one</item>\n"
    "    <note>between</note>\n"
    "    <item n=\"2\">two</item>\n"
    "  </list>\n"
    "</config>\n";

// kConfig with each `from` replaced by its `to`, in order.
std::string ConfigWith(const std::vector<std::pair<std::string, std::string>>& changes) {
    // Each change works on the result of the ones before and replaces the first match. After the
    // first item is removed, for example, n="2" is found in the one that remains. A piece that is
    // not found fails the test, so a misspelt expectation does not pass as "no change".
    std::string text = kConfig;
    for (const auto& [from, to] : changes) {
        const size_t at = text.find(from);
        EXPECT_NE(at, std::string::npos) << from;
        if (at != std::string::npos) text.replace(at, from.size(), to);
    }
    return text;
}

std::string CrLf(std::string text) {
    // Inserting the CR moves the LF to at + 1, so the search has to go on at at + 2; one less
    // would find the same LF again and never end. "a", LF, "b" has its LF at 1 and goes on at 3,
    // the "b". The text must not contain CR LF already, or it would gain a second CR.
    for (size_t at = 0; (at = text.find('\n', at)) != std::string::npos; at += 2) {
        text.insert(at, "\r");
    }
    return text;
}

// Each edit changes the bytes of what it names and nothing else.
TEST_F(Cli, EditChangesOnlyWhatItNames) {
    struct Case {
        const char* What;
        std::string Document;
        std::vector<std::string> Edits;
        std::string Expected;
    };
    // A value is taken as it stands even when it begins with "-", so it is not mistaken for an
    // option. Each edit sees the tree the one before it left: once item[1] is deleted, the former
    // second item is item[1]. An empty text for --add gives an element written as <item/>.
    const Case cases[] = {
        {"an attribute of a tag over several lines",
         kConfig,
         {"--set", "/config/server/@port", "8080"},
         ConfigWith({{"port=\"80\"", "port=\"8080\""}})},
        {"a value that starts with '-', escaped",
         kConfig,
         {"--set", "/config/server/@host", "-<\"a&b\">"},
         ConfigWith({{"a.example", "-&lt;&quot;a&amp;b&quot;&gt;"}})},
        {"an attribute added",
         kConfig,
         {"--set", "/config/list/item[2]/@lang", "en"},
         ConfigWith({{"<item n=\"2\">", "<item n=\"2\" lang=\"en\">"}})},
        {"an element's text",
         kConfig,
         {"--set", "/config/title", "New & <improved>"},
         ConfigWith({{">Old<", ">New &amp; &lt;improved&gt;<"}})},
        {"an element deleted, with its line",
         kConfig,
         {"--delete", "/config/list/note"},
         ConfigWith({{"    <note>between</note>\n", ""}})},
        {"an attribute deleted",
         kConfig,
         {"--delete", "/config/server/@port"},
         ConfigWith({{"\n          port=\"80\"", ""}})},
        {"an element added, indented as its siblings",
         kConfig,
         {"--add", "/config/list", "item", "three"},
         ConfigWith({{"two</item>\n", "two</item>\n    <item>three</item>\n"}})},
        {"[N] counts the siblings of that name, the edits go in order",
         kConfig,
         {"--delete", "/config/list/item[1]", "--set", "/config/list/item[1]/@n", "1"},
         ConfigWith({{"    <item n=\"1\">one</item>\n", ""}, {"n=\"2\"", "n=\"1\""}})},
        {"a CR LF file",
         CrLf(kConfig),
         {"--set", "/config/server/@tls", "yes", "--add", "/config/list", "item", ""},
         CrLf(ConfigWith(
             {{"tls=\"no\"", "tls=\"yes\""}, {"two</item>\n", "two</item>\n    <item/>\n"}}))},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.What);
        std::vector<std::string> args{"edit"};
        args.insert(args.end(), c.Edits.begin(), c.Edits.end());
        args.push_back(WriteInput(c.Document));
        const Outcome outcome = Run(args);
        EXPECT_EQ(outcome.Status, 0) << outcome.Err;
        EXPECT_EQ(outcome.Out, c.Expected);
        EXPECT_EQ(outcome.Err, "");
        // The path is the last argument. Without -i the result goes to standard output and the
        // input has to keep its bytes.
        EXPECT_EQ(ReadFile(args.back()), c.Document) << "the file is left alone";
    }
    const Outcome piped = Run({"edit", "--set", "/r/@a", "2"}, {Input::Pipe, "<r a='1'/>\n"});
    EXPECT_EQ(piped.Status, 0) << piped.Err;
    // The changed attribute comes back in double quotes although the input had single ones: its
    // value is written anew, while the rest of the tag stays as it was.
    EXPECT_EQ(piped.Out, "<r a=\"2\"/>\n");
}

TEST_F(Cli, EditInPlaceReplacesTheFileAndKeepsItsMode) {
    const std::string file = WriteInput(kConfig);
    // A newly created file usually gets mode 0644, so 0640 shows whether the mode was carried over
    // to the replaced file.
    ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
    const Outcome outcome =
        Run({"edit", "-i", "--set", "/config/title", "New", "--delete", "/config/list", file});
    EXPECT_EQ(outcome.Status, 0) << outcome.Err;
    EXPECT_EQ(outcome.Out, "");
    EXPECT_EQ(outcome.Err, "");
    // Cuts out whole lines, from the indentation of the list up to the end tag of the document
    // element. The expected text loses the indentation and line ends too, as no empty line may
    // remain where the list stood.
    const std::string list = std::string(kConfig).substr(
        std::string(kConfig).find("  <list>"),
        std::string(kConfig).find("</config>") - std::string(kConfig).find("  <list>"));
    EXPECT_EQ(ReadFile(file), ConfigWith({{">Old<", ">New<"}, {list, ""}}));
    struct stat info {};
    ASSERT_EQ(::stat(file.c_str(), &info), 0);
    // The mask removes the file type bits that st_mode also holds and leaves the permission bits.
    EXPECT_EQ(info.st_mode & 07777, 0640u);
    // The second edit uses the long form of the option on the file the first one wrote. The title
    // returns to its old text while the list stays gone, so the result of the first edit was
    // really saved.
    EXPECT_EQ(Run({"edit", "--in-place", "--set", "/config/title", "Old", file}).Status, 0);
    EXPECT_EQ(ReadFile(file), ConfigWith({{list, ""}}));
}

// A path that matches nothing, or several, says what is there; nothing is
// written, to standard output or over the file.
TEST_F(Cli, EditThatDoesNotApplyWritesNothing) {
    struct Case {
        std::vector<std::string> Edits;
        std::string Saying;  // after "nxml: FILE: "
    };
    const Case cases[] = {
        {{"--set", "/settings/@a", "1"},
         "--set /settings/@a: the document element is config, the only one: /settings matches "
         "nothing"},
        {{"--set", "/config[2]", "x"},
         "--set /config[2]: the document element is config, the only one: /config[2] matches "
         "nothing"},
        {{"--delete", "/config/lists"}, "--delete /config/lists: /config has no element lists"},
        {{"--set", "/config/list/item/@n", "3"},
         "--set /config/list/item/@n: /config/list has 2 elements item: say which with item[1] "
         "to item[2]"},
        {{"--add", "/config/list/item[3]", "x", ""},
         "--add /config/list/item[3]: /config/list has 2 elements item, not 3"},
        {{"--delete", "/config/server/@user"},
         "--delete /config/server/@user: /config/server has no attribute user"},
        // The first edit applies, the second does not: nothing is written.
        {{"--delete", "/config/title", "--set", "/config/title", "x"},
         "--set /config/title: /config has no element title"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Saying);
        const std::string file = WriteInput(kConfig);
        // The file is written once for both rounds, so the second round also starts from whatever
        // the first left behind. The message has to be the same with and without -i.
        for (const bool inPlace : {false, true}) {
            std::vector<std::string> args{"edit"};
            if (inPlace) args.push_back("-i");
            args.insert(args.end(), c.Edits.begin(), c.Edits.end());
            args.push_back(file);
            const Outcome outcome = Run(args);
            EXPECT_EQ(outcome.Status, 3);
            EXPECT_EQ(outcome.Out, "");
            EXPECT_EQ(outcome.Err, "nxml: " + file + ": " + c.Saying + "; nothing written\n");
            EXPECT_EQ(ReadFile(file), kConfig);
        }
    }
    // A name that would not read back: for standard output the tree is
    // checked, with -i SaveToFile reads the text back and refuses it.
    const std::string file = WriteInput(kConfig);
    const Outcome written = Run({"edit", "--add", "/config", "a b", "", file});
    EXPECT_EQ(written.Status, 3);
    EXPECT_EQ(written.Out, "");
    EXPECT_EQ(written.Err, "nxml: " + file +
                               ": the edited document would not read back: name holds a blank or "
                               "'>'; nothing written\n");
    // The text is read back here, and <a b/> reads as an element a with an attribute b that has no
    // value. Hence the reason differs from the one the check of the tree gives for the same name.
    const Outcome saved = Run({"edit", "-i", "--add", "/config", "a b", "", file});
    EXPECT_EQ(saved.Status, 3);
    EXPECT_EQ(saved.Err, "nxml: " + file +
                             ": the edited document would not read back: attribute name is not "
                             "followed by '='; nothing written\n");
    EXPECT_EQ(ReadFile(file), kConfig);
    // An element at the depth limit takes no child.
    const int32_t levels = TXMLNode::MaxLevel + 1;
    // One element inside the other, with as many end tags as start tags, so that the innermost one
    // stands at the limit and the path of "/a" steps below leads to it.
    const std::string deep =
        nxml::testing::Repeat("<a>", levels) + nxml::testing::Repeat("</a>", levels);
    // The returned text is not needed. The call fails the test if the library refuses the
    // document, which shows that the refusal below comes from the added child and not from the
    // depth of the input.
    LibraryText(deep);  // read whole
    const Outcome tooDeep = Run({"edit", "--add", nxml::testing::Repeat("/a", levels), "b", "",
                                 WriteInput(deep, "deep.xml")});
    EXPECT_EQ(tooDeep.Status, 3);
    EXPECT_EQ(tooDeep.Out, "");
    const std::string limit = "elements nest at most 256 levels deep; nothing written\n";
    // Compares the end of the message, as the path in front of it is very long. Taking the smaller
    // size keeps the start from wrapping below zero: an output shorter than the expected end is
    // compared whole and fails the check, where substr would otherwise throw.
    EXPECT_EQ(tooDeep.Err.substr(tooDeep.Err.size() - std::min(tooDeep.Err.size(), limit.size())),
              limit);
}

// A document with a fault, or one the parse leaves part of out, is reported
// as parse reports it and not edited: a save would lose the part.
TEST_F(Cli, EditOfAFaultyOrIncompleteDocumentWritesNothing) {
    // One document has an element without its end tag, which is a syntax fault. The other is well
    // formed up to a second document element, which the parse leaves out.
    const std::string documents[] = {
        "<config>\n  <title>Old</title>\n  <list>\n</config>\n",
        "<config><title>Old</title></config>\n<config/>\n",
    };
    for (const std::string& document : documents) {
        SCOPED_TRACE(document);
        const std::string file = WriteInput(document);
        const Outcome parsed = Run({"parse", file});
        ASSERT_EQ(parsed.Status, 1);
        // The expected line is what parse itself printed for the file, so the two commands are
        // held to the same wording whatever it is.
        const std::string line = parsed.Err;
        for (const bool inPlace : {false, true}) {
            std::vector<std::string> args{"edit", "--set", "/config/title", "New", file};
            // The option goes directly behind the command name, which has to remain the first
            // argument.
            if (inPlace) args.insert(args.begin() + 1, "--in-place");
            const Outcome outcome = Run(args);
            EXPECT_EQ(outcome.Status, 1);
            EXPECT_EQ(outcome.Out, "");
            EXPECT_EQ(outcome.Err, line);
            EXPECT_EQ(ReadFile(file), document);
        }
    }
    const std::string faulty = "<r>\n<a>\n</r>";
    const Outcome outcome = Run({"edit", "--delete", "/r/a", WriteInput(faulty)});
    EXPECT_EQ(outcome.Err, FaultLineOf(Path("in.xml"), faulty) + "\n");
}

TEST_F(Cli, EditCommandLineMistakes) {
    struct Case {
        std::vector<std::string> Args;
        std::string Saying;
    };
    const std::string file = WriteInput(kConfig);
    // These are expected to end with status 2, unlike an edit that is well formed but does not fit
    // the document, which ends with 3. The number in brackets counts from 1, so item[0] is refused
    // as a path and not looked up. "/" and "//" both leave an empty name between the separators.
    const Case cases[] = {
        {{"edit", file}, "edit needs at least one of --set, --delete, --add"},
        {{"edit", "--set", "/config"}, "--set needs a PATH and a VALUE"},
        {{"edit", "--add", "/config", "item"}, "--add needs a PATH, a NAME and a TEXT"},
        {{"edit", "--delete"}, "--delete needs a PATH"},
        {{"edit", "--set", "config/title", "x", file}, "a PATH starts with '/'"},
        {{"edit", "--set", "/", "x", file}, "'' is not an element name"},
        {{"edit", "--set", "/config//title", "x", file}, "'' is not an element name"},
        {{"edit", "--set", "/config/item[0]", "x", file}, "'item[0]' is not NAME[N]"},
        {{"edit", "--set", "/config/item[x]", "x", file}, "'item[x]' is not NAME[N]"},
        {{"edit", "--set", "/config/item[2", "x", file}, "'item[2' is not NAME[N]"},
        {{"edit", "--set", "/config/@", "x", file}, "'@' needs an attribute name"},
        {{"edit", "--set", "/@a", "x", file}, "a PATH starts with the document element's name"},
        {{"edit", "--set", "/config/@a/b", "x", file}, "an attribute (@NAME) ends a PATH"},
        {{"edit", "--delete", "/config", file}, "the document element cannot be deleted"},
        {{"edit", "--add", "/config/@a", "x", "", file}, "not an attribute"},
        {{"edit", "--add", "/config", "", "", file}, "'' is not an element name"},
        {{"edit", "--add", "/config", "!--", "", file}, "'!--' is not an element name"},
        {{"edit", "-i", "--set", "/config/title", "x"}, "-i needs a FILE to write to"},
        {{"edit", "-i", "--set", "/config/title", "x", "-"}, "-i needs a FILE to write to"},
        {{"edit", "--set", "/config/title", "x", file, file}, "unexpected argument"},
        {{"edit", "--keep-data", "--set", "/config/title", "x", file}, "--keep-data is for parse"},
        {{"edit", "--keep-layout", "--set", "/config/title", "x", file},
         "edit always keeps the layout"},
        {{"check", "--keep-layout", file}, "--keep-layout is for parse"},
        {{"parse", "--keep-layout", "--keep-data", file}, "exclude each other"},
        {{"parse", "--set", "/config/title", "x", file}, "--set is for edit"},
        {{"parse", "-i", file}, "-i is for edit"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::PrintToString(c.Args));
        ExpectTrouble(Run(c.Args), c.Saying);
    }
    // A UTF-16 file goes to standard output in its own encoding; in place it
    // would become UTF-8, so it is refused.
    const std::string utf16 =
        WriteInput(Utf16("<r a='1'/>", TUtf16Order::LittleEndian), "utf16.xml");
    const Outcome edited = Run({"edit", "--set", "/r/@a", "2", utf16});
    EXPECT_EQ(edited.Status, 0) << edited.Err;
    // The changed attribute is compared after encoding, so the edit has to be made in the decoded
    // text and the whole document encoded again for output.
    EXPECT_EQ(edited.Out, Utf16("<r a=\"2\"/>", TUtf16Order::LittleEndian));
    ExpectTrouble(Run({"edit", "-i", "--set", "/r/@a", "2", utf16}),
                  "a UTF-16 file is not edited in place");
}

TEST_F(Cli, ReaderThatGoesAwayEndsTheOutputQuietly) {
    for (const std::vector<std::string>& args :
         {std::vector<std::string>{"parse", WriteInput(kSample)},
          std::vector<std::string>{"build"}}) {
        // The child starts with SIGPIPE at its default, so a tool that took no measures would be
        // killed by its first write to the pipe. Expected instead is a normal exit with status 0
        // and no complaint.
        const Outcome outcome = Run(args, {}, true);
        EXPECT_TRUE(outcome.Exited) << "killed by a signal";
        EXPECT_EQ(outcome.Status, 0);
        EXPECT_EQ(outcome.Err, "");
    }
}

}  // namespace
