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
#include <functional>
#include <iosfwd>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#define NXML_VERSION_MAJOR 2
#define NXML_VERSION_MINOR 0
#define NXML_VERSION_PATCH 0
#define NXML_VERSION_STRING "2.0.0"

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
class TextBlocks;
}  // namespace detail

/// The library's version as a "major.minor.patch" string.
inline constexpr const char* Version() noexcept {
    return NXML_VERSION_STRING;
}

// ---------------------------------------------------------------------------
// Strings of a tree
// ---------------------------------------------------------------------------

/// The string of a node's field (Name, Text, Content, LineBreak) and of an
/// attribute item: either a view into the text its document parsed, which the
/// document keeps, or a string of its own. It reads like a std::string_view
/// and turns into either standard string on its own; assigning or appending
/// to it always gives it a copy of its own (a view is never written through).
///
///     if (node->Name == "item") node->Name = std::string("entry");
///     std::string kept = node->Name;        // a copy, valid for good
///     std::string_view seen = node->Name;   // valid until the node is changed or freed
///
/// A view taken from a field (string_view, data(), a reference to the
/// field) is valid until that node is changed or freed. A copy of a
/// TXMLString owns its characters; a TXMLString moved out of a field may
/// still view the document's text. The characters are not followed by a
/// NUL: there is no c_str(); turn it into a std::string for that.
class NXML_API TXMLString {
public:
    constexpr TXMLString() noexcept = default;
    TXMLString(std::string_view text) { Assign(text); }  // NOLINT: converts like a string
    TXMLString(const std::string& text) : TXMLString(std::string_view(text)) {}  // NOLINT
    TXMLString(const char* text) : TXMLString(std::string_view(text)) {}         // NOLINT
    TXMLString(const TXMLString& other) : TXMLString(other.view()) {}
    TXMLString(TXMLString&& other) noexcept : Chars(other.Chars), Meta(other.Meta) {
        other.Forget();
    }
    ~TXMLString() {
        if (OwnsRoom()) Free();
    }

    TXMLString& operator=(const TXMLString& other) { return assign(other.view()); }
    TXMLString& operator=(TXMLString&& other) noexcept {
        TXMLString taken(std::move(other));
        swap(taken);
        return *this;
    }
    TXMLString& operator=(std::string_view text) { return assign(text); }
    TXMLString& operator=(const std::string& text) { return assign(text); }
    TXMLString& operator=(const char* text) { return assign(text); }
    TXMLString& operator=(char ch) { return assign(std::string_view(&ch, 1)); }

    TXMLString& assign(std::string_view text) {
        Assign(text);
        return *this;
    }
    TXMLString& append(std::string_view text);
    TXMLString& operator+=(std::string_view text) { return append(text); }
    TXMLString& operator+=(const std::string& text) { return append(text); }
    TXMLString& operator+=(const char* text) { return append(text); }
    TXMLString& operator+=(const TXMLString& text) { return append(text.view()); }
    TXMLString& operator+=(char ch) { return append(std::string_view(&ch, 1)); }
    void push_back(char ch) { append(std::string_view(&ch, 1)); }
    /// Empties the string; a string of its own keeps its room.
    void clear() noexcept;
    void swap(TXMLString& other) noexcept {
        std::swap(Chars, other.Chars);
        std::swap(Meta, other.Meta);
    }

    std::size_t size() const noexcept { return Meta & kSizeMask; }
    std::size_t length() const noexcept { return size(); }
    bool empty() const noexcept { return size() == 0; }
    const char* data() const noexcept { return Chars; }
    char operator[](std::size_t index) const noexcept { return Chars[index]; }
    std::string_view view() const noexcept { return {Chars, size()}; }

