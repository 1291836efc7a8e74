// Internal to the library: the longest text it reads, shared by the scanner,
// both parsers and ParseContent. Not installed.
#ifndef NXML_NXMLLIMITS_H
#define NXML_NXMLLIMITS_H

#include <cstddef>
#include <cstdint>

#include "NXmlUtils.h"

namespace nxml::detail {

// Positions are 32-bit: a text is read up to this many characters, so that a
// position plus the length of any marker still fits. The parsers refuse a
// longer text; the scanner's free functions see only this much of one.
inline constexpr std::size_t kMaxTextLength = XMLMaxTextLength;

#if defined(NXML_TEST_SEAMS)
// The internal test build lets tests lower the limit, to try the rule on short
// texts.
extern std::size_t MaxTextLength;
#else
inline constexpr std::size_t MaxTextLength = kMaxTextLength;
#endif

}  // namespace nxml::detail

#endif  // NXML_NXMLLIMITS_H
