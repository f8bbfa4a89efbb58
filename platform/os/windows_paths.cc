/*
 * Checks and splits Windows paths and converts them between UTF-8 and UTF-16. The unnamed
 * namespace holds the work, with templates written once for narrow and wide characters; the
 * exported functions at the end pick the character type. Decoding is strict and fails as a whole,
 * while encoding cannot fail and substitutes what it cannot represent, so a name with a lone
 * surrogate does not survive a round trip. Nothing is shared between calls, so they may come in
 * any order.
 */
#include "platform/os/windows_paths.h"

#include <array>
#include <cstdint>

namespace veltrano::os {
namespace {

constexpr char32_t kReplacement = 0xFFFD;

bool is_separator(char c) {
  return c == '\\' || c == '/';
}

bool is_letter(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// Changes ASCII letters only, whatever the locale, so the bytes of a multi-byte UTF-8 character
// pass through intact for the superscript comparison below.
char upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}

// Whether one path component is a device name, per the rules in the header.
bool component_is_device(std::string_view name) {
  // The stem: up to the first dot or colon, without trailing spaces.
  std::size_t end = name.find_first_of(".:");
  // With no dot or colon, end is npos and substr takes the whole name. "Nul .txt" gives "Nul ",
  // then "Nul", and matches as "NUL".
  std::string_view stem = name.substr(0, end);
  while (!stem.empty() && stem.back() == ' ') stem.remove_suffix(1);
  std::string up;
  for (char c : stem) up += upper(c);
  static constexpr std::array<std::string_view, 6> kPlain = {"CON", "PRN",    "AUX",
                                                             "NUL", "CONIN$", "CONOUT$"};
  for (std::string_view device : kPlain) {
    if (up == device) return true;
  }
  if (up.size() < 4 || (up.compare(0, 3, "COM") != 0 && up.compare(0, 3, "LPT") != 0)) return false;
  // A view of up itself: up.substr(3) would make a temporary string and leave digit dangling.
  // "COM1" leaves "1" and matches; "COM0" and "COM10" do not.
  std::string_view digit = std::string_view(up).substr(3);
  if (digit.size() == 1) return digit[0] >= '1' && digit[0] <= '9';
  // Superscript one, two and three (U+00B9, U+00B2, U+00B3) in UTF-8.
  return digit == "\xC2\xB9" || digit == "\xC2\xB2" || digit == "\xC2\xB3";
}

template <typename Char>
std::size_t last_separator(std::basic_string_view<Char> path) {
  // i stays one past the character tested, so the unsigned counter ends at 0 without wrapping.
  for (std::size_t i = path.size(); i > 0; --i) {
    if (path[i - 1] == Char('\\') || path[i - 1] == Char('/')) return i - 1;
  }
  return std::basic_string_view<Char>::npos;
}

template <typename Char>
std::basic_string<Char> parent_folder_of(std::basic_string_view<Char> path) {
  std::size_t at = last_separator(path);
  if (at == std::basic_string_view<Char>::npos) {
    // "C:x" is x in drive C's current folder.
    if (path.size() >= 2 && path[1] == Char(':')) return std::basic_string<Char>(path.substr(0, 2));
    return std::basic_string<Char>(1, Char('.'));
  }
  // Keep the separator of a root: "\x", "C:\x".
  bool root = at == 0 || (at == 2 && path[1] == Char(':'));
  return std::basic_string<Char>(path.substr(0, root ? at + 1 : at));
}

template <typename String>
void append_utf16(char32_t c, String* out) {
  using Unit = typename String::value_type;
  if (c < 0x10000) {
    out->push_back(static_cast<Unit>(c));
  } else {
    // U+1F600 becomes 0xF600 here; its top ten bits, 0x3D, give 0xD83D and its low ten, 0x200,
    // give 0xDE00.
    c -= 0x10000;
    out->push_back(static_cast<Unit>(0xD800 + (c >> 10)));
    out->push_back(static_cast<Unit>(0xDC00 + (c & 0x3FF)));
  }
}

template <typename String>
bool decode_utf8(std::string_view text, String* out) {
  // Built aside so that a failure halfway leaves *out as it was.
  String result;
  result.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    if (byte < 0x80) {
      result.push_back(static_cast<typename String::value_type>(byte));
      ++i;
      continue;
    }
    int extra;
    char32_t c;
    // The smallest code point that needs this many bytes. C0 AF decodes to 0x2F, below 0x80, and
    // is refused as overlong.
    char32_t least;
    if ((byte & 0xE0) == 0xC0) {
      extra = 1, c = byte & 0x1F, least = 0x80;
    } else if ((byte & 0xF0) == 0xE0) {
      extra = 2, c = byte & 0x0F, least = 0x800;
    } else if ((byte & 0xF8) == 0xF0) {
      extra = 3, c = byte & 0x07, least = 0x10000;
    } else {
      return false;
    }
    // The lead byte counts in the remainder, so extra + 1 bytes must be left before the loop may
    // read text[i + k].
    if (text.size() - i <= static_cast<std::size_t>(extra)) return false;
    for (int k = 1; k <= extra; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next & 0xC0) != 0x80) return false;
      c = (c << 6) | (next & 0x3F);
    }
    if (c < least || c > 0x10FFFF || (c >= 0xD800 && c <= 0xDFFF)) return false;
    append_utf16(c, &result);
    i += extra + 1;
  }
  *out = std::move(result);
  return true;
}

