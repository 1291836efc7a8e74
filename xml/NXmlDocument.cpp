#include <cassert>
#include <cstdint>
#include <string_view>

#include "NXmlContentParser.h"
#include "NXmlOnePass.h"
#include "NXmlStatus.h"

namespace nxml {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDoctype = "<!DOCTYPE";

// Reads Version and Encoding from a declaration's attribute text, which
// starts at `textPos`; false when an item of it was invalid.
bool ReadDeclaration(TXMLParser& doc, std::string_view attributes, int32_t textPos, bool strict) {
    TXMLParams list;
    detail::ParseParams(attributes, list, strict, textPos);
    if (XMLErrorCode != xeOK) return false;
    doc.Version = list.ValueOf("version");
    doc.Encoding = list.ValueOf("encoding");
    return true;
}

// A declaration or comment at `p`, as the scanner finds it; returns where
// the item ends (right after its terminator), or 0 when a fault ends the
// parse.
int32_t ReadPrologItem(TXMLParser& doc, detail::TextScanner& scanner, int32_t p) {
    const std::string_view data = scanner.Text();
    TTagInfo item{};
    if (!scanner.ScanTag(item, {p, static_cast<int32_t>(data.size())})) return 0;
    const std::string_view name = detail::Piece(data, item.NameStart, item.NameLen);
    if (name == "?xml" && item.ContentLen > 0 &&
        !ReadDeclaration(doc, detail::Piece(data, item.ContentStart, item.ContentLen),
                         item.ContentStart, scanner.Strict())) {
        // The declaration is named by its '<'; the fault record keeps the item.
        XMLErrorPos = p;
        return 0;
    }
    // Marker and terminator take seven characters together for both kinds.
    return p + 7 + item.ContentLen;
}

// Where the DOCTYPE declaration at `open` ends (right after its '>'), or 0
// with the fault recorded. Quoted strings may hold '>' and ']'; inside the
// internal subset, comments and processing instructions are stepped over
// whole and quoted strings of its declarations as above. One forward pass,
// bounded by the text.
int32_t DoctypeEnd(std::string_view data, int32_t open) {
    const auto length = static_cast<int32_t>(data.size());
    int32_t subset = 0;  // the '[' of the internal subset while inside it
    int32_t i = open + static_cast<int32_t>(kDoctype.size());
    while (i > 0 && i <= length) {
        const char c = data[static_cast<size_t>(i) - 1];
        int32_t next = i + 1;
        if (c == '"' || c == '\'') {
            const int32_t close = FindChar(c, data, {i + 1, length});
            next = close > 0 ? close + 1 : 0;
        } else if (subset == 0) {
            if (c == '>') return i + 1;
            if (c == '[') subset = i;
        } else if (c == ']') {
            subset = 0;
        } else if (IsStrAt("<!--", data, i)) {
            const int32_t close = FindStr("-->", data, {i + 4, length});
            next = close > 0 ? close + 3 : 0;
        } else if (IsStrAt("<?", data, i)) {
            const int32_t close = FindStr("?>", data, {i + 2, length});
            next = close > 0 ? close + 2 : 0;
        }
        assert(next == 0 || next > i);
        i = next;
    }
    if (subset > 0) {
        detail::SetFault(xeWrongTag, open, subset, "internal subset is not closed");
    } else {
        detail::SetFault(xeWrongTag, open, open, "DOCTYPE is not closed");
    }
    return 0;
}

// Steps over the prolog at `p`: declarations and comments, and with
// AcceptDoctype also processing instructions and one DOCTYPE declaration,
// in any order. Returns where the document element's text begins, or 0 when
// a fault ends the parse.
int32_t SkipProlog(TXMLParser& doc, detail::TextScanner& scanner, int32_t p) {
    const std::string_view data = scanner.Text();
    const auto length = static_cast<int32_t>(data.size());
    for (;;) {
        int32_t end = 0;
        if (doc.AcceptDoctype && detail::IsInstructionAt(data, p)) {
            end = detail::InstructionEnd(data, p, length);
        } else if (doc.AcceptDoctype && doc.Doctype.empty() && IsStrAt(kDoctype, data, p)) {
            end = DoctypeEnd(data, p);
            if (end > 0) doc.Doctype.assign(detail::Piece(data, p, end - p));
        } else if (IsStrAt("<?xml", data, p) || IsStrAt("<!--", data, p)) {
            end = ReadPrologItem(doc, scanner, p);
        } else {
            return p;
        }
        if (end == 0) return 0;
        // The next position does not depend on how many blanks end the text.
        const int32_t next = SkipBlanks(data, {end, length});
        p = next > 0 ? next : length + 1;
    }
}

}  // namespace

void TXMLParser::SetXML(std::string_view data) {
    ClearNode();
    Version.clear();
    Encoding.clear();
    Doctype.clear();
    // No fault recorded by an earlier parse may be taken for one of this one.
    detail::SetFault(xeOK, 1, 0, "");
    if (detail::RefuseLongText(data)) return;

    const bool strict = detail::CurrentStrictness();
    const auto length = static_cast<int32_t>(data.size());
    // A byte-order mark at the start is stepped over like leading blanks.
    const int32_t bodyFrom = data.substr(0, kByteOrderMark.size()) == kByteOrderMark ? 4 : 1;
    int32_t p = SkipBlanks(data, {bodyFrom, length});
    if (p == 0) {
        p = 1;
    } else {
        detail::TextScanner prolog(data, strict);
        p = SkipProlog(*this, prolog, p);
        if (p == 0) return;
    }

    const std::string_view element = data.substr(static_cast<size_t>(p) - 1);
    if (detail::ParseFirstTagInOnePass(*this, element, AcceptDoctype)) return;
    detail::TextScanner scanner(element, strict);
    detail::ContentParser parser(scanner, *this);
    parser.StepOverInstructions(AcceptDoctype);
    parser.ParseFirstTag(*this);
    // The element's text began at p: its positions, and the fault's place,
    // become positions in the whole text.
    if (XMLErrorCode != xeOK) detail::RebaseFault(p - 1);
}

}  // namespace nxml
