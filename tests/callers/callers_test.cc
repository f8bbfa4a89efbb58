// The module called from outside, as the suite's programs call it: a C
// program that loads libveltrano.so with dlopen, and a COBOL program built
// with cobc that calls KOVIA03 and KOVIA02 by name with nothing but
// environment settings. Both run on a data directory made by veltrano init,
// so the data files are created on first use.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <sstream>

#include "tests/tool_support/find_program.h"
#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

// A program not built with the sanitizers needs their run-times first to
// load our libraries in a sanitizer build.
void add_sanitizer_preload(Environment* environment) {
#ifdef VELTRANO_ASAN_PRELOAD
  (*environment)["LD_PRELOAD"] = std::string(VELTRANO_ASAN_PRELOAD);
  (*environment)["ASAN_OPTIONS"] = std::string("detect_leaks=0");
#else
  (void)environment;
#endif
}

class CallersTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult init = run_tool(home_.path(), {"init"});
    ASSERT_EQ(init.exit_code, 0) << init.err;
  }

  std::string log_of(const std::string& program) {
    ProcessResult log = run_tool(home_.path(), {"log", "--program", program});
    EXPECT_EQ(log.exit_code, 0) << log.err;
    return log.out;
  }

  TempDirectory home_;
};

TEST_F(CallersTest, ACProgramLoadsTheLibraryAndCallsKovia03ByName) {
  ASSERT_FALSE(fs::exists(home_.path() / "DATA" / "KOVIA03.DAT"));
  Environment environment = tool_environment(home_.path());
  ProcessResult run = run_process(
      {C_CALLER, library_directory() + "/libveltrano.so", "0042", "From a C program"}, environment);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "00002 0000000 0042From a C program              \n"
            "00005 0000000 0042From a C program              \n");
  EXPECT_TRUE(fs::exists(home_.path() / "DATA" / "KOVIA03.DAT"));
  // Both calls left their operation log record.
  std::string log = log_of("KOVIA03");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 3) << log;
}

TEST_F(CallersTest, ACobolProgramCallsKovia03AndKovia02ByNameWithoutGlue) {
  const std::string cobc = find_program("cobc");
  if (cobc.empty()) GTEST_SKIP() << "cobc (GnuCOBOL) is not installed";
  const fs::path program = home_.path() / "cobol_caller";
  ProcessResult compiled =
      run_process({cobc, "-x", "-o", program.string(), COBOL_CALLER_SOURCE}, {});
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out << compiled.err;

  Environment environment = tool_environment(home_.path());
  environment["COB_PRE_LOAD"] = std::string("libveltrano");
  environment["COB_LIBRARY_PATH"] = library_directory();
  add_sanitizer_preload(&environment);
  ProcessResult run = run_process({program.string()}, environment);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out,
            "KOVIA03 0000000 0077Written by COBOL              \n"
            "KOVIA03 0000000 0077Written by COBOL              \n"
            "KOVIA02 0000000 00010042Cobol Caller                  rest of the record  \n"
            "KOVIA02 0000000 00010042Cobol Caller                  rest of the record  \n");
  EXPECT_NE(log_of("KOVIA02").find("Kovia02"), std::string::npos);
}

}  // namespace
}  // namespace veltrano::testing
