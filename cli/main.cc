// veltrano: sets up an installation, calls the module's programs by name,
// and looks into the catalogue, the operation log and the data files.
//
// Every command's standard output is checked at its close (process_io.h):
// an output that did not reach the system whole exits 1 with the system's
// reason, as any other failure to complete.
#include <fmt/format.h>
#include <CLI/CLI.hpp>

#include <cstdio>
#include <exception>

#include "cli/commands.h"
#include "cli/process_io.h"
#include "cli/program_table.h"
#include "cli/suggestion.h"
#include "platform/os/env.h"
#include "veltrano/version.h"

namespace veltrano::cli {

namespace {

// "veltrano catalogue list".
std::string command_path(const CLI::App* app) {
  std::string path;
  for (; app != nullptr; app = app->get_parent())
    path = app->get_name() + (path.empty() ? "" : " ") + path;
  return path;
}

// The same without the tool's name, as the messages start: "catalogue list: ".
std::string command_prefix(const CLI::App* app) {
  return app->get_parent() == nullptr ? std::string() : command_path(app).substr(9) + ": ";
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out += (out.empty() ? "" : ", ") + name;
  return out;
}

// The long names of the options of app and of the commands above it (an
// option of the tool may follow the command).
std::vector<std::string> option_names(const CLI::App* app) {
  std::vector<std::string> names;
  for (; app != nullptr; app = app->get_parent()) {
    for (const CLI::Option* option : app->get_options()) {
      for (const std::string& name : option->get_lnames()) names.push_back("--" + name);
    }
  }
  return names;
}

const CLI::Option* find_option(const CLI::App* app, const std::string& name) {
  for (; app != nullptr; app = app->get_parent()) {
    if (const CLI::Option* option = app->get_option_no_throw(name)) return option;
  }
  return nullptr;
}

// What an argument-parser error tells the operator: the command it came
// from and, for a word that is no command or option there, the nearest that
// is, or the list of them.
std::string parse_error_message(const CLI::App& app, const CLI::ParseError& error, int argc,
                                char** argv) {
  const CLI::App* current = &app;
  for (int i = 1; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--") break;
    if (arg.starts_with("--")) {
      const std::string name = arg.substr(0, arg.find('='));
      const CLI::Option* option = find_option(current, name);
      if (option == nullptr) {
        std::string message = fmt::format("{}'{}' is not an option", command_prefix(current), name);
        if (auto near = nearest_name(name, option_names(current)))
          return message + fmt::format("; did you mean '{}'?", *near);
        return message + fmt::format("; see '{} --help'", command_path(current));
      }
      if (option->get_expected_min() > 0 && arg.find('=') == std::string::npos) ++i;
      continue;
    }
    if (arg.starts_with("-")) continue;
    std::vector<std::string> commands;
    for (const CLI::App* sub : current->get_subcommands({})) {
      if (!sub->get_name().empty()) commands.push_back(sub->get_name());  // not an option group
    }
    if (commands.empty()) continue;
    auto named = [&arg](const CLI::App* sub) {
      return !sub->get_name().empty() && sub->check_name(arg);
    };
    if (auto found = current->get_subcommands(named); !found.empty()) {
      current = found.front();
      continue;
    }
    std::string message =
        current->get_parent() == nullptr
            ? fmt::format("'{}' is not a command", arg)
            : fmt::format("'{}' is not a command of {}", arg, command_path(current));
    if (auto near = nearest_name(arg, commands))
      return message + fmt::format("; did you mean '{}'?", *near);
    return message + fmt::format("; the commands are {}", joined(commands));
  }
  return fmt::format("{}{}; see '{} --help'", command_prefix(current), error.what(),
                     command_path(current));
}

}  // namespace

}  // namespace veltrano::cli

int main(int argc, char** argv) {
  using namespace veltrano::cli;
  // The arguments in UTF-8, like every path of the tool.
  CommandArguments arguments(argc, argv);
  argc = arguments.count();
  argv = arguments.values();
  use_binary_standard_streams();
  CLI::App app{
      "veltrano: the Veltrano data-access module and its platform.\n"
      "Sets up a data directory, calls " +
          program_span() +
          " by name through the host run-time,\n"
          "and shows the file catalogue, the operation log and the data files.",
      "veltrano"};
  // "/x" is an argument (a path), never an option, on every system; set
  // before the commands are added, which take it over.
  app.allow_windows_style_options(false);
  app.set_version_flag("--version", "veltrano " VELTRANO_VERSION, "Print the version and exit");
  app.require_subcommand(1);
  app.fallthrough();  // --home may also follow the command
  app.footer(
      "The data directory is --home, else VELTRANO_HOME, else ./veltrano-data.\n"
      "Run 'veltrano COMMAND --help' for the options of a command.\n" +
      exit_codes_text());
  GlobalOptions global;
  global.env = veltrano::os::default_env();  // the tool's outer edge: the system, handed down
  app.add_option("--home", global.home,
                 "Data directory (holds veltrano.toml); default VELTRANO_HOME or ./veltrano-data")
      ->option_text("DIR");
  app.add_flag("--raw", global.raw,
               "Take and show text as bytes: no conversion between a UTF-8 terminal and the "
               "records' Latin-1");
  add_init_command(app, global);
  add_call_command(app, global);
  add_run_command(app, global);
  add_log_command(app, global);
  add_catalogue_command(app, global);
  add_file_command(app, global);
  add_backup_commands(app, global);
  add_server_command(app, global);
  try {
    app.parse(argc, argv);
  } catch (const CLI::CallForHelp& e) {
    global.exit_code = app.exit(e);
  } catch (const CLI::CallForAllHelp& e) {
    global.exit_code = app.exit(e);
  } catch (const CLI::CallForVersion& e) {
    global.exit_code = app.exit(e);
  } catch (const CLI::ParseError& e) {
    // Usage errors are the tool's own: the usual prefix and exit code 1.
    flush_standard_output();
    fmt::print(stderr, "veltrano: {}\n", parse_error_message(app, e, argc, argv));
    return 1;
  } catch (const std::exception& e) {
    global.fail(e.what());
  }
  // What the command wrote must have reached the system whole: a short
  // output is still in the buffer here.
  if (std::string why = close_standard_output(); !why.empty())
    global.fail(fmt::format("standard output cannot be written: {}", why));
  return global.exit_code;
}