    // The reading members of std::string, as the view gives them; substr
    // gives a std::string, as std::string's does.
    static constexpr std::size_t npos = std::string_view::npos;
    char front() const noexcept { return view().front(); }
    char back() const noexcept { return view().back(); }
    std::string substr(std::size_t from = 0, std::size_t count = npos) const {
        return std::string(view().substr(from, count));
    }
    std::size_t find(std::string_view what, std::size_t from = 0) const noexcept {
        return view().find(what, from);
    }
    std::size_t find(char c, std::size_t from = 0) const noexcept { return view().find(c, from); }
    std::size_t rfind(std::string_view what, std::size_t from = npos) const noexcept {
        return view().rfind(what, from);
    }
    std::size_t rfind(char c, std::size_t from = npos) const noexcept {
        return view().rfind(c, from);
    }
    std::size_t find_first_of(std::string_view set, std::size_t from = 0) const noexcept {
        return view().find_first_of(set, from);
    }
    std::size_t find_last_of(std::string_view set, std::size_t from = npos) const noexcept {
        return view().find_last_of(set, from);
    }
    std::size_t find_first_not_of(std::string_view set, std::size_t from = 0) const noexcept {
        return view().find_first_not_of(set, from);
    }
    int compare(std::string_view other) const noexcept { return view().compare(other); }
    /// Whether the characters are a view into text the string does not own
    /// (the text a document keeps); an empty string views nothing.
    bool IsView() const noexcept { return Meta != 0 && (Meta & kOwnedBit) == 0; }

    operator std::string_view() const noexcept { return view(); }  // NOLINT
    operator std::string() const { return std::string(view()); }   // NOLINT

    friend bool operator==(const TXMLString& a, const TXMLString& b) noexcept {
        return a.view() == b.view();
    }
    friend bool operator==(const TXMLString& a, std::string_view b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(std::string_view a, const TXMLString& b) noexcept {
        return a == b.view();
    }
    friend bool operator==(const TXMLString& a, const std::string& b) noexcept {
        return a.view() == b;
    }
    friend bool operator==(const std::string& a, const TXMLString& b) noexcept {
        return a == b.view();
    }
    friend bool operator==(const TXMLString& a, const char* b) noexcept { return a.view() == b; }
    friend bool operator==(const char* a, const TXMLString& b) noexcept { return a == b.view(); }
    template <class T>
    friend auto operator!=(const TXMLString& a, const T& b) noexcept -> decltype(a == b) {
        return !(a == b);
    }
    template <class T, class = std::enable_if_t<!std::is_same<T, TXMLString>::value>>
    friend auto operator!=(const T& a, const TXMLString& b) noexcept -> decltype(a == b) {
        return !(a == b);
    }
    friend bool operator<(const TXMLString& a, const TXMLString& b) noexcept {
        return a.view() < b.view();
    }
    friend NXML_API std::ostream& operator<<(std::ostream& out, const TXMLString& text);

    // Joining with + gives a std::string, as between standard strings.
    friend std::string operator+(const TXMLString& a, const TXMLString& b) {
        return Join(a.view(), b.view());
    }
    friend std::string operator+(const TXMLString& a, std::string_view b) {
        return Join(a.view(), b);
    }
    friend std::string operator+(std::string_view a, const TXMLString& b) {
        return Join(a, b.view());
    }
    friend std::string operator+(const TXMLString& a, const std::string& b) {
        return Join(a.view(), b);
    }
    friend std::string operator+(const std::string& a, const TXMLString& b) {
        return Join(a, b.view());
    }
    friend std::string operator+(std::string&& a, const TXMLString& b) {
        return std::move(a.append(b.view()));
    }
    friend std::string operator+(const TXMLString& a, const char* b) { return Join(a.view(), b); }
    friend std::string operator+(const char* a, const TXMLString& b) { return Join(a, b.view()); }
    friend std::string operator+(const TXMLString& a, char b) {
        return Join(a.view(), std::string_view(&b, 1));
    }
    friend std::string operator+(char a, const TXMLString& b) {
        return Join(std::string_view(&a, 1), b.view());
    }

private:
    friend class detail::TextBlocks;
    friend class TStringList;

    // Whether the string holds room of its own on the heap (an empty one
    // may, as clear() keeps it).
    bool OwnsRoom() const noexcept { return (Meta & kOwnedBit) != 0; }
    // A view into text that outlives the string; only the library makes one.
    static TXMLString ViewOf(std::string_view text) noexcept {
        TXMLString made;
        made.Chars = text.data();
        made.Meta = text.size();
        return made;
    }
    // A view of a literal, made at compile time (LineBreak's default).
    struct LiteralTag {};
    constexpr TXMLString(LiteralTag, const char* chars, std::size_t size) noexcept
        : Chars(chars), Meta(size) {}
    friend class TXMLNode;

    static constexpr std::size_t kOwnedBit = ~(~std::size_t{0} >> 1);
    static constexpr std::size_t kSizeMask = ~kOwnedBit;
    static constexpr char kNoChars[1] = {};

    static std::string Join(std::string_view a, std::string_view b) {
        std::string joined;
        joined.reserve(a.size() + b.size());
        joined.append(a).append(b);
        return joined;
    }
    void Assign(std::string_view text);
    // The room of a string of its own: a header with the capacity, then the chars.
    std::size_t Capacity() const noexcept;
    void Free() noexcept;
    void Forget() noexcept {
        Chars = kNoChars;
        Meta = 0;
    }

    const char* Chars = kNoChars;
    std::size_t Meta = 0;  // the size, and kOwnedBit for a string of its own
};

// ---------------------------------------------------------------------------
// String list
// ---------------------------------------------------------------------------

/// An ordered list of 8-bit strings that allows duplicates; the base of an
/// element's attribute list. An index outside 0 to Count() - 1 throws
/// std::out_of_range.
///
/// The items of a list that a parse filled lie in room the document keeps,
/// as its strings may view the document's text: a list moved out of a node
/// holds for as long as a string moved out of a field would. A list that
/// outgrows that room moves to room of its own, and a copy owns all it holds.
class NXML_API TStringList {
public:
    TStringList() noexcept = default;
    TStringList(const TStringList& other);
    TStringList(TStringList&& other) noexcept { Swap(other); }
    TStringList& operator=(const TStringList& other);
    TStringList& operator=(TStringList&& other) noexcept {
        TStringList taken(std::move(other));
        Swap(taken);
        return *this;
    }
    ~TStringList();

