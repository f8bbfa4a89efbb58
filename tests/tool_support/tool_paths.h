// Where the built tool and libraries are, and a data directory of a test's
// own: what the tests that run processes share.
//
// The paths come from the build as compile definitions:
//   VELTRANO_TOOL       the veltrano executable
//   VELTRANO_LIB_DIR    the folder of the libraries (libveltrano.so, ...)
//   VELTRANO_ASAN_PRELOAD  in sanitizer builds, the sanitizer run-times that
//                       a program not built with them must preload to load
//                       our libraries
#ifndef VELTRANO_TESTS_TOOL_SUPPORT_TOOL_PATHS_H_
#define VELTRANO_TESTS_TOOL_SUPPORT_TOOL_PATHS_H_

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <system_error>

#include "tests/support/temporary_folder.h"
#include "tests/tool_support/subprocess.h"

namespace veltrano::testing {

inline std::string tool_path() {
  return VELTRANO_TOOL;
}
inline std::string library_directory() {
  return VELTRANO_LIB_DIR;
}

// The environment of a tool run on data_directory: a fixed clock, the C
// locale, no settings of the test's own environment leaking in.
inline Environment tool_environment(const std::filesystem::path& data_directory) {
  return {{"VELTRANO_HOME", data_directory.string()},
          {"VELTRANO_FIXED_CLOCK", std::string("2026010209300000")},
          {"LC_ALL", std::string("C")},  // the tool converts no text unless a test asks
          {"VELTRANO_LIBRARY_PATH", std::nullopt},
          {"VELTRANO_NO_STARTUP", std::nullopt}};
}

// Runs the tool with the arguments given on data_directory.
inline ProcessResult run_tool(const std::filesystem::path& data_directory,
                              std::vector<std::string> arguments, const std::string& input = "") {
  arguments.insert(arguments.begin(), tool_path());
  return run_process(arguments, tool_environment(data_directory), input);
}

// A file's bytes ("" when it cannot be read).
inline std::string read_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// What the README in source_dir shows the quickstart printing: the lines
// after "$ veltrano run examples/quickstart.run" up to the empty line;
// nullopt when it shows no such run.
inline std::optional<std::string> quickstart_shown(const std::filesystem::path& source_dir) {
  const std::string readme = read_file(source_dir / "README.md");
  const std::string start = "$ veltrano run examples/quickstart.run\n";
  std::size_t from = readme.find(start);
  if (from == std::string::npos) return std::nullopt;
  from += start.size();
  return readme.substr(from, readme.find("\n\n", from) + 1 - from);
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_TOOL_SUPPORT_TOOL_PATHS_H_
