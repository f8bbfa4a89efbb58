// The module called from outside, as the suite's programs call it: a C
// program that loads libveltrano.so with dlopen, and a COBOL program built
// with cobc that calls KOVIA03 and KOVIA02 by name with nothing but
// environment settings, both written against the generated interface files
// (veltrano/programs.h, VELTRANO.cpy) of the build tree. Both run on a data
// directory made by veltrano init, so the data files are created on first
// use, and run again on it: every run unit after the first finds its data
// there and must end as cleanly, however the caller lets go of the library
// (a dlclose before exit, an exit from inside a call, a COBOL run-time's
// unload at STOP RUN, a CANCEL). installed_callers_test.cc runs them against
// an installation.
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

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

  TemporaryFolder home_;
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

TEST_F(CallersTest, EveryRunUnitOfACProgramEndsCleanlyHoweverItLetsGo) {
  struct Run {
    const char* how;
    const char* key;
    bool prints;  // false: it ends inside its first call
  };
  const Run runs[] = {
      {"dlclose", "0001", true},       {"dlclose", "0002", true}, {"exit-in-call", "0003", false},
      {"exit-in-call", "0004", false}, {"stay", "0005", true},
  };
  for (const Run& r : runs) {
    SCOPED_TRACE(std::string(r.how) + " " + r.key);
    ProcessResult run = run_c_caller(C_CALLER, library_directory() + "/libveltrano.so", r.key,
                                     home_.path(), false, r.how);
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, r.prints ? c_caller_output(r.key) : "");
  }
  // The inserts of the runs that ended inside the call were kept, and the
  // file opens cleanly after them.
  for (const Run& r : runs) {
    ProcessResult get = run_tool(home_.path(), {"call", "KOVIA03", "get-equal", "--record", r.key});
    EXPECT_NE(get.out.find("status      0000000"), std::string::npos) << r.key << "\n" << get.out;
  }
}

// A caller whose run-time cannot start the installation, for the suite
// library is not where it looks or does not load: the end of the run unit
// names the library and why, not only the first program not found.
TEST_F(CallersTest, AMissingSuiteLibraryIsNamedWhenTheRunUnitEnds) {
  struct Case {
    const char* name;
    const char* library_bytes;  // a file libveltrano-suite.so in the folder; none when null
    const char* named;
  };
  const Case cases[] = {
      {"no suite library", nullptr, "libveltrano-suite.so is in none of "},
      {"one that is no library", "not a shared object", "load "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TemporaryFolder folder;
    const std::string suite = (folder.path() / "libveltrano-suite.so").string();
    if (c.library_bytes != nullptr) std::ofstream(suite) << c.library_bytes;
    Environment environment = caller_environment(home_.path(), false);
    environment["VELTRANO_LIBRARY_PATH"] = folder.path().string();
    ProcessResult run =
        run_process({C_CALLER, library_directory() + "/libveltrano.so", "0001", "From a C program"},
                    environment);
    EXPECT_EQ(run.exit_code, 1) << run.out << run.err;
    EXPECT_NE(run.err.find("not found; " + std::string(c.named)), std::string::npos) << run.err;
    EXPECT_NE(run.err.find(c.library_bytes ? suite : folder.path().string()), std::string::npos)
        << run.err;
    if (c.library_bytes != nullptr) {
      EXPECT_EQ(run.err.find("is in none of"), std::string::npos) << run.err;
    }
  }
}

class CobolCallersTest : public CallersTest {
 protected:
  void SetUp() override {
    CallersTest::SetUp();
    if (find_program("cobc").empty()) GTEST_SKIP() << "cobc (GnuCOBOL) is not installed";
    ProcessResult compiled = build_cobol_caller(kBuildTree, program_);
    ASSERT_EQ(compiled.exit_code, 0) << compiled.out << compiled.err;
  }

  const std::string program_ = (home_.path() / "cobol_caller").string();
};

TEST_F(CobolCallersTest, ACobolProgramCallsKovia03AndKovia02ByNameWithoutGlue) {
  // Three run units in a row on one data directory, each ending at STOP RUN.
  for (int n = 1; n <= 3; ++n) {
    SCOPED_TRACE("run " + std::to_string(n));
    ProcessResult run = run_cobol_caller(kBuildTree, program_, home_.path(), false);
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, cobol_caller_output(n == 1));
  }
  EXPECT_NE(log_of("KOVIA02").find("Kovia02"), std::string::npos);
}

TEST_F(CobolCallersTest, ACobolProgramThatCancelsKovia03CallsItAgain) {
  // A logical cancel, and a physical one that unloads what the COBOL
  // run-time loaded; each twice on the same data directory.
  bool first = true;
  for (const char* physical : {"N", "Y", "N", "Y"}) {
    SCOPED_TRACE(std::string("COB_PHYSICAL_CANCEL=") + physical);
    ProcessResult run = run_cobol_caller(kBuildTree, program_, home_.path(), false, {"cancel"},
                                         {{"COB_PHYSICAL_CANCEL", std::string(physical)}});
    ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
    EXPECT_EQ(run.out, cobol_caller_output(first));
    first = false;
  }
}

}  // namespace
}  // namespace veltrano::testing
