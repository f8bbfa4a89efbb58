// `veltrano run`: the calls of a script, one a line, in one run unit.
//
// With check_first the whole script is read and checked first, as `file
// load` reads a dump: a malformed line anywhere stops it with an error that
// names the source and the line ("quickstart.run:7: ...") before any call
// is made; then the lines run in order. Without it each line runs as it is
// read (a program that drives the tool writes a line and reads its result
// before it writes the next), and a malformed line stops the script there.
// Each call prints one result line. With check_only the script is only read
// and checked, and nothing runs at all.
//
// A call that answers a status outside its line's expect= list (else the
// script's list; 0 belongs to every list) counts as unexpected; with
// stop_on_error the script stops after the first such call.
//
// Thread safety: one script at a time per Caller.
#ifndef VELTRANO_CLI_RUN_SCRIPT_H_
#define VELTRANO_CLI_RUN_SCRIPT_H_

#include <cstddef>
#include <functional>
#include <istream>
#include <ostream>
#include <string>
#include <vector>

#include "cli/call_report.h"
#include "cli/call_request.h"
#include "cli/call_result.h"
#include "cli/expected_statuses.h"
#include "cli/text_encoding.h"

namespace veltrano::cli {

// Makes calls; the tool's is the installation's run unit, tests use fakes.
class Caller {
 public:
  virtual ~Caller() = default;
  // Makes one call. Returns false with *error set when the call could not be
  // made at all (a failed status is a result, not an error).
  virtual bool call(const CallRequest& request, CallResult* result, std::string* error) = 0;
  // Makes one transaction step (19, 1019, 20, 21) of the run unit, its
  // status in *status; false with *error when it cannot be made at all.
  virtual bool transaction(int operation, int* status, std::string* error) {
    (void)operation;
    (void)status;
    *error = "this run unit makes no transactions";
    return false;
  }
};

// The longest line a script may have, in bytes: room for a record of
// 65535 bytes written as \xHH escapes, and a key. A longer line (a script
// that is no text at all, /dev/zero) stops the script as malformed before
// it is read whole: once a run grew to gigabytes looking for a line's end.
inline constexpr std::size_t kMaxScriptLine = 1 << 20;

struct ScriptOptions {
  bool check_only = false;
  bool check_first = true;  // false: each line runs as it is read
  TextForm text{};          // lines typed in UTF-8 are converted to Latin-1 first
  bool stop_on_error = false;
  ExpectedStatuses expected = only_success();
};

struct ScriptOutcome {
  bool ok = true;
  std::string error;                 // "source:line: message" when not ok
  int calls = 0;                     // calls made
  int calls_without_log_record = 0;  // calls whose operation log record was lost
  std::vector<int> unexpected;       // script lines whose call answered an unexpected status
  bool stopped_on_error = false;     // stop_on_error ended the script early
};

// What a script line's call printed: the line's number, its request, what
// came back and whether its status was expected. The tool's text, JSON and
// CSV forms are all such printers.
using CallPrinter =
    std::function<void(int line, const CallRequest&, const CallResult&, bool expected)>;
// What a transaction step printed: its line, operation and status.
using StepPrinter = std::function<void(int line, int operation, int status, bool expected)>;

// A step counts as a call (calls, unexpected); without print_step it
// prints nothing.
ScriptOutcome run_script(std::istream& in, const std::string& source, Caller& caller,
                         const CallPrinter& print, const ScriptOptions& options,
                         const StepPrinter& print_step = {});

// A step as the text form prints it: "line 3: transaction begin (19): 0 ...".
std::string step_report(int line, int operation, int status, const StatusMeaning& meaning);

// The printer of the text form: run_line_report() a line on out.
CallPrinter text_printer(std::ostream& out, const StatusMeaning& meaning, bool utf8 = false);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_RUN_SCRIPT_H_
