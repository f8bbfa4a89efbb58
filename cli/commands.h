// The tool's commands. Each adds itself to the application; its callback
// runs the command and leaves the process's exit code in *exit_code.
//
//   init [DIR]                    a ready data directory
//   call PROGRAM OPERATION ...    one call in its own run unit
//   run SCRIPT|-                  a script of calls in one run unit
//   log                           the operation log as a table
//   catalogue list|set|remove     the file catalogue
//   file stat|dump|load|copy|check   a data file of the record manager
//   backup DIR, restore DIR       copies of an installation's files
//   server grant-reporting NAME   a reporting role on the installation's server
//
// Exit codes: kExitCodes (command_support.h), the one table of them, which
// the --help footer prints too.
#ifndef VELTRANO_CLI_COMMANDS_H_
#define VELTRANO_CLI_COMMANDS_H_

#include <CLI/CLI.hpp>

#include "cli/command_support.h"

namespace veltrano::cli {

void add_init_command(CLI::App& app, GlobalOptions& global);
void add_call_command(CLI::App& app, GlobalOptions& global);
void add_run_command(CLI::App& app, GlobalOptions& global);
void add_log_command(CLI::App& app, GlobalOptions& global);
void add_catalogue_command(CLI::App& app, GlobalOptions& global);
void add_file_command(CLI::App& app, GlobalOptions& global);
void add_backup_commands(CLI::App& app, GlobalOptions& global);
void add_server_command(CLI::App& app, GlobalOptions& global);
// file stat, dump, load, copy and check, below the file command.
void add_file_stat_command(CLI::App& file, GlobalOptions& global);
void add_file_dump_command(CLI::App& file, GlobalOptions& global);
void add_file_load_command(CLI::App& file, GlobalOptions& global);
void add_file_copy_command(CLI::App& file, GlobalOptions& global);
void add_file_check_command(CLI::App& file, GlobalOptions& global);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_COMMANDS_H_
