// NXmlUtils: the scanner half of the nxml library.
//
// It holds the per-thread parse status, the 1-based range search primitives,
// the tag scanner and the attribute-item functions. Everything works on 8-bit
// strings: any byte, NUL included, may occur, and characters are compared as
// unsigned bytes. Positions are 1-based; 0 means "not found".
//
//     nxml::TTagInfo tag;
//     if (nxml::ScanTag(tag, "<a x=\"1\">hi</a>", {1, 15}))
//         ... tag.NameStart == 2, tag.NameLen == 1, tag.Kind == nxml::tkPaired
//
// Ranges outside the text: every function clamps a range to the text it is
// given (First below 1 counts as 1, Last beyond the text as its length, a
// negative Last as 0), so no range can make the library read outside the
// string; a position the scanner records (the range's First for xeNotATag)
// is one of the clamped range. An empty pattern is never found (FindStr and
// FindStrOutsideCData return 0); IsStrAt finds it at positions 1 to the
// text's length + 1, and nowhere below 1. Texts are seen up to 2^31 - 17
// characters, so that positions stay 32-bit.
//
// Speed: every function is linear in the stretch it scans. ScanTag keeps,
// for the one call, what it learns about the text (where the CDATA markers
// and terminators lie, how far a name-end search went, which attribute runs
// it has followed), so that looking for an end tag past many start tags of
// the same name stays linear too.
#ifndef NXML_NXMLUTILS_H
#define NXML_NXMLUTILS_H

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#define NXML_VERSION_MAJOR 1
#define NXML_VERSION_MINOR 0
#define NXML_VERSION_PATCH 0
#define NXML_VERSION_STRING "1.0.0"

// Marks what a shared build of the library exports; the library is built with
// hidden visibility, so everything a user may call carries this mark.
#if defined(_WIN32) && defined(NXML_SHARED)
#if defined(NXML_BUILDING)
#define NXML_API __declspec(dllexport)
#else
#define NXML_API __declspec(dllimport)
#endif
#elif defined(__GNUC__)
#define NXML_API __attribute__((visibility("default")))
#else
#define NXML_API
#endif

namespace nxml {

namespace detail {
class StringListAccess;
}  // namespace detail

/// The library's version as a "major.minor.patch" string.
inline constexpr const char* Version() noexcept {
    return NXML_VERSION_STRING;
}

// ---------------------------------------------------------------------------
// String list
// ---------------------------------------------------------------------------

/// An ordered list of 8-bit strings that allows duplicates; the base of an
/// element's attribute list. An index outside 0 to Count() - 1 throws
/// std::out_of_range.
class NXML_API TStringList {
public:
    int32_t Count() const noexcept { return static_cast<int32_t>(Items.size()); }
    const std::string& Get(int32_t index) const;
    void Put(int32_t index, std::string item);
    /// Appends an item and returns its index (the count before appending).
    int32_t Add(std::string item);
    /// Removes item `index`; the later items move down by one.
    void Delete(int32_t index);
    void Clear() noexcept { Items.clear(); }

