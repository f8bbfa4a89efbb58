// What every command of the tool uses: the options of the tool itself (the
// data directory, --raw, the exit code), the session on the installation,
// how a failure is told, and the options that several commands share.
#ifndef VELTRANO_CLI_COMMAND_SUPPORT_H_
#define VELTRANO_CLI_COMMAND_SUPPORT_H_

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

#endif  // VELTRANO_CLI_COMMAND_SUPPORT_H_