    int32_t Count() const noexcept { return static_cast<int32_t>(Size); }
    const TXMLString& Get(int32_t index) const;
    void Put(int32_t index, TXMLString item);
    /// Appends an item and returns its index (the count before appending).
    int32_t Add(TXMLString item);
    /// Removes item `index`; the later items move down by one.
    void Delete(int32_t index);
    /// Removes every item; the list keeps its room.
    void Clear() noexcept { Truncate(0); }

    /// Range-for over the items, in index order.
    const TXMLString* begin() const noexcept { return Items; }
    const TXMLString* end() const noexcept { return Items + Size; }

protected:
    void CheckIndex(int32_t index) const;

private:
    // Lets the library fill a list in place, in room of the document's.
    friend class detail::StringListAccess;

    // Room marked so is lent by the document and never freed by the list.
    static constexpr uint32_t kLentBit = 0x80000000u;

    uint32_t Capacity() const noexcept { return Room & ~kLentBit; }
    bool Lent() const noexcept { return (Room & kLentBit) != 0; }
    // Moves the items to room of the list's own for `capacity` of them.
    void Reallocate(std::size_t capacity);
    // Destroys the items from `size` on.
    void Truncate(uint32_t size) noexcept;
    // Whether destroying the list would give nothing back to the heap.
    bool HoldsNoHeap() const noexcept {
        if (Items != nullptr && !Lent()) return false;
        for (const TXMLString& item : *this) {
            if (item.OwnsRoom()) return false;
        }
        return true;
    }
    void Swap(TStringList& other) noexcept {
        std::swap(Items, other.Items);
        std::swap(Size, other.Size);
        std::swap(Room, other.Room);
    }

    TXMLString* Items = nullptr;
    uint32_t Size = 0;
    uint32_t Room = 0;  // the capacity, with kLentBit for lent room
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

/// Hashes as the std::string_view of the same characters.
namespace std {
template <>
struct hash<nxml::TXMLString> {
    size_t operator()(const nxml::TXMLString& text) const noexcept {
        return hash<string_view>()(text.view());
    }
};
}  // namespace std

#endif  // NXML_NXMLUTILS_H
