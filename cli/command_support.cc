// The tool's options and the helpers its commands share (command_support.h).
#include "cli/command_support.h"

#include <fmt/format.h>

#include <cstdio>

#include "cli/process_io.h"
#include "cli/tool_session.h"
#include "platform/os/env.h"
#include "platform/os/path_text.h"
#include "suite/settings.h"
#include "veltrano/recman.h"

namespace veltrano::cli {

std::filesystem::path GlobalOptions::data_directory() const {
  return home.empty() ? suite::default_data_directory(*env) : std::filesystem::path(home);
}

std::unique_ptr<ToolSession> GlobalOptions::open_session() {
  // A mistyped --home would otherwise run on every default, in a folder
  // nobody set up.
  const std::filesystem::path settings = data_directory() / suite::kSettingsFileName;
  // With ec the lookup does not throw; a path that cannot be looked up counts as one without a
  // settings file.
  std::error_code ec;
  if (!std::filesystem::exists(settings, ec)) {
    fail(fmt::format("{} has no {}; make it a data directory with 'veltrano init {}'",
                     os::utf8_of(data_directory()), suite::kSettingsFileName,
                     os::utf8_of(data_directory())));
    return nullptr;
  }
  std::unique_ptr<ToolSession> session;
  std::string error;
  if (!ToolSession::open(*env, data_directory(), &session, &error)) {
    fail(error);
    return nullptr;
  }
  // Warnings go to standard error, so they stay out of a command's json or csv output, and they
  // leave exit_code as it is.
  for (const std::string& warning : session->settings().warnings)
    fmt::print(stderr, "veltrano: warning: {}\n", warning);
  return session;
}

void GlobalOptions::fail(const std::string& message) {
  // What was printed before the failure goes out first, so the message follows it when both
  // streams reach the same terminal or file.
  flush_standard_output();
  fmt::print(stderr, "veltrano: {}\n", message);
  exit_code = 1;
}

std::string exit_codes_text() {
  std::string text = "Exit codes:";
  const char* separator = " ";
  for (const ExitCode& rule : kExitCodes) {
    text += fmt::format("{}{} {}", separator, rule.code, rule.meaning);
    separator = "; ";
  }
  return text + ".";
}

std::string status_text(int status) {
  return veltrano_recman_strerror(status);
}

// The option's callback writes through form while the command line is parsed, so *form must live
// until then. Without --format it does not run, and *form keeps the value its owner gave it. The
// check runs before the callback, so the last branch there is reached by "text" alone.
void add_format_option(CLI::App& command, OutputForm* form, bool csv) {
  command
      .add_option_function<std::string>(
          "--format",
          [form](const std::string& name) {
            *form = name == "json"  ? OutputForm::kJson
                    : name == "csv" ? OutputForm::kCsv
                                    : OutputForm::kText;
          },
          csv ? "Output form: text (default), json, or csv (a header, then a row a line)"
              : "Output form: text (default) or json")
      ->option_text(csv ? "text|json|csv" : "text|json")
      ->check(CLI::Validator(
          [csv](std::string& name) -> std::string {
            // An empty answer means the value is accepted; other text is the error shown.
            if (name == "text" || name == "json" || (csv && name == "csv")) return {};
            return fmt::format("'{}' is not a form of this command ({})", name,
                               csv ? "text, json or csv" : "text or json");
          },
          ""));
}

CLI::Validator whole_number(long minimum, long maximum) {
  return CLI::Validator(
      [minimum, maximum](std::string& text) -> std::string {
        long value = 0;
        // Only digits pass, so "-5", "+5" and " 5" are refused whatever the minimum is. The limit
        // of ten characters counts leading zeros too. std::stol throws on empty text or letters,
        // so it is called only once this holds.
        const bool digits = !text.empty() && text.size() <= 10 &&
                            text.find_first_not_of("0123456789") == std::string::npos;
        if (digits) value = std::stol(text);
        if (!digits || value < minimum || value > maximum)
          return fmt::format("'{}' is not a whole number from {} to {}", text, minimum, maximum);
        return {};
      },
      fmt::format("{} to {}", minimum, maximum));
}

// Three cases: with raw, utf8 is false and no warning is set; in a UTF-8 locale, utf8 is true and
// again none is set; otherwise utf8 is false and the form carries the warning.
TextForm GlobalOptions::text_form() const {
  TextForm form;
  form.utf8 = !raw && locale_is_utf8(*env);
  if (!raw && !form.utf8) {
    // The capture copies the shared pointer, not the bool, so forms from separate calls share one
    // flag and the warning comes once among them.
    form.unconverted = [told = unconverted_text_told] {
      if (*told) return;
      *told = true;
      flush_standard_output();
      fmt::print(stderr,
                 "veltrano: warning: the locale's character set is not UTF-8 (LC_ALL, LC_CTYPE, "
                 "LANG), so text with bytes above 127 is taken as the bytes typed, not converted "
                 "to the records' Latin-1; set a UTF-8 locale (LANG=C.UTF-8) to have it "
                 "converted, or give --raw to take bytes as given without this warning\n");
    };
  }
  return form;
}

std::string unreadable_reason(os::Env& env, const std::string& path) {
  std::unique_ptr<os::File> file;
  const os::Status s = env.open_file(path, os::OpenOptions(), &file);
  // The file is opened again just to learn the reason. If that works, the open was not what
  // stopped the caller, so the answer speaks of the read.
  return s.ok() ? "it cannot be read through (it opens, but a read fails)" : os::reason(s);
}

}  // namespace veltrano::cli
