// A whole installation in a temporary folder: settings of that folder, a run
// unit of its own with the record manager and the stand-ins started in it.
// The folder goes when the test ends.
#ifndef VELTRANO_TESTS_SUITE_SUITE_WORLD_H_
#define VELTRANO_TESTS_SUITE_SUITE_WORLD_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <sstream>
#include <string>

#include "platform/runtime/run_unit.h"
#include "suite/installation.h"
#include "tests/support/temporary_folder.h"

namespace veltrano::suite {

class SuiteWorld : public ::testing::Test {
 protected:
  void SetUp() override {
    unit.set_clock([] { return runtime::ClockReading{2024, 5, 1, 9, 30, 0, 5}; });
  }
  void TearDown() override {
    installation.reset();
    // Programs let go of their files while the run unit is still current.
    unit.release_all_states();
  }

  // Starts the installation with the folder's defaults, changed by change.
  template <typename Change>
  void start(Change change) {
    Settings settings = Settings::defaults(dir);
    change(settings);
    installation = std::make_unique<Installation>(std::move(settings), *env);
    Status status = installation->start(unit);
    ASSERT_TRUE(status.ok()) << status.message();
  }
  void start() {
    start([](Settings&) {});
  }

  const Settings& settings() const { return installation->settings(); }

  std::string read(const std::filesystem::path& file) const {
    std::ifstream in(file, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
  }

  testing::TemporaryFolder folder{"veltrano-suite"};
  const std::filesystem::path dir = folder.path();
  runtime::RunUnit unit;
  runtime::RunUnit::Scope scope{unit};
  // The installation's files go through env (a test may set a FaultEnv
  // before start()).
  os::Env* env = os::default_env();
  std::unique_ptr<Installation> installation;
};

}  // namespace veltrano::suite

#endif  // VELTRANO_TESTS_SUITE_SUITE_WORLD_H_
