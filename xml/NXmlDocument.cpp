#include <cstdint>
#include <string_view>

#include "NXmlContentParser.h"

namespace nxml {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// Reads Version and Encoding from a declaration's attribute text; false when
// an item of it was invalid.
bool ReadDeclaration(TXMLParser& doc, std::string_view attributes, bool strict) {
    TXMLParams list;
    detail::ParseParams(attributes, list, strict);
    if (XMLErrorCode != xeOK) return false;
    doc.Version = list.ValueOf("version");
    doc.Encoding = list.ValueOf("encoding");
    return true;
}

// Steps over the declarations and comments at `p`; returns where the
// document element's text begins, or 0 when a fault ends the parse.
int32_t SkipProlog(TXMLParser& doc, detail::TextScanner& scanner, int32_t p) {
    const std::string_view data = scanner.Text();
    const auto length = static_cast<int32_t>(data.size());
    while (IsStrAt("<?xml", data, p) || IsStrAt("<!--", data, p)) {
        TTagInfo item{};
        if (!scanner.ScanTag(item, {p, length})) return 0;
        const std::string_view name = detail::Piece(data, item.NameStart, item.NameLen);
        if (name == "?xml" && item.ContentLen > 0) {
            if (!ReadDeclaration(doc, detail::Piece(data, item.ContentStart, item.ContentLen),
                                 scanner.Strict())) {
                XMLErrorPos = p;
                return 0;
            }
        }
        const int32_t next = SkipBlanks(data, {p + 7 + item.ContentLen, length});
        p = next > 0 ? next : length + 1;
    }
    return p;
}

}  // namespace

void TXMLParser::SetXML(std::string_view data) {
    ClearNode();
    Version.clear();
    Encoding.clear();
    XMLErrorCode = xeOK;
    XMLErrorPos = 1;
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
    detail::TextScanner scanner(element, strict);
    detail::ContentParser(scanner, *this).ParseFirstTag(*this);
    if (XMLErrorCode != xeOK) XMLErrorPos = p + XMLErrorPos - 1;
}

}  // namespace nxml
