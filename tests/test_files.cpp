// LoadFromFile and SaveToFile: bytes exactly, and every failure leaves the
// document, the status and the old file as they were. A load reads regular
// files alone; a save replaces only a regular file of one name, keeps its
// owner, group and permissions, follows a symbolic link, and writes nothing
// that would not read back.
#include <gtest/gtest.h>

#include <dirent.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <functional>
#include <sstream>
#include <string>
#include <vector>

#include "NXmlParser.h"
#include "NXmlScanner.h"

using namespace nxml;

namespace {

// Ends the test program when a call does not return in time (a FIFO opened
// for reading waits for a writer), so that the test fails instead of hanging.
class Deadline {
public:
    explicit Deadline(unsigned seconds) { ::alarm(seconds); }
    ~Deadline() { ::alarm(0); }
    Deadline(const Deadline&) = delete;
    Deadline& operator=(const Deadline&) = delete;
};

// The bytes this process has read through read() and its kin so far
// (/proc/self/io), so that a test can tell a refusal "at once" from one that
// comes after reading a device to the length limit.
long long BytesReadSoFar() {
    std::ifstream io("/proc/self/io");
    std::string key;
    long long value = 0;
    while (io >> key >> value) {
        if (key == "rchar:") return value;
    }
    ADD_FAILURE() << "no rchar in /proc/self/io";
    return 0;
}

struct stat StatOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(::lstat(path.c_str(), &info), 0) << path;
    return info;
}

// A fresh directory for one test, removed with what it holds.
class FilesTest : public ::testing::Test {
protected:
    void SetUp() override {
        char name[] = "/tmp/nxml-files-XXXXXX";
        ASSERT_NE(::mkdtemp(name), nullptr);
        Dir = name;
    }
    void TearDown() override {
        for (const std::string& entry : Entries("sub"))
            std::remove((Dir + "/sub/" + entry).c_str());
        for (const std::string& entry : Entries()) std::remove((Dir + "/" + entry).c_str());
        ::rmdir((Dir + "/sub").c_str());
        ::rmdir(Dir.c_str());
    }

    std::string PathOf(const std::string& name) const { return Dir + "/" + name; }

