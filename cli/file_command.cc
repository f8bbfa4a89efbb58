// veltrano file stat|dump|load|copy|check: the data files of the record
// manager, each subcommand in a file of its own (file_store.h says how PATH
// names a file).
#include "cli/commands.h"

namespace veltrano::cli {

void add_file_command(CLI::App& app, GlobalOptions& global) {
  CLI::App* file = app.add_subcommand(
      "file",
      "Look into a data file of the record manager. PATH is a path as the suite writes it "
      "(\"DATA\\KOVIA03.DAT\") or a catalogued program's name (KOVIA03).");
  file->require_subcommand(1);

  add_file_stat_command(*file, global);
  add_file_dump_command(*file, global);
  add_file_load_command(*file, global);
  add_file_copy_command(*file, global);
  add_file_check_command(*file, global);
}

}  // namespace veltrano::cli
