// The installation's start-up, called once by the host run-time when the
// process's default run unit comes into being.
//
// It reads the settings of the data directory (VELTRANO_HOME, else
// ./veltrano-data) and starts the run unit with them. Malformed settings end
// the run unit with the message that names the file, the line and the
// setting, before any data file is touched: a run on half-read settings
// might write where the operator never meant.
#include <cstdio>
#include <memory>

#include "platform/os/env.h"
#include "suite/installation.h"
#include "veltrano/export.h"
#include "veltrano/runtime.h"

namespace {
// The default run unit lives until the process ends, and so does its
// installation: its services run until the very end. Never destroyed.
veltrano::suite::Installation* process_installation = nullptr;
}  // namespace

extern "C" VELTRANO_EXPORT int veltrano_suite_start(void) {
  using veltrano::suite::Installation;
  std::string failure;
  try {
    std::unique_ptr<Installation> installation;
    // The start-up is the suite's outer edge: the system's Env is fetched
    // here and handed to the installation.
    veltrano::os::Env& env = *veltrano::os::default_env();
    auto status =
        Installation::open(env, veltrano::suite::default_data_directory(env), &installation);
    if (status.ok()) {
      for (const std::string& warning : installation->settings().warnings)
        std::fprintf(stderr, "veltrano: warning: %s\n", warning.c_str());
      status = installation->start(veltrano::runtime::RunUnit::current(),
                                   Installation::StartOptions{.keep_programs_choices = true});
      for (const std::string& warning : installation->start_warnings())
        std::fprintf(stderr, "veltrano: warning: %s\n", warning.c_str());
    }
    if (status.ok()) {
      process_installation = installation.release();
      return 0;
    }
    failure = status.message();
  } catch (const std::exception& e) {
    failure = e.what();
  } catch (...) {
    failure = "start-up failed";
  }
  veltrano_stop_run(1, failure.c_str());
}
