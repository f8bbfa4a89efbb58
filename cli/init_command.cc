// veltrano init [DIR] [--store lmdb|postgresql --connection C --schema S]:
// settings with every default, the DATA folder, a catalogue holding the six
// programs' files, and the operation log. With the server store the
// settings name it, and the catalogue (a data file like any other) and the
// log are made in the installation's schema on the server, the schema with
// them.
//
// Running it again changes nothing: existing settings and catalogue
// entries are kept (an operator may have changed them); only what is
// missing is added. The one exception: settings of the server store under
// the same schema take a corrected --connection (tried on the server first),
// in place of their connection line alone; another store or schema is
// refused.
//
// All or nothing: a server that cannot be reached is found before anything
// is written, and said with the server's own reason (libpq's message, not
// only "status 95"); a step that fails after the settings or the DATA
// folder were made here takes them away again, so that a run with a
// corrected --connection starts afresh instead of meeting settings that
// name another store.
#include <fmt/format.h>

#include <filesystem>
#include <optional>

#include "cli/commands.h"
#include "cli/program_table.h"
#include "cli/server_setup.h"
#include "cli/tool_session.h"
#include "platform/os/path_text.h"
#include "suite/catalogue.h"
#include "suite/operation_log.h"
#include "suite/settings.h"
#if VELTRANO_SERVER_LOG
#include "suite/server_operation_log.h"
#endif
#include "veltrano/recman.h"

namespace veltrano::cli {

namespace {

namespace fs = std::filesystem;

struct InitOptions {
  std::string directory;
  std::string store;  // empty: not given
  std::optional<std::string> connection, schema, reporting_role;
};

// The store the options choose, checked as the settings would read it, so
// that nothing is written for a choice the installation would refuse.
bool store_choice(const InitOptions& options, const fs::path& directory, suite::StoreChoice* choice,
                  GlobalOptions& global) {
  const bool server = options.store == "postgresql";
  if (!server && (options.connection || options.schema)) {
    global.fail("--connection and --schema go with --store postgresql");
    return false;
  }
  if (!server && options.reporting_role) {
    global.fail("--reporting-role goes with --store postgresql");
    return false;
  }
  if (server) choice->store = suite::StoreKind::kPostgresql;
  if (options.connection) choice->connection = *options.connection;
  if (options.schema) choice->schema = *options.schema;
  suite::Settings parsed;
  const suite::Status checked =
      suite::parse_settings(*global.env, suite::default_settings_text(*choice),
                            suite::kSettingsFileName, directory, &parsed);
  if (checked.ok()) return true;
  // The message names the setting and says what it expects; it never
  // quotes the connection.
  const std::string& message = checked.message();
  const std::size_t at = message.find("setting '");
  global.fail("the store's settings are refused, nothing was written: " +
              (at == std::string::npos ? message : message.substr(at)));
  return false;
}

// Whether settings that are there already name the store chosen.
bool same_store(const suite::Settings& s, const suite::StoreChoice& choice) {
  return s.store == choice.store &&
         (choice.store == suite::StoreKind::kLmdb ||
          (s.connection == choice.connection && s.schema == choice.schema));
}

// What this run made, taken away again unless the run succeeds.
class Made {
 public:
  ~Made() {
    if (done_) return;
    std::error_code ec;
    if (!data_folder_.empty()) fs::remove(data_folder_, ec);  // only when still empty
    if (!settings_.empty()) fs::remove(settings_, ec);
  }
  void settings(const fs::path& file) { settings_ = file; }
  void data_folder(const fs::path& folder) { data_folder_ = folder; }
  void done() { done_ = true; }

 private:
  fs::path settings_, data_folder_;
  bool done_ = false;
};

// Whether the server of a new installation answers: the reason it gives
// when not (nothing is made there: the log's table is only looked for).
bool server_answers(const suite::StoreChoice& choice, GlobalOptions& global) {
#if VELTRANO_SERVER_LOG
  suite::ServerOperationLog probe(choice.connection, choice.schema, "OPLOG.DAT",
                                  suite::Durability::kProcess, *global.env);
  const int status =
      probe.for_each(false, [](const suite::OperationLog::Entry&) { return false; }).code();
  if (status == 0) return true;
  std::string reason = probe.message();
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == ' ')) reason.pop_back();
  global.fail(fmt::format("the server cannot be used, nothing was written: status {} {}{}{}",
                          status, status_text(status), reason.empty() ? "" : ": ", reason));
  return false;
#else
  (void)choice;
  (void)global;
  return true;
#endif
}

