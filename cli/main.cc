// veltrano: sets up an installation, calls the module's programs by name,
// and looks into the catalogue, the operation log and the data files.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "cli/commands.h"
#include "cli/tool_session.h"
#include "platform/suite/settings.h"
#include "platform/suite/status_text.h"
#include "veltrano/version.h"

namespace veltrano::cli {

std::filesystem::path GlobalOptions::data_directory() const {
  return home.empty() ? suite::default_data_directory() : std::filesystem::path(home);
}

std::unique_ptr<ToolSession> GlobalOptions::open_session() {
  // A mistyped --home would otherwise run on every default, in a folder
  // nobody set up.
  const std::filesystem::path settings = data_directory() / suite::kSettingsFileName;
  std::error_code ec;
  if (!std::filesystem::exists(settings, ec)) {
    fail(fmt::format("{} has no {}; make it a data directory with 'veltrano init {}'",
                     data_directory().string(), suite::kSettingsFileName,
                     data_directory().string()));
    return nullptr;
  }
  std::unique_ptr<ToolSession> session;
  std::string error;
  if (!ToolSession::open(data_directory(), &session, &error)) {
    fail(error);
    return nullptr;
  }
  for (const std::string& warning : session->settings().warnings)
    fmt::print(stderr, "veltrano: warning: {}\n", warning);
  return session;
}

void GlobalOptions::fail(const std::string& message) {
  std::fflush(stdout);
  fmt::print(stderr, "veltrano: {}\n", message);
  exit_code = 1;
}

std::string status_text(int status) {
  return std::string(suite::status_meaning(status));
}

}  // namespace veltrano::cli

int main(int argc, char** argv) {
  using namespace veltrano::cli;
  CLI::App app{
      "veltrano: the Veltrano data-access module and its platform.\n"
      "Sets up a data directory, calls KOVIA01..KOVIA06 by name through the host run-time,\n"
      "and shows the file catalogue, the operation log and the data files.",
      "veltrano"};
  app.set_version_flag("--version", "veltrano " VELTRANO_VERSION, "Print the version and exit");
  app.require_subcommand(1);
  app.fallthrough();  // --home may also follow the command
  app.footer(
      "The data directory is --home, else VELTRANO_HOME, else ./veltrano-data.\n"
      "Run 'veltrano COMMAND --help' for the options of a command.");
  GlobalOptions global;
  app.add_option("--home", global.home,
                 "Data directory (holds veltrano.toml); default VELTRANO_HOME or ./veltrano-data")
      ->option_text("DIR");
  add_init_command(app, global);
  add_call_command(app, global);
  add_run_command(app, global);
  add_log_command(app, global);
  add_catalogue_command(app, global);
  add_file_command(app, global);
  try {
    app.parse(argc, argv);
  } catch (const CLI::ParseError& e) {
    return app.exit(e);
  } catch (const std::exception& e) {
    global.fail(e.what());
  }
  return global.exit_code;
}
