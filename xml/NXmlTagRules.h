// Internal to the library: the tag scanner's rules, written once as the steps
// they are, over a lookup interface that answers the searches they make.
// Not installed.
//
// A Lookup gives, over {from, last}, each a 1-based position or 0:
//     CDataOpener, CDataCloser, CommentEnd, DeclarationEnd   FindStr of the marker
//     NameEnd                                the first character of kElementNameEnd
// and, for ScanTag only,
//     TagSteps()             the observer of the scanned tag's own attribute run
//     CandidateSteps(last)   the observer of a candidate's run in an end-tag search
//     EndTagText(name)       "</" + name + ">", valid until the next call
//     FirstEndTag(end, opening, from, last, mayNest)
//                            FindEndTag(Text, end, opening, from, last, mayNest)
//     KnownCandidate(pos, last, tag), KeepCandidate(pos, tag)
//                            what FindTag found at a candidate before
//     RestLength(start, last)  the RestLen to report
// An observer of an attribute run (RunSteps below shows the calls) sees each
// step of the check and may answer a step it has seen before. The plain
// searches of the free functions and the remembering lookups of one parse
// (NXmlTextIndex.h) are the two lookups; the rules hold no mode of their own.
#ifndef NXML_NXMLTAGRULES_H
#define NXML_NXMLTAGRULES_H

#include <algorithm>
#include <cassert>
#include <cstdint>
#include <string_view>

#include "NXmlSearch.h"
#include "NXmlStatus.h"

namespace nxml::detail {

// Reasons a fault is recorded with.
namespace reason {
inline constexpr const char* kUnquotedValue = "attribute value is not in quotes";
inline constexpr const char* kNoEquals = "attribute name is not followed by '='";
inline constexpr const char* kNoValue = "'=' is not followed by a value";
inline constexpr const char* kNoClosingQuote = "no closing quote";
inline constexpr const char* kNoSeparator = "attribute is not followed by a blank or the tag's end";
inline constexpr const char* kTagNotClosed = "tag is not closed";
inline constexpr const char* kNotATagStart = "'<' does not start a tag";
inline constexpr const char* kCommentNotClosed = "comment is not closed";
inline constexpr const char* kCDataNotClosed = "CDATA section is not closed";
inline constexpr const char* kDeclarationNotClosed = "declaration is not closed";
inline constexpr const char* kNoEndTag = "element has no end tag";
inline constexpr const char* kNoTag = "no tag in the range";
}  // namespace reason

// What the check of an attribute run ends with: the position of the '>' that
// ends the tag, or 0 with the fault that made it 0. A fault that sets no code
// of its own (Code xeOK) becomes the tag's WRONG TAG; its Where is the
// attribute at fault, or 0 for the tag's '<'.
struct RunOutcome {
    int32_t Result = 0;
    int32_t Code = xeOK;
    int32_t Where = 0;
    const char* Reason = reason::kTagNotClosed;
};

// The status one scan builds up, stored by its owner (StoreScanStatus).
// Reason is null until the scan records a fault.
struct ScanStatus {
    int32_t Code;
    int32_t Pos;
    int32_t Where;
    const char* Reason;
};

inline void StoreScanStatus(const ScanStatus& status) noexcept {
    XMLErrorCode = status.Code;
    XMLErrorPos = status.Pos;
    if (status.Reason != nullptr) NoteFault(status.Where, status.Reason);
}

struct FoundTag {
    int32_t TagLen = 0;
    int32_t NameLen = 0;
    int32_t ContentLen = 0;
    int32_t Kind = 0;
};

// The observer that sees nothing: the steps of a run check, as the rules
// report them.
struct RunSteps {
    void Start() {}
    // At each attribute or closer the check reaches: true when the observer
    // already knows how the run ends from there.
    bool Known(int32_t /*pos*/, RunOutcome& /*outcome*/) { return false; }
    void Attribute(int32_t /*pos*/) {}
    void Quoted(int32_t /*pos*/, int32_t /*equals*/, int32_t /*closingQuote*/) {}
    void Unquoted() {}
    void Finish(const RunOutcome& /*outcome*/) {}
};

template <class Lookup>
class TagRules {
public:
    TagRules(std::string_view text, bool strict, Lookup& lookup, ScanStatus& status)
        : Text(text), Strict(strict), Look(lookup), Status(status) {}

