// veltrano run SCRIPT|-: the calls of a script in one run unit.
#include <fmt/format.h>

#include <fstream>
#include <iostream>

#include "cli/commands.h"
#include "cli/run_script.h"
#include "cli/tool_session.h"

namespace veltrano::cli {

namespace {

struct RunOptions {
  std::string script;
  bool check = false;
};

// Checks without running: no installation is needed.
class NoCaller : public Caller {
 public:
  bool call(const CallRequest&, CallResult*, std::string*) override { return true; }
};

void run_run(const RunOptions& options, GlobalOptions& global) {
  std::ifstream file;
  std::istream* in = &std::cin;
  std::string source = "-";
  if (options.script != "-") {
    file.open(options.script);
    if (!file) return global.fail(fmt::format("{}: cannot be read", options.script));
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
  ScriptOutcome outcome = run_script(*in, source, *caller, status_text, std::cout, options.check);
  std::cout.flush();
  if (!outcome.ok) return global.fail(outcome.error);
  if (outcome.calls_without_log_record > 0) {
    global.fail(fmt::format(
        "{} of {} calls lost their operation log record (marked LOG RECORD LOST; the error log "
        "says why)",
        outcome.calls_without_log_record, outcome.calls));
    global.exit_code = 2;
    return;
  }
  if (options.check) fmt::print("{}: well formed\n", source);
}

}  // namespace

void add_run_command(CLI::App& app, GlobalOptions& global) {
  auto options = std::make_shared<RunOptions>();
  CLI::App* run = app.add_subcommand(
      "run",
      "Run a script of calls in one run unit: one call a line, program state kept between lines "
      "(files stay open, a line without a record reuses the record the program's last call left), "
      "one result line a call. A malformed line stops the script with its line number; nothing "
      "after it runs.");
  run->add_option("SCRIPT", options->script, "Script file, or - for standard input")->required();
  run->add_flag("--check", options->check, "Only check the script's lines; run nothing");
  run->footer(
      "Line syntax:\n"
      "  PROGRAM OPERATION [record=TEXT|record-hex=HEX] [key=TEXT|key-hex=HEX]\n"
      "                    [key-number=N] [open-mode=N]          # comment\n"
      "  TEXT is a bare word or \"quoted\" with escapes \\\\ \\\" \\xHH; HEX is hex digits.\n"
      "  OPERATION is a number or a name (insert, get-equal, get-next, ...).\n"
      "Example:\n"
      "  KOVIA02 insert record=\"0001AAAAGarcia Lopez\"\n"
      "  KOVIA02 get-equal key=\"0001garcia lopez\" key-number=1");
  run->callback([options, &global] { run_run(*options, global); });
}

}  // namespace veltrano::cli
