/*
 * Turns a TZ text into seconds east of UTC by moving one index over the name, the sign and the
 * hour, minute and second fields. Text left over refuses the whole.
 */
#include "platform/os/windows_zone.h"

namespace veltrano::os {
namespace {

bool is_letter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}
bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Reads one or two digits at text[*at].
std::optional<int> number(std::string_view text, std::size_t* at) {
  if (*at >= text.size() || !is_digit(text[*at])) return std::nullopt;
  int n = text[(*at)++] - '0';
  if (*at < text.size() && is_digit(text[*at])) n = n * 10 + (text[(*at)++] - '0');
  return n;
}

}  // namespace

// POSIX counts hours west, so the sum is negated at the end: "<+0530>-5:30" gives west = 18000 +
// 1800 and sign -1, hence 19800.
std::optional<int> fixed_zone_offset(std::string_view tz) {
  std::size_t at = 0;
  if (!tz.empty() && tz[0] == '<') {
    at = tz.find('>');
    if (at == std::string_view::npos || at < 2) return std::nullopt;
    ++at;
  } else {
    while (at < tz.size() && is_letter(tz[at])) ++at;
    if (at < 3) return std::nullopt;
  }
  int sign = 1;
  if (at < tz.size() && (tz[at] == '+' || tz[at] == '-')) sign = tz[at++] == '-' ? -1 : 1;
  std::optional<int> hours = number(tz, &at);
  if (!hours || *hours > 24) return std::nullopt;
  int west = *hours * 3600;
  // Minutes weigh 60, seconds 1. A missing colon ends the loop, and the length check below judges
  // what remains.
  for (int unit : {60, 1}) {
    if (at >= tz.size() || tz[at] != ':') break;
    ++at;
    std::optional<int> part = number(tz, &at);
    if (!part || *part > 59) return std::nullopt;
    west += *part * unit;
  }
  if (at != tz.size()) return std::nullopt;  // a daylight-saving part, or junk
  return -sign * west;
}

}  // namespace veltrano::os