    // Checks one attribute and the rest of the run after it; returns the
    // position of the '>' that ends the tag, or 0.
    template <class Steps>
    int32_t ScanParams(int32_t first, int32_t last, Steps& steps) {
        const RunOutcome outcome = FollowRun(first, last, steps);
        if (outcome.Code != xeOK) Record(outcome.Code, Status.Pos, outcome.Where, outcome.Reason);
        return outcome.Result;
    }

    // The tag at the first '<' of {first, last}: its position, or 0.
    template <class Steps>
    int32_t FindTag(FoundTag& tag, int32_t first, int32_t last, Steps& steps) {
        tag.Kind = 0;
        const int32_t p = FindByte(Text, '<', first, last);
        // A '<' among the last two characters of the range is text, not a tag.
        if (p == 0 || p >= last - 1) return 0;
        // The markers are recognised against the whole text, their
        // terminators only within the range.
        const unsigned char c = At(Text, p + 1);
        if (c == '!' && IsStrAt("![CDATA[", Text, p + 1)) {
            const int32_t e = Look.CDataCloser(p + 9, last);  // steps over nothing
            return e == 0 ? Fail(p, p, reason::kCDataNotClosed) : Special(tag, p, e, 8, 3);
        }
        if (c == '!' && IsStrAt("!--", Text, p + 1)) {
            const int32_t e =
                OutsideCData([this](int32_t from, int32_t to) { return Look.CommentEnd(from, to); },
                             p + 4, last);
            return e == 0 ? FailUnterminated(p, p + 4, last, reason::kCommentNotClosed)
                          : Special(tag, p, e, 3, 3);
        }
        if (c == '?' && IsStrAt("?xml", Text, p + 1)) {
            const int32_t e = OutsideCData(
                [this](int32_t from, int32_t to) { return Look.DeclarationEnd(from, to); }, p + 5,
                last);
            return e == 0 ? FailUnterminated(p, p + 5, last, reason::kDeclarationNotClosed)
                          : Special(tag, p, e, 4, 2);
        }

        tag.ContentLen = 0;
        // An end tag met here is a fault, like any '<' not followed by a name.
        if (c == '<' || c == '>' || c == '/' || IsBlank(c))
            return Fail(p, p, reason::kNotATagStart);
        const int32_t f = Look.NameEnd(p + 2, last);
        if (f == 0) return Fail(p, p, reason::kTagNotClosed);
        if (At(Text, f) == '>') {
            tag.TagLen = f - p + 1;
            const bool empty = At(Text, f - 1) == '/';
            tag.NameLen = tag.TagLen - (empty ? 3 : 2);
            tag.Kind = empty ? tkEmpty : tkPaired;
            return p;
        }
        const RunOutcome run = FollowRun(f + 1, last, steps);
        if (run.Result > 0) {
            tag.TagLen = run.Result - p + 1;
            tag.NameLen = f - p - 1;
            tag.Kind = At(Text, run.Result - 1) == '/' ? tkEmpty : tkPaired;
            return p;
        }
        if (run.Code != xeOK) {
            Record(run.Code, Status.Pos, run.Where, run.Reason);
            return 0;
        }
        // A fault already reported (by an earlier candidate) is left as it is.
        if (Status.Code != xeOK) return 0;
        return Fail(p, run.Where != 0 ? run.Where : p, run.Reason);
    }

