/*
 * Reads a script line by line, converts and parses each line, and makes its call or transaction
 * step through the Caller. With check_first the parsed lines are queued and made only after the
 * last one has been read; otherwise each is made before the next is read. Both ways go through the
 * same lambda, which fills the outcome and tells the loop whether to go on. Malformed lines and
 * calls that cannot be made clear ok, while an unexpected status is only recorded.
 */
#include "cli/run_script.h"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "cli/script_line.h"

namespace veltrano::cli {

namespace {

// The next line of in without its newline, of at most kMaxScriptLine bytes;
// false at the end of the input. *too_long when the line goes on past that.
bool next_line(std::istream& in, std::string* line, bool* too_long) {
  line->clear();
  std::streambuf* buffer = in.rdbuf();
  for (;;) {
    const int c = buffer->sbumpc();
    if (c == std::char_traits<char>::eof()) {
      in.setstate(std::ios::eofbit);
      // A last line without a newline still counts as a line; the end of input is then reported by
      // the next call, which finds nothing.
      return !line->empty();
    }
    if (c == '\n') return true;
    // The newline is tested first, so a line of exactly kMaxScriptLine bytes passes and only one
    // more byte makes it too long.
    if (line->size() == kMaxScriptLine) {
      *too_long = true;
      return true;
    }
    line->push_back(static_cast<char>(c));
  }
}

}  // namespace

ScriptOutcome run_script(std::istream& in, const std::string& source, Caller& caller,
                         const CallPrinter& print, const ScriptOptions& options,
                         const StepPrinter& print_step) {
  ScriptOutcome outcome;
  // Makes one line's call or transaction step; false when the script ends
  // there.
  auto run = [&](int number, const ScriptLine& line) {
    std::string error;
    // A line's own list replaces the script's list and is not added to it.
    const ExpectedStatuses& expected = line.expect ? *line.expect : options.expected;
    int status = 0;
    bool made = false;
    if (line.transaction) {
      made = caller.transaction(*line.transaction, &status, &error);
    } else {
      CallResult result;
      made = caller.call(*line.call, &result, &error);
      if (made) {
        if (result.log_records_lost > 0) ++outcome.calls_without_log_record;
        status = result.status_number;
        print(number, *line.call, result, expected.contains(status));
      }
    }
    // A call that could not be made ends the script before it is counted in calls.
    if (!made) {
      outcome.ok = false;
      outcome.error = fmt::format("{}:{}: {}", source, number, error);
      return false;
    }
    ++outcome.calls;
    if (line.transaction && print_step)
      print_step(number, *line.transaction, status, expected.contains(status));
    if (!expected.contains(status)) {
      // Recorded before the stop, so after --stop-on-error the last entry is the line that stopped
      // the script. ok stays true.
      outcome.unexpected.push_back(number);
      if (options.stop_on_error) {
        outcome.stopped_on_error = true;
        return false;
      }
    }
    return true;
  };
  struct Call {
    int number;
    ScriptLine line;
  };
  std::vector<Call> checked;  // with check_first, every call, made once all are read
  std::string text;
  int number = 0;
  bool too_long = false;
  while (next_line(in, &text, &too_long)) {
    // Blank and comment lines count too, so that messages give the line's number in the file.
    ++number;
    ScriptLine line;
    std::string error, converted;
    if (too_long) {
      outcome.ok = false;
      outcome.error =
          fmt::format("{}:{}: the line is longer than {} bytes", source, number, kMaxScriptLine);
      return outcome;
    }
    if (!options.text.input(text, &converted, &error) ||
        !parse_script_line(converted, &line, &error)) {
      outcome.ok = false;
      outcome.error = fmt::format("{}:{}: {}", source, number, error);
      return outcome;
    }
    if ((!line.call && !line.transaction) || options.check_only) continue;
    if (options.check_first) {
      checked.push_back({number, std::move(line)});
    } else if (!run(number, line)) {
      return outcome;
    }
  }
  // Empty unless check_first queued something, so a script run as it is read, or only checked,
  // makes no call here.
  for (const Call& call : checked) {
    if (!run(call.number, call.line)) return outcome;
  }
  return outcome;
}

std::string step_report(int line, int operation, int status, const StatusMeaning& meaning) {
  // Whatever is not 19, 1019 or 20 is shown as abort; the script parser yields no other operation
  // than these and 21.
  const char* word = operation == 19     ? "begin"
                     : operation == 1019 ? "begin-concurrent"
                     : operation == 20   ? "end"
                                         : "abort";
  return fmt::format("line {}: transaction {} ({}): {} {}", line, word, operation, status,
                     meaning(status));
}

CallPrinter text_printer(std::ostream& out, const StatusMeaning& meaning, bool utf8) {
  // out is held by reference and must outlive the printer; meaning is copied into it.
  return
      [&out, meaning, utf8](int line, const CallRequest& request, const CallResult& result, bool) {
        out << run_line_report(line, request, result, meaning, utf8) << '\n';
        out.flush();
      };
}

}  // namespace veltrano::cli
