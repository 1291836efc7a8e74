// Reading a document's bytes for the parser, refusing what it cannot take.
#ifndef NXML_CLI_INPUT_H
#define NXML_CLI_INPUT_H

#include <cstdint>
#include <string>

namespace cli {

/// The parser describes positions with 32-bit integers and refuses texts
/// whose positions, one past the end included, would not fit.
constexpr std::uint64_t kMaxInputBytes = INT32_MAX - 1;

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
