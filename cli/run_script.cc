#include "cli/run_script.h"

#include <fmt/format.h>

#include "cli/script_line.h"

namespace veltrano::cli {

ScriptOutcome run_script(std::istream& in, const std::string& source, Caller& caller,
                         const StatusMeaning& meaning, std::ostream& out, bool check_only) {
  ScriptOutcome outcome;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    ++number;
    ScriptLine line;
    std::string error;
    if (!parse_script_line(text, &line, &error)) {
      outcome.ok = false;
      outcome.error = fmt::format("{}:{}: {}", source, number, error);
      return outcome;
    }
    if (!line.call || check_only) continue;
    CallResult result;
    if (!caller.call(*line.call, &result, &error)) {
      outcome.ok = false;
      outcome.error = fmt::format("{}:{}: {}", source, number, error);
      return outcome;
    }
    ++outcome.calls;
    if (result.log_records_lost > 0) ++outcome.calls_without_log_record;
    out << run_line_report(number, *line.call, result, meaning) << '\n';
    out.flush();
  }
  return outcome;
}

}  // namespace veltrano::cli
