// veltrano file check PATH: reads a whole data file and checks it (the
// record manager's check, veltrano/recman.h): exit code 0 when it is sound,
// 2 when it is damaged, each problem told with where it is.
#include <fmt/format.h>

#include "cli/commands.h"
#include "cli/file_location.h"
#include "cli/process_io.h"
#include "cli/tool_session.h"
#include "veltrano/recman.h"

namespace veltrano::cli {

namespace {

// Leaves global.exit_code alone for a sound file, sets it to 1 through fail when the check could
// not be made, and to 2 for damage.
void run_check(const std::string& named, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  // The check reads the pages of a file of this machine: a file of the
  // server's store has none here.
  const std::string prefix = "lmdb:";
  // rfind from position 0 can match only at the start, so this asks whether the name begins with
  // the prefix: "lmdb:K.DAT" is checked as "K.DAT".
  const bool here = named.rfind(prefix, 0) == 0;
  const std::string given = here ? named.substr(prefix.size()) : named;
  // An lmdb: prefix wins over the installation's store. Without it, either the settings or a
  // postgresql: prefix is enough to turn the name away.
  if (!here && (session->settings().store == suite::StoreKind::kPostgresql ||
                named.rfind("postgresql:", 0) == 0))
    return global.fail(fmt::format(
        "{}: is on the database server, which keeps its tables sound itself; file check reads "
        "the files of this machine (lmdb:PATH)",
        named));
  FileLocation location;
  std::string error;
  if (!locate_data_file(*session, given, &location, &error)) return global.fail(error);
  fmt::print("file      {} ({}: {})\n", given, location.how, location.host_path);
  // Sends the heading out before the check, which reads the whole file and can take a while.
  flush_standard_output();
  veltrano_recman_check_totals totals{};
  // The lambda prints each problem as it is reported, so those lines stand before the totals. It
  // captures nothing and ignores its first argument, hence the nullptr passed as context.
  const int status = veltrano_recman_check_file(
      location.host_path.c_str(),
      [](void*, const char* where, const char* what) { fmt::print("  {}: {}\n", where, what); },
      nullptr, &totals);
  // These two statuses mean there was no file to look at, which is exit code 1 and not damage.
  if (status == VELTRANO_RECMAN_FILE_NOT_FOUND || status == VELTRANO_RECMAN_INVALID_FILE_NAME)
    return global.fail(
        fmt::format("{}: cannot be checked: status {} {}", given, status, status_text(status)));
  // Any other status counts as damage; the totals are not printed then.
  if (status != 0) {
    fmt::print("damaged   the file cannot be read as a data file: status {} {}\n", status,
               status_text(status));
    global.exit_code = 2;
    return;
  }
  fmt::print("checked   {} records, {} key{}, {} index entries, {} pages\n", totals.records,
             totals.keys, totals.keys == 1 ? "" : "s", totals.index_entries, totals.pages);
  // Status 0 says only that the check ran through; whether the file is sound is told by the number
  // of problems.
  if (totals.problems == 0) {
    fmt::print("clean\n");
    return;
  }
  fmt::print("damaged   {} problem{}\n", totals.problems, totals.problems == 1 ? "" : "s");
  global.exit_code = 2;
}

}  // namespace

void add_file_check_command(CLI::App& file, GlobalOptions& global) {
  // Shared because this function returns before the command line is parsed: the option writes the
  // string then, and the callback, which holds a copy of the pointer, reads it afterwards. global
  // is captured by reference and must outlive the application.
  auto path = std::make_shared<std::string>();
  CLI::App* check = file.add_subcommand(
      "check",
      "Read the whole file and check it: its pages, every record's checksum, every key index "
      "against the records (each entry names a record whose key it is, each record is in "
      "each index), and the counts that stat answers. Each problem is told with where it is. "
      "Exit code 0 when the file is sound, 2 when it is damaged. Others may go on writing; the "
      "file is checked as it stood when the check began.");
  check
      ->add_option("PATH", *path,
                   "Data file: a file of the current directory, a catalogued program's name, "
                   "or a path as the suite writes it")
      ->required();
  check->callback([path, &global] { run_check(*path, global); });
}

}  // namespace veltrano::cli
