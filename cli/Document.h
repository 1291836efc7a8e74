// One document read from its file and parsed as the command line asks, for
// `parse` and `check` alike.
#ifndef NXML_CLI_DOCUMENT_H
#define NXML_CLI_DOCUMENT_H

#include <string>

#include "Input.h"
#include "NXmlParser.h"

namespace cli {

/// The library's options a parse runs with.
struct ParseSettings {
    bool AcceptDoctype = false;
    /// --xml: standard XML, every option that reads it turned on.
    bool StandardXml = false;
    /// The document's layout kept, so that it is written back as it was read.
    bool KeepLayout = false;
    /// The text parsed handed back in ParsedFile::Text instead of freed.
    bool KeepText = false;
};

/// What became of a file.
struct ParsedFile {
    enum Kind {
        Good,        ///< read and parsed whole
        Incomplete,  ///< parsed, but the tree leaves part of the text out or makes some up
        Faulty,      ///< the document has a fault
        Unreadable   ///< the file could not be read
    } Is = Good;
    /// For all but a good file, without a line break: "FILE:LINE:COLUMN:
    /// message (reason)", "FILE:LINE:COLUMN: not parsed: reason" or
    /// "FILE: why".
    std::string Line;
    /// The library says that the fault stands where standard XML that is
    /// read only on request begins, and --xml was not given.
    bool StandardXmlHint = false;
    /// The file's byte order when it is UTF-16 (decoded to UTF-8 for the
    /// parser), else None.
    nxml::TUtf16Order Utf16 = nxml::TUtf16Order::None;
    /// The text's first line break is CR LF (in UTF-16 files, in the decoding).
    bool CrLf = false;
    /// With KeepText, the text parsed (the UTF-8 decoding of a UTF-16 file);
    /// empty otherwise.
    std::string Text;

    /// A fault of the document: `check` counts it, `parse` ends with 1.
    bool HasFault() const { return Is == Incomplete || Is == Faulty; }
};

/// Reads `file` as ReadInput does and parses it into `doc` with `settings`.
/// A file with a UTF-16 byte-order mark is parsed as its UTF-8 decoding, and
/// fault positions are in that. A parse without a fault that the library
/// says left data out or made some up is Incomplete.
ParsedFile ParseFile(const std::string& file, FileKinds kinds, const ParseSettings& settings,
                     nxml::TXMLParser& doc);

/// A faulty or incomplete file's line on standard error, and the hint to try
/// --xml when the library gives one.
void ShowFault(const ParsedFile& parsed);

/// How the document is written out.
enum class OutputForm {
    Indented,  ///< GetXML: the rules' indented form, or the text as read when its layout is kept
    KeepData,  ///< GetDataXML, with the line break the file starts with
};

/// The document's text as it goes out, in `form`: in UTF-16 again, with its
/// byte-order mark, when the file was UTF-16. False with `error` set when it
/// cannot be.
bool OutputText(const nxml::TXMLParser& doc, const ParsedFile& parsed, OutputForm form,
                std::string& text, std::string& error);

}  // namespace cli

#endif  // NXML_CLI_DOCUMENT_H
