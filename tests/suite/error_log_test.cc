/*
 * Checks that one report goes to two places: to standard error behind a "veltrano: " prefix, and
 * to the log file behind a date and time.
 */
#include "suite/error_log.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>

#include "platform/runtime/run_unit.h"
#include "tests/support/temporary_folder.h"

namespace veltrano::suite {
namespace {

namespace fs = std::filesystem;

TEST(ErrorLogTest, OneLineOnStandardErrorAndOneStampedLineInTheFile) {
  testing::TemporaryFolder folder("veltrano-errors");
  fs::path file = folder.path() / "error.log";
  runtime::RunUnit unit;
  runtime::RunUnit::Scope scope(unit);
  // A fixed clock makes the stamps predictable: second 7 and hundredth 42 are written as "07.42".
  unit.set_clock([] { return runtime::ClockReading{2024, 5, 1, 12, 0, 7, 42}; });
  ErrorLog log(file, *veltrano::os::default_env());
  ::testing::internal::CaptureStderr();
  log.report("Kovia03: operation 2 (insert): status 18 (disk full)");
  log.report("second");
  EXPECT_EQ(::testing::internal::GetCapturedStderr(),
            "veltrano: Kovia03: operation 2 (insert): status 18 (disk full)\n"
            "veltrano: second\n");
  // Read in binary, so that the line ends are compared byte for byte.
  std::ifstream in(file, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  EXPECT_EQ(text.str(),
            "2024-05-01 12:00:07.42 Kovia03: operation 2 (insert): status 18 (disk full)\n"
            "2024-05-01 12:00:07.42 second\n");
}

}  // namespace
}  // namespace veltrano::suite
