// The installation's settings: one TOML file, veltrano.toml, in the data
// directory (VELTRANO_HOME when set, else ./veltrano-data).
//
// Every setting is optional: a missing setting takes its default, a missing
// file means every default. A setting that is present but malformed (wrong
// type, out of range, unknown name) is an error that names the file, the
// line and the setting; loading stops there, before anything else of the
// installation starts, so no data file is touched under half-read settings.
//
// Host paths in the file (data_root, drives, library search path, journal,
// error log) are taken relative to the data directory. The catalogue and the
// operation log are paths as the suite writes them ("CATALOGUE.DAT"), found
// through the shared path resolver like every data file.
//
// The server connection names no password (one is refused, never shown):
// passwords come from libpq's password file or service file.
//
// The file owner name is a secret of the record manager (it demands it on
// open): nothing here logs or echoes it, and a settings file is written
// readable by its owner only.
#ifndef VELTRANO_SUITE_SETTINGS_H_
#define VELTRANO_SUITE_SETTINGS_H_

#include <array>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "suite/status.h"
#include "veltrano/export.h"

namespace veltrano::suite {

// Name of the settings file inside the data directory.
inline constexpr const char* kSettingsFileName = "veltrano.toml";

// Number of SuiteModuleTable entries; the last is the module's own library.
inline constexpr int kSuiteModules = 53;
inline constexpr const char* kOwnLibrary = "Veltrano.dll";

// A SCONR01 definition: where a program's data file lives when the catalogue
// does not know the program.
struct ProgramDefinition {
  std::string path;            // suite path, at most 44 characters, no spaces
  uint16_t record_length = 0;  // 1 to 4096
  uint16_t page_size = 0;      // a multiple of 512, 512 to 4096
};

// Durability of the record manager's writes (see include/veltrano/recman.h).
enum class Durability {
  kProcess,  // survives the death of any process (default)
  kSync,     // also on stable storage before it answers: one sync per write
             // (the operation log: the pages of each frame)
};

// Where the record manager keeps the data files (see include/veltrano/recman.h).
enum class StoreKind {
  kLmdb,        // each data file a file of this machine (default)
  kPostgresql,  // tables of a database server, shared by several machines
};

// The CommonArea values that the tool sets on the calls it makes.
struct CallSettings {
  int lock_retry_limit = 3;             // 0 to 9999, written as four digits
  char path_mode = '0';                 // "1": a blank catalogue path leaves no path
  char case_mode = ' ';                 // "N" lower, "M" upper, other: unchanged
  char creation_delegation_flag = 'N';  // "S": KOVIR01 offers creation to Sconr776
  std::string file_owner_name;          // secret, at most 9 characters; empty: none
};

struct VELTRANO_EXPORT Settings {
  // Where relative suite paths and unmapped drive letters go.
  std::filesystem::path data_root;
  // Drive letter ('A' to 'Z') to directory.
  std::map<char, std::filesystem::path> drives;
  // Directories searched for the suite's libraries, before the run-time's own
  // directory (always searched last).
  std::vector<std::filesystem::path> library_search_path;
  // SuiteModuleTable: entries 1 to 52 from the settings (empty: no library
  // at that position), entry 53 always "Veltrano.dll". Index 0 is entry 1.
  std::array<std::string, kSuiteModules> suite_modules;
  // Journal of Sconr974 and error log of SCONR31; empty: none (the error
  // report still goes to standard error).
  std::filesystem::path journal;
  std::filesystem::path error_log;
  // Suite paths of the catalogue (SCONA02) and the operation log (Smena04).
  std::string catalogue_file = "CATALOGUE.DAT";
  std::string operation_log_file = "OPLOG.DAT";
  // SCONR01 definitions by program name in upper case ("KOVIA03").
  std::map<std::string, ProgramDefinition> definitions;
  // The record manager: how long a lock read with wait waits, and durability.
  uint32_t lock_wait_ms = 2000;
  Durability durability = Durability::kProcess;
  // The store, and for the server store libpq's connection (never with a
  // password: libpq's password or service file gives it) and the schema of
  // the installation's tables.
  StoreKind store = StoreKind::kLmdb;
  std::string connection;
  std::string schema = "veltrano";
  // The bounds of the server store's sessions (include/veltrano/recman.h,
  // veltrano_recman_server_bounds): a call's wait for the server's answer
  // past its lock wait; how long the server keeps a session whose
  // transaction waits for a client that is gone; the server's keepalives
  // of a session; the record locks one session may hold.
  uint32_t server_answer_ms = 30000;
  uint32_t server_idle_transaction_ms = 60000;
  uint32_t server_keepalive_s = 60;
  uint32_t server_record_locks = 1000;
  // How long an open, a lookup or a create, and the operation log, try to
  // connect again while no server takes the connection (a restart, a
  // failover) before they answer 95; 0 tries once
  // (veltrano_recman_set_server_reconnect_ms).
  uint32_t server_reconnect_ms = 30000;
  // With "postgresql": the start-up refuses a data root other than the one
  // the schema was made with (server_data_root.h), unless this is false.
  bool check_data_root = true;
  CallSettings call;
  // Program that Sconr776 hands a creation to; empty: Sconr776 declines.
  std::string sconr776_delegate;
  // What loading found worth telling though the settings are good (a file
  // that holds the owner name and that others may read); each a sentence
  // without the secret, for standard error.
  std::vector<std::string> warnings;

  // The defaults for a data directory: data root, journal and error log in
  // it, everything else as above.
  static Settings defaults(const std::filesystem::path& data_directory);
};

// The data directory: VELTRANO_HOME when set and not empty, else
// ./veltrano-data.
VELTRANO_EXPORT std::filesystem::path default_data_directory(os::Env& env);

// Reads data_directory/veltrano.toml into *out. A missing file leaves the
// defaults. A file that holds an owner name and that its group or others may
// read loads, with a warning in out->warnings. REQUIRES: out != nullptr.
VELTRANO_EXPORT Status load_settings(os::Env& env, const std::filesystem::path& data_directory,
                                     Settings* out);

// Reads settings from TOML text; file_name only names the source in errors.
// Relative host paths are taken under data_directory.
VELTRANO_EXPORT Status parse_settings(os::Env& env, std::string_view text,
                                      const std::string& file_name,
                                      const std::filesystem::path& data_directory, Settings* out);

// The store of a new installation, as its settings file names it.
struct StoreChoice {
  StoreKind store = StoreKind::kLmdb;
  std::string connection;
  std::string schema = "veltrano";
};

// The text of a settings file with every default written out and explained,
// the store as chosen.
VELTRANO_EXPORT std::string default_settings_text(const StoreChoice& store = {});

// Writes default_settings_text() to data_directory/veltrano.toml, creating
// the directory when needed, readable by its owner only. Refuses to replace
// an existing file unless overwrite is set.
VELTRANO_EXPORT Status write_default_settings(os::Env& env,
                                              const std::filesystem::path& data_directory,
                                              bool overwrite = false,
                                              const StoreChoice& store = {});

// Puts connection in place of the server connection of the settings in
// data_directory, the rest of the file as it is (an operator's changes and
// comments kept): the line "connection = ..." of [record_manager] is
// written anew, or added after the table's header. The new text must read
// back as settings with that connection, else nothing is changed. The file
// is replaced whole (a new file of its owner alone, synced, then renamed).
VELTRANO_EXPORT Status set_connection_setting(os::Env& env,
                                              const std::filesystem::path& data_directory,
                                              const std::string& connection);

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_SETTINGS_H_
