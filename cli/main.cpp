// nxml: the command-line front end of the library.
//
//     nxml parse [--keep-data] [--xml] [--accept-doctype] [--unquoted] [-j N] [--keep-layout]
//                [FILE|-]
//     nxml check [--xml] [--accept-doctype] [--unquoted] [-j N] FILE...
//     nxml edit [-i] EDIT... [--xml] [--accept-doctype] [--unquoted] [-j N] [FILE|-]
//     nxml build [--keep-data]
//
// The tool is a thin shell around the library: `parse` hands the file's bytes,
// exactly as they are (a UTF-16 file decoded to UTF-8), to TXMLParser::SetXML
// and writes GetXML (GetDataXML with --keep-data); a fault is one "FILE:LINE:COLUMN: message
// (reason)" line on standard error. `check` parses many files at once and prints only the faults.
// `edit` reads with the layout kept, changes what its paths name and writes the document back.
// Exit status: 0 success, 1 a document has a fault, 2 a usage or input/output problem, 3 an
// edit that does not apply.

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "Check.h"
#include "Document.h"
#include "Edit.h"
#include "Exit.h"
#include "Input.h"
#include "NXmlParser.h"
#include "Output.h"

namespace {

using cli::Complain;
using cli::kExitFault;
using cli::kExitOK;
using cli::kExitTrouble;

// More threads than this is a typing error, not a machine.
constexpr int32_t kMaxJobs = 4096;

constexpr std::string_view kUsage =
    "Usage: nxml parse [--keep-data] [--xml] [--accept-doctype] [--unquoted] [-j N]\n"
    "                  [--keep-layout] [FILE|-]\n"
    "       nxml check [--xml] [--accept-doctype] [--unquoted] [-j N] FILE...\n"
    "       nxml edit [-i] EDIT... [--xml] [--accept-doctype] [--unquoted] [-j N]\n"
    "                 [FILE|-]\n"
    "       nxml build [--keep-data]\n"
    "       nxml --help | --version\n"
    "\n"
    "Commands:\n"
    "  parse             read FILE (standard input when FILE is absent or -) and\n"
    "                    write the document back out, re-indented; on a fault\n"
    "                    print FILE:LINE:COLUMN: message (reason) on standard error\n"
    "  check             parse every FILE (- for standard input), several at\n"
    "                    once; print one line per faulty or unreadable file on\n"
    "                    standard output, in the order given, and a summary on\n"
    "                    standard error; a FILE that is not a regular file is\n"
    "                    unreadable\n"
    "  edit              read FILE with its layout kept, apply the edits in the\n"
    "                    order given and write the document to standard output,\n"
    "                    byte for byte as it was but for what the edits change;\n"
    "                    on a fault, an incomplete document, an edit that does\n"
    "                    not apply or a layout the library does not keep,\n"
    "                    nothing is written\n"
    "  build             write a small document built in code\n"
    "\n"
    "Options:\n"
    "  --keep-data       (parse, build) write the document so that any XML reader\n"
    "                    reads the same data: an element holding text on one\n"
    "                    line with its content (<user>messagebus</user>), nothing\n"
    "                    added inside mixed content, other elements indented by\n"
    "                    one space; line breaks CR LF when the input's first line\n"
    "                    break is CR LF, LF otherwise (build: LF)\n"
    "  --keep-layout     (parse) write the document back as it was read, byte for\n"
    "                    byte: prolog, blanks, quotes and line breaks as written\n"
    "  --xml             read standard XML: everything --accept-doctype reads,\n"
    "                    and blanks around '=' and before the '>' of an end tag\n"
    "  --accept-doctype  step over a <!DOCTYPE ...> declaration and processing\n"
    "                    instructions (<?target ...?>) instead of refusing them\n"
    "  --unquoted        accept attribute values without quotes\n"
    "  -j N              parse with at most N threads (0: all cores, the default);\n"
    "                    for check also the number of files parsed at once\n"
    "                    (default: one per core)\n"
    "  -h, --help        show this help\n"
    "  --version         show the version\n"
    "\n"
    "Edit options:\n"
    "  --set PATH VALUE  set the attribute PATH names (added when missing), or\n"
    "                    replace the text of the element it names, with VALUE\n"
    "  --delete PATH     remove the element or the attribute PATH names\n"
    "  --add PATH NAME TEXT\n"
    "                    add an element NAME holding TEXT (may be '') as the last\n"
    "                    child of the element PATH names\n"
    "  -i, --in-place    write the result over FILE instead of standard output,\n"
    "                    safely (the old file or the new one, never a part), with\n"
    "                    its permissions kept\n"
    "  PATH is /NAME/NAME/...: element names from the document element down,\n"
    "  each with an optional [N] (the Nth of that name, from 1; without it the\n"
    "  name must be the only one there), optionally ending in /@ATTRIBUTE.\n"
    "  VALUE and TEXT are plain text: '<', '&' and quotes are escaped.\n"
    "\n"
    "Faults:\n"
    "  The parser reads the prolog and the first element and ignores the rest.\n"
    "  Where that leaves part of the text out (text before or after the document\n"
    "  element, a second element) or makes a document up (an empty file, blanks,\n"
    "  plain text), it is a fault too: FILE:LINE:COLUMN: not parsed: reason.\n"
    "  parse then still writes the document the parser made, and the line goes\n"
    "  to standard error. After a fault that --xml might read past, a hint says\n"
    "  so.\n"
    "\n"
    "Files:\n"
    "  A file is parsed as the bytes it holds, so positions count bytes. One that\n"
    "  starts with a UTF-16 byte-order mark is decoded to UTF-8 for the parser\n"
    "  (positions are then in the decoded text; a fault line says so) and parse\n"
    "  writes it back as UTF-16 in the same byte order.\n"
    "\n"
    "Exit status:\n"
    "  0 success, 1 a document has a fault, 2 usage or I/O trouble\n"
    "  (for check: a file that cannot be read; this wins over a fault),\n"
    "  3 an edit does not apply (its PATH matches nothing, or several).\n";

struct Options {
    std::string Command;
    std::vector<std::string> Files;
    bool Unquoted = false;
    bool AcceptDoctype = false;
    bool StandardXml = false;
    bool KeepData = false;
    bool KeepLayout = false;
    bool InPlace = false;
    std::vector<cli::Edit> Edits;
    int32_t Jobs = -1;  // -1: not given
    bool Help = false;
    bool Version = false;
};

// Ends a successful run: the output goes to standard output.
int Emit(std::string_view text) {
    return cli::WriteOutput(text) ? kExitOK : kExitTrouble;
}

// The N of "-j N": a decimal count from 0 to kMaxJobs.
bool ParseJobs(std::string_view text, int32_t& jobs) {
    if (text.empty() || text.size() > 4) return false;
    int32_t value = 0;
    for (const char c : text) {
        if (c < '0' || c > '9') return false;
        value = value * 10 + (c - '0');
    }
    if (value > kMaxJobs) return false;
    jobs = value;
    return true;
}

// The edit options: what each does and the arguments that follow it.
struct EditOption {
    std::string_view Option;
    cli::Edit::Kind Does;
    int Arguments;  // PATH first
    std::string_view Needs;
};
constexpr EditOption kEditOptions[] = {
    {"--set", cli::Edit::Set, 2, "a PATH and a VALUE"},
    {"--delete", cli::Edit::Delete, 1, "a PATH"},
    {"--add", cli::Edit::Add, 3, "a PATH, a NAME and a TEXT"},
};

// Reads the arguments of the edit option at argv[i], moving i past them. They
// are taken as they come, so that a VALUE may start with '-'.
bool ParseEdit(int argc, char** argv, int& i, const EditOption& option, Options& options,
               std::string& error) {
    const std::string usage = " (try 'nxml --help')";
    if (argc - 1 - i < option.Arguments) {
        error = std::string(option.Option) + " needs " + std::string(option.Needs) + usage;
        return false;
    }
    cli::Edit edit;
    edit.Does = option.Does;
    edit.Option = option.Option;
    std::string why;
    if (!cli::ParsePath(argv[++i], edit.Path, why)) {
        error = edit.Option + " " + edit.Path.Written + ": " + why + usage;
        return false;
    }
    if (option.Does == cli::Edit::Add) edit.Name = argv[++i];
    if (option.Arguments > 1) edit.Value = argv[++i];
    if (!cli::EditFits(edit, why)) {
        error = edit.Option + " " + edit.Path.Written + ": " + why + usage;
        return false;
    }
    options.Edits.push_back(std::move(edit));
    return true;
}

const EditOption* FindEditOption(std::string_view arg) {
    for (const EditOption& option : kEditOptions) {
        if (option.Option == arg) return &option;
    }
    return nullptr;
}

// Reads one option at argv[i] (and its value, moving i past it); false with
// `error` set for an unknown option or a bad value.
bool ParseOption(int argc, char** argv, int& i, Options& options, std::string& error) {
    const std::string_view arg = argv[i];
    if (arg == "-h" || arg == "--help") {
        options.Help = true;
    } else if (arg == "--version") {
        options.Version = true;
    } else if (arg == "--unquoted") {
        options.Unquoted = true;
    } else if (arg == "--accept-doctype") {
        options.AcceptDoctype = true;
    } else if (arg == "--xml") {
        options.StandardXml = true;
    } else if (arg == "--keep-data") {
        options.KeepData = true;
    } else if (arg == "--keep-layout") {
        options.KeepLayout = true;
    } else if (arg == "-i" || arg == "--in-place") {
        options.InPlace = true;
    } else if (const EditOption* edit = FindEditOption(arg)) {
        return ParseEdit(argc, argv, i, *edit, options, error);
    } else if (arg.substr(0, 2) == "-j") {
        std::string_view value = arg.substr(2);
        if (value.empty() && i + 1 < argc) value = argv[++i];
        if (!ParseJobs(value, options.Jobs)) {
            error = "-j needs a number of threads from 0 to " + std::to_string(kMaxJobs) +
                    " (try 'nxml --help')";
            return false;
        }
    } else {
        error = "unknown option '" + std::string(arg) + "' (try 'nxml --help')";
        return false;
    }
    return true;
}

// Whether the command takes `count` file arguments.
bool FileCountFits(const std::string& command, size_t count) {
    if (command == "parse" || command == "edit") return count <= 1;
    if (command == "check") return true;
    return count == 0;
}

// What is wrong with the options for the command, or "".
std::string MisfitOption(const Options& options) {
    const std::string& command = options.Command;
    if (options.KeepData && command != "parse" && command != "build") {
        return "--keep-data is for parse and build, " + command +
               (command == "check" ? " writes no document"
                                   : " writes the document as it was read but for the edits");
    }
    if (options.KeepLayout && command != "parse") {
        return "--keep-layout is for parse" +
               std::string(command == "edit" ? ", edit always keeps the layout" : "");
    }
    if (options.KeepLayout && options.KeepData) {
        return "--keep-layout and --keep-data exclude each other";
    }
    if (command != "edit" && (options.InPlace || !options.Edits.empty())) {
        return options.InPlace ? "-i is for edit" : options.Edits.front().Option + " is for edit";
    }
    if (command == "edit" && options.Edits.empty()) {
        return "edit needs at least one of --set, --delete, --add";
    }
    if (options.InPlace && (options.Files.empty() || options.Files.front() == "-")) {
        return "-i needs a FILE to write to";
    }
    if (command == "check" && options.Files.empty()) return "check needs at least one FILE";
    return "";
}

// Fills `options` from the command line; false with `error` set when the
// command line is wrong. "--" ends the options; "-" alone is a file name.
bool ParseArguments(int argc, char** argv, Options& options, std::string& error) {
    bool optionsEnded = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (!optionsEnded && arg.size() > 1 && arg[0] == '-') {
            if (arg == "--") {
                optionsEnded = true;
            } else if (!ParseOption(argc, argv, i, options, error)) {
                return false;
            }
            continue;
        }
        if (options.Command.empty()) {
            options.Command = arg;
        } else if (FileCountFits(options.Command, options.Files.size() + 1)) {
            options.Files.emplace_back(arg);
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
    if (options.Command != "parse" && options.Command != "check" && options.Command != "edit" &&
        options.Command != "build") {
        error = "unknown command '" + options.Command + "' (try 'nxml --help')";
        return false;
    }
    error = MisfitOption(options);
    if (!error.empty()) {
        error += " (try 'nxml --help')";
        return false;
    }
    return true;
}

cli::ParseSettings SettingsOf(const Options& options) {
    cli::ParseSettings settings;
    settings.AcceptDoctype = options.AcceptDoctype;
    settings.StandardXml = options.StandardXml;
    settings.KeepLayout = options.KeepLayout;
    return settings;
}

int RunParse(const Options& options) {
    const std::string file = options.Files.empty() ? "-" : options.Files.front();
    nxml::TXMLParser doc;
    const cli::ParsedFile parsed =
        cli::ParseFile(file, cli::FileKinds::Any, SettingsOf(options), doc);
    switch (parsed.Is) {
        case cli::ParsedFile::Unreadable: Complain(parsed.Line); return kExitTrouble;
        case cli::ParsedFile::Faulty: cli::ShowFault(parsed); return kExitFault;
        case cli::ParsedFile::Incomplete:
        case cli::ParsedFile::Good: break;
    }
    // The tree the library made is written even when it leaves part of the
    // text out; the line on standard error and the status say so.
    std::string text;
    std::string error;
    const cli::OutputForm form =
        options.KeepData ? cli::OutputForm::KeepData : cli::OutputForm::Indented;
    if (!cli::OutputText(doc, parsed, form, text, error)) {
        Complain(cli::ShownName(file) + ": " + error);
        return kExitTrouble;
    }
    const int written = Emit(text);
    if (written != kExitOK || !parsed.HasFault()) return written;
    cli::ShowFault(parsed);
    return kExitFault;
}

int RunEdit(Options& options) {
    cli::EditSettings settings;
    settings.Parse = SettingsOf(options);
    settings.File = options.Files.empty() ? "-" : options.Files.front();
    settings.InPlace = options.InPlace;
    settings.Edits = std::move(options.Edits);
    return cli::RunEdit(settings);
}

int RunCheck(const Options& options) {
    cli::CheckSettings settings;
    settings.Parse = SettingsOf(options);
    settings.FilesAtOnce = options.Jobs > 0 ? static_cast<unsigned>(options.Jobs)
                                            : std::max(1u, std::thread::hardware_concurrency());
    return cli::RunCheck(options.Files, settings);
}

// The small document the demonstration builds in code.
int RunBuild(const Options& options) {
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

    return Emit(options.KeepData ? doc.GetDataXML() : doc.GetXML());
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

    // Both settings are read once per parse; they are set before any parse.
    nxml::XMLStrictParams = !options.Unquoted;
    nxml::XMLParseThreads = options.Jobs >= 0 ? options.Jobs : 0;
    if (options.Command == "parse") return RunParse(options);
    if (options.Command == "check") return RunCheck(options);
    if (options.Command == "edit") return RunEdit(options);
    return RunBuild(options);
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