    bool ScanTag(TTagInfo& info, int32_t first, int32_t last) {
        FoundTag tag;
        const int32_t p = FindTag(tag, first, last, Look.TagSteps());
        if (p == 0) {
            if (Status.Code == xeOK) Record(xeNotATag, first, first, reason::kNoTag);
            return false;
        }
        // A tag found lies wholly in the range.
        assert(p >= first && int64_t{p} + tag.TagLen - 1 <= last && tag.NameLen > 0);
        info.NameStart = p + 1;
        info.NameLen = tag.NameLen;
        info.Kind = tag.Kind;
        int32_t restStart = p + tag.TagLen;
        if (tag.Kind == tkSpecial) {
            info.ParamsStart = 0;
            info.ParamsLen = 0;
            info.ContentStart = p + tag.NameLen + 1;
            info.ContentLen = tag.ContentLen;
        } else {
            // The attribute run lies between the name and the "/>" or '>'.
            const int32_t closerLen = tag.Kind == tkEmpty ? 2 : 1;
            const int32_t runEnd = p + tag.TagLen - 1 - closerLen;
            info.ParamsStart = FirstNonBlank(Text, p + tag.NameLen + 1, runEnd);
            info.ParamsLen = info.ParamsStart > 0 ? TrimmedLength(Text, info.ParamsStart,
                                                                  runEnd + 1 - info.ParamsStart)
                                                  : 0;
            info.ContentStart = 0;
            info.ContentLen = 0;
            if (tag.Kind == tkPaired) {
                int32_t searched = 0;
                const int32_t e = EndTagSearch(p, tag, last, searched);
                if (e == 0) {
                    const int32_t cdata = UnclosedCData(searched, last);
                    if (cdata != 0) {
                        Record(xeNoLastTag, p, cdata, reason::kCDataNotClosed);
                    } else {
                        Record(xeNoLastTag, p, p, reason::kNoEndTag);
                    }
                    return false;
                }
                assert(e >= p + tag.TagLen && int64_t{e} + tag.NameLen + 2 <= last);
                info.ContentStart = p + tag.TagLen;
                info.ContentLen = TrimmedLength(Text, info.ContentStart, e - info.ContentStart);
                restStart = e + tag.NameLen + 3;
            }
        }
        info.RestStart = restStart;
        info.RestLen = Look.RestLength(restStart, last);
        return true;
    }

private:
    void Record(int32_t code, int32_t pos, int32_t where, const char* why) {
        Status = {code, pos, where, why};
    }

    int32_t Fail(int32_t p, int32_t where, const char* why) {
        Record(xeWrongTag, p, where, why);
        return 0;
    }

    // The '<' of the first CDATA section of {from, last} when it is not
    // closed there, or 0. Such a section hides every terminator after it
    // from a search outside CDATA sections (OutsideCData), so a search of
    // that range failed because of it, and the fault is placed on it.
    int32_t UnclosedCData(int32_t from, int32_t last) {
        const int32_t opener = Look.CDataOpener(from, last);
        return opener != 0 && Look.CDataCloser(opener + 7, last) == 0 ? opener : 0;
    }

    // The tag at p, whose terminator a search outside CDATA sections from
    // `from` did not find, is not closed.
    int32_t FailUnterminated(int32_t p, int32_t from, int32_t last, const char* why) {
        const int32_t cdata = UnclosedCData(from, last);
        return cdata != 0 ? Fail(p, cdata, reason::kCDataNotClosed) : Fail(p, p, why);
    }

    static int32_t Special(FoundTag& tag, int32_t p, int32_t e, int32_t markerLen,
                           int32_t terminatorLen) {
        tag.TagLen = e - p + terminatorLen;
        tag.NameLen = markerLen;
        tag.ContentLen = tag.TagLen - 1 - markerLen - terminatorLen;
        tag.Kind = tkSpecial;
        return p;
    }

    // The attribute check of a run, seen by its observer.
    template <class Steps>
    RunOutcome FollowRun(int32_t first, int32_t last, Steps& steps) {
        steps.Start();
        const RunOutcome outcome = CheckRun(first, last, steps);
        steps.Finish(outcome);
        return outcome;
    }

