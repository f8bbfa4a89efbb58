// veltrano run SCRIPT|-: the calls of a script in one run unit.
//
// A folder given as SCRIPT is refused (it opened as a stream that reads
// nothing, and the run exited 0 having run nothing); a line is bounded in
// length (run_script.h); success is always an expected status
// (expected_statuses.h), as --help, the operator's guide and the code all say.
#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <iostream>

#include "cli/call_report.h"
#include "cli/commands.h"
#include "cli/process_io.h"
#include "cli/run_script.h"
#include "cli/tool_session.h"

namespace veltrano::cli {

namespace {

struct RunOptions {
  std::string script;
  bool check = false;
  bool stop_on_error = false;
  std::string expect;
  OutputForm form = OutputForm::kText;
};

// The printer of the form asked for: JSON one object a line as each call
// returns, CSV a header and a row a call.
CallPrinter printer_of(OutputForm form, bool utf8) {
  switch (form) {
    case OutputForm::kJson:
      return [](int line, const CallRequest& request, const CallResult& result, bool expected) {
        fmt::print("{}\n", call_json(line, request, result, status_text, expected));
        flush_standard_output();
      };
    case OutputForm::kCsv: {
      auto header = std::make_shared<bool>(false);
      return [header, utf8](int line, const CallRequest& request, const CallResult& result,
                            bool expected) {
        if (!*header) fmt::print("{}", csv_row(run_csv_header()));
        *header = true;
        fmt::print("{}",
                   csv_row(run_csv_fields(line, request, result, status_text, expected, utf8)));
        flush_standard_output();
      };
    }
    case OutputForm::kText:
      break;
  }
  // As text_printer writes, each line flushed where its failure's reason is
  // kept.
  return [utf8](int line, const CallRequest& request, const CallResult& result, bool) {
    fmt::print("{}\n", run_line_report(line, request, result, status_text, utf8));
    flush_standard_output();
  };
}

// The printer of a transaction step in the form asked for (CSV rows are
// calls of programs: a step has none).
StepPrinter step_printer_of(OutputForm form) {
  switch (form) {
    case OutputForm::kJson:
      return [](int line, int operation, int status, bool expected) {
        fmt::print("{{\"line\":{},\"transaction\":{},\"status\":{},\"expected\":{}}}\n", line,
                   operation, status, expected ? "true" : "false");
        flush_standard_output();
      };
    case OutputForm::kCsv:
      return {};
    case OutputForm::kText:
      break;
  }
  return [](int line, int operation, int status, bool) {
    fmt::print("{}\n", step_report(line, operation, status, status_text));
    flush_standard_output();
  };
}

// Checks without running: no installation is needed.
class NoCaller : public Caller {
 public:
  // Leaves the result untouched. run_script() skips the call under check_only, so this class just
  // gives it a Caller to refer to.
  bool call(const CallRequest&, CallResult*, std::string*) override { return true; }
};

// Exit code 2, and on standard error which lines answered what was not
// expected.
void report_unexpected(const std::string& source, const ScriptOutcome& outcome,
                       GlobalOptions& global) {
  if (outcome.unexpected.empty()) return;
  std::string lines;
  for (std::size_t i = 0; i < outcome.unexpected.size() && i < 10; ++i)
    lines += (i ? ", " : "") + std::to_string(outcome.unexpected[i]);
  if (outcome.unexpected.size() > 10) lines += ", ...";
  flush_standard_output();
  if (outcome.stopped_on_error) {
    fmt::print(stderr,
               "veltrano: {}:{}: the call answered a status not expected; the script "
               "stops here (--stop-on-error)\n",
               source, outcome.unexpected.back());
  } else {
    fmt::print(stderr, "veltrano: {}: {} of {} calls answered a status not expected (line{} {})\n",
               source, outcome.unexpected.size(), outcome.calls,
               outcome.unexpected.size() == 1 ? "" : "s", lines);
  }
  global.exit_code = 2;
}

void run_run(CLI::App& command, const RunOptions& options, GlobalOptions& global) {
  ScriptOptions script_options;
  script_options.check_only = options.check;
  // A script file is checked whole before its first call; standard input
  // runs as it is read, for a program that drives the tool a call at a time.
  script_options.check_first = options.script != "-";
  script_options.stop_on_error = options.stop_on_error;
  script_options.text = global.text_form();
  std::string error;
  if (command.count("--expect") &&
      !parse_expected_statuses(options.expect, &script_options.expected, &error))
    return global.fail("--expect: " + error);
  std::ifstream file;
  std::istream* in = &std::cin;
  std::string source = "-";
  if (options.script != "-") {
    // A folder opens as a stream that reads nothing: once a run of a
    // folder exited 0 having run nothing.
    std::error_code ec;
    if (std::filesystem::is_directory(options.script, ec))
      return global.fail(fmt::format("{}: is a folder, not a script", options.script));
    file.open(options.script);
    if (!file)
      return global.fail(fmt::format("{}: cannot be read: {}", options.script,
                                     unreadable_reason(*global.env, options.script)));
    in = &file;
    source = options.script;
  }
  std::unique_ptr<ToolSession> session;
  NoCaller no_caller;
  Caller* caller = &no_caller;
  if (!options.check) {
    session = global.open_session();
    if (!session) return;
    caller = session.get();
  }
  ScriptOutcome outcome =
      run_script(*in, source, *caller, printer_of(options.form, script_options.text.utf8),
                 script_options, step_printer_of(options.form));
  std::cout.flush();
  if (!outcome.ok) return global.fail(outcome.error);
  if (outcome.calls_without_log_record > 0) {
    global.fail(fmt::format(
        "{} of {} calls lost their operation log record (marked LOG RECORD LOST; the error log "
        "says why)",
        outcome.calls_without_log_record, outcome.calls));
    global.exit_code = 2;
  }
  if (options.check) fmt::print("{}: well formed\n", source);
  report_unexpected(source, outcome, global);
}

}  // namespace

void add_run_command(CLI::App& app, GlobalOptions& global) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand(
      "run",
      fmt::format(
          "Run a script of calls in one run unit: one call a line, program state kept between "
          "lines "
          "(files stay open, a line without a record reuses the record the program's last call "
          "left), "
          "one result line a call. A script file is read and checked whole first: a malformed line "
          "anywhere stops it with its line number before any call is made (standard input, -, "
          "runs each line as it is read and stops at a malformed one). Exit code 2 when a call "
          "answered a status not expected: 0 always is, and "
          "so are those of --expect, or of a line's expect= for its own call. A line holds at most "
          "{} bytes.",
          kMaxScriptLine));
  run->add_option("SCRIPT", options->script, "Script file, or - for standard input")->required();
  run->add_flag("--check", options->check, "Only check the script's lines; run nothing");
  run->add_option("--expect", options->expect,
                  "Statuses that count as fine besides 0, separated by commas (4,9); a line's "
                  "expect= holds for its own call")
      ->option_text("LIST");
  add_format_option(*run, &options->form, true);
  run->add_flag("--stop-on-error", options->stop_on_error,
                "Stop after the first call that answered a status not expected");
  run->footer(
      "Line syntax:\n"
      "  PROGRAM OPERATION [record=TEXT|record-hex=HEX] [key=TEXT|key-hex=HEX]\n"
      "                    [key-number=N] [open-mode=N] [expect=LIST]   # comment\n"
      "  transaction begin|begin-concurrent|end|abort [expect=LIST]\n"
      "  TEXT is a bare word or \"quoted\" with escapes \\\\ \\\" \\xHH; HEX is hex digits.\n"
      "  OPERATION is a number or a name (insert, get-equal, get-next, ...).\n"
      "Example:\n"
      "  KOVIA02 insert record=\"0001AAAAGarcia Lopez\"\n"
      "  KOVIA02 get-equal key=\"0001Garcia Lopez\" key-number=1");
  run->callback([run, options, &global] { run_run(*run, *options, global); });
}

}  // namespace veltrano::cli
