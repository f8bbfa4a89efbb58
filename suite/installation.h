// An installation of the suite: its data directory, its settings, and the
// run unit it starts.
//
// Starting a run unit
//   1. configures the host run-time: the data root and drive letters of the
//      path resolver, the library search path (the settings' directories,
//      then the run-time's own), and the SuiteModuleTable names that the
//      module locates on its way;
//   2. configures the record manager (durability, lock wait bound) and
//      provides _BTRV in the run unit (veltrano_recman_install);
//   3. provides the stand-in services (services/stand_ins.h) and binds them
//      to the settings.
// Everything is provided as a stand-in: a program registered under the same
// name, or found in a located library, answers instead.
//
// The process's default run unit is started by veltrano_suite_start() (see
// suite_start.cc), which the host run-time calls once; the veltrano tool and
// tests build an Installation and start a run unit of their own.
//
// Thread safety: start() and stop() from one thread; the running services
// follow the run unit's rules.
#ifndef VELTRANO_SUITE_INSTALLATION_H_
#define VELTRANO_SUITE_INSTALLATION_H_

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "platform/runtime/run_unit.h"
#include "suite/settings.h"
#include "suite/status.h"
#include "veltrano/export.h"

namespace veltrano::suite {

class ServiceContext;

class VELTRANO_EXPORT Installation {
 public:
  // Reads data_directory/veltrano.toml (defaults when it is missing). Touches
  // no data file. A malformed setting answers its error and leaves *out as
  // it was. Its files (settings, journal, error log, operation log) go
  // through env. REQUIRES: out != nullptr; env outlives the installation.
  static Status open(os::Env& env, const std::filesystem::path& data_directory,
                     std::unique_ptr<Installation>* out);

  // An installation with the settings given (their paths already resolved),
  // its files through env. REQUIRES: env outlives the installation.
  Installation(Settings settings, os::Env& env);
  ~Installation();  // stop()
  Installation(const Installation&) = delete;
  Installation& operator=(const Installation&) = delete;

  const Settings& settings() const;

  struct StartOptions {
    // The process's own start-up: a store, a durability or a lock wait that
    // a program of the process chose before it (veltrano_recman_use_store,
    // veltrano_recman_set_durability, veltrano_recman_set_lock_wait_ms) is
    // kept instead of the settings', and start_warnings() says so when they
    // differ.
    bool keep_programs_choices = false;
  };

  // Starts unit as above. The record manager's settings are the process's:
  // the last start wins. REQUIRES: unit outlives the installation or stop().
  Status start(runtime::RunUnit& unit, const StartOptions& options);
  Status start(runtime::RunUnit& unit) { return start(unit, StartOptions{}); }

  // What the last start() has to tell the operator, one line each.
  const std::vector<std::string>& start_warnings() const { return start_warnings_; }

  // Releases what the stand-ins hold in the run unit (the catalogue and the
  // operation log are closed, the journal flushed) and unbinds them from the
  // settings. Does nothing when not started.
  void stop();

  // Writes the CommonArea values of the settings' [call] table into a
  // CommonArea (lock_retry_limit, path_mode, case_mode,
  // creation_delegation_flag, file_owner_name), as the tool does before each
  // call. REQUIRES: common_area points to a whole CommonArea.
  void apply_call_settings(void* common_area) const;

  // Operation log records that Smena04 could not keep in the run units this
  // installation started (ServiceContext::lost_log_records): read it before
  // and after a call; a call that moved it lost its log record.
  uint64_t lost_log_records() const;

 private:
  std::unique_ptr<ServiceContext> context_;
  runtime::RunUnit* unit_ = nullptr;
  std::vector<std::string> start_warnings_;
};

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_INSTALLATION_H_