    // The attribute check, one attribute per pass; a blank after a value
    // starts the next.
    template <class Steps>
    RunOutcome CheckRun(int32_t first, int32_t last, Steps& steps) {
        RunOutcome outcome;
        for (;;) {
            const int32_t p = FirstNonBlank(Text, first, last);
            if (p == 0) return outcome;
            if (steps.Known(p, outcome)) return outcome;
            const unsigned char c = At(Text, p);
            if (c == '/' && p < last && At(Text, p + 1) == '>') return Closed(outcome, p + 1);
            if (c == '>') return Closed(outcome, p);
            steps.Attribute(p);
            // The name must be followed directly by '=' and the '=' by a non-blank.
            const int32_t eq = FindClass(Text, kAttributeNameEnd, p + 1, last);
            if (eq == 0 || At(Text, eq) != '=') return Faulty(outcome, p, reason::kNoEquals);
            if (eq == last || IsBlank(At(Text, eq + 1)))
                return Faulty(outcome, p, reason::kNoValue);
            const unsigned char v = At(Text, eq + 1);
            if (v == '"' || v == '\'') {
                const int32_t q = QuoteEnd(Text, static_cast<char>(v), eq + 2, last);
                if (q == 0) return Faulty(outcome, p, reason::kNoClosingQuote);
                steps.Quoted(p, eq, q);
                if (q == last) return outcome;
                const unsigned char w = At(Text, q + 1);
                if (IsBlank(w)) {
                    first = q + 1;
                    continue;
                }
                if (w == '>') return Closed(outcome, q + 1);
                if (w == '/' && q < last - 1 && At(Text, q + 2) == '>') {
                    return Closed(outcome, q + 2);
                }
                return Unfinished(outcome, p);
            }
            if (Strict) return Faulty(outcome, p, reason::kUnquotedValue);
            steps.Unquoted();
            // The value's first character is never taken as its end.
            const int32_t f = FindClass(Text, kUnquotedValueEnd, eq + 2, last);
            if (f == 0) return outcome;
            if (At(Text, f) == '/') {
                if (f < last && At(Text, f + 1) == '>') return Closed(outcome, f + 1);
                return f < last ? Unfinished(outcome, p) : outcome;
            }
            if (At(Text, f) == '>') return Closed(outcome, f);
            first = f + 1;
        }
    }

    static RunOutcome Closed(RunOutcome& outcome, int32_t result) {
        outcome.Result = result;
        return outcome;
    }
    static RunOutcome Faulty(RunOutcome& outcome, int32_t attribute, const char* why) {
        outcome = {0, xeWrongParameter, attribute, why};
        return outcome;
    }
    // A value followed by something that neither separates nor closes.
    static RunOutcome Unfinished(RunOutcome& outcome, int32_t attribute) {
        outcome = {0, xeOK, attribute, reason::kNoSeparator};
        return outcome;
    }

    // FindStrOutsideCData over {from, last}, where find(a, b) finds the
    // pattern within {a, b}: only the first CDATA section of the range is
    // stepped over, and one without its terminator fails the whole search.
    template <class Find>
    int32_t OutsideCData(Find find, int32_t from, int32_t last) {
        const int32_t opener = Look.CDataOpener(from, last);
        if (opener == 0) return find(from, last);
        // Neither of the opener's last two characters is a ']', so this is
        // the first terminator after it.
        const int32_t closer = Look.CDataCloser(opener + 7, last);
        if (closer == 0) return 0;
        if (opener > from) {
            if (const int32_t before = find(from, opener - 1)) return before;
        }
        return find(closer + 3, last);
    }

    // The next occurrence of the opening text "<" + name outside the first
    // CDATA section after where its search starts, as the end-tag search
    // asks for it: only whether it comes before the current end tag
    // matters, so the text is searched no further than that end tag, and a
    // later question carries on where the last one stopped.
    class OpeningSearch {
    public:
        OpeningSearch(TagRules& rules, std::string_view opening, int32_t from, int32_t last)
            : Owner(rules), Opening(opening), Last(last) {
            Restart(from);
        }

        // Starts again at `from`, which only ever moves forward.
        void Restart(int32_t from) {
            // The first CDATA section after `from` is still the one found
            // for an earlier start, unless `from` has passed its opener.
            if (Sections && Opener != 0 && from > Opener) Sections = false;
            From = from;
            Checked = from;
        }

        // The caller has made sure that no occurrence starts before `limit`.
        void NoneBefore(int32_t limit) { Checked = std::max(Checked, limit); }

        // The occurrence if it starts before `limit`, else 0.
        int32_t Before(int32_t limit) {
            if (Checked >= limit) return 0;
            if (!Sections) {
                Opener = Owner.Look.CDataOpener(From, Last);
                Closer = Opener != 0 ? Owner.Look.CDataCloser(Opener + 7, Last) : 0;
                Sections = true;
            }
            if (Opener != 0 && Closer == 0) return 0;
            const auto size = static_cast<int32_t>(Opening.size());
            const int32_t lastStart = Last - size + 1;
            // Where an occurrence may start: before the section (ending
            // before its opener), then after its terminator.
            const int32_t parts[2][2] = {
                {From, Opener != 0 ? Opener - size : lastStart},
                {Opener != 0 ? Closer + 3 : 1, Opener != 0 ? lastStart : 0},
            };
            for (const auto& part : parts) {
                const int32_t a = std::max(part[0], Checked);
                const int32_t b = std::min(part[1], limit - 1);
                if (a > b) continue;
                const int32_t hit = MemFind(Owner.Text, Opening, a, b + size - 1);
                if (hit != 0) return hit;
            }
            Checked = std::max(Checked, limit);
            return 0;
        }

