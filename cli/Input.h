// Reading a document's bytes for the parser, refusing what it cannot take.
#ifndef NXML_CLI_INPUT_H
#define NXML_CLI_INPUT_H

#include <cstdint>
#include <string>

#include "NXmlUtils.h"

namespace cli {

/// The longest text the parser reads; a longer file is refused unread.
constexpr std::uint64_t kMaxInputBytes = nxml::XMLMaxTextLength;

enum class FileKinds {
    Any,          ///< whatever open() gives: a FIFO waits for its writer, as with cat
    RegularOnly,  ///< regular files only; nothing ever waits for a writer
};

/// The name a file is shown by: "<stdin>" for "-".
std::string ShownName(const std::string& file);

/// Reads the named file, or standard input for "-", into `data`; false with
/// `error` set (a short phrase, "is a directory") when it cannot be read. A
/// regular file over the limit is refused before a byte of it is read.
bool ReadInput(const std::string& file, FileKinds kinds, std::string& data, std::string& error);

}  // namespace cli

#endif  // NXML_CLI_INPUT_H
