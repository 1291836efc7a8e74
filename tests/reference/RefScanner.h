// A plain, slow transcription of the scanning rules, kept only to check the
// library against: every search is the simple loop the rules describe, with
// no memory between calls. Same interface as the library, with the
// strictness passed in. A range reaching outside the text is cut down to it
// at the entry of each function, as the library does.
#ifndef NXML_TESTS_REFSCANNER_H
#define NXML_TESTS_REFSCANNER_H

#include <cstdint>
#include <string>
#include <string_view>

#include "NXmlUtils.h"

namespace ref {

using nxml::TTagInfo;
using nxml::TTextRange;

bool IsStrAt(std::string_view pattern, std::string_view text, int32_t pos);
int32_t FindStr(std::string_view pattern, std::string_view text, const TTextRange& range);
int32_t FindStrOutsideCData(std::string_view pattern, std::string_view text,
                            const TTextRange& range);
int32_t SkipBlanks(std::string_view text, const TTextRange& range);
int32_t FindChar(char ch, std::string_view text, const TTextRange& range);
int32_t FindCharOf(std::string_view set, std::string_view text, const TTextRange& range);
int32_t FindQuoteEnd(char quote, std::string_view text, const TTextRange& range);

int32_t ScanParams(std::string_view text, const TTextRange& range, bool strict);
int32_t FindTag(int32_t& TagLen, int32_t& NameLen, int32_t& ContentLen, int32_t& Kind,
                std::string_view text, const TTextRange& range, bool strict);
// Writes nxml::XMLErrorCode and nxml::XMLErrorPos exactly as the library must.
bool ScanTag(TTagInfo& info, std::string_view text, const TTextRange& range, bool strict);
bool ScanTagStrings(std::string& name, std::string& params, std::string& content, std::string& rest,
                    std::string_view text, int32_t start, bool strict);

}  // namespace ref

#endif  // NXML_TESTS_REFSCANNER_H