    /// Range-for over the items, in index order.
    std::vector<std::string>::const_iterator begin() const noexcept { return Items.begin(); }
    std::vector<std::string>::const_iterator end() const noexcept { return Items.end(); }

protected:
    void CheckIndex(int32_t index) const;
    std::vector<std::string> Items;

private:
    // Lets the library's attribute-run split fill a list in place.
    friend class detail::StringListAccess;
};

// ---------------------------------------------------------------------------
// Parse status
// ---------------------------------------------------------------------------

constexpr int32_t xeOK = 0;
constexpr int32_t xeNotATag = 1;         ///< the scanned range holds no tag
constexpr int32_t xeWrongTag = 2;        ///< a tag is malformed or has no terminator
constexpr int32_t xeWrongParameter = 3;  ///< an attribute run or item is malformed
constexpr int32_t xeNoLastTag = 4;       ///< the end tag of an element is missing
constexpr int32_t xeUndefinedError = 5;  ///< depth limit, a text too long, out of memory

/// The code of the last fault on this thread; every thread starts with 0.
/// Each copy of the library loaded into a process has its own set.
extern NXML_API thread_local int32_t XMLErrorCode;
/// The 1-based position of that fault in the text parsed, or 0 when none was
/// recorded.
extern NXML_API thread_local int32_t XMLErrorPos;
/// Process-wide: when true (the default) attribute values must be quoted.
/// Each parse reads it once, so a change never splits one parse in two.
extern NXML_API std::atomic<bool> XMLStrictParams;

/// Process-wide: how many threads one parse may use. 1 (the default): every
/// parse runs on the calling thread alone; 0: as many as the machine offers;
/// n > 1: at most n. Each parse reads it once; whatever it holds, every
/// result is exactly the one-thread result.
extern NXML_API std::atomic<int32_t> XMLParseThreads;

/// The calling thread's status with the place and the reason of its fault.
struct TXMLFault {
    int32_t Code;        ///< XMLErrorCode
    int32_t Pos;         ///< XMLErrorPos: the position the rules give, unchanged
    int32_t Where;       ///< 1-based position of the fault itself; 0 when Code is xeOK
    const char* Reason;  ///< a short English phrase (static storage); "" when Code is xeOK
    // clang-format off
    bool NeedsStandardXml = false;  ///< the fault stands where standard XML that is read only on request begins (a DOCTYPE, a processing instruction, blanks around '=' or before an end tag's '>'): AcceptDoctype with AcceptBlanks reads past it
    // clang-format on
};

/// The calling thread's status, with where its fault is and why: `Where` is
/// the place a person must look at (the first character of the attribute at
/// fault, the '<' of a tag that is wrong or has no end tag, the construct
/// refused at the depth limit), also when XMLErrorPos is 0 or earlier.
/// TXMLParser::Fault() keeps the same record per document.
NXML_API TXMLFault XMLLastFault();

/// The longest text the parsers read: 2,147,483,631 bytes. Positions are
/// 32-bit, and a position plus the length of any marker must still fit. A
/// longer text is refused up front (xeUndefinedError at position 0); the
/// scanner's functions see no more of a text than this.
inline constexpr std::size_t XMLMaxTextLength = INT32_MAX - 16;

/// The message of a status code: "OK", "XML ERROR: WRONG TAG", ...; any code
/// without a message of its own gives "XML ERROR: UNKNOWN ERROR".
NXML_API std::string XMLErrorText(int32_t code);

/// A 1-based line and column, for showing a position to a person.
struct TLineColumn {
    int32_t Line;
    int32_t Column;
};

/// The line and column of a 1-based position. CR LF, a lone CR and a lone LF
/// each end a line; the column counts bytes from the start of the line; a
/// position outside the text is clamped to it (to 1, or one past the end).
NXML_API TLineColumn XMLLineColumn(std::string_view text, int32_t pos);

// ---------------------------------------------------------------------------
// Range search
// ---------------------------------------------------------------------------

/// Part of a text selected for a search: 1-based, inclusive; empty when
/// First > Last.
struct TTextRange {
    int32_t First;
    int32_t Last;
};

/// Whether `pattern` stands in `text` at `pos`, bounded by the whole text.
NXML_API bool IsStrAt(std::string_view pattern, std::string_view text, int32_t pos);
/// The first occurrence of `pattern` lying wholly inside the range; a Last of
/// 0 means up to the end of the text.
NXML_API int32_t FindStr(std::string_view pattern, std::string_view text, const TTextRange& range);
/// Like FindStr, but steps over the first "<![CDATA[" ... "]]>" section of the
/// range; fails outright when that section is not closed inside the range.
NXML_API int32_t FindStrOutsideCData(std::string_view pattern, std::string_view text,
                                     const TTextRange& range);
/// The first character of the range above 32 (as an unsigned byte).
NXML_API int32_t SkipBlanks(std::string_view text, const TTextRange& range);
NXML_API int32_t FindChar(char ch, std::string_view text, const TTextRange& range);
/// The first character of the range that occurs in `set`.
NXML_API int32_t FindCharOf(std::string_view set, std::string_view text, const TTextRange& range);
/// The quote that closes a quoted value; a doubled quote stands for one
/// literal quote and is stepped over.
NXML_API int32_t FindQuoteEnd(char quote, std::string_view text, const TTextRange& range);

// ---------------------------------------------------------------------------
// Tag scanner
// ---------------------------------------------------------------------------

constexpr int32_t tkSpecial = 1;  ///< CDATA section, comment or XML declaration
constexpr int32_t tkEmpty = 2;    ///< <name .../>
constexpr int32_t tkPaired = 3;   ///< <name ...> ... </name>

/// One scanned tag, as positions in the scanned text.
struct TTagInfo {
    int32_t NameStart;     ///< right after the '<'
    int32_t NameLen;       ///< the marker without '<' for a special tag
    int32_t ParamsStart;   ///< first non-blank of the attribute run, or 0
    int32_t ParamsLen;     ///< without trailing blanks; 0 when there is none
    int32_t ContentStart;  ///< right after the marker or the start tag
    int32_t ContentLen;    ///< trimmed at its end for a paired element
    int32_t RestStart;     ///< right after the tag (after the end tag if paired)
    int32_t RestLen;       ///< from RestStart to the range's end, trimmed
    int32_t Kind;          ///< tkSpecial, tkEmpty or tkPaired
};

/// Checks the attribute run of a start tag; returns the position of the '>'
/// that ends the tag, or 0.
NXML_API int32_t ScanParams(std::string_view text, const TTextRange& range);
/// Finds and classifies the first tag of the range; returns the position of
/// its '<', or 0.
NXML_API int32_t FindTag(int32_t& TagLen, int32_t& NameLen, int32_t& ContentLen, int32_t& Kind,
                         std::string_view text, const TTextRange& range);
/// Describes the first tag of the range, finding the matching end tag of a
/// paired element. Clears the status first; on false the status says why.
/// A true result may still leave a code behind from a candidate tag examined
/// while looking for the end tag: judge the scan by its result.
NXML_API bool ScanTag(TTagInfo& info, std::string_view text, const TTextRange& range);
/// ScanTag from `start` to the end of the text, reported as four strings;
/// they are left unchanged when the scan fails. `text` may be one of them
/// (the content or the rest of an earlier scan).
NXML_API bool ScanTagStrings(std::string& name, std::string& params, std::string& content,
                             std::string& rest, std::string_view text, int32_t start);

// ---------------------------------------------------------------------------
// Attribute items ("name=value" texts)
// ---------------------------------------------------------------------------

/// The text before the first '=', or empty when there is none or it is first.
NXML_API std::string ParamName(std::string_view item);
/// The text after the first '=', less one pair of matching enclosing quotes.
NXML_API std::string ParamValue(std::string_view item);
/// Strict: a name, '=', and a value enclosed in matching quotes. Otherwise:
/// at least one character on each side of the first '='.
NXML_API bool IsValidParam(std::string_view item, bool strict);
/// Splits an attribute run (up to its first NUL) at spaces, CR and LF outside
/// quotes, appends the items to `list`, then drops every invalid item of the
/// list, setting XMLErrorCode to xeWrongParameter for each. Returns Count().
NXML_API int32_t ParseParams(std::string_view run, TStringList& list);

/// ParamName and ParamValue as views into `item`, copying nothing.
NXML_API std::string_view ParamNameView(std::string_view item) noexcept;
NXML_API std::string_view ParamValueView(std::string_view item) noexcept;

// ---------------------------------------------------------------------------
// Escaping (the parser and the writer never do it themselves)
// ---------------------------------------------------------------------------

/// `text` with & < > " ' written as &amp; &lt; &gt; &quot; &apos;, so that it
/// can stand in a text node or in a quoted attribute value.
///
///     node->Params.SetValue("title", nxml::XMLEscape("say \"hi\""));
NXML_API std::string XMLEscape(std::string_view text);
/// `text` with those five entities and the character references &#N; and
/// &#xH; replaced by their characters (references in UTF-8). A malformed or
/// unknown reference, and one to a code point that is no Unicode character
/// (0, a surrogate, above 0x10FFFF), stays as written.
NXML_API std::string XMLUnescape(std::string_view text);

// ---------------------------------------------------------------------------
// UTF-16 files (the parser reads bytes: a UTF-16 file is turned into UTF-8 for
// it, and its answer back into UTF-16)
// ---------------------------------------------------------------------------

/// The byte order a UTF-16 byte-order mark announces.
enum class TUtf16Order {
    None,          ///< no UTF-16 byte-order mark
    LittleEndian,  ///< FF FE
    BigEndian,     ///< FE FF
};

/// The order the byte-order mark at the start of `bytes` announces.
NXML_API TUtf16Order XMLUtf16Order(std::string_view bytes) noexcept;

/// Where and why a conversion stopped.
struct TUnicodeFault {
    std::size_t Where;   ///< 1-based byte position in the input; 0 when nothing is wrong
    const char* Reason;  ///< a short English phrase (static storage); "" when nothing is wrong
};

/// `bytes`, UTF-16 after a byte-order mark, as UTF-8 without the mark, every
/// code unit accounted for (U+0000 becomes a byte 0). False, with `utf8`
/// empty and `fault` set, when there is no mark, when a surrogate is unpaired
/// or when a byte is left over at the end: nothing is dropped or replaced.
///
///     std::string text;
///     nxml::TUnicodeFault fault;
///     if (nxml::XMLUtf16Order(bytes) != nxml::TUtf16Order::None &&
///         nxml::XMLUtf16ToUtf8(bytes, text, fault))
///         doc.SetXML(text);   // fault positions are in `text`
NXML_API bool XMLUtf16ToUtf8(std::string_view bytes, std::string& utf8, TUnicodeFault& fault);
/// `utf8` as UTF-16 in `order` (not None), led by its byte-order mark. False,
/// with `utf16` empty and `fault` set, when `utf8` is not well-formed UTF-8
/// (an overlong form, a surrogate, a code point above U+10FFFF, a cut
/// sequence).
NXML_API bool XMLUtf8ToUtf16(std::string_view utf8, TUtf16Order order, std::string& utf16,
                             TUnicodeFault& fault);

}  // namespace nxml

#endif  // NXML_NXMLUTILS_H
