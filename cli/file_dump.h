// The text form of a data file's records, written by `veltrano file dump`
// and read back by `veltrano file load`:
//
//   dump    = { comment | record }
//   comment = "#" text newline            (also blank lines; skipped on load)
//   record  = '"' escaped text '"' newline    (text form, bytes_format.h)
//           | hex digits newline              (hex form)
//
// A record line holds the whole record, trailing spaces included.
//
// Thread safety: pure functions.
#ifndef VELTRANO_CLI_FILE_DUMP_H_
#define VELTRANO_CLI_FILE_DUMP_H_

#include <optional>
#include <string>
#include <string_view>

#include "cli/bytes_format.h"

namespace veltrano::cli {

enum class DumpForm { kText, kHex };

// One record as a dump line, without the newline.
std::string dump_line(std::span<const unsigned char> record, DumpForm form);

// Reads one dump line. Returns false with *error set for a line that is
// neither a comment nor a record; *record is empty for a comment or blank
// line. REQUIRES: record, error not null.
bool parse_dump_line(std::string_view line, std::optional<Bytes>* record, std::string* error);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_FILE_DUMP_H_
