// The lines of a `veltrano run` script: one call a line.
//
//   line     = blank | comment | (call | step) [comment]
//   comment  = "#" anything to the end of the line
//   call     = PROGRAM OPERATION { option }
//   step     = "transaction" ("begin" | "begin-concurrent" | "end" | "abort")
//              [ "expect=" value ]
//   option   = NAME "=" value
//   NAME     = record | record-hex | key | key-hex | key-number | open-mode
//            | expect
//   value    = '"' escaped text '"' | bare word (no spaces, quotes or "#")
//
//   KOVIA02 insert record="0001AAAAGarcia Lopez" key-number=0
//   KOVIA02 get-equal key="0001Garcia Lopez" key-number=1
//   KOVIA03 5 record-hex="30303031"      # get equal on key 0
//   KOVIA03 get-equal record=0009 expect=4
//   transaction begin                   # the calls up to its end change
//   transaction end                     # every file together, or none
//
// PROGRAM is KOVIA01 to KOVIA06, letter case ignored; OPERATION a number or
// a name (operation_names.h). Escaped text is that of bytes_format.h; a
// record or key shorter than its buffer is padded with spaces. An option
// given twice, or both the text and the hex form of one buffer, is an error.
// expect= lists the statuses that count as fine for this call
// (expected_statuses.h); without it the script's list holds. A step is the
// record manager's begin (19), concurrent begin (1019), end (20) or abort
// (21) transaction of the script's run unit; "transaction" and its word in
// any letter case.
//
// Thread safety: pure functions.
#ifndef VELTRANO_CLI_SCRIPT_LINE_H_
#define VELTRANO_CLI_SCRIPT_LINE_H_

#include <optional>
#include <string>
#include <string_view>

#include "cli/call_request.h"
#include "cli/expected_statuses.h"

namespace veltrano::cli {

struct ScriptLine {
  std::optional<CallRequest> call;  // empty for a blank or comment line
  std::optional<int> transaction;   // a step: the record manager's operation
  std::optional<ExpectedStatuses> expect;
};

// Parses one line (without its newline). Returns false with *error set to a
// message that says what is wrong and where in the line. REQUIRES: out,
// error not null.
bool parse_script_line(std::string_view line, ScriptLine* out, std::string* error);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_SCRIPT_LINE_H_