    // The names in the test's directory (or in a directory below it), in no
    // particular order.
    std::vector<std::string> Entries(const std::string& below = "") const {
        std::vector<std::string> names;
        if (DIR* dir = ::opendir((below.empty() ? Dir : PathOf(below)).c_str())) {
            while (const dirent* entry = ::readdir(dir)) {
                const std::string name = entry->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            ::closedir(dir);
        }
        return names;
    }

    static void Write(const std::string& path, const std::string& bytes) {
        std::ofstream(path, std::ios::binary) << bytes;
    }
    static std::string Read(const std::string& path) {
        std::ifstream in(path, std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        return bytes.str();
    }

    // A document holding something, to see that a failed load keeps it.
    static void Fill(TXMLParser& doc) {
        doc.SetXML("<kept a='1'><x/></kept>");
        ASSERT_EQ(XMLErrorCode, xeOK);
        XMLErrorCode = xeNoLastTag;  // a status a failed load must not touch
        XMLErrorPos = 42;
    }
    static void ExpectUntouched(const TXMLParser& doc) {
        EXPECT_EQ(doc.Name, "kept");
        EXPECT_EQ(doc.Count(), 1);
        EXPECT_EQ(doc.Params.ValueOf("a"), "1");
        EXPECT_EQ(XMLErrorCode, xeNoLastTag);
        EXPECT_EQ(XMLErrorPos, 42);
    }
    // The document's record of a load that read no text: why, and no place.
    static void ExpectRefused(const TXMLParser& doc, const char* why) {
        const TXMLFault fault = doc.Fault();
        EXPECT_EQ(fault.Code, xeUndefinedError);
        EXPECT_EQ(fault.Pos, 0);
        EXPECT_EQ(fault.Where, 0);
        EXPECT_STREQ(fault.Reason, why);
        EXPECT_FALSE(fault.NeedsStandardXml);
        EXPECT_EQ(doc.Dropped().Where, 0);
        EXPECT_STREQ(doc.Dropped().Reason, "");
    }

    // A save to `name` is refused at once; the status and what is there stay
    // as they were, and nothing is left behind.
    void ExpectSaveRefused(const std::string& name) {
        const std::size_t entries = Entries().size();
        const struct stat before = StatOf(PathOf(name));
        XMLErrorCode = xeNoLastTag;
        XMLErrorPos = 42;
        {
            const Deadline deadline(10);
            EXPECT_FALSE(TXMLParser("r").SaveToFile(PathOf(name))) << name;
        }
        EXPECT_EQ(XMLErrorCode, xeNoLastTag);
        EXPECT_EQ(XMLErrorPos, 42);
        const struct stat after = StatOf(PathOf(name));
        EXPECT_EQ(after.st_mode, before.st_mode) << name;
        EXPECT_EQ(after.st_ino, before.st_ino) << name;
        EXPECT_EQ(after.st_rdev, before.st_rdev) << name;
        EXPECT_EQ(Entries().size(), entries) << name;
    }

    std::string Dir;
};

TEST_F(FilesTest, LoadReadsTheBytesExactlyAndParsesThem) {
    static constexpr char kBytes[] = "\xEF\xBB\xBF<?xml version='1.0'?>\r\n<r a='\0'>\xFF\r</r>\n";
    const std::string bytes(kBytes, sizeof kBytes - 1);
    Write(PathOf("in.xml"), bytes);
    TXMLParser doc;
    ASSERT_TRUE(doc.LoadFromFile(PathOf("in.xml")));
    TXMLParser direct;
    direct.SetXML(bytes);
    const int32_t code = XMLErrorCode, pos = XMLErrorPos;
    ASSERT_TRUE(doc.LoadFromFile(PathOf("in.xml")));
    EXPECT_EQ(XMLErrorCode, code);
    EXPECT_EQ(XMLErrorPos, pos);
    EXPECT_EQ(doc.GetXML(), direct.GetXML());
    EXPECT_EQ(doc.Version, "1.0");
}

TEST_F(FilesTest, LoadOfAFaultyDocumentSetsTheStatusAsSetXMLDoes) {
    Write(PathOf("bad.xml"), "<r>\n<b>\n</r>");
    TXMLParser doc;
    ASSERT_TRUE(doc.LoadFromFile(PathOf("bad.xml")));
    EXPECT_EQ(XMLErrorCode, xeNoLastTag);
    EXPECT_EQ(XMLErrorPos, 5);
    EXPECT_EQ(doc.Name, "r");
    EXPECT_EQ(doc.Fault().Code, xeNoLastTag);
    EXPECT_EQ(doc.Fault().Where, 5);
    EXPECT_STREQ(doc.Fault().Reason, "element has no end tag");
}

TEST_F(FilesTest, LoadRefusesWhatCannotBeRead) {
    ::mkdir(PathOf("sub").c_str(), 0755);
    Write(PathOf("plain.xml"), "<r/>");
    const struct {
        std::string Path;
        const char* Why;
    } cases[] = {
        {PathOf("missing.xml"), "cannot open the file: no such file"},
        {PathOf("nodir/in.xml"), "cannot open the file: no such file"},
        {PathOf("plain.xml/in.xml"), "cannot open the file: no such file"},
        {"", "cannot open the file: no such file"},
        {PathOf("sub"), "the file is a directory"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Path);
        TXMLParser doc;
        Fill(doc);
        EXPECT_FALSE(doc.LoadFromFile(c.Path));
        ExpectUntouched(doc);
        ExpectRefused(doc, c.Why);
    }
}

// The record is the document's: after a good parse, a failed load says why,
// and a later parse of another document changes neither.
TEST_F(FilesTest, AFailedLoadIsRecordedInTheDocument) {
    Write(PathOf("bad.xml"), "<r><b></r>");
    TXMLParser doc, other;
    doc.SetXML("<r/> tail");
    ASSERT_EQ(doc.Fault().Code, xeOK);
    ASSERT_EQ(doc.Dropped().Where, 6);
    EXPECT_FALSE(doc.LoadFromFile(PathOf("missing.xml")));
    EXPECT_EQ(XMLErrorCode, xeOK);  // the thread's status is left alone
    ExpectRefused(doc, "cannot open the file: no such file");
    EXPECT_TRUE(other.LoadFromFile(PathOf("bad.xml")));
    EXPECT_EQ(other.Fault().Code, xeNoLastTag);
    ExpectRefused(doc, "cannot open the file: no such file");
    // A load that reads its file replaces the record.
    EXPECT_TRUE(doc.LoadFromFile(PathOf("bad.xml")));
    EXPECT_EQ(doc.Fault().Code, xeNoLastTag);
    EXPECT_EQ(doc.Fault().Where, 4);
}

TEST_F(FilesTest, LoadRefusesAFileWithoutReadPermission) {
    // Root reads every file whatever its mode, so the case cannot be made.
    if (::geteuid() == 0) GTEST_SKIP() << "running as root: permissions do not stop reading";
    Write(PathOf("secret.xml"), "<r/>");
    ::chmod(PathOf("secret.xml").c_str(), 0);
    TXMLParser doc;
    Fill(doc);
    EXPECT_FALSE(doc.LoadFromFile(PathOf("secret.xml")));
    ExpectUntouched(doc);
    ExpectRefused(doc, "cannot open the file: permission denied");
}

// The length limit, lowered so that a small file stands for one of 2 GiB.
TEST_F(FilesTest, LoadRefusesAFileLongerThanTheParserAccepts) {
    TXMLParser doc;
    Fill(doc);
    const std::size_t saved = detail::MaxTextLength;
    detail::MaxTextLength = 16;
    Write(PathOf("16.xml"), "<r>123456789</r>");
    Write(PathOf("17.xml"), "<r>1234567890</r>");
    EXPECT_FALSE(doc.LoadFromFile(PathOf("17.xml")));
    ExpectUntouched(doc);
    ExpectRefused(doc, "the file is longer than the parser accepts");
    EXPECT_TRUE(doc.LoadFromFile(PathOf("16.xml")));
    EXPECT_EQ(doc.ChildText(), "123456789");
    detail::MaxTextLength = saved;
}

// Without room for the file's bytes the load says so instead of throwing: a
// child process with little address space loads a sparse 1 GiB file.
TEST_F(FilesTest, LoadWithoutRoomForTheBytesSaysSo) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the sanitizers reserve address space of their own";
#endif
    const std::string path = PathOf("sparse.xml");
    { std::ofstream file(path, std::ios::binary); }
    ASSERT_EQ(::truncate(path.c_str(), 1L << 30), 0);
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // The address space in use now, and 256 MiB more.
        long pages = 0;
        std::ifstream("/proc/self/statm") >> pages;
        const auto room = static_cast<rlim_t>(pages) * static_cast<rlim_t>(::getpagesize());
        const rlimit limit{room + (256u << 20), room + (256u << 20)};
        if (pages <= 0 || ::setrlimit(RLIMIT_AS, &limit) != 0) ::_exit(2);
        TXMLParser doc;
        const bool loaded = doc.LoadFromFile(path);
        ::_exit(!loaded && std::string(doc.Fault().Reason) == "out of memory" ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
}

// What is not a regular file is refused at once: a FIFO would keep open
// waiting for a writer, /dev/zero would be read for ever, a pipe or /dev/null
// would give a document of whatever came through.
TEST_F(FilesTest, LoadRefusesWhatIsNotARegularFileAtOnce) {
    ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    ASSERT_EQ(::write(fds[1], "<r/>", 4), 4);
    ::close(fds[1]);
    const std::string pipe = "/dev/fd/" + std::to_string(fds[0]);
    for (const std::string& path :
         {PathOf("fifo"), pipe, std::string("/dev/null"), std::string("/dev/zero")}) {
        TXMLParser doc;
        Fill(doc);
        const long long readBefore = BytesReadSoFar();
        {
            const Deadline deadline(10);
            EXPECT_FALSE(doc.LoadFromFile(path)) << path;
        }
        // The count's own reading of /proc/self/io is a few hundred bytes.
        EXPECT_LT(BytesReadSoFar() - readBefore, 64 * 1024) << path << " was read";
        ExpectRefused(doc, "the file is not a regular file");
        ExpectUntouched(doc);
    }
    ::close(fds[0]);
}

TEST_F(FilesTest, SaveWritesGetXMLExactlyAndLeavesNothingElse) {
    TXMLParser doc("r");
    doc.Version = "1.0";
    doc.NewNode("a")->SetText(std::string("\0\xFF<&", 4));
    doc.GetNode(0)->LineBreak = "\n";
    ASSERT_TRUE(doc.SaveToFile(PathOf("out.xml")));
    EXPECT_EQ(Read(PathOf("out.xml")), doc.GetXML());
    doc.NewNode("b");
    ASSERT_TRUE(doc.SaveToFile(PathOf("out.xml")));  // over an existing file
    EXPECT_EQ(Read(PathOf("out.xml")), doc.GetXML());
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.xml"});
}

// The data-keeping form is checked by reading its own text back: a line
// break the rules' writer would refuse is not written in it, texts that
// would read back joined or as markup are refused, the file left as it was.
TEST_F(FilesTest, SaveInTheDataFormWritesGetDataXMLOnceItReadsBack) {
    TXMLParser doc("r");
    doc.Version = "1.0";
    doc.NewNode("a")->SetText(" kept ");
    doc.GetNode(0)->LineBreak = "x";
    TXMLWriteOptions crlf;
    crlf.LineBreak = TXMLLineBreak::CRLF;
    EXPECT_FALSE(doc.SaveToFile(PathOf("out.xml")));
    ASSERT_TRUE(doc.SaveToFile(PathOf("out.xml"), crlf));
    EXPECT_EQ(Read(PathOf("out.xml")),
              "<?xml version=\"1.0\" ?>\r\n<r>\r\n <a> kept </a>\r\n</r>\r\n");

    const struct {
        const char* what;
        std::function<void(TXMLNode&)> add;
        int32_t where;
        const char* reason;
    } refused[] = {
        {"texts side by side",
         [](TXMLNode& t) {
             t.NewNode("")->Text = "a";
             t.NewNode("")->Text = "b";
         },
         0, "reads back as a different tree"},
        // The parse's fault, placed in the text written: the second "</t>".
        {"an end tag in a text", [](TXMLNode& t) { t.NewNode("")->Text = "a</t>"; }, 15,
         "'<' does not start a tag"},
    };
    for (const auto& c : refused) {
        TXMLParser bad("r");
        c.add(*bad.NewNode("t"));
        EXPECT_FALSE(bad.SaveToFile(PathOf("out.xml"), crlf)) << c.what;
        EXPECT_EQ(XMLErrorCode, xeUndefinedError) << c.what;
        EXPECT_EQ(XMLLastFault().Where, c.where) << c.what;
        EXPECT_STREQ(XMLLastFault().Reason, c.reason) << c.what;
    }
    EXPECT_EQ(Read(PathOf("out.xml")), doc.GetDataXML(crlf));
    EXPECT_EQ(Entries(), std::vector<std::string>{"out.xml"});
}

TEST_F(FilesTest, SaveKeepsThePermissionsOfTheFileItReplaces) {
    Write(PathOf("mode.xml"), "old");
    ::chmod(PathOf("mode.xml").c_str(), 0640);
    ASSERT_TRUE(TXMLParser("r").SaveToFile(PathOf("mode.xml")));
    struct stat info {};
    ASSERT_EQ(::stat(PathOf("mode.xml").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0640u);
}

// A service's file saved by root stays the service's: owner and group as they
// were (the mode too, set-group-ID bit included, which a change of owner
// clears).
TEST_F(FilesTest, SaveKeepsTheOwnerAndGroupOfTheFileItReplaces) {
    if (::geteuid() != 0) GTEST_SKIP() << "only a privileged process may give a file away";
    constexpr uid_t kOwner = 65534;
    constexpr gid_t kGroup = 65533;
    Write(PathOf("service.xml"), "old");
    ASSERT_EQ(::chown(PathOf("service.xml").c_str(), kOwner, kGroup), 0);
    ASSERT_EQ(::chmod(PathOf("service.xml").c_str(), 02640), 0);
    ASSERT_TRUE(TXMLParser("r").SaveToFile(PathOf("service.xml")));
    const struct stat info = StatOf(PathOf("service.xml"));
    EXPECT_EQ(info.st_uid, kOwner);
    EXPECT_EQ(info.st_gid, kGroup);
    EXPECT_EQ(info.st_mode & 07777, 02640u);
    EXPECT_EQ(Read(PathOf("service.xml")), TXMLParser("r").GetXML());
}

// Renaming a file over a FIFO or a device would take its name from whatever
// uses it; writing into one could leave a part of the text there, and a FIFO
// without a reader would not take it at all. The save refuses.
TEST_F(FilesTest, SaveRefusesAFifoAndADirectory) {
    ASSERT_EQ(::mkfifo(PathOf("fifo").c_str(), 0600), 0);
    ASSERT_EQ(::symlink("fifo", PathOf("to-fifo").c_str()), 0);
    ::mkdir(PathOf("sub").c_str(), 0755);
    for (const char* name : {"fifo", "to-fifo", "sub"}) ExpectSaveRefused(name);
}

TEST_F(FilesTest, SaveRefusesADevice) {
    if (::mknod(PathOf("null").c_str(), S_IFCHR | 0666, ::makedev(1, 3)) != 0)
        GTEST_SKIP() << "mknod is not permitted here: " << std::strerror(errno);
    ExpectSaveRefused("null");
}

// A file of several names is refused: a new file would take this name alone,
// and the others would go on showing the old text.
TEST_F(FilesTest, SaveRefusesAFileOfSeveralNames) {
    Write(PathOf("a.xml"), "old");
    ASSERT_EQ(::link(PathOf("a.xml").c_str(), PathOf("b.xml").c_str()), 0);
    EXPECT_FALSE(TXMLParser("r").SaveToFile(PathOf("a.xml")));
    EXPECT_EQ(Read(PathOf("a.xml")), "old");
    EXPECT_EQ(Read(PathOf("b.xml")), "old");
    EXPECT_EQ(StatOf(PathOf("a.xml")).st_nlink, 2u);
    EXPECT_EQ(Entries().size(), 2u);
}

// A save through a symbolic link replaces the file the link leads to, however
// the link names it (relative, absolute, through another link, not there
// yet); the link stays a link.
TEST_F(FilesTest, SaveThroughASymbolicLinkReplacesTheFileItLeadsTo) {
    ::mkdir(PathOf("sub").c_str(), 0755);
    Write(PathOf("sub/real.xml"), "old");
    Write(PathOf("absolute.xml"), "old");
    struct Case {
        const char* Link;
        std::string Target;  // what the link holds
        const char* File;    // what the save must write
    };
    const std::vector<Case> cases = {
        {"relative", "sub/real.xml", "sub/real.xml"},
        {"absolute", PathOf("absolute.xml"), "absolute.xml"},
        {"chain", "relative", "sub/real.xml"},
        {"dangling", "sub/new.xml", "sub/new.xml"},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(::symlink(c.Target.c_str(), PathOf(c.Link).c_str()), 0);
    }
    TXMLParser doc("r");
    for (const Case& c : cases) {
        doc.Params.SetValue("via", c.Link);
        ASSERT_TRUE(doc.SaveToFile(PathOf(c.Link))) << c.Link;
        EXPECT_TRUE(S_ISLNK(StatOf(PathOf(c.Link)).st_mode)) << c.Link;
        EXPECT_TRUE(S_ISREG(StatOf(PathOf(c.File)).st_mode)) << c.Link;
        EXPECT_EQ(Read(PathOf(c.File)), doc.GetXML()) << c.Link;
    }
    EXPECT_EQ(Entries().size(), 6u);  // the links, the directory, absolute.xml
    EXPECT_EQ(Entries("sub").size(), 2u);
}

// A save writes into ".NAME.nxml-save-PID-N.tmp" beside the file; a process
// killed half-way through leaves that file, which says what it is and whose.
TEST_F(FilesTest, ASaveKilledHalfWayLeavesANamedTemporaryAndTheOldFile) {
    Write(PathOf("doc.xml"), "old");
    TXMLParser doc("new");
    doc.SetText(std::string(100000, 'n'));
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Writing past the size limit kills the process, as SIGXFSZ does
        // by default.
        ::signal(SIGXFSZ, SIG_DFL);
        rlimit small{4096, 4096};
        ::setrlimit(RLIMIT_FSIZE, &small);
        (void)doc.SaveToFile(PathOf("doc.xml"));
        ::_exit(0);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGXFSZ) << status;
    EXPECT_EQ(Read(PathOf("doc.xml")), "old");
    std::vector<std::string> names = Entries();
    ASSERT_EQ(names.size(), 2u);
    const std::string left = names[0] == "doc.xml" ? names[1] : names[0];
    // ".doc.xml.nxml-save-PID-N.tmp", N a number.
    const std::string head = ".doc.xml.nxml-save-" + std::to_string(child) + "-";
    const std::string tail = ".tmp";
    ASSERT_GT(left.size(), head.size() + tail.size()) << left;
    EXPECT_EQ(left.substr(0, head.size()), head) << left;
    EXPECT_EQ(left.substr(left.size() - tail.size()), tail) << left;
    const std::string number = left.substr(head.size(), left.size() - head.size() - tail.size());
    EXPECT_EQ(number.find_first_not_of("0123456789"), std::string::npos) << left;
}

TEST_F(FilesTest, AFailedSaveLeavesTheTargetAsItWas) {
    ::mkdir(PathOf("sub").c_str(), 0755);  // a directory cannot be replaced by a file
    const TXMLParser doc("r");
    EXPECT_FALSE(doc.SaveToFile(PathOf("sub")));
    EXPECT_FALSE(doc.SaveToFile(PathOf("nodir/out.xml")));
    EXPECT_FALSE(doc.SaveToFile(""));
    struct stat info {};
    ASSERT_EQ(::stat(PathOf("sub").c_str(), &info), 0);
    EXPECT_TRUE(S_ISDIR(info.st_mode));
    EXPECT_EQ(Entries(), std::vector<std::string>{"sub"});  // no temporary file left
}

// A full disk, made by a file size limit: writing past it fails as writing to
// a full disk does (EFBIG instead of ENOSPC), after some bytes went out.
TEST_F(FilesTest, ASaveThatRunsOutOfRoomLeavesTheOldFileWhole) {
    const std::string old = "<old>" + std::string(100, 'o') + "</old>";
    Write(PathOf("doc.xml"), old);
    TXMLParser doc("new");
    doc.SetText(std::string(100000, 'n'));

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    const auto previousHandler = ::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 4096;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
    const bool saved_ok = doc.SaveToFile(PathOf("doc.xml"));
    ::setrlimit(RLIMIT_FSIZE, &saved);
    ::signal(SIGXFSZ, previousHandler);

    EXPECT_FALSE(saved_ok);
    EXPECT_EQ(Read(PathOf("doc.xml")), old);
    EXPECT_EQ(Entries(), std::vector<std::string>{"doc.xml"});
    ASSERT_TRUE(doc.SaveToFile(PathOf("doc.xml")));  // with room again it saves
    EXPECT_EQ(Read(PathOf("doc.xml")), doc.GetXML());
}

// A tree that would not read back is not saved: false, the old file as it
// was, nothing left behind, and the fault record saying where the node at
// fault starts in GetXML's text and why (FindUnreadable says the same).
TEST_F(FilesTest, ATreeThatWouldNotReadBackIsNotSaved) {
    struct Case {
        const char* What;
        std::function<void(TXMLParser&)> Build;
        const char* Starts;  // the node at fault starts at the first of these in GetXML()
        const char* Reason;
    };
    const std::vector<Case> cases = {
        {"an item holding its own quote",
         [](TXMLParser& doc) { doc.NewNode("t")->Params.SetValue("title", "He said \"hi\""); },
         "<t ", "attribute value holds its own quote"},
        {"an unquoted value", [](TXMLParser& doc) { doc.NewNode("t")->Params.Add("a=1"); }, "<t ",
         "attribute value is not in quotes"},
        {"an item without '='", [](TXMLParser& doc) { doc.NewNode("t")->Params.Add("flag"); },
         "<t ", "attribute name is not followed by '='"},
        {"two attributes in one item",
         [](TXMLParser& doc) { doc.NewNode("t")->Params.Add("a=\"1\" b=\"2\""); }, "<t ",
         "attribute item reads back as other items"},
        {"a name with a blank", [](TXMLParser& doc) { doc.NewNode("a b"); }, "<a b",
         "name holds a blank or '>'"},
        {"a name that starts a comment", [](TXMLParser& doc) { doc.NewNode("!--x"); }, "<!--x",
         "name begins like a comment, a CDATA section or the XML declaration"},
        {"'<' in a text", [](TXMLParser& doc) { doc.NewNode("sum")->SetText("1 < 2"); }, "1 < 2",
         "text holds '<'"},
        {"a text right after a text",
         [](TXMLParser& doc) {
             doc.NewNode("")->Text = "one";
             doc.NewNode("")->Text = "two";
         },
         "two", "text follows another text and reads back joined to it"},
        {"\"-->\" in a comment", [](TXMLParser& doc) { doc.NewNode("!--")->Content = " a --> b "; },
         "<!--", "comment holds '-->'"},
        {"\"]]>\" in a CDATA section",
         [](TXMLParser& doc) { doc.NewNode("![CDATA[")->Content = "x]]>y"; }, "<![CDATA[",
         "CDATA section holds ']]>'"},
        {"the end tag of the parent in a comment",
         [](TXMLParser& doc) { doc.NewNode("!--")->Content = " old: </r> "; }, "<!--",
         "holds the end tag of an element around it"},
        {"a Version holding a quote", [](TXMLParser& doc) { doc.Version = "1\"0"; }, "<?xml",
         "Version or Encoding holds a double quote"},
        {"a Doctype that is no DOCTYPE",
         [](TXMLParser& doc) {
             doc.AcceptDoctype = true;
             doc.Doctype = "<!ELEMENT r ANY>";
         },
         "<!ELEMENT", "Doctype is not one DOCTYPE declaration"},
        {"a comment as the document's top",
         [](TXMLParser& doc) {
             doc.Name = "!--";
             doc.Content = "only a comment";
         },
         "<!--", "comment at the top of a document is stepped over"},
    };
    for (const Case& c : cases) {
        Write(PathOf("doc.xml"), "old");
        TXMLParser doc("r");
        c.Build(doc);
        const std::string text = doc.GetXML();
        const auto where = static_cast<int32_t>(text.find(c.Starts) + 1);
        XMLErrorCode = xeOK;
        EXPECT_FALSE(doc.SaveToFile(PathOf("doc.xml"))) << c.What;
        EXPECT_EQ(Read(PathOf("doc.xml")), "old") << c.What;
        EXPECT_EQ(Entries(), std::vector<std::string>{"doc.xml"}) << c.What;
        const TXMLFault fault = XMLLastFault();
        EXPECT_EQ(fault.Code, xeUndefinedError) << c.What;
        EXPECT_EQ(fault.Pos, where) << c.What;
        EXPECT_EQ(fault.Where, where) << c.What;
        EXPECT_STREQ(fault.Reason, c.Reason) << c.What;
        const TXMLUnreadable found = doc.FindUnreadable();
        EXPECT_NE(found.Node, nullptr) << c.What;
        EXPECT_EQ(found.Where, where) << c.What;
        EXPECT_STREQ(found.Reason, c.Reason) << c.What;
    }
}

}  // namespace
