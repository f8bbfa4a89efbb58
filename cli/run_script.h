// `veltrano run`: the calls of a script, one a line, in one run unit.
//
// Lines run in order as they are read; each call prints one result line.
// A malformed line stops the script with an error that names the source and
// the line ("quickstart.run:7: ..."): nothing after it runs. With check_only
// the script is only read and checked, and nothing runs at all.
//
// Thread safety: one script at a time per Caller.
#ifndef VELTRANO_CLI_RUN_SCRIPT_H_
#define VELTRANO_CLI_RUN_SCRIPT_H_

#include <istream>
#include <ostream>
#include <string>

#include "cli/call_report.h"
#include "cli/call_request.h"
#include "cli/call_result.h"

namespace veltrano::cli {

// Makes calls; the tool's is the installation's run unit, tests use fakes.
class Caller {
 public:
  virtual ~Caller() = default;
  // Makes one call. Returns false with *error set when the call could not be
  // made at all (a failed status is a result, not an error).
  virtual bool call(const CallRequest& request, CallResult* result, std::string* error) = 0;
};

struct ScriptOutcome {
  bool ok = true;
  std::string error;                 // "source:line: message" when not ok
  int calls = 0;                     // calls made
  int calls_without_log_record = 0;  // calls whose operation log record was lost
};

ScriptOutcome run_script(std::istream& in, const std::string& source, Caller& caller,
                         const StatusMeaning& meaning, std::ostream& out, bool check_only);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_RUN_SCRIPT_H_
