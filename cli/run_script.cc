/*
 * Runs a script in step with its reading: a line is converted to the records' character set,
 * parsed, sent to the Caller and its result handed to the printer before the next line is read.
 * The outcome gathers counts and unexpected lines on the way, so it also tells what ran before an
 * early end.
 */
#include "cli/run_script.h"

#include <fmt/format.h>

#include "cli/script_line.h"

namespace veltrano::cli {

ScriptOutcome run_script(std::istream& in, const std::string& source, Caller& caller,
                         const CallPrinter& print, const ScriptOptions& options) {
  ScriptOutcome outcome;
  std::string text;
  int number = 0;
  while (std::getline(in, text)) {
    // Blank and comment lines count too, so the number matches the one an editor shows.
    ++number;
    ScriptLine line;
    std::string error, converted;
    if (!options.text.input(text, &converted, &error) ||
        !parse_script_line(converted, &line, &error)) {
      outcome.ok = false;
      outcome.error = fmt::format("{}:{}: {}", source, number, error);
      return outcome;
    }
    if (!line.call || options.check_only) continue;
    CallResult result;
    if (!caller.call(*line.call, &result, &error)) {
      outcome.ok = false;
      outcome.error = fmt::format("{}:{}: {}", source, number, error);
      return outcome;
    }
    ++outcome.calls;
    if (result.log_records_lost > 0) ++outcome.calls_without_log_record;
    // A line's own list replaces the script's rather than adding to it: with expect=4, status 0 is
    // unexpected.
    const ExpectedStatuses& expected = line.expect ? *line.expect : options.expected;
    print(number, *line.call, result, expected.contains(result.status_number));
    if (!expected.contains(result.status_number)) {
      outcome.unexpected.push_back(number);
      if (options.stop_on_error) {
        outcome.stopped_on_error = true;
        return outcome;
      }
    }
  }
  return outcome;
}

// out is held by reference and must outlive the printer.
CallPrinter text_printer(std::ostream& out, const StatusMeaning& meaning, bool utf8) {
  return
      [&out, meaning, utf8](int line, const CallRequest& request, const CallResult& result, bool) {
        out << run_line_report(line, request, result, meaning, utf8) << '\n';
        out.flush();
      };
}

}  // namespace veltrano::cli
