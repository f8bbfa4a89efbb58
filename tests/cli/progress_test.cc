// The progress bar of long jobs, on a terminal of the test's own: shown for
// a large load, a copy, a backup and a restore when standard error is a
// terminal, silenced by --quiet, and never mixed into standard output.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "tests/tool_support/terminal_run.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

class ProgressTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(tool({"init"}).exit_code, 0);
    std::string many;
    for (int n = 0; n < 1500; ++n) many += "\"" + std::to_string(1000 + n) + "\"\n";
    ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", "0001"}).exit_code, 0);  // its file
    std::ofstream(home() / "many.dump") << many;
  }
  ProcessResult tool(std::vector<std::string> arguments) {
    return run_tool(home(), std::move(arguments));
  }
  ProcessResult on_terminal(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), tool_path());
    return run_with_terminal_stderr(arguments, tool_environment(home()));
  }
  const fs::path& home() const { return directory_.path(); }

  TemporaryFolder directory_;
};

TEST_F(ProgressTest, LongJobsShowABarOnATerminalOnlyAndQuietSilencesIt) {
  const std::string dump = (home() / "many.dump").string();
  const std::string backup = (home() / "kept").string();
  const struct {
    std::vector<std::string> arguments;
    const char* bar;  // how the bar's last drawing starts
  } cases[] = {
      {{"file", "load", "KOVIA03", "--replace", dump}, "veltrano: loading ["},
      {{"file", "copy", "KOVIA03", "DATA\\COPY.DAT"}, "veltrano: copying ["},
      {{"backup", backup}, "veltrano: backing up ["},
      {{"backup", "--verify", backup}, "veltrano: verifying ["},
      {{"restore", backup}, "veltrano: restoring ["},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bar);
    ProcessResult shown = on_terminal(c.arguments);
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    EXPECT_NE(shown.err.find(c.bar), std::string::npos) << shown.err;
    EXPECT_NE(shown.err.find("100%"), std::string::npos) << shown.err;
    EXPECT_EQ(shown.out.find("veltrano:"), std::string::npos) << shown.out;
  }
  // The same jobs again with --quiet: nothing on the terminal.
  fs::remove_all(backup);
  fs::remove(home() / "DATA" / "COPY.DAT");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.bar);
    std::vector<std::string> arguments = c.arguments;
    arguments.push_back("--quiet");
    ProcessResult quiet = on_terminal(arguments);
    ASSERT_EQ(quiet.exit_code, 0) << quiet.err;
    EXPECT_EQ(quiet.err.find('['), std::string::npos) << quiet.err;
  }
}

}  // namespace
}  // namespace veltrano::testing