void run_init(const InitOptions& options, GlobalOptions& global) {
  if (!options.directory.empty()) global.home = options.directory;
  const fs::path directory = global.data_directory();
  const fs::path settings_file = directory / suite::kSettingsFileName;
  suite::StoreChoice choice;
  if (!store_choice(options, directory, &choice, global)) return;
  const bool chosen = !options.store.empty();
  std::error_code ec;
  const bool kept = fs::exists(settings_file, ec);
  Made made;
  bool reach_checked = false;  // the connection's way to the server
  if (kept) {
    fmt::print("settings   {} (kept)\n", os::utf8_of(settings_file));
  } else {
    if (choice.store == suite::StoreKind::kPostgresql) {
      if (!server_answers(choice, global) || !server_reach_usable(choice.connection, global))
        return;
      reach_checked = true;
    }
    suite::Status written = suite::write_default_settings(*global.env, directory, false, choice);
    if (!written.ok()) return global.fail(written.message());
    made.settings(settings_file);
    fmt::print("settings   {} (written with every default)\n", os::utf8_of(settings_file));
  }

  // Settings that name the server store under the same schema take a
  // corrected connection (the server moved, a connection that was wrong):
  // the new one is tried first, and only the connection line changes.
  if (kept && chosen && choice.store == suite::StoreKind::kPostgresql) {
    suite::Settings existing;
    if (suite::load_settings(*global.env, directory, &existing).ok() &&
        existing.store == suite::StoreKind::kPostgresql && existing.schema == choice.schema &&
        existing.connection != choice.connection) {
      if (!server_answers(choice, global) || !server_reach_usable(choice.connection, global))
        return;
      reach_checked = true;
      if (suite::Status set =
              suite::set_connection_setting(*global.env, directory, choice.connection);
          !set.ok())
        return global.fail(set.message());
      fmt::print("settings   {} (its connection corrected)\n", os::utf8_of(settings_file));
    }
  }

  auto session = global.open_session();
  if (!session) return;
  const suite::Settings& settings = session->settings();
  if (kept && chosen && !same_store(settings, choice))
    return global.fail(fmt::format(
        "{} names another store; nothing was changed: edit its [record_manager] settings, or "
        "make the installation in another data directory",
        os::utf8_of(settings_file)));
  const bool on_server = settings.store == suite::StoreKind::kPostgresql;
  // Kept settings are checked as new ones are: the pooler or the TLS
  // before the server may have changed since.
  if (on_server && !reach_checked && !server_reach_usable(settings.connection, global)) return;
  if (on_server) fmt::print("store      postgresql, schema {}\n", settings.schema);
  // The catalogue's paths put the data files in DATA below the data root.
  const fs::path data_folder = settings.data_root / "DATA";
  if (!fs::exists(data_folder, ec)) made.data_folder(data_folder);
  fs::create_directories(data_folder, ec);
  if (ec)
    return global.fail(
        fmt::format("{}: cannot be created: {}", os::utf8_of(data_folder), ec.message()));
  // Shown as the operator named the data directory when the data root is it.
  const bool root_is_directory = fs::equivalent(settings.data_root, directory, ec);
  fmt::print("data files {}\n", os::utf8_of(root_is_directory ? directory / "DATA" : data_folder));

  suite::Catalogue catalogue(session->unit(), settings);
  if (int status = catalogue.create().code(); status != 0)
    return global.fail(fmt::format("catalogue {}: cannot be created: status {} {}",
                                   settings.catalogue_file, status, status_text(status)));
  int added = 0;
  for (const ProgramInfo& program : programs()) {
    suite::CatalogueEntry::Record record;
    record.fill(' ');
    std::copy(program.name.begin(), program.name.end(), record.begin());
    int status = catalogue.read(record.data()).code();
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
    if (status = catalogue.put(entry).code(); status != 0)
      return global.fail(fmt::format("catalogue {}: {} cannot be added: status {} {}",
                                     settings.catalogue_file, program.name, status,
                                     status_text(status)));
    ++added;
  }
  catalogue.close();
  fmt::print("catalogue  {} ({} programs added, {} kept)\n", settings.catalogue_file, added,
             programs().size() - added);

  auto log = suite::open_operation_log(session->unit(), settings, session->env());
  if (int status = log->create().code(); status != 0)
    return global.fail(fmt::format("operation log {}: cannot be created: status {} {}",
                                   settings.operation_log_file, status, status_text(status)));
  fmt::print("log        {}\n", on_server ? log->where() : settings.operation_log_file);
  log->close();
  made.done();
  // The reporting views of the files there, those of an earlier build
  // included; the installation stands whatever their answer.
  if (on_server)
    make_report_views(settings, options.reporting_role ? &*options.reporting_role : nullptr,
                      global);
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
  init->add_option("--store", options->store,
                   "Where the data files, the catalogue and the operation log are: lmdb (files "
                   "on this machine, the default) or postgresql (tables on a database server "
                   "that several machines share)")
      ->check(CLI::IsMember({"lmdb", "postgresql"}));
  init->add_option("--connection", options->connection,
                   "With --store postgresql: libpq's connection (\"host=db1 dbname=bank "
                   "sslmode=verify-full\" or \"service=bank\"); never a password, which libpq "
                   "takes from its password file (~/.pgpass) or service file")
      ->option_text("C");
  init->add_option("--schema", options->schema,
                   "With --store postgresql: the schema of this installation's tables on the "
                   "server (default veltrano); two installations share a server under two names")
      ->option_text("NAME");
  init->add_option("--reporting-role", options->reporting_role,
                   "With --store postgresql: a role of the server (made beforehand, with its "
                   "login) that may read the reporting views of the data files "
                   "(<file>_records) and nothing else")
      ->option_text("NAME");
  init->callback([options, &global] { run_init(*options, global); });
}

}  // namespace veltrano::cli
