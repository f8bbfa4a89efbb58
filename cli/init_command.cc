// veltrano init [DIR]: settings with every default, the DATA folder, a
// catalogue holding the six programs' files, and the operation log.
//
// Running it again changes nothing: existing settings and catalogue
// entries are kept (an operator may have changed them); only what is
// missing is added.
#include <fmt/format.h>

#include <filesystem>

#include "cli/commands.h"
#include "cli/program_table.h"
#include "cli/tool_session.h"
#include "platform/os/path_text.h"
#include "platform/suite/catalogue.h"
#include "platform/suite/operation_log.h"
#include "platform/suite/settings.h"
#include "veltrano/recman.h"

namespace veltrano::cli {

namespace {

namespace fs = std::filesystem;

struct InitOptions {
  std::string directory;
};

void run_init(const InitOptions& options, GlobalOptions& global) {
  if (!options.directory.empty()) global.home = options.directory;
  const fs::path directory = global.data_directory();
  const fs::path settings_file = directory / suite::kSettingsFileName;
  std::error_code ec;
  if (fs::exists(settings_file, ec)) {
    fmt::print("settings   {} (kept)\n", os::utf8_of(settings_file));
  } else {
    suite::Status written = suite::write_default_settings(directory);
    if (!written.ok()) return global.fail(written.message());
    fmt::print("settings   {} (written with every default)\n", os::utf8_of(settings_file));
  }

  auto session = global.open_session();
  if (!session) return;
  const suite::Settings& settings = session->settings();
  // The catalogue's paths put the data files in DATA below the data root.
  const fs::path data_folder = settings.data_root / "DATA";
  fs::create_directories(data_folder, ec);
  if (ec)
    return global.fail(
        fmt::format("{}: cannot be created: {}", os::utf8_of(data_folder), ec.message()));
  // Shown as the operator named the data directory when the data root is it.
  const bool root_is_directory = fs::equivalent(settings.data_root, directory, ec);
  fmt::print("data files {}\n", os::utf8_of(root_is_directory ? directory / "DATA" : data_folder));

  suite::Catalogue catalogue(session->unit(), settings);
  if (int status = catalogue.create(); status != 0)
    return global.fail(fmt::format("catalogue {}: cannot be created: status {} {}",
                                   settings.catalogue_file, status, status_text(status)));
  int added = 0;
  for (const ProgramInfo& program : programs()) {
    suite::CatalogueEntry::Record record;
    record.fill(' ');
    std::copy(program.name.begin(), program.name.end(), record.begin());
    int status = catalogue.read(record.data());
    if (status == 0) continue;
    if (status != VELTRANO_RECMAN_KEY_NOT_FOUND)
      return global.fail(fmt::format("catalogue {}: {} cannot be read: status {} {}",
                                     settings.catalogue_file, program.name, status,
                                     status_text(status)));
    suite::CatalogueEntry entry;
    entry.program = std::string(program.name);
    entry.path_a = std::string(program.data_file);
    entry.record_length = static_cast<uint16_t>(program.record_length);
    entry.page_size = static_cast<uint16_t>(program.page_size);
    if (status = catalogue.put(entry); status != 0)
      return global.fail(fmt::format("catalogue {}: {} cannot be added: status {} {}",
                                     settings.catalogue_file, program.name, status,
                                     status_text(status)));
    ++added;
  }
  catalogue.close();
  fmt::print("catalogue  {} ({} programs added, {} kept)\n", settings.catalogue_file, added,
             programs().size() - added);

  auto log = suite::open_operation_log(session->unit(), settings);
  if (int status = log->create(); status != 0)
    return global.fail(fmt::format("operation log {}: cannot be created: status {} {}",
                                   settings.operation_log_file, status, status_text(status)));
  log->close();
  fmt::print("log        {}\n", settings.operation_log_file);
}

}  // namespace

void add_init_command(CLI::App& app, GlobalOptions& global) {
  auto options = std::make_shared<InitOptions>();
  CLI::App* init = app.add_subcommand(
      "init",
      "Make a ready data directory: veltrano.toml with every default written out, the DATA "
      "folder, a file catalogue holding the six programs' files, and the operation log. "
      "Running it again keeps what is there and adds what is missing.");
  init->add_option("DIR", options->directory,
                   "Data directory to set up (default: --home, VELTRANO_HOME or ./veltrano-data)");
  init->callback([options, &global] { run_init(*options, global); });
}

}  // namespace veltrano::cli
