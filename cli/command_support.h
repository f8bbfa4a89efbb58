// What every command of the tool uses: the options of the tool itself (the
// data directory, --raw, the exit code), the session on the installation,
// how a failure is told, and the options that several commands share.
#ifndef VELTRANO_CLI_COMMAND_SUPPORT_H_
#define VELTRANO_CLI_COMMAND_SUPPORT_H_

#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <string>
#include <string_view>

#include "cli/output_format.h"
#include "cli/text_encoding.h"
#include "platform/os/env.h"

namespace veltrano::cli {

class ToolSession;

struct GlobalOptions {
  // The system, as the tool's main hands it down. REQUIRES: set before use.
  os::Env* env = nullptr;
  std::string home;  // --home; empty: VELTRANO_HOME, else ./veltrano-data
  bool raw = false;  // --raw: text as bytes, never converted
  int exit_code = 0;
  std::shared_ptr<bool> unconverted_text_told = std::make_shared<bool>(false);

  // How text is read and shown (text_encoding.h). In a locale that is not
  // UTF-8 (and without --raw), the first typed text with a byte above 127
  // gets a warning that its bytes are taken as typed, once a run.
  TextForm text_form() const;

  std::filesystem::path data_directory() const;
  // Opens the installation, or prints why not and sets exit_code 1.
  std::unique_ptr<ToolSession> open_session();
  // Prints "veltrano: <message>" on standard error and sets exit_code 1.
  void fail(const std::string& message);
};

// The tool's exit codes, the same for every command: the one table of them,
// which the --help footer prints (exit_codes_text). A failure's message goes
// to standard error, prefixed "veltrano:".
struct ExitCode {
  int code;
  std::string_view meaning;  // as the footer gives it
};
inline constexpr ExitCode kExitCodes[] = {
    {0, "done"},
    // Any usage error (an unknown command or option, a bad value), a set-up
    // error (no data directory, malformed settings), or a command that could
    // not do its work (a backup or restore that could not finish, an output
    // that could not be written whole).
    {1, "a usage or set-up error (nothing was called, or a script stopped at a malformed line)"},
    // Also a call of `call` or `run` that lost its operation log record, and
    // an operation log that `log` finds damaged.
    {2, "a call answered a status not expected, or file check found damage"},
};

// "Exit codes: 0 done; 1 ...; 2 ....": kExitCodes as the --help footer ends.
std::string exit_codes_text();

// The meaning of a record manager status (veltrano_recman_strerror), as the
// suite's reports give it too.
std::string status_text(int status);

// Why the file at path cannot be opened for reading, as the system says it
// ("No such file or directory"), for the message of a file the tool was
// given and could not read: "notes.run: cannot be read: <reason>".
std::string unreadable_reason(os::Env& env, const std::string& path);

// Adds --format to a command: text (the default) or json, and csv for a
// command that shows a table.
void add_format_option(CLI::App& command, OutputForm* form, bool csv);

// Checks an option's value: a whole number from minimum to maximum, with a
// message that says so in those numbers.
CLI::Validator whole_number(long minimum, long maximum);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_COMMAND_SUPPORT_H_
