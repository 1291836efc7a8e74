// The standard XML that a document reads only on request: how far a DOCTYPE
// declaration reaches, and what the record of a fault that stands at such XML
// says about it.
#include "NXmlStandardXml.h"

#include <cassert>
#include <cstdint>
#include <string_view>

#include "NXmlAttributeItems.h"
#include "NXmlContentParser.h"
#include "NXmlSearch.h"
#include "NXmlStatus.h"
#include "NXmlTagRules.h"

namespace nxml::detail {

namespace {

constexpr std::string_view kDoctype = "<!DOCTYPE";

constexpr const char* kDoctypeNotClosed = "DOCTYPE is not closed";
constexpr const char* kSubsetNotClosed = "internal subset is not closed";
constexpr const char* kDoctypeOnRequest = "DOCTYPE is read only with AcceptDoctype";
constexpr const char* kDoctypeOutOfPlace = "DOCTYPE is read only once, in the prolog";
constexpr const char* kInstructionOnRequest =
    "processing instruction is read only with AcceptDoctype";
constexpr const char* kInstructionAfterText =
    "processing instruction after text, where the document element begins";

// The blanks standard XML allows around '=' and before an end tag's '>'.
bool IsXmlSpace(unsigned char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The first position from `pos` on that holds no such blank; one past the
// text when there is none.
int32_t SkipXmlSpace(std::string_view text, int32_t pos) {
    const int32_t length = Length(text);
    while (pos <= length && IsXmlSpace(At(text, pos))) ++pos;
    return pos;
}

bool IsAttributeNameChar(unsigned char c) {
    return !IsXmlSpace(c) && c != '=' && c != '<' && c != '>' && c != '/' && c != '"' && c != '\'';
}

// Whether the attribute at `where` is a name and a '=' with blanks between
// them or after the '=', before a quoted value: `a = "1"`, `a ='1'`, `a= '1'`.
bool BlanksAroundEquals(std::string_view text, int32_t where) {
    const int32_t length = Length(text);
    if (where < 1) return false;
    int32_t nameEnd = where;
    while (nameEnd <= length && IsAttributeNameChar(At(text, nameEnd))) ++nameEnd;
    const int32_t equals = SkipXmlSpace(text, nameEnd);
    if (nameEnd == where || equals > length || At(text, equals) != '=') return false;
    const int32_t value = SkipXmlSpace(text, equals + 1);
    const bool blanks = equals > nameEnd || value > equals + 1;
    return blanks && value <= length && (At(text, value) == '"' || At(text, value) == '\'');
}

// Whether an end tag of the element whose start tag is at `open` has blanks
// before its '>' (`</a >`), looked for up to `last`. One forward pass: each
// occurrence of the name is looked at once, with the blanks after it.
bool SpacedEndTag(std::string_view text, int32_t open, int32_t last) {
    const int32_t nameEnd = FindClass(text, kElementNameEnd, open + 2, last);
    if (nameEnd == 0) return false;
    const std::string_view name =
        text.substr(static_cast<size_t>(open), static_cast<size_t>(nameEnd - open - 1));
    const auto size = static_cast<int32_t>(name.size());
    for (int32_t from = nameEnd; from <= last;) {
        const int32_t hit = MemFind(text, name, from, last);
        if (hit == 0) return false;
        const int32_t after = hit + size;
        if (hit > 2 && At(text, hit - 2) == '<' && At(text, hit - 1) == '/') {
            const int32_t close = SkipXmlSpace(text, after);
            if (close > after && close <= last && At(text, close) == '>') return true;
        }
        from = hit + 1;
    }
    return false;
}

// A fault at a DOCTYPE: AcceptDoctype reads one where the prolog's next item
// stands, and nowhere else.
void NoteDoctype(std::string_view text, int32_t open, TagPlace place, bool acceptDoctype) {
    if (acceptDoctype || place != TagPlace::Prolog) {
        NoteFault(open, kDoctypeOutOfPlace);
        return;
    }
    const DoctypeExtent extent = MeasureDoctype(text, open);
    if (extent.End == 0) {
        NoteFault(extent.Where, extent.Reason);
    } else {
        NoteFault(open, kDoctypeOnRequest, true);
    }
}

// A fault at a processing instruction: AcceptDoctype steps over one in the
// prolog and in content, not where the document element is taken from.
void NoteInstruction(std::string_view text, int32_t open, int32_t last, TagPlace place,
                     bool acceptDoctype) {
    if (place == TagPlace::AfterText) {
        NoteFault(open, kInstructionAfterText);
        return;
    }
    assert(!acceptDoctype && "AcceptDoctype steps over every instruction a scan could meet here");
    (void)acceptDoctype;
    if (FindStr("?>", text, {open + 2, last}) == 0) {
        NoteFault(open, kInstructionNotClosed);
    } else {
        NoteFault(open, kInstructionOnRequest, true);
    }
}

}  // namespace

DoctypeExtent MeasureDoctype(std::string_view data, int32_t open) {
    // Quoted strings may hold '>' and ']'; inside the internal subset,
    // comments and processing instructions are stepped over whole and quoted
    // strings of its declarations as above. One forward pass, bounded by the
    // text.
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
            if (c == '>') return {i + 1, 0, ""};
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
    if (subset > 0) return {0, subset, kSubsetNotClosed};
    return {0, open, kDoctypeNotClosed};
}

void NoteStandardXml(std::string_view text, int32_t open, int32_t last, TagPlace place,
                     bool acceptDoctype) {
    const TXMLFault fault = XMLLastFault();
    assert(fault.Code != xeOK && open >= 1 && At(text, open) == '<');
    if (IsStrAt(kDoctype, text, open)) {
        NoteDoctype(text, open, place, acceptDoctype);
    } else if (IsInstructionAt(text, open)) {
        NoteInstruction(text, open, last, place, acceptDoctype);
    } else {
        const std::string_view why = fault.Reason;
        const bool atEquals =
            why == reason::kNoEquals || why == reason::kNoValue || why == kItemDropped;
        if ((atEquals && BlanksAroundEquals(text, fault.Where)) ||
            (why == reason::kNoEndTag && SpacedEndTag(text, open, last))) {
            NoteFault(fault.Where, fault.Reason, true);
        }
    }
}

}  // namespace nxml::detail
