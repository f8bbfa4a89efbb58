// The settings of an installation whose data files are on a PostgreSQL
// server: the text of veltrano.toml with [record_manager]'s store,
// connection and schema set, everything else as it was. Shared by the tests
// and benchmarks that make such an installation from one veltrano init wrote.
#ifndef VELTRANO_TESTS_SUPPORT_SERVER_SETTINGS_H_
#define VELTRANO_TESTS_SUPPORT_SERVER_SETTINGS_H_

#include <filesystem>
#include <fstream>
#include <regex>
#include <sstream>
#include <string>

namespace veltrano::testing {

// settings: the whole text of a veltrano.toml; connection and schema hold no
// quote or backslash (a socket folder's path and a lower-case name do not).
inline std::string on_server_store(const std::string& settings, const std::string& connection,
                                   const std::string& schema) {
  std::string text =
      std::regex_replace(settings, std::regex("\nstore = \"[a-z]*\""), "\nstore = \"postgresql\"");
  text = std::regex_replace(text, std::regex("\nconnection = \"[^\"\n]*\""),
                            "\nconnection = \"" + connection + "\"");
  return std::regex_replace(text, std::regex("\nschema = \"[^\"\n]*\""),
                            "\nschema = \"" + schema + "\"");
}

// Rewrites the settings file in place; false when it cannot be read or
// written, or when it names no store to replace.
inline bool move_settings_to_server(const std::filesystem::path& settings_file,
                                    const std::string& connection, const std::string& schema) {
  std::string text;
  {
    std::ifstream in(settings_file, std::ios::binary);
    if (!in) return false;
    std::stringstream read;
    read << in.rdbuf();
    text = read.str();
  }
  const std::string changed = on_server_store(text, connection, schema);
  if (changed.find("\nstore = \"postgresql\"") == std::string::npos ||
      changed.find("\nschema = \"" + schema + "\"") == std::string::npos)
    return false;
  std::ofstream out(settings_file, std::ios::binary | std::ios::trunc);
  out << changed;
  return static_cast<bool>(out.flush());
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_SERVER_SETTINGS_H_
