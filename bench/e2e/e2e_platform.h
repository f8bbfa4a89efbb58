// What the end-to-end benchmark and its kill test share: a temporary
// folder, an installation with KOVIA03 catalogued started in a run unit of
// its own, and the records they use.
#ifndef VELTRANO_BENCH_E2E_E2E_PLATFORM_H_
#define VELTRANO_BENCH_E2E_E2E_PLATFORM_H_

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "module/layouts/common_area.h"
#include "platform/runtime/run_unit.h"
#include "suite/catalogue.h"
#include "suite/installation.h"
#include "suite/settings.h"
#include "tests/support/server_settings.h"
#include "tests/support/temporary_folder.h"
#include "veltrano/runtime.h"

namespace veltrano::bench {

namespace fs = std::filesystem;

// The benchmarks' folders, "veltrano-bench-..." below the temporary folder.
class TemporaryFolder : public veltrano::testing::TemporaryFolder {
 public:
  TemporaryFolder() : veltrano::testing::TemporaryFolder("veltrano-bench") {}
};

// Where an installation's data files are: this machine's LMDB files, or a
// PostgreSQL server (libpq's connection and the installation's schema).
struct ServerStore {
  std::string connection;
  std::string schema;
};

// An installation in home with KOVIA03 catalogued, started in a run unit of
// its own. The first one in home writes the settings (durability "sync"
// when sync, the server store when server is set) and the catalogue; a
// later one finds them there.
class Platform {
 public:
  Platform(const fs::path& home, bool sync, const std::optional<ServerStore>& server = {}) {
    namespace suite = veltrano::suite;
    const fs::path file = home / suite::kSettingsFileName;
    const bool fresh = !fs::exists(file);
    if (fresh) {
      if (!suite::write_default_settings(*veltrano::os::default_env(), home).ok()) std::abort();
      if (sync) {
        std::ifstream in(file);
        std::stringstream text;
        text << in.rdbuf();
        in.close();
        std::ofstream(file, std::ios::trunc) << std::regex_replace(
            text.str(), std::regex("durability = \"process\""), "durability = \"sync\"");
      }
      if (server &&
          !veltrano::testing::move_settings_to_server(file, server->connection, server->schema))
        std::abort();
      fs::create_directories(home / "DATA");
    }
    if (!suite::Installation::open(*veltrano::os::default_env(), home, &installation_).ok())
      std::abort();
    scope_.emplace(unit_);
    if (!installation_->start(unit_).ok()) std::abort();
    if (unit_.locate_library("Veltrano.dll") != 0) std::abort();
    if (fresh) {
      suite::Catalogue catalogue(unit_, installation_->settings());
      suite::CatalogueEntry entry;
      entry.program = "KOVIA03";
      entry.path_a = "DATA\\KOVIA03.DAT";
      entry.record_length = 34;
      entry.page_size = 512;
      if (catalogue.create() != 0 || catalogue.put(entry) != 0) std::abort();
      catalogue.close();
    }

    common_.assign(veltrano::layouts::CommonArea::kSize, ' ');
    veltrano::layouts::CommonArea common(common_.data());
    common.record_manager_context_number().set(0);
    common.case_length().set(0);
    common.case_result().set(0);
    common.fatal_error_flag().set("N");
    installation_->apply_call_settings(common_.data());
  }

  ~Platform() {
    unit_.release_all_states();
    installation_->stop();
    scope_.reset();
  }

  // One KOVIA03 call by name; answers the status as a number.
  int call(const char* operation_text, unsigned char record[34]) {
    char operation[5], status[7], key_number[4], open_mode[3];
    std::memcpy(operation, operation_text, 5);
    std::memcpy(key_number, "0000", 4);
    std::memcpy(open_mode, "000", 3);
    void* argv[] = {common_.data(), operation, record, status, key_number, open_mode};
    veltrano_call("KOVIA03", 6, argv);
    int value = 0;
    for (char c : status) value = value * 10 + (c - '0');
    return value;
  }

  // Calls whose operation log record was not kept since the start.
  uint64_t lost_log_records() const { return installation_->lost_log_records(); }

  veltrano::runtime::RunUnit& unit() { return unit_; }
  const veltrano::suite::Settings& settings() const { return installation_->settings(); }

 private:
  veltrano::runtime::RunUnit unit_;
  std::optional<veltrano::runtime::RunUnit::Scope> scope_;
  std::unique_ptr<veltrano::suite::Installation> installation_;
  std::vector<unsigned char> common_;
};

// KOVIA03's record of key n.
inline void key_of(uint32_t n, unsigned char record[34]) {
  std::memset(record, ' ', 34);
  std::memcpy(record, &n, 4);
  std::memcpy(record + 4, "a record of thirty bytes", 24);
}

}  // namespace veltrano::bench

#endif  // VELTRANO_BENCH_E2E_E2E_PLATFORM_H_
