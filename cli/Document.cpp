/*
 * Turns one input file into a parsed tree plus a verdict on it, and a tree back into bytes for
 * output. ParseFile reads the bytes, decodes them when they are UTF-16, sets the parser's options
 * and parses. The byte order and first line break it records are what OutputText later uses to
 * write in the file's own form, so both calls need the same ParsedFile and parser.
 */
#include "Document.h"

#include <unistd.h>

#include "Fault.h"
#include "Output.h"

namespace cli {
namespace {

// Noted on a fault line of a UTF-16 file: the parser saw its UTF-8 decoding.
constexpr const char* kDecodedNote =
    " [UTF-16 decoded to UTF-8: positions are in the decoded text]";

void ApplySettings(const ParseSettings& settings, nxml::TXMLParser& doc) {
    // Either option accepts a doctype, but blanks are accepted only with StandardXml. Must run
    // before SetXML, which parses with these options.
    doc.AcceptDoctype = settings.AcceptDoctype || settings.StandardXml;
    doc.AcceptBlanks = settings.StandardXml;
    doc.KeepLayout = settings.KeepLayout;
}

// Replaces the bytes of a UTF-16 file by their UTF-8; false with the line
// that says why when they are not UTF-16 after all.
bool DecodeUtf16(const std::string& shownName, std::string& data, std::string& line) {
    std::string utf8;
    nxml::TUnicodeFault fault{};
    // The decoding goes to a separate string, so on failure `data` still holds the file's own
    // bytes.
    if (!nxml::XMLUtf16ToUtf8(data, utf8, fault)) {
        line = shownName + ": byte " + std::to_string(fault.Where) + ": " + fault.Reason +
               " (the file starts with a UTF-16 byte-order mark)";
        return false;
    }
    data.swap(utf8);
    return true;
}

// Whether the first line break of `data` is CR LF.
bool StartsWithCrLf(const std::string& data) {
    const size_t lineFeed = data.find('\n');
    // In "a\r\nb" the line feed is at index 2 and index 1 holds the CR, so this is true. The test
    // for > 0 keeps a leading line feed from reading before the text.
    return lineFeed != std::string::npos && lineFeed > 0 && data[lineFeed - 1] == '\r';
}

}  // namespace

ParsedFile ParseFile(const std::string& file, FileKinds kinds, const ParseSettings& settings,
                     nxml::TXMLParser& doc) {
    ParsedFile parsed;
    const std::string shownName = ShownName(file);
    std::string data;
    std::string error;
    if (!ReadInput(file, kinds, data, error)) {
        parsed.Is = ParsedFile::Unreadable;
        parsed.Line = shownName + ": " + error;
        return parsed;
    }
    parsed.Utf16 = nxml::XMLUtf16Order(data);
    // Returns before the decoding note is added, because this line's byte position is in the file
    // itself.
    if (parsed.Utf16 != nxml::TUtf16Order::None && !DecodeUtf16(shownName, data, parsed.Line)) {
        parsed.Is = ParsedFile::Faulty;
        return parsed;
    }

    parsed.CrLf = StartsWithCrLf(data);
    ApplySettings(settings, doc);
    doc.SetXML(data);
    const nxml::TXMLFault fault = doc.Fault();
    const nxml::TXMLDropped dropped = doc.Dropped();
    // A fault takes precedence over dropped text. Positions count from 1, so a dropped position of
    // 0 means nothing to report.
    if (fault.Code != nxml::xeOK) {
        parsed.Is = ParsedFile::Faulty;
        parsed.Line = FaultLine(shownName, data, fault);
        parsed.StandardXmlHint = fault.NeedsStandardXml && !settings.StandardXml;
    } else if (dropped.Where != 0) {
        parsed.Is = ParsedFile::Incomplete;
        parsed.Line = DroppedLine(shownName, data, dropped);
    }
    if (parsed.Is != ParsedFile::Good && parsed.Utf16 != nxml::TUtf16Order::None) {
        parsed.Line += kDecodedNote;
    }
    // Moved out last: the fault lines above still need `data` to work out line and column.
    if (settings.KeepText) parsed.Text = std::move(data);
    return parsed;
}

void ShowFault(const ParsedFile& parsed) {
    // The line already starts with the file's name, so it goes out without the prefix Complain
    // adds.
    WriteAll(STDERR_FILENO, parsed.Line + "\n");
    if (parsed.StandardXmlHint) {
        Complain("hint: the document uses standard XML that is read only on request: try --xml");
    }
}

bool OutputText(const nxml::TXMLParser& doc, const ParsedFile& parsed, OutputForm form,
                std::string& text, std::string& error) {
    if (form == OutputForm::KeepData) {
        nxml::TXMLWriteOptions options;
        options.LineBreak = parsed.CrLf ? nxml::TXMLLineBreak::CRLF : nxml::TXMLLineBreak::LF;
        text = doc.GetDataXML(options);
    } else {
        text = doc.GetXML();
    }
    if (parsed.Utf16 == nxml::TUtf16Order::None) return true;
    std::string utf16;
    nxml::TUnicodeFault fault{};
    if (!nxml::XMLUtf8ToUtf16(text, parsed.Utf16, utf16, fault)) {
        error = "cannot write the document as UTF-16: byte " + std::to_string(fault.Where) +
                " of its text: " + fault.Reason;
        return false;
    }
    // Swapped only on success; after a failure `text` still holds UTF-8, so callers must check the
    // result before writing it.
    text.swap(utf16);
    return true;
}

}  // namespace cli
