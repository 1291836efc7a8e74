#include "RefParser.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <vector>

#include "../TreeDump.h"
#include "NXmlScanner.h"
#include "RefScanner.h"

namespace ref {

using nxml::TTagInfo;
using nxml::TTextRange;
using nxml::TXMLNode;
using nxml::TXMLParams;
using nxml::TXMLParser;
using nxml::XMLErrorCode;
using nxml::XMLErrorPos;

namespace {

int32_t Len(std::string_view text) {
    return static_cast<int32_t>(std::min<size_t>(text.size(), INT32_MAX));
}

bool Blank(char c) {
    return static_cast<unsigned char>(c) <= 32;
}

// A substring by 1-based start and count that never fails: a start below 1
// counts as 1, a start past the end or a count of 0 or less gives "", a count
// past the end stops at the end.
std::string Copy(std::string_view text, int64_t start, int64_t count) {
    if (start < 1) start = 1;
    if (count <= 0 || start > static_cast<int64_t>(text.size())) return std::string();
    const auto from = static_cast<size_t>(start - 1);
    const size_t n = std::min<size_t>(static_cast<size_t>(count), text.size() - from);
    return std::string(text.substr(from, n));
}

std::string Trim(std::string s) {
    size_t b = 0;
    while (b < s.size() && Blank(s[b])) ++b;
    size_t e = s.size();
    while (e > b && Blank(s[e - 1])) --e;
    return s.substr(b, e - b);
}

// The position of the first '=', 1-based, or 0.
int32_t FirstEquals(std::string_view item) {
    for (size_t i = 0; i < item.size(); ++i) {
        if (item[i] == '=') return static_cast<int32_t>(i) + 1;
    }
    return 0;
}

// 1-based character of a string.
char At(std::string_view s, int32_t pos) {
    return s[static_cast<size_t>(pos) - 1];
}

// The depth limit refused a node for the construct at `pos`.
void DepthLimit(int32_t pos) {
    XMLErrorCode = nxml::xeUndefinedError;
    XMLErrorPos = pos;
}

// The first non-blank position of {from, to}; `from` when there is none.
int32_t FirstNonBlank(std::string_view data, int32_t from, int32_t to) {
    const int32_t p = ref::SkipBlanks(data, {from, to});
    return p > 0 ? p : from;
}

bool TooLong(std::string_view data) {
    if (data.size() <= nxml::detail::MaxTextLength) return false;
    XMLErrorCode = nxml::xeUndefinedError;
    XMLErrorPos = 0;
    return true;
}

// The trimmed text from w to the '<' at `open` as a text node of `node`,
// unless it is all blanks; false at the depth limit.
bool TextBefore(TXMLNode* node, std::string_view data, int32_t w, int32_t open) {
    if (w >= open) return true;
    const std::string before = Trim(Copy(data, w, open - w));
    if (before.empty()) return true;
    TXMLNode* text = node->NewNode("");
    if (text == nullptr) {
        DepthLimit(FirstNonBlank(data, w, open - 1));
        return false;
    }
    text->SetText(before);
    return true;
}

// With DOCTYPE and processing instructions read: "<?" whose target is not
// exactly "xml" opens an instruction, which runs to the first "?>".
bool InstructionAt(std::string_view data, int32_t pos) {
    if (!ref::IsStrAt("<?", data, pos)) return false;
    if (!ref::IsStrAt("<?xml", data, pos)) return true;
    if (pos + 5 > Len(data)) return false;
    const char next = At(data, pos + 5);
    return !Blank(next) && next != '?';
}

// The position right after the "?>" of the instruction at `open`, looked
// for up to `last`; 0 when there is none.
int32_t InstructionEnd(std::string_view data, int32_t open, int32_t last) {
    for (int32_t i = open + 2; i + 1 <= last; ++i) {
        if (At(data, i) == '?' && At(data, i + 1) == '>') return i + 2;
    }
    return 0;
}

void InstructionNotClosed(int32_t open) {
    XMLErrorCode = nxml::xeWrongTag;
    XMLErrorPos = open;
}

// The position right after the '>' that closes the DOCTYPE declaration at
// `open`; 0 with the fault set when the text ends first.
int32_t DoctypeEnd(std::string_view data, int32_t open) {
    enum class In { Declaration, Subset, Quote, SubsetQuote, Comment, Instruction };
    In state = In::Declaration;
    char quote = 0;
    const int32_t length = Len(data);
    for (int32_t i = open + 9; i <= length; ++i) {
        const char c = At(data, i);
        switch (state) {
            case In::Declaration:
                if (c == '>') return i + 1;
                if (c == '[') state = In::Subset;
                if (c == '"' || c == '\'') {
                    quote = c;
                    state = In::Quote;
                }
                break;
            case In::Quote:
            case In::SubsetQuote:
                if (c == quote) state = state == In::Quote ? In::Declaration : In::Subset;
                break;
            case In::Subset:
                if (c == ']') {
                    state = In::Declaration;
                } else if (c == '"' || c == '\'') {
                    quote = c;
                    state = In::SubsetQuote;
                } else if (ref::IsStrAt("<!--", data, i)) {
                    state = In::Comment;
                    i += 3;
                } else if (ref::IsStrAt("<?", data, i)) {
                    state = In::Instruction;
                    i += 1;
                }
                break;
            case In::Comment:
                if (ref::IsStrAt("-->", data, i)) {
                    state = In::Subset;
                    i += 2;
                }
                break;
            case In::Instruction:
                if (ref::IsStrAt("?>", data, i)) {
                    state = In::Subset;
                    i += 1;
                }
                break;
        }
    }
    XMLErrorCode = nxml::xeWrongTag;
    XMLErrorPos = open;
    return 0;
}

// The blanks AcceptBlanks drops, marked one character at a time: space, tab,
// CR and LF between an attribute's name and its '=' and between the '=' and
// the quote of its value, and between an end tag's name and its '>'.
bool Separator(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\n';
}

// The first position from `i` on that is not a separator; past the text
// when there is none.
int32_t PastSeparators(std::string_view t, int32_t i) {
    while (i <= Len(t) && Separator(At(t, i))) ++i;
    return i;
}

// Marks the blanks of the attribute run from `i`, read as the scanner checks
// a run; a name runs to '=' or a separator, an unquoted value to '/', '>' or
// a separator, each after its first character. With `closes`, returns the
// position of the '>' that ends the tag; 0 when the text ends first.
int32_t MarkRun(std::string_view t, int32_t i, bool closes, std::vector<bool>& drop) {
    const int32_t n = Len(t);
    for (;;) {
        while (i <= n && Blank(At(t, i))) ++i;
        if (i > n) return 0;
        if (closes && At(t, i) == '>') return i;
        if (closes && At(t, i) == '/' && i < n && At(t, i + 1) == '>') return i + 1;
        int32_t nameEnd = i + 1;
        while (nameEnd <= n && At(t, nameEnd) != '=' && !Separator(At(t, nameEnd))) ++nameEnd;
        const int32_t equals = PastSeparators(t, nameEnd);
        if (equals > n) return 0;
        if (At(t, equals) != '=') {
            i = equals;
            continue;
        }
        const int32_t value = PastSeparators(t, equals + 1);
        if (value > n) return 0;
        const char quote = At(t, value);
        if (quote == '"' || quote == '\'') {
            for (int32_t k = nameEnd; k < equals; ++k) drop[static_cast<size_t>(k) - 1] = true;
            for (int32_t k = equals + 1; k < value; ++k) drop[static_cast<size_t>(k) - 1] = true;
            const int32_t closing = ref::FindQuoteEnd(quote, t, {value + 1, n});
            if (closing == 0) return 0;
            i = closing + 1;
        } else if (value > equals + 1) {
            i = value;
        } else {
            i = value + 1;
            while (i <= n && At(t, i) != '/' && At(t, i) != '>' && !Separator(At(t, i))) ++i;
            if (i > n) return 0;
        }
    }
}

// Right after the terminator of a comment or declaration from `from`: the
// first one, or, when a CDATA section opens before it, the first one after
// that section (which must be closed); 0 when there is none.
int32_t AfterTerminator(std::string_view t, std::string_view terminator, int32_t from) {
    const int32_t first = ref::FindStr(terminator, t, {from, Len(t)});
    if (first == 0) return 0;
    const int32_t end = ref::FindStr("<![CDATA[", t, {from, first - 1}) == 0
                            ? first
                            : ref::FindStrOutsideCData(terminator, t, {from, Len(t)});
    return end == 0 ? 0 : end + static_cast<int32_t>(terminator.size());
}

// Marks the blanks of the markup at `open`; returns where the walk goes on,
// 0 when it ends.
int32_t MarkMarkup(std::string_view t, int32_t open, bool instructions, std::vector<bool>& drop) {
    const int32_t n = Len(t);
    if (ref::IsStrAt("<![CDATA[", t, open)) {
        const int32_t end = ref::FindStr("]]>", t, {open + 9, n});
        return end == 0 ? 0 : end + 3;
    }
    if (ref::IsStrAt("<!--", t, open)) return AfterTerminator(t, "-->", open + 4);
    if (instructions && InstructionAt(t, open)) return InstructionEnd(t, open, n);
    if (ref::IsStrAt("<?xml", t, open)) return AfterTerminator(t, "?>", open + 5);
    const char next = At(t, open + 1);
    if (next == '<' || next == '>' || Blank(next)) return open + 1;
    // The name, to the first separator or '>'.
    int32_t nameEnd = open + 2;
    while (nameEnd <= n && At(t, nameEnd) != '>' && !Separator(At(t, nameEnd))) ++nameEnd;
    if (nameEnd > n) return 0;
    if (next != '/') {
        if (At(t, nameEnd) == '>') return nameEnd + 1;
        const int32_t close = MarkRun(t, nameEnd + 1, true, drop);
        return close == 0 ? 0 : close + 1;
    }
    if (nameEnd == open + 2 || At(t, nameEnd) == '>') return nameEnd;
    const int32_t close = PastSeparators(t, nameEnd);
    if (close > n) return 0;
    if (At(t, close) != '>') return close;
    for (int32_t k = nameEnd; k < close; ++k) drop[static_cast<size_t>(k) - 1] = true;
    return close + 1;
}

// The text without the marked characters; `origin` gets the position each
// kept character had.
std::string WithoutMarked(std::string_view t, const std::vector<bool>& drop,
                          std::vector<int32_t>& origin) {
    std::string kept;
    origin.clear();
    for (int32_t i = 1; i <= Len(t); ++i) {
        if (drop[static_cast<size_t>(i) - 1]) continue;
        kept += At(t, i);
        origin.push_back(i);
    }
    return kept;
}

// The element text of a document without the blanks AcceptBlanks drops.
std::string ElementWithoutBlanks(std::string_view t, bool instructions,
                                 std::vector<int32_t>& origin) {
    std::vector<bool> drop(t.size(), false);
    int32_t i = 1;
    while (i >= 1 && i <= Len(t)) {
        if (At(t, i) != '<') {
            ++i;
        } else if (i >= Len(t) - 1) {
            break;
        } else {
            i = MarkMarkup(t, i, instructions, drop);
        }
    }
    return WithoutMarked(t, drop, origin);
}

// The declaration's items without the blanks around their '='.
std::string ItemsWithoutBlanks(std::string_view t) {
    std::vector<bool> drop(t.size(), false);
    MarkRun(t, 1, false, drop);
    std::vector<int32_t> origin;
    return WithoutMarked(t, drop, origin);
}

// A position in a text without blanks as a position in the text it came from.
int32_t OriginOf(const std::vector<int32_t>& origin, int32_t pos, int32_t fullLength) {
    if (pos < 1) return pos;
    if (static_cast<size_t>(pos) <= origin.size()) return origin[static_cast<size_t>(pos) - 1];
    return pos - static_cast<int32_t>(origin.size()) + fullLength;
}

void ParseContentFrom(TXMLNode* node, std::string_view data, TTextRange range, bool strict,
                      bool instructions) {
    // 1.
    int32_t w = range.First;
    const int32_t last = range.Last;
    for (;;) {
        // An instruction stands where a tag would, makes no node, and clears
        // the code as a scan does.
        if (instructions) {
            const int32_t open = ref::FindChar('<', data, {w, last});
            if (open > 0 && open < last - 1 && InstructionAt(data, open)) {
                const int32_t end = InstructionEnd(data, open, last);
                if (end == 0) {
                    InstructionNotClosed(open);
                    return;
                }
                if (!TextBefore(node, data, w, open)) return;
                XMLErrorCode = nxml::xeOK;
                if (end > last || ref::SkipBlanks(data, {end, last}) == 0) break;
                w = end;
                continue;
            }
        }
        // 2.
        TTagInfo tag{};
        if (!ref::ScanTag(tag, data, {w, last}, strict)) break;
        // 3.
        if (!TextBefore(node, data, w, tag.NameStart - 1)) return;
        // 4.
        TXMLNode* child = node->NewNode(Copy(data, tag.NameStart, tag.NameLen));
        if (child == nullptr) {
            DepthLimit(tag.NameStart - 1);
            return;
        }
        // 5.
        if (tag.ParamsLen > 0) {
            ref::ParseParams(Copy(data, tag.ParamsStart, tag.ParamsLen), child->Params, strict);
        }
        // 6.
        if (tag.ContentLen > 0 && tag.Kind != nxml::tkSpecial) {
            ParseContentFrom(child, data, {tag.ContentStart, tag.ContentStart + tag.ContentLen - 1},
                             strict, instructions);
            if (XMLErrorCode != nxml::xeOK) break;
        }
        // 7.
        if (tag.Kind == nxml::tkSpecial)
            child->Content = Copy(data, tag.ContentStart, tag.ContentLen);
        // 8.
        if (tag.RestLen <= 0) break;
        w = tag.RestStart;
    }
    // 9.
    if (XMLErrorCode == nxml::xeNotATag) {
        TXMLNode* text = node->NewNode("");
        if (text == nullptr) {
            DepthLimit(FirstNonBlank(data, w, last));
            return;
        }
        text->SetText(Trim(Copy(data, w, static_cast<int64_t>(last) - w + 1)));
        XMLErrorCode = nxml::xeOK;
    }
}

}  // namespace

bool IsValidParam(std::string_view item, bool strict) {
    const int32_t p = FirstEquals(item);
    const int32_t n = Len(item);
    if (strict) {
        if (p < 2 || p > n - 2) return false;
        const char open = At(item, p + 1);
        const char close = At(item, n);
        return (open == '"' && close == '"') || (open == '\'' && close == '\'');
    }
    return p >= 2 && p <= n - 1;
}

std::vector<std::string> SplitParams(std::string_view run) {
    std::vector<std::string> items;
    // 1. The run ends at its first NUL.
    size_t end = 0;
    while (end < run.size() && run[end] != '\0') ++end;
    const std::string_view text = run.substr(0, end);
    auto separator = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
    // 3.
    if (text.empty()) return items;
    size_t i = 0;
    // 4.
    for (;;) {
        // 4.1
        while (i < text.size() && separator(text[i])) ++i;
        // 4.2, 4.3
        const size_t start = i;
        char quote = 0;
        while (i < text.size()) {
            const char c = text[i];
            if (quote != 0) {
                if (c == quote) quote = 0;
            } else if (c == '"' || c == '\'') {
                quote = c;
            } else if (separator(c)) {
                break;
            }
            ++i;
        }
        // 4.4
        if (i > start) items.emplace_back(text.substr(start, i - start));
        // 4.5
        if (i >= text.size()) break;
        ++i;
    }
    return items;
}

int32_t ParseParams(std::string_view run, nxml::TStringList& list, bool strict) {
    // 1.
    for (std::string& item : SplitParams(run)) list.Add(std::move(item));
    // 2.
    for (int32_t i = list.Count() - 1; i >= 0; --i) {
        if (!ref::IsValidParam(list.Get(i), strict)) {
            list.Delete(i);
            XMLErrorCode = nxml::xeWrongParameter;
        }
    }
    // 3.
    return list.Count();
}

void ParseContent(TXMLNode* node, std::string_view data, TTextRange range, bool strict) {
    if (node == nullptr) return;
    range.First = std::max<int32_t>(range.First, 1);
    range.Last = std::min(range.Last, Len(data));
    ParseContentFrom(node, data, range, strict, false);
}

namespace {

void SetNodeFrom(TXMLNode& node, std::string_view data, bool strict, bool instructions) {
    // 1.
    node.Clear();
    node.Params.Clear();
    node.Name.clear();
    node.Text.clear();
    node.Content.clear();
    if (TooLong(data)) return;
    // 2.
    TTagInfo tag{};
    if (ref::ScanTag(tag, data, {1, Len(data)}, strict)) {
        // 3.
        node.Name = Copy(data, tag.NameStart, tag.NameLen);
        if (tag.ParamsLen > 0) {
            ref::ParseParams(Copy(data, tag.ParamsStart, tag.ParamsLen), node.Params, strict);
        }
        if (tag.Kind == nxml::tkSpecial) {
            node.Content = Copy(data, tag.ContentStart, tag.ContentLen);
        } else if (tag.ContentLen > 0) {
            ParseContentFrom(&node, data, {tag.ContentStart, tag.ContentStart + tag.ContentLen - 1},
                             strict, instructions);
        }
    } else if (XMLErrorCode == nxml::xeNotATag) {
        // 4.
        node.Text = std::string(data);
        XMLErrorCode = nxml::xeOK;
    }
    // 5. Any other fault leaves the node cleared.
}

}  // namespace

void SetNodeXML(TXMLNode& node, std::string_view data, bool strict) {
    SetNodeFrom(node, data, strict, false);
}

void SetDocumentXML(TXMLParser& doc, std::string_view data, bool strict) {
    // 1.
    doc.Clear();
    doc.Params.Clear();
    doc.Name.clear();
    doc.Text.clear();
    doc.Content.clear();
    doc.Version.clear();
    doc.Encoding.clear();
    doc.Doctype.clear();
    // 2.
    XMLErrorCode = nxml::xeOK;
    XMLErrorPos = 1;
    if (TooLong(data)) return;
    const int32_t length = Len(data);
    // 3. A byte-order mark at the very start counts as leading blanks.
    const int32_t from = ref::IsStrAt("\xEF\xBB\xBF", data, 1) ? 4 : 1;
    int32_t p = ref::SkipBlanks(data, {from, length});
    if (p == 0) {
        p = 1;
    } else {
        // 4.
        for (;;) {
            int32_t end = 0;
            // An instruction or the DOCTYPE declaration, when they are read.
            if (doc.AcceptDoctype && InstructionAt(data, p)) {
                end = InstructionEnd(data, p, length);
                if (end == 0) {
                    InstructionNotClosed(p);
                    break;
                }
            } else if (doc.AcceptDoctype && doc.Doctype.empty() &&
                       ref::IsStrAt("<!DOCTYPE", data, p)) {
                end = DoctypeEnd(data, p);
                if (end == 0) break;
                doc.Doctype = Copy(data, p, end - p);
            } else if (!ref::IsStrAt("<?xml", data, p) && !ref::IsStrAt("<!--", data, p)) {
                break;
            }
            if (end > 0) {
                const int32_t next = ref::SkipBlanks(data, {end, length});
                p = next > 0 ? next : length + 1;
                continue;
            }
            std::string name, params, content, rest;
            if (!ref::ScanTagStrings(name, params, content, rest, data, p, strict)) break;
            if (name == "?xml" && !content.empty()) {
                TXMLParams list;
                ref::ParseParams(doc.AcceptBlanks ? ItemsWithoutBlanks(content) : content, list,
                                 strict);
                if (XMLErrorCode != nxml::xeOK) {
                    XMLErrorPos = p;
                    return;
                }
                doc.Version = list.ValueOf("version");
                doc.Encoding = list.ValueOf("encoding");
            }
            const int32_t next =
                ref::SkipBlanks(data, {p + 7 + static_cast<int32_t>(content.size()), length});
            p = next > 0 ? next : length + 1;
        }
        // 5.
        if (XMLErrorCode != nxml::xeOK) return;
    }
    // 6.
    const std::string element = Copy(data, p, static_cast<int64_t>(length) - p + 1);
    std::vector<int32_t> origin;
    if (!doc.AcceptBlanks) {
        SetNodeFrom(doc, element, strict, doc.AcceptDoctype);
    } else {
        SetNodeFrom(doc, ElementWithoutBlanks(element, doc.AcceptDoctype, origin), strict,
                    doc.AcceptDoctype);
        if (XMLErrorCode != nxml::xeOK) {
            XMLErrorPos = OriginOf(origin, XMLErrorPos, Len(element));
        }
    }
    // 7.
    if (XMLErrorCode != nxml::xeOK) XMLErrorPos = p + XMLErrorPos - 1;
}

namespace {

bool HasMarkupName(const TXMLNode& root) {
    std::vector<const TXMLNode*> pending{&root};
    while (!pending.empty()) {
        const TXMLNode* node = pending.back();
        pending.pop_back();
        const std::string_view name = node->Name;
        if (!name.empty() && (name[0] == '?' || name[0] == '!') && name != "!--" &&
            name != "![CDATA[")
            return true;
        for (const TXMLNode& child : *node) pending.push_back(&child);
    }
    return false;
}

bool SameDocument(const TXMLParser& a, const TXMLParser& b) {
    return dump::Full(a) == dump::Full(b) && a.Version == b.Version && a.Encoding == b.Encoding;
}

}  // namespace

ReadBack WriteAndReadBack(const TXMLParser& doc) {
    if (HasMarkupName(doc) || doc.Doctype.find("<![CDATA[") != std::string::npos)
        return ReadBack::NotComparable;
    const std::string written = doc.GetXML();
    std::string withoutDoctype = written;
    if (!doc.Doctype.empty()) {
        const size_t line = written.find(doc.LineBreak) + doc.LineBreak.size();
        withoutDoctype.erase(line, doc.Doctype.size() + doc.LineBreak.size());
    }
    TXMLParser plain;
    plain.SetXML(withoutDoctype);
    if (XMLErrorCode != nxml::xeOK || !SameDocument(plain, doc)) return ReadBack::NotComparable;
    TXMLParser again;
    again.AcceptDoctype = true;
    again.SetXML(written);
    const bool same =
        XMLErrorCode == nxml::xeOK && SameDocument(again, doc) && again.Doctype == doc.Doctype;
    return same ? ReadBack::Same : ReadBack::Different;
}

bool FaultPlaceFits(std::string_view text, const nxml::TXMLFault& fault) {
    // An empty text has no character: its faults are placed at 1.
    if (text.empty()) return fault.Where == 1;
    if (fault.Where < 1 || fault.Where > Len(text)) return false;
    const std::string_view reason = fault.Reason;
    const char c = At(text, fault.Where);
    static const char* const atLessThan[] = {
        "'<' does not start a tag",
        "tag is not closed",
        "comment is not closed",
        "CDATA section is not closed",
        "declaration is not closed",
        "element has no end tag",
        "DOCTYPE is not closed",
        "processing instruction is not closed",
        "DOCTYPE is read only with AcceptDoctype",
        "DOCTYPE is read only once, in the prolog",
        "processing instruction is read only with AcceptDoctype",
        "processing instruction after text, where the document element begins"};
    for (const char* r : atLessThan) {
        if (reason == r) return c == '<';
    }
    if (reason == "internal subset is not closed") return c == '[';
    if (reason == "text is longer than the parser accepts") return fault.Where == 1;
    // The construct refused, which its position names too; a range of
    // ParseContent that ends in blanks may refuse a text of blanks alone.
    if (reason == "nested deeper than 256 levels") {
        return fault.Where == std::min(fault.Pos, Len(text));
    }
    return c != ' ' && c != '\r' && c != '\n' && c != '\0';
}

}  // namespace ref
