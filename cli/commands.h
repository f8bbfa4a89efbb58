// The tool's commands. Each adds itself to the application; its callback
// runs the command and leaves the process's exit code in *exit_code.
//
//   init [DIR]                    a ready data directory
//   call PROGRAM OPERATION ...    one call in its own run unit
//   run SCRIPT|-                  a script of calls in one run unit
//   log                           the operation log as a table
//   catalogue list|set|remove     the file catalogue
//   file stat|dump|load|check PATH   a data file of the record manager
//   backup DIR, restore DIR       copies of an installation's files
//
// Exit codes: 0 done; 1 a usage error or the command could not do its work
// (the message on standard error, prefixed "veltrano:", says why); 2 a call
// answered a status the caller did not expect (call, run), a call of `call`
// or `run` lost its operation log record, or a file check found damage.
#ifndef VELTRANO_CLI_COMMANDS_H_
#define VELTRANO_CLI_COMMANDS_H_

#include <CLI/CLI.hpp>

#include <filesystem>
#include <memory>
#include <string>

#include "cli/output_format.h"
#include "cli/text_encoding.h"

namespace veltrano::cli {

class ToolSession;

struct GlobalOptions {
  std::string home;  // --home; empty: VELTRANO_HOME, else ./veltrano-data
  bool raw = false;  // --raw: text as bytes, never converted
  int exit_code = 0;

  // How text is read and shown (text_encoding.h).
  TextForm text_form() const { return TextForm{!raw && locale_is_utf8()}; }

  std::filesystem::path data_directory() const;
  // Opens the installation, or prints why not and sets exit_code 1.
  std::unique_ptr<ToolSession> open_session();
  // Prints "veltrano: <message>" on standard error and sets exit_code 1.
  void fail(const std::string& message);
};

void add_init_command(CLI::App& app, GlobalOptions& global);
void add_call_command(CLI::App& app, GlobalOptions& global);
void add_run_command(CLI::App& app, GlobalOptions& global);
void add_log_command(CLI::App& app, GlobalOptions& global);
void add_catalogue_command(CLI::App& app, GlobalOptions& global);
void add_file_command(CLI::App& app, GlobalOptions& global);
void add_backup_commands(CLI::App& app, GlobalOptions& global);
// file check, below the file command.
void add_file_check_command(CLI::App& file, GlobalOptions& global);

// The meaning of a record manager status (veltrano_recman_strerror), as the
// suite's reports give it too.
std::string status_text(int status);

// Adds --format to a command: text (the default) or json, and csv for a
// command that shows a table.
void add_format_option(CLI::App& command, OutputForm* form, bool csv);

// Checks an option's value: a whole number from minimum to maximum, with a
// message that says so in those numbers.
CLI::Validator whole_number(long minimum, long maximum);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_COMMANDS_H_
