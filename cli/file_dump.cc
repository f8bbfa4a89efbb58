/*
 * Turns a record into one line of a dump and reads such a line back, choosing between text and hex
 * by whether the line begins with a quote.
 */
#include "cli/file_dump.h"

namespace veltrano::cli {

std::string dump_line(std::span<const unsigned char> record, DumpForm form) {
  if (form == DumpForm::kHex) return hex_encode(record);
  return "\"" + escape_text(record) + "\"";
}

bool parse_dump_line(std::string_view line, std::optional<Bytes>* record, std::string* error) {
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  std::size_t start = line.find_first_not_of(" \t");
  if (start == std::string_view::npos || line[start] == '#') {
    record->reset();
    return true;
  }
  Bytes bytes;
  if (line.front() == '"') {
    // A lone quote is both the first and the last character; without the size test, size() - 2
    // would wrap round to a huge length.
    if (line.size() < 2 || line.back() != '"') {
      *error = "a text record must end with a quote";
      return false;
    }
    if (!unescape_text(line.substr(1, line.size() - 2), &bytes, error)) return false;
  } else if (!hex_decode(line, &bytes, error)) {
    return false;
  }
  *record = std::move(bytes);
  return true;
}

}  // namespace veltrano::cli
