// The tag scanner's free functions: ScanParams and FindTag over the plain
// searches, ScanTag and ScanTagStrings over the remembering lookups of one
// scan.
#include <string>
#include <utility>

#include "NXmlSearch.h"
#include "NXmlTagRules.h"
#include "NXmlTextIndex.h"

namespace nxml {

namespace {

using detail::Bounds;
using detail::Clamp;
using detail::PlainLookup;
using detail::ScanStatus;
using detail::TagRules;

bool Strict() {
    return XMLStrictParams.load(std::memory_order_relaxed);
}

// The status as the caller left it: ScanParams and FindTag change it only
// where they find a fault.
ScanStatus CurrentStatus() {
    return {XMLErrorCode, XMLErrorPos, 0, nullptr};
}

}  // namespace

int32_t ScanParams(std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    PlainLookup lookup{text, {}};
    ScanStatus status = CurrentStatus();
    const int32_t result = TagRules<PlainLookup>(text, Strict(), lookup, status)
                               .ScanParams(b.First, b.Last, lookup.Steps);
    detail::StoreScanStatus(status);
    return result;
}

int32_t FindTag(int32_t& TagLen, int32_t& NameLen, int32_t& ContentLen, int32_t& Kind,
                std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    PlainLookup lookup{text, {}};
    ScanStatus status = CurrentStatus();
    detail::FoundTag tag;
    const int32_t p = TagRules<PlainLookup>(text, Strict(), lookup, status)
                          .FindTag(tag, b.First, b.Last, lookup.Steps);
    detail::StoreScanStatus(status);
    TagLen = tag.TagLen;
    NameLen = tag.NameLen;
    ContentLen = tag.ContentLen;
    Kind = tag.Kind;
    return p;
}

bool ScanTag(TTagInfo& info, std::string_view text, const TTextRange& range) {
    const Bounds b = Clamp(text, range);
    // One scan may examine many candidates over the same stretch (an
    // end-tag search), so it remembers what it learns, for this scan alone.
    detail::TextIndex index(text);
    ScanStatus status{xeOK, 0, 0, nullptr};
    const bool found =
        TagRules<detail::TextIndex>(text, Strict(), index, status).ScanTag(info, b.First, b.Last);
    detail::StoreScanStatus(status);
    // The index tells only whether something follows; this RestLen is exact.
    if (found) {
        info.RestLen = detail::TrimmedLength(text, info.RestStart, b.Last - info.RestStart + 1);
    }
    return found;
}

bool ScanTagStrings(std::string& name, std::string& params, std::string& content, std::string& rest,
                    std::string_view text, int32_t start) {
    TTagInfo info{};
    if (!ScanTag(info, text, {start, detail::Length(text)})) return false;
    // Every piece is copied before any string changes: the text may be one
    // of them (the content or the rest of an earlier scan).
    std::string pieces[] = {std::string(detail::Piece(text, info.NameStart, info.NameLen)),
                            std::string(detail::Piece(text, info.ParamsStart, info.ParamsLen)),
                            std::string(detail::Piece(text, info.ContentStart, info.ContentLen)),
                            std::string(detail::Piece(text, info.RestStart, info.RestLen))};
    name = std::move(pieces[0]);
    params = std::move(pieces[1]);
    content = std::move(pieces[2]);
    rest = std::move(pieces[3]);
    return true;
}

}  // namespace nxml
