// veltrano server grant-reporting NAME: lets the server's role NAME read the
// installation's reporting views and nothing else (server_setup.h).
#include <memory>
#include <string>

#include "cli/commands.h"
#include "cli/server_setup.h"
#include "cli/tool_session.h"

namespace veltrano::cli {

// Adds the command and its one subcommand to the parser; the work is done later, in the callback,
// once the arguments are parsed.
void add_server_command(CLI::App& app, GlobalOptions& global) {
  CLI::App* server = app.add_subcommand(
      "server", "The installation's database server (the postgresql store): its reporting");
  server->require_subcommand(1);
  // The parser writes NAME into this string after this function has returned, so the callback
  // shares its ownership. The options in global are held by reference and must outlive the parser.
  auto role = std::make_shared<std::string>();
  CLI::App* grant = server->add_subcommand(
      "grant-reporting",
      "Make the reporting views of every data file again (<file>_records in the installation's "
      "schema) and let the server's role NAME read them and nothing else: not the data tables, "
      "the owner names' hashes or the operation log, nor change anything. The role is made "
      "beforehand on the server, with its login");
  grant->add_option("NAME", *role, "The server's role for reporting tools")->required();
  grant->callback([role, &global] {
    auto session = global.open_session();
    if (!session) return;
    const suite::Settings& settings = session->settings();
    if (settings.store != suite::StoreKind::kPostgresql)
      return global.fail("the installation's store is not postgresql: it has no server");
    // A role is given here, so a failure goes to global.fail, not to a mere warning.
    make_report_views(settings, role.get(), global);
  });
}

}  // namespace veltrano::cli
