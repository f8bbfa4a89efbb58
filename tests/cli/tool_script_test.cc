// veltrano run and call as scripts use them, run as processes on an
// installation that veltrano init made: what a script may be, how long its
// lines may be, and which statuses count as expected.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

class ToolScriptTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tool({"init"}).exit_code, 0); }
  ProcessResult tool(std::vector<std::string> arguments, const std::string& input = "") {
    return run_tool(home(), std::move(arguments), input);
  }
  fs::path home() const { return directory_.path() / "home"; }
  TemporaryFolder directory_;
};

// The example of `run --help` works on a fresh installation as it stands.
TEST_F(ToolScriptTest, TheExampleOfTheHelpRunsOnAFreshInstallation) {
  const std::string help = tool({"run", "--help"}).out;
  const std::size_t at = help.find("Example:\n");
  ASSERT_NE(at, std::string::npos) << help;
  std::string script;
  std::istringstream lines(help.substr(at + 9));
  for (std::string line; std::getline(lines, line) && line.starts_with("  ");)
    script += line.substr(2) + "\n";
  ASSERT_NE(script, "");
  ProcessResult run = tool({"run", "-"}, script);
  EXPECT_EQ(run.exit_code, 0) << script << run.out << run.err;
  EXPECT_EQ(run.out.find("0000004"), std::string::npos) << run.out;
}

TEST_F(ToolScriptTest, AFolderIsNoScript) {
  fs::create_directory(directory_.path() / "scripts");
  ProcessResult run = tool({"run", (directory_.path() / "scripts").string()});
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.err.find("scripts: is a folder, not a script"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

TEST_F(ToolScriptTest, ALineLongerThanTheBoundStopsTheScriptThere) {
  const fs::path script = directory_.path() / "long.run";
  {
    std::ofstream out(script, std::ios::binary);
    out << "KOVIA03 insert record=0001\n"
        << std::string((1 << 20) + 1, 'x') << "\n"
        << "KOVIA03 insert record=0002\n";
  }
  ProcessResult run = tool({"run", script.string()});
  EXPECT_EQ(run.exit_code, 1) << run.out;
  EXPECT_NE(run.err.find("long.run:2: the line is longer than 1048576 bytes"), std::string::npos)
      << run.err;
  EXPECT_EQ(run.out, "") << "checked whole first, no line ran";
#ifndef _WIN32
  // Bytes without an end: refused at the bound, not read for ever.
  ProcessResult zero = tool({"run", "/dev/zero"});
  EXPECT_EQ(zero.exit_code, 1);
  EXPECT_NE(zero.err.find("/dev/zero:1: the line is longer than 1048576 bytes"), std::string::npos)
      << zero.err;
#endif
  // The bound is said where the script's syntax is.
  EXPECT_NE(tool({"run", "--help"}).out.find("A line holds at most 1048576 bytes"),
            std::string::npos);
}

TEST_F(ToolScriptTest, SuccessIsAlwaysExpectedAndAnotherStatusOnlyWhenListed) {
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int exit_code;
  };
  const Case cases[] = {
      {{"run", "--expect", "4", "-"}, "KOVIA03 insert record=0001\n", 0},
      {{"run", "-"}, "KOVIA03 insert record=0002 expect=4\n", 0},
      {{"call", "KOVIA03", "insert", "--record", "0003", "--expect", "4"}, "", 0},
      {{"run", "--expect", "4", "-"}, "KOVIA03 get-equal record=0009\n", 0},
      {{"run", "--expect", "9", "-"}, "KOVIA03 get-equal record=0009\n", 2},
      {{"run", "--expect", "4", "-"}, "KOVIA03 get-equal record=0009 expect=9\n", 2},
      {{"call", "KOVIA03", "get-equal", "--record", "0009", "--expect", "9"}, "", 2},
  };
  for (const Case& c : cases) {
    std::string shown;
    for (const std::string& a : c.arguments) shown += a + " ";
    SCOPED_TRACE(shown + c.input);
    ProcessResult result = tool(c.arguments, c.input);
    EXPECT_EQ(result.exit_code, c.exit_code) << result.out << result.err;
  }
  ProcessResult json =
      tool({"run", "--expect", "4", "--format", "json", "-"}, "KOVIA03 insert record=0004\n");
  EXPECT_NE(json.out.find("\"expected\":true"), std::string::npos) << json.out;
}

// A script's transaction across two programs' files: what an abort undoes
// is in neither file, what an end ends is in both, and the operation log
// keeps the calls of the aborted one (it is not part of the transaction).
// The programs' files are made by their first calls, before the begin: a
// file made inside a transaction would answer 41.
TEST_F(ToolScriptTest, ATransactionOfAScriptChangesBothFilesTogetherOrNeither) {
  ProcessResult run = tool({"run", "-"},
                           "KOVIA03 get-equal record=0000 expect=4\n"
                           "KOVIA04 get-equal record=0000 expect=4\n"
                           "transaction begin\n"
                           "KOVIA03 insert record=0001\n"
                           "KOVIA04 insert record=0001\n"
                           "transaction abort\n"
                           "transaction begin-concurrent\n"
                           "KOVIA03 insert record=0002\n"
                           "KOVIA04 insert record=0002\n"
                           "transaction end\n"
                           "KOVIA03 get-equal record=0001 expect=4\n"
                           "KOVIA04 get-equal record=0001 expect=4\n"
                           "KOVIA03 get-equal record=0002\n"
                           "KOVIA04 get-equal record=0002\n"
                           "transaction end expect=39\n");
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  for (const char* line : {"line 3: transaction begin (19): 0", "line 6: transaction abort (21): 0",
                           "line 7: transaction begin-concurrent (1019): 0",
                           "line 10: transaction end (20): 0", "line 15: transaction end (20): 39"})
    EXPECT_NE(run.out.find(line), std::string::npos) << line << "\n" << run.out;
  ProcessResult log = tool({"log", "--program", "KOVIA03", "--format", "csv"});
  EXPECT_EQ(log.exit_code, 0) << log.err;
  // Its inserts (a record of one insert each): the aborted one and the ended one.
  std::size_t inserts = 0;
  for (std::size_t at = 0; (at = log.out.find(",1,0,0,", at)) != std::string::npos; ++at) ++inserts;
  EXPECT_EQ(inserts, 2u) << log.out;
}

}  // namespace
}  // namespace veltrano::testing
