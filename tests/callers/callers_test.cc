// The module called from outside, as the suite's programs call it: a C
// program that loads libveltrano.so with dlopen, and a COBOL program built
// with cobc that calls KOVIA03 and KOVIA02 by name with nothing but
// environment settings, both written against the generated interface files
// (veltrano/programs.h, VELTRANO.cpy) of the build tree. Both run on a data
// directory made by veltrano init, so the data files are created on first
// use. installed_callers_test.cc runs them against an installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/callers/caller_runs.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

const VeltranoFiles kBuildTree{tool_path(), library_directory(), GENERATED_INCLUDE_DIR,
                               COPYBOOK_DIR};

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
  // The build's own c_caller, and one built by hand from the source and the
  // header alone.
  const std::string built = (home_.path() / "c_caller").string();
  ProcessResult compiled = build_c_caller(kBuildTree, built, {});
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out << compiled.err;
  const std::pair<std::string, std::string> callers[] = {{C_CALLER, "0042"}, {built, "0043"}};
  for (const auto& [program, key] : callers) {
    ProcessResult run =
        run_c_caller(program, library_directory() + "/libveltrano.so", key, home_.path(), false);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, c_caller_output(key));
  }
  EXPECT_TRUE(fs::exists(home_.path() / "DATA" / "KOVIA03.DAT"));
  // The four calls left their operation log records, after KOVIR01's.
  std::string log = log_of("KOVIA03");
  EXPECT_EQ(std::count(log.begin(), log.end(), '\n'), 5) << log;
}

TEST_F(CallersTest, ACobolProgramCallsKovia03AndKovia02ByNameWithoutGlue) {
  if (find_program("cobc").empty()) GTEST_SKIP() << "cobc (GnuCOBOL) is not installed";
  const std::string program = (home_.path() / "cobol_caller").string();
  ProcessResult compiled = build_cobol_caller(kBuildTree, program);
  ASSERT_EQ(compiled.exit_code, 0) << compiled.out << compiled.err;

  ProcessResult run = run_cobol_caller(kBuildTree, program, home_.path(), false);
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_EQ(run.out, cobol_caller_output());
  EXPECT_NE(log_of("KOVIA02").find("Kovia02"), std::string::npos);
}

}  // namespace
}  // namespace veltrano::testing
