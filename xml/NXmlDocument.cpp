#include <cstdint>
#include <new>
#include <string_view>

#include "NXmlBlanks.h"
#include "NXmlContentParser.h"
#include "NXmlLayout.h"
#include "NXmlOnePass.h"
#include "NXmlStandardXml.h"
#include "NXmlStatus.h"

namespace nxml {

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";
constexpr std::string_view kDoctype = "<!DOCTYPE";

// Reads Version and Encoding from a declaration's attribute text, which
// starts at `textPos`; false when an item of it was invalid.
bool ReadDeclaration(TXMLParser& doc, std::string_view attributes, int32_t textPos, bool strict) {
    TXMLParams list;
    detail::BlankFreeText items(attributes);
    if (doc.AcceptBlanks) items.DropInItems();
    detail::ParseParams(items.Text(), list, strict, 1);
    if (XMLErrorCode != xeOK) {
        // The place of the item at fault becomes a position in the whole text.
        items.MapFault();
        detail::RebaseFault(textPos - 1);
        return false;
    }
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
// with the fault recorded.
int32_t DoctypeEnd(std::string_view data, int32_t open) {
    const detail::DoctypeExtent extent = detail::MeasureDoctype(data, open);
    if (extent.End == 0) detail::SetFault(xeWrongTag, open, extent.Where, extent.Reason);
    return extent.End;
}

// Steps over the prolog at `p`: declarations and comments, and with
// AcceptDoctype also processing instructions and one DOCTYPE declaration,
// in any order. Returns where the document element's text begins, or 0 when
// a fault ends the parse. With `spans`, notes where the declaration that
// gave Version and Encoding and the DOCTYPE stood.
int32_t SkipProlog(TXMLParser& doc, detail::TextScanner& scanner, int32_t p,
                   detail::PrologSpans* spans) {
    const std::string_view data = scanner.Text();
    const auto length = static_cast<int32_t>(data.size());
    for (;;) {
        int32_t end = 0;
        if (doc.AcceptDoctype && detail::IsInstructionAt(data, p)) {
            end = detail::InstructionEnd(data, p, length);
        } else if (doc.AcceptDoctype && doc.Doctype.empty() && IsStrAt(kDoctype, data, p)) {
            end = DoctypeEnd(data, p);
            if (end > 0) doc.Doctype.assign(detail::Piece(data, p, end - p));
            if (end > 0 && spans != nullptr) {
                spans->HasDoctype = true;
                spans->DoctypeFrom = static_cast<uint32_t>(p - 1);
                spans->DoctypeTo = static_cast<uint32_t>(end - 1);
            }
        } else if (IsStrAt("<?xml", data, p) || IsStrAt("<!--", data, p)) {
            const std::string version = spans != nullptr ? doc.Version : std::string();
            const std::string encoding = spans != nullptr ? doc.Encoding : std::string();
            end = ReadPrologItem(doc, scanner, p);
            if (end > 0 && spans != nullptr && IsStrAt("<?xml", data, p) &&
                (!spans->HasDeclaration || doc.Version != version || doc.Encoding != encoding)) {
                spans->HasDeclaration = true;
                spans->DeclarationFrom = static_cast<uint32_t>(p - 1);
                spans->DeclarationTo = static_cast<uint32_t>(end - 1);
            }
            if (end == 0) {
                detail::NoteStandardXml(data, p, length, detail::TagPlace::Prolog,
                                        doc.AcceptDoctype);
            }
        } else {
            return p;
        }
        if (end == 0) return 0;
        // The next position does not depend on how many blanks end the text.
        const int32_t next = SkipBlanks(data, {end, length});
        p = next > 0 ? next : length + 1;
    }
}

// Where the parts of a document lie in its text.
struct DocumentParts {
    int32_t Element = 0;     // where the document element's text begins (past
                             // the prolog); 0 when the text holds only blanks
    TTextRange Root{0, -1};  // the first tag through its end tag; First 0 when there is none
    // With KeepLayout and no fault, what was read beside the tree.
    std::unique_ptr<detail::Layout> Layout;
};

// The prolog and the document element of `data`, into `doc`.
DocumentParts ReadDocument(TXMLParser& doc, std::string_view data) {
    DocumentParts parts;
    if (detail::RefuseLongText(data)) return parts;

    const bool strict = detail::CurrentStrictness();
    const auto length = static_cast<int32_t>(data.size());
    // A byte-order mark at the start is stepped over like leading blanks.
    const int32_t bodyFrom = data.substr(0, kByteOrderMark.size()) == kByteOrderMark ? 4 : 1;
    detail::PrologSpans spans;
    spans.Body = static_cast<uint32_t>(bodyFrom - 1);
    int32_t p = SkipBlanks(data, {bodyFrom, length});
    if (p == 0) {
        p = 1;
    } else {
        detail::TextScanner prolog(data, strict);
        p = SkipProlog(doc, prolog, p, doc.KeepLayout ? &spans : nullptr);
        if (p == 0) return parts;
        parts.Element = p;
    }

    detail::BlankFreeText element(data.substr(static_cast<size_t>(p) - 1));
    if (doc.AcceptBlanks) element.DropInElement(doc.AcceptDoctype);
    TTextRange root{0, -1};
    if (!detail::ParseFirstTagInOnePass(doc, element.Text(), doc.AcceptDoctype, &root)) {
        detail::TextScanner scanner(element.Text(), strict);
        detail::ContentParser parser(scanner, doc);
        parser.StepOverInstructions(doc.AcceptDoctype);
        parser.ParsesDocument();
        root = parser.ParseFirstTag(doc);
    }
    // The element's text began at p: its positions, and the fault's place,
    // become positions in the whole text (those of a text without blanks
    // first become positions in the element's text).
    if (XMLErrorCode != xeOK) {
        element.MapFault();
        detail::RebaseFault(p - 1);
    }
    if (root.First > 0) {
        parts.Root = {element.Original(root.First) + p - 1, element.Original(root.Last) + p - 1};
    }
    if (doc.KeepLayout && XMLErrorCode == xeOK) {
        parts.Layout = detail::Layout::Record(doc, {data, &element, p, root, spans, strict});
    }
    return parts;
}

// What the parse leaves out of the tree or makes up for a missing element.
constexpr const char* kEmpty = "the document is empty";
constexpr const char* kOnlyBlanks = "the document holds only blanks";
constexpr const char* kNoElement = "the document has no element";
constexpr const char* kTextBefore = "text before the document element";
constexpr const char* kTextAfter = "text after the document element";
constexpr const char* kElementAfter = "an element after the document element";
constexpr const char* kEndTagAfter = "an end tag after the document element";
constexpr const char* kInstructionAfter = "a processing instruction after the document element";

// The first data after the document element, from `from` on: text (a CDATA
// section is text), an element, an end tag, and without AcceptDoctype a
// processing instruction. Blanks, comments, declarations, DOCTYPEs and, with
// AcceptDoctype, processing instructions carry no data and are stepped over;
// one left open ends the look. One forward pass that stops at the first data,
// so it costs no more than the stretch up to it.
TXMLDropped FirstDataAfter(std::string_view data, int32_t from, bool acceptDoctype) {
    const auto length = static_cast<int32_t>(data.size());
    for (int32_t p = SkipBlanks(data, {from, length}); p > 0; p = SkipBlanks(data, {p, length})) {
        // A '<' among the last two characters is text, as for the scanner.
        if (data[static_cast<size_t>(p) - 1] != '<' || p >= length - 1) return {p, kTextAfter};
        const unsigned char next = static_cast<unsigned char>(data[static_cast<size_t>(p)]);
        if (IsStrAt("<![CDATA[", data, p)) return {p, kTextAfter};
        if (next == '/') return {p, kEndTagAfter};
        if (!acceptDoctype && detail::IsInstructionAt(data, p)) return {p, kInstructionAfter};
        int32_t end = 0;
        if (IsStrAt("<!--", data, p)) {
            const int32_t close = FindStr("-->", data, {p + 4, length});
            end = close > 0 ? close + 3 : 0;
        } else if (next == '?') {
            const int32_t close = FindStr("?>", data, {p + 2, length});
            end = close > 0 ? close + 2 : 0;
        } else if (IsStrAt(kDoctype, data, p)) {
            end = detail::MeasureDoctype(data, p).End;
        } else {
            // The scanner's rule: a tag begins with a '<' and a name.
            const bool tag = next != '<' && next != '>' && !detail::IsBlank(next);
            return {p, tag ? kElementAfter : kTextAfter};
        }
        if (end == 0) break;
        p = end;
    }
    return {0, ""};
}

// The first thing the parse of `data` into `doc` left out or made up; the
// parse had no fault.
TXMLDropped FirstDropped(const TXMLParser& doc, std::string_view data, const DocumentParts& parts) {
    if (parts.Element == 0) {
        const bool empty = data.empty() || data == kByteOrderMark;
        return {1, empty ? kEmpty : kOnlyBlanks};
    }
    // No tag: the document is a text node, empty when the prolog is all.
    if (parts.Root.First == 0) return {parts.Element, kNoElement};
    if (parts.Root.First > parts.Element) return {parts.Element, kTextBefore};
    // A CDATA section right after the prolog is taken for the element.
    if (doc.Kind() != TXMLKind::Element) return {parts.Root.First, kNoElement};
    return FirstDataAfter(data, parts.Root.Last + 1, doc.AcceptDoctype);
}

}  // namespace

void TXMLParser::SetXML(std::string_view data) {
    // `data` may be a view into what the document holds now.
    const detail::OldContent old(*this);
    KeptLayout.reset();
    // No fault recorded by an earlier parse may be taken for one of this one.
    detail::SetFault(xeOK, 1, 0, "");
    DocumentParts parts;
    try {
        detail::NotingOutOfMemory([&] { parts = ReadDocument(*this, data); });
    } catch (const std::bad_alloc&) {
        // The document's record says so too before the failure passes on.
        LastFault = XMLLastFault();
        LastDropped = {0, ""};
        throw;
    }
    LastFault = XMLLastFault();
    LastDropped = LastFault.Code == xeOK ? FirstDropped(*this, data, parts) : TXMLDropped{0, ""};
    KeptLayout.reset(parts.Layout.release());
}

}  // namespace nxml
