// The tool's standard output redirected to a file on a file system that is
// full (a small one that the test mounts): every command that cannot write
// what it shows exits 1 with the system's reason, whether its output is a
// line or many.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/support/small_file_system.h"
#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

// Runs the tool with its standard output going to output.
ProcessResult run_tool_into(const fs::path& home, const fs::path& output,
                            const std::vector<std::string>& arguments,
                            const std::string& input = "") {
  std::vector<std::string> argv = {
      "/bin/sh", "-c", "out=$1; shift; exec \"$@\" > \"$out\"", "sh", output.string(), tool_path()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return run_process(argv, tool_environment(home), input);
}

TEST(FullOutputTest, AnOutputThatDoesNotReachAFullDiskExitsOneWithTheReason) {
  SmallFileSystem small(1 << 20);
  if (!small.mounted()) GTEST_SKIP() << small.why_not();
  TemporaryFolder folder("full-output");
  const fs::path home = folder.path() / "home";
  ASSERT_EQ(run_tool(home, {"init"}).exit_code, 0);
  std::string many;
  for (int n = 0; n < 3000; ++n)
    many += "KOVIA02 insert record=" + std::to_string(100000 + n) + "\n";
  ASSERT_EQ(run_tool(home, {"run", "-"}, "KOVIA03 insert record=0001\n" + many).exit_code, 0);

  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    uint64_t room;  // bytes left on the file system
  };
  const Case cases[] = {
      {{"file", "dump", "KOVIA03"}, "", 0},  // one record
      {{"file", "dump", "KOVIA02"}, "", 0},
      {{"file", "dump", "KOVIA02"}, "", 8192},  // cut part of the way
      {{"log", "--last", "3", "--format", "csv"}, "", 0},
      {{"log", "--last", "3"}, "", 0},
      {{"log"}, "", 8192},
      {{"file", "stat", "KOVIA03", "--format", "json"}, "", 0},
      {{"catalogue", "list"}, "", 0},
      {{"call", "KOVIA03", "get-first"}, "", 0},
      {{"run", "-"}, "KOVIA03 get-first\n", 0},
      {{"run", "-", "--format", "json"}, "KOVIA03 get-first\n", 0},
      {{"run", "--help"}, "", 0},
  };
  int n = 0;
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    SCOPED_TRACE(shown + "with " + std::to_string(c.room) + " bytes left");
    const fs::path output = small.path() / ("out-" + std::to_string(++n));
    ASSERT_TRUE(small.fill_leaving(c.room));
    ProcessResult result = run_tool_into(home, output, c.arguments, c.input);
    small.give_room_back();
    EXPECT_EQ(result.exit_code, 1) << result.err;
    EXPECT_NE(result.err.find("No space left on device"), std::string::npos) << result.err;
    // With room, the same command writes its output whole and exits 0.
    ProcessResult again = run_tool_into(home, output, c.arguments, c.input);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_GT(fs::file_size(output), 0u);
    fs::remove(output);
  }
}

}  // namespace
}  // namespace veltrano::testing