    private:
        TagRules& Owner;
        std::string_view Opening;
        int32_t Last;
        int32_t From = 0;
        int32_t Checked = 0;  // no occurrence starts from From up to Checked - 1
        bool Sections = false;
        int32_t Opener = 0;
        int32_t Closer = 0;
    };

    // FindTag at the candidate `o` of an end-tag search: whether it found a
    // tag there, and what it found.
    template <class Steps>
    bool ExamineCandidate(FoundTag& tag, int32_t o, int32_t last, Steps& steps) {
        if (Look.KnownCandidate(o, last, tag)) return true;
        if (FindTag(tag, o, last, steps) != o) return false;
        Look.KeepCandidate(o, tag);
        return true;
    }

    // The '<' of the end tag matching the paired element at p, or 0; then
    // `searched` is where the search that found no end tag began. Start
    // tags of the same name met before the current end tag are nested and
    // use up one end tag each.
    int32_t EndTagSearch(int32_t p, const FoundTag& start, int32_t last, int32_t& searched) {
        const std::string_view name =
            Text.substr(static_cast<size_t>(p), static_cast<size_t>(start.NameLen));
        const std::string_view end = Look.EndTagText(name);
        const std::string_view opening = Text.substr(static_cast<size_t>(p) - 1, name.size() + 1);
        const auto findEnd = [this, end](int32_t from, int32_t to) {
            return MemFind(Text, end, from, to);
        };
        auto& candidateSteps = Look.CandidateSteps(last);

        const int32_t from = p + start.TagLen;
        int32_t nest = 0;
        // The first end tag is looked for together with the openings before
        // it: mostly there are none, and the content is gone through once.
        bool mayNest = false;
        const auto findFirstEnd = [this, end, opening, &mayNest](int32_t a, int32_t b) {
            return Look.FirstEndTag(end, opening, a, b, mayNest);
        };
        searched = from;
        int32_t e = OutsideCData(findFirstEnd, from, last);
        OpeningSearch openings(*this, opening, from, last);
        if (!mayNest && e != 0) openings.NoneBefore(e);
        for (;;) {
            // Without an end tag neither branch below can be taken.
            if (e == 0) return 0;
            if (const int32_t o = openings.Before(e)) {
                FoundTag candidate;
                if (ExamineCandidate(candidate, o, last, candidateSteps) &&
                    candidate.Kind == tkPaired && candidate.NameLen == start.NameLen) {
                    ++nest;
                }
                openings.Restart(o + 1);
            } else if (nest > 0) {
                --nest;
                searched = e + static_cast<int32_t>(end.size());
                e = OutsideCData(findEnd, searched, last);
            } else {
                return e;
            }
        }
    }

    std::string_view Text;
    bool Strict;
    Lookup& Look;
    ScanStatus& Status;
};

// The plain searches: every question is searched afresh. One FindTag or
// ScanParams asks each of them at most a few times over its own stretch,
// which keeps it linear.
struct PlainLookup {
    std::string_view Text;
    RunSteps Steps;

    int32_t CDataOpener(int32_t from, int32_t last) const {
        return MemFind(Text, "<![CDATA[", from, last);
    }
    int32_t CDataCloser(int32_t from, int32_t last) const {
        return MemFind(Text, "]]>", from, last);
    }
    int32_t CommentEnd(int32_t from, int32_t last) const {
        return MemFind(Text, "-->", from, last);
    }
    int32_t DeclarationEnd(int32_t from, int32_t last) const {
        return MemFind(Text, "?>", from, last);
    }
    int32_t NameEnd(int32_t from, int32_t last) const {
        return FindClass(Text, kElementNameEnd, from, last);
    }
    int32_t FirstEndTag(std::string_view end, std::string_view opening, int32_t from, int32_t last,
                        bool& mayNest) const {
        return FindEndTag(Text, end, opening, from, last, mayNest);
    }
};

}  // namespace nxml::detail

#endif  // NXML_NXMLTAGRULES_H