void append_utf8(char32_t c, std::string* out) {
  if (c < 0x80) {
    out->push_back(static_cast<char>(c));
  } else if (c < 0x800) {
    out->push_back(static_cast<char>(0xC0 | (c >> 6)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else if (c < 0x10000) {
    out->push_back(static_cast<char>(0xE0 | (c >> 12)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  } else {
    out->push_back(static_cast<char>(0xF0 | (c >> 18)));
    out->push_back(static_cast<char>(0x80 | ((c >> 12) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | ((c >> 6) & 0x3F)));
    out->push_back(static_cast<char>(0x80 | (c & 0x3F)));
  }
}

template <typename Char>
std::string encode_utf8(std::basic_string_view<Char> text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Going through uint16_t keeps the value within 16 bits before it is widened for the range
    // tests.
    auto unit = static_cast<char32_t>(static_cast<uint16_t>(text[i]));
    if (unit >= 0xD800 && unit <= 0xDBFF && i + 1 < text.size()) {
      auto low = static_cast<char32_t>(static_cast<uint16_t>(text[i + 1]));
      if (low >= 0xDC00 && low <= 0xDFFF) {
        append_utf8(0x10000 + ((unit - 0xD800) << 10) + (low - 0xDC00), &out);
        ++i;
        continue;
      }
    }
    // An unpaired surrogate uses up one unit only, so the unit after it is still read: D800 0041
    // becomes U+FFFD and "A".
    append_utf8(unit >= 0xD800 && unit <= 0xDFFF ? kReplacement : unit, &out);
  }
  return out;
}

}  // namespace

bool utf16_of(std::string_view text, std::u16string* out) {
  return decode_utf8(text, out);
}

std::string utf8_of(std::u16string_view text) {
  return encode_utf8(text);
}

bool names_device(std::string_view path) {
  // Tested first because the walk below would see only a "." component, whose stem is empty.
  if (path.size() >= 4 && is_separator(path[0]) && is_separator(path[1]) && path[2] == '.' &&
      is_separator(path[3])) {
    return true;
  }
  std::size_t start = 0;
  while (start <= path.size()) {
    std::size_t end = start;
    while (end < path.size() && !is_separator(path[end])) ++end;
    // Doubled or leading separators give empty components, which are skipped. A device name counts
    // in the middle of a path too, as in "C:\aux\x".
    if (end > start && component_is_device(path.substr(start, end - start))) return true;
    start = end + 1;
  }
  return false;
}

bool is_full_path(std::string_view path) {
  if (path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_separator(path[2]))
    return true;
  // A third separator is refused, so "\\\x" is not a full path; the '?' of "\\?\" passes as an
  // ordinary character.
  return path.size() >= 3 && is_separator(path[0]) && is_separator(path[1]) &&
         !is_separator(path[2]);
}

std::string parent_folder(std::string_view path) {
  return parent_folder_of(path);
}

#ifdef _WIN32
bool utf16_of(std::string_view text, std::wstring* out) {
  return decode_utf8(text, out);
}
std::string utf8_of(std::wstring_view text) {
  return encode_utf8(text);
}
std::wstring parent_folder(std::wstring_view path) {
  return parent_folder_of(path);
}
#endif

}  // namespace veltrano::os
