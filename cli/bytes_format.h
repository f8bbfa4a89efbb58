// Bytes as an operator reads and writes them: text with escapes, hex, and
// a dump of offset, hex and text side by side.
//
//   escaped text  printable ASCII as itself, '\\' and '"' escaped with a
//                 backslash, every other byte as \xHH
//   hex           two hex digits a byte; spaces between digits are allowed
//                 when reading
//
// Thread safety: pure functions.
#ifndef VELTRANO_CLI_BYTES_FORMAT_H_
#define VELTRANO_CLI_BYTES_FORMAT_H_

#include <cstddef>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::cli {

using Bytes = std::vector<unsigned char>;

// The bytes as escaped text (without surrounding quotes). With
// latin1_as_utf8 the printable Latin-1 letters (0xA0 to 0xFF) show as their
// UTF-8 characters instead of escapes.
std::string escape_text(std::span<const unsigned char> bytes, bool latin1_as_utf8 = false);

// Reads escaped text. Accepts the escapes \\ \" \xHH \t \n \r. Returns false
// with *error set on a bad escape. REQUIRES: out, error not null.
bool unescape_text(std::string_view text, Bytes* out, std::string* error);

// Lower-case hex, two digits a byte, no separators.
std::string hex_encode(std::span<const unsigned char> bytes);

// Reads hex digits (either case), ignoring spaces. Returns false with *error
// set on a non-hex character or an odd number of digits.
bool hex_decode(std::string_view text, Bytes* out, std::string* error);

// The bytes with every byte outside printable ASCII shown as '.'.
std::string printable(std::span<const unsigned char> bytes);

// Lines of "offset  hex  |text|", `width` bytes a line, each line ending in
// a newline. REQUIRES: width > 0.
std::string hex_dump(std::span<const unsigned char> bytes, std::size_t width = 16);

// Fits a value into a fixed-width field as the suite moves a shorter text:
// padded on the right with spaces. Returns false with *error set when the
// value is longer than the field.
bool fit_to_field(const Bytes& value, std::size_t width, Bytes* out, std::string* error);

// The bytes of a text (a field of a record, read as a string).
inline std::span<const unsigned char> bytes_of(std::string_view text) {
  return {reinterpret_cast<const unsigned char*>(text.data()), text.size()};
}

// The bytes with trailing spaces removed.
std::span<const unsigned char> trim_right(std::span<const unsigned char> bytes);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_BYTES_FORMAT_H_
