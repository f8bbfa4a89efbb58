/*
 * Turns a comma-separated list into an ordered set of statuses, and such a set back into words;
 * parsing fills a local set, so a refused list leaves *out untouched.
 */
#include "cli/expected_statuses.h"

#include <fmt/format.h>

namespace veltrano::cli {

bool parse_expected_statuses(std::string_view text, ExpectedStatuses* out, std::string* error) {
  ExpectedStatuses statuses = only_success();
  std::size_t start = 0;
  for (;;) {
    std::size_t comma = text.find(',', start);
    std::string_view part = text.substr(
        start, comma == std::string_view::npos ? std::string_view::npos : comma - start);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    // An empty part is refused, so "", "4," and "4,,9" all fail. Seven digits reach 9999999 at
    // most, which the int below holds without overflow.
    if (part.empty() || part.size() > 7 ||
        part.find_first_not_of("0123456789") != std::string_view::npos) {
      *error = fmt::format("'{}' is not a list of statuses such as 0,4,9", text);
      return false;
    }
    int value = 0;
    for (char c : part) value = value * 10 + (c - '0');
    // A repeated number, or a 0 given outright, changes nothing in the set.
    statuses.insert(value);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  *out = std::move(statuses);
  return true;
}

std::string describe_expected_statuses(const ExpectedStatuses& statuses) {
  std::string out;
  std::size_t i = 0;
  for (int status : statuses) {
    if (i > 0) out += i + 1 == statuses.size() ? " or " : ", ";
    out += std::to_string(status);
    ++i;
  }
  return out;
}

}  // namespace veltrano::cli
