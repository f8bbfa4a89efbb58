#include "cli/text_encoding.h"

#include <algorithm>

#include <fmt/format.h>

#include <optional>
#include <string>

#include "platform/os/env.h"

namespace veltrano::cli {

bool locale_is_utf8(os::Env& env) {
  std::optional<std::string> value;
  for (const char* name : {"LC_ALL", "LC_CTYPE", "LANG"}) {
    value = env.environment_variable(name);
    if (value && !value->empty()) break;
    value.reset();
  }
  if (!value) return false;
  std::string text = *value;
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text.find("utf-8") != std::string::npos || text.find("utf8") != std::string::npos;
}

bool utf8_to_latin1(std::string_view text, std::string* out, std::string* error) {
  std::string result;
  result.reserve(text.size());
  std::size_t character = 0;
  for (std::size_t i = 0; i < text.size();) {
    ++character;
    const auto lead = static_cast<unsigned char>(text[i]);
    if (lead < 0x80) {
      result += static_cast<char>(lead);
      ++i;
      continue;
    }
    // A length of 0 marks a byte that cannot lead: a continuation byte, or C0 and C1, which could
    // only begin overlong forms. F5 and above land in the 3-byte branch here and are set to 0 just
    // after.
    int length = lead >= 0xF0 && lead < 0xF5 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC2 ? 2 : 0;
    if (lead >= 0xF5) length = 0;
    char32_t code = length == 2 ? lead & 0x1F : length == 3 ? lead & 0x0F : lead & 0x07;
    bool valid = length > 0 && i + length <= text.size();
    for (int k = 1; valid && k < length; ++k) {
      const auto next = static_cast<unsigned char>(text[i + k]);
      valid = (next & 0xC0) == 0x80;
      // C3 B1 gives 3 from the lead byte, then 3 << 6 | 0x31 = 0xF1, the letter ñ.
      code = code << 6 | (next & 0x3F);
    }
    // Refuses overlong forms, surrogates and values above U+10FFFF, whose bytes have the right
    // shape but are not valid UTF-8.
    if (valid && ((length == 3 && code < 0x800) || (length == 4 && code < 0x10000) ||
                  code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)))
      valid = false;
    if (!valid) {
      *error = fmt::format(
          "byte {} is not UTF-8, which the locale says the terminal speaks (--raw takes bytes as "
          "given, \\xHH writes one byte)",
          i + 1);
      return false;
    }
    if (code > 0xFF) {
      *error = fmt::format(
          "'{}' (U+{:04X}), character {}, has no Latin-1 form, the suite's character set",
          text.substr(i, length), static_cast<uint32_t>(code), character);
      return false;
    }
    result += static_cast<char>(code);
    i += length;
  }
  *out = std::move(result);
  return true;
}

std::string latin1_to_utf8(std::span<const unsigned char> bytes) {
  std::string out;
  out.reserve(bytes.size());
  for (unsigned char c : bytes) {
    if (c < 0x80) {
      out += static_cast<char>(c);
    } else {
      // The reverse of the decoder: F1 becomes C3 (0xC0 | 3) and B1 (0x80 | 0x31).
      out += static_cast<char>(0xC0 | c >> 6);
      out += static_cast<char>(0x80 | (c & 0x3F));
    }
  }
  return out;
}

bool TextForm::input(std::string_view typed, std::string* out, std::string* error) const {
  if (!utf8) {
    if (unconverted &&
        std::ranges::any_of(typed, [](char c) { return static_cast<unsigned char>(c) >= 0x80; }))
      unconverted();
    out->assign(typed);
    return true;
  }
  return utf8_to_latin1(typed, out, error);
}

}  // namespace veltrano::cli
