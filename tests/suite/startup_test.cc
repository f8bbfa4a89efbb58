// The installation's start-up as a process meets it: nothing but the host
// run-time's C interface and the environment. The run-time finds
// libveltrano-suite.so beside itself and starts the process's run unit with
// the settings of VELTRANO_HOME. Each case runs in a child process of its own,
// so each one's start-up is the first.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/os/path_text.h"
#include "tests/os/test_system.h"
#include "tests/support/temporary_folder.h"
#include "veltrano/runtime.h"

namespace {

namespace fs = std::filesystem;

class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    veltrano::os::testing::unset_variable("VELTRANO_NO_STARTUP");
    veltrano::os::testing::set_variable("VELTRANO_HOME", veltrano::os::utf8_of(home));
  }

  void settings(const std::string& text) { std::ofstream(home / "veltrano.toml") << text; }

  veltrano::testing::TemporaryFolder folder{"veltrano-startup"};
  const fs::path home = folder.path();
};

// SCONR01's answer for KOVIA03, or "--" when it has none.
std::string definition_of_kovia03() {
  std::string common(250542, ' ');
  char name[8] = {'K', 'O', 'V', 'I', 'A', '0', '3', ' '};
  char path[44];
  std::memset(path, ' ', sizeof path);
  uint16_t record_length = 0, page_size = 0;
  char result[2] = {'-', '-'};
  void* argv[] = {common.data(), name, path, &record_length, &page_size, result};
  veltrano_call("SCONR01", 6, argv);
  if (std::memcmp(result, "00", 2) != 0) return "--";
  return std::string(path, 16) + " " + std::to_string(record_length) + " " +
         std::to_string(page_size);
}

TEST_F(StartupTest, TheProcessRunUnitStartsWithTheSettingsOfVeltranoHome) {
  settings(
      "[definitions]\n"
      "KOVIA03 = { path = \"DATA\\\\KOVIA03.DAT\", record_length = 34, page_size = 1024 }\n");
  EXPECT_EXIT(
      {
        std::string answer = definition_of_kovia03();
        std::fprintf(stderr, "answer: %s\n", answer.c_str());
        std::exit(answer == "DATA\\KOVIA03.DAT 34 1024" ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "answer: DATA.KOVIA03.DAT 34 1024");
}

TEST_F(StartupTest, WithoutASettingsFileEverySettingIsItsDefault) {
  EXPECT_EXIT(
      {
        std::string answer = definition_of_kovia03();
        std::exit(answer == "--" ? 0 : 2);
      },
      ::testing::ExitedWithCode(0), "");
}

TEST_F(StartupTest, MalformedSettingsEndTheRunUnitBeforeAnythingRuns) {
  settings("[call]\nlock_retry_limit = 3\npath_mode = 1\n");
  EXPECT_EXIT(
      {
        definition_of_kovia03();
        std::exit(0);
      },
      ::testing::ExitedWithCode(1),
      "veltrano: run unit ended: .*veltrano.toml:3: setting 'call.path_mode': expected exactly "
      "one printable character in quotes");
  EXPECT_EQ(fs::directory_iterator(home)->path().filename(), "veltrano.toml");
  EXPECT_EQ(std::distance(fs::directory_iterator(home), fs::directory_iterator()), 1)
      << "nothing was written";
}

}  // namespace
