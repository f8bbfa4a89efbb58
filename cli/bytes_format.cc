/*
 * Converts bytes to operator-readable text and back, in escaped and hex form, and lays out dumps
 * and space-padded fields. The two readers, unescape_text and hex_decode, clear their output first
 * and append as they go, so after a failure it holds the bytes decoded before the fault. hex_value
 * and is_printable decide what counts as a digit and as visible text for all of them.
 */
#include "cli/bytes_format.h"

#include <fmt/format.h>

namespace veltrano::cli {

namespace {

int hex_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool is_printable(unsigned char c) {
  return c >= 0x20 && c < 0x7F;
}

}  // namespace

std::string escape_text(std::span<const unsigned char> bytes, bool latin1_as_utf8) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    // Tested before is_printable, because both characters are printable and would otherwise go out
    // unescaped.
    if (c == '\\' || c == '"') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (is_printable(c)) {
      out += static_cast<char>(c);
    } else if (latin1_as_utf8 && c >= 0xA0) {
      // Builds the two-byte UTF-8 form: 0xE9 gives 0xC0 | 3 = 0xC3, then 0x80 | 0x29 = 0xA9. Bytes
      // 0x80 to 0x9F still become escapes.
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
      out += fmt::format("\\x{:02x}", c);
    }
  }
  return out;
}

bool unescape_text(std::string_view text, Bytes* out, std::string* error) {
  out->clear();
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c != '\\') {
      out->push_back(static_cast<unsigned char>(c));
      continue;
    }
    if (++i == text.size()) {
      *error = "a backslash ends the text";
      return false;
    }
    switch (text[i]) {
      case '\\':
        out->push_back('\\');
        break;
      case '"':
        out->push_back('"');
        break;
      case 't':
        out->push_back('\t');
        break;
      case 'n':
        out->push_back('\n');
        break;
      case 'r':
        out->push_back('\r');
        break;
      case 'x': {
        // A digit past the end of the text counts as -1, so a cut-off "\x4" fails like a wrong
        // digit.
        int high = i + 1 < text.size() ? hex_value(text[i + 1]) : -1;
        int low = i + 2 < text.size() ? hex_value(text[i + 2]) : -1;
        if (high < 0 || low < 0) {
          *error = "\\x needs two hex digits";
          return false;
        }
        out->push_back(static_cast<unsigned char>(high * 16 + low));
        // Skips both digits; the loop's own increment then moves past the second one.
        i += 2;
        break;
      }
      default:
        *error = fmt::format("unknown escape \\{}", text[i]);
        return false;
    }
  }
  return true;
}

std::string hex_encode(std::span<const unsigned char> bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (unsigned char c : bytes) {
    out += kDigits[c >> 4];
    out += kDigits[c & 0x0F];
  }
  return out;
}

bool hex_decode(std::string_view text, Bytes* out, std::string* error) {
  out->clear();
  // Holds the high digit until its partner arrives, or -1 between bytes. Spaces leave it alone, so
  // "4 1" still makes the single byte 0x41.
  int pending = -1;
  for (std::size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    if (c == ' ') continue;
    int value = hex_value(c);
    if (value < 0) {
      *error = fmt::format("'{}' at position {} is not a hex digit", c, i + 1);
      return false;
    }
    if (pending < 0) {
      pending = value;
    } else {
      out->push_back(static_cast<unsigned char>(pending * 16 + value));
      pending = -1;
    }
  }
  if (pending >= 0) {
    *error = "an odd number of hex digits";
    return false;
  }
  return true;
}

std::string printable(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) out += is_printable(c) ? static_cast<char>(c) : '.';
  return out;
}

std::string hex_dump(std::span<const unsigned char> bytes, std::size_t width) {
  std::string out;
  for (std::size_t offset = 0; offset < bytes.size(); offset += width) {
    // The last line may be short: 17 bytes at width 16 leave one byte at offset 000010, and
    // fifteen blank cells keep the text column aligned.
    auto line = bytes.subspan(offset, std::min(width, bytes.size() - offset));
    out += fmt::format("{:06x}  ", offset);
    for (std::size_t i = 0; i < width; ++i) {
      if (i < line.size())
        out += fmt::format("{:02x} ", line[i]);
      else
        out += "   ";
    }
    out += fmt::format(" |{}|\n", printable(line));
  }
  return out;
}

bool fit_to_field(const Bytes& value, std::size_t width, Bytes* out, std::string* error) {
  if (value.size() > width) {
    *error = fmt::format("{} bytes do not fit in {}", value.size(), width);
    return false;
  }
  *out = value;
  // Can only grow the value, since longer ones were refused above; an empty value becomes a field
  // full of spaces.
  out->resize(width, ' ');
  return true;
}

// Returns a view into the caller's bytes, not a copy, so it is valid only as long as they are. All
// spaces give an empty view.
std::span<const unsigned char> trim_right(std::span<const unsigned char> bytes) {
  std::size_t n = bytes.size();
  while (n > 0 && bytes[n - 1] == ' ') --n;
  return bytes.first(n);
}

}  // namespace veltrano::cli
