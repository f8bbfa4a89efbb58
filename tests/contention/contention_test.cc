// Two processes contending for one record through the module: a holder
// (`veltrano run -`, fed line by line) reads KOVIA03's record 0001 with a
// single lock and keeps its file open; a contender in another process
// changes or lock-reads the same record.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <regex>
#include <sstream>
#include <thread>
#include <vector>

#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

class ContentionTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(run_tool(home(), {"init"}).exit_code, 0);
    ASSERT_EQ(run_tool(home(), {"call", "KOVIA03", "insert", "--record", "0001Original"}).exit_code,
              0);
  }

  // Sets the contender's lock retry limit and the record manager's wait
  // bound in the settings.
  void configure(int lock_retry_limit, int lock_wait_ms) {
    const fs::path file = home() / "veltrano.toml";
    std::string text = read_file(file);
    text = std::regex_replace(text, std::regex("lock_retry_limit = \\d+"),
                              "lock_retry_limit = " + std::to_string(lock_retry_limit));
    text = std::regex_replace(text, std::regex("lock_wait_ms = \\d+"),
                              "lock_wait_ms = " + std::to_string(lock_wait_ms));
    std::ofstream(file, std::ios::binary | std::ios::trunc) << text;  // no CRLF on Windows
  }

  // Starts the holder and has it lock record 0001 (get equal with a single
  // lock, no wait: operation 205).
  std::unique_ptr<Child> start_holder() {
    auto holder = std::make_unique<Child>(std::vector<std::string>{tool_path(), "run", "-"},
                                          tool_environment(home()));
    holder->write_line("KOVIA03 205 record=0001");
    std::optional<std::string> line = holder->read_line();
    EXPECT_TRUE(line && line->find("0000000 success") != std::string::npos)
        << line.value_or("(no line)");
    return holder;
  }

  std::string record_0001() {
    ProcessResult get = run_tool(home(), {"call", "KOVIA03", "get-equal", "--record", "0001"});
    std::size_t at = get.out.find("record      \"");
    return at == std::string::npos ? get.out
                                   : get.out.substr(at + 13, get.out.find('"', at + 13) - at - 13);
  }

  std::string error_log() { return read_file(home() / "error.log"); }

  const fs::path& home() const { return directory_.path(); }
  TemporaryFolder directory_;
};

TEST_F(ContentionTest, WithoutRetriesALockedRecordIsReportedAtOnce) {
  configure(0, 2000);
  auto holder = start_holder();
  ProcessResult contender =
      run_tool(home(), {"run", "-"},
               "KOVIA03 get-equal record=0001\nKOVIA03 update record=0001Changed expect=84\n");
  ASSERT_EQ(contender.exit_code, 0) << contender.err;
  EXPECT_NE(contender.out.find("  2  KOVIA03 update       0000084 record locked"),
            std::string::npos)
      << contender.out;
  // SCONR31's report, on standard error and in the error log.
  EXPECT_NE(contender.err.find("Kovia03: operation 3 (update): status 84"), std::string::npos)
      << contender.err;
  EXPECT_NE(error_log().find("Kovia03: operation 3 (update): status 84"), std::string::npos);
  holder->finish();
  EXPECT_EQ(record_0001(), "0001Original");
}

TEST_F(ContentionTest, RetriedChangesNeverOverwriteALockedRecordAndEndInAReport) {
  configure(3, 2000);
  auto holder = start_holder();
  ProcessResult contender =
      run_tool(home(), {"run", "-"},
               "KOVIA03 get-equal record=0001\nKOVIA03 update record=0001Changed expect=84\n");
  ASSERT_EQ(contender.exit_code, 0) << contender.err;
  EXPECT_NE(contender.out.find("  2  KOVIA03 update       0000084 record locked"),
            std::string::npos)
      << "every retry still finds the record it updates, so the lock is what is reported\n"
      << contender.out;
  EXPECT_NE(error_log().find("Kovia03: operation 3 (update): status 84"), std::string::npos)
      << error_log();
  EXPECT_EQ(record_0001(), "0001Original");

  // Once the holder lets go (it closes its file), the same change goes through.
  holder->write_line("KOVIA03 close");
  ASSERT_TRUE(holder->read_line());
  ProcessResult again = run_tool(
      home(), {"run", "-"}, "KOVIA03 get-equal record=0001\nKOVIA03 update record=0001Changed\n");
  EXPECT_NE(again.out.find("  2  KOVIA03 update       0000000 success"), std::string::npos)
      << again.out;
  EXPECT_EQ(record_0001(), "0001Changed");
}

TEST_F(ContentionTest, ALockReadWithWaitWaitsForTheHolderUpToTheBound) {
  configure(3, 200);
  auto holder = start_holder();
  // The holder keeps the lock past the bound: 84, reported.
  auto started = std::chrono::steady_clock::now();
  ProcessResult timed_out = run_tool(home(), {"call", "KOVIA03", "105", "--record", "0001"});
  auto waited = std::chrono::steady_clock::now() - started;
  EXPECT_EQ(timed_out.exit_code, 2);
  EXPECT_NE(timed_out.out.find("status      0000084 record locked"), std::string::npos)
      << timed_out.out;
  EXPECT_NE(timed_out.err.find("Kovia03: operation 105"), std::string::npos) << timed_out.err;
  EXPECT_GE(waited, std::chrono::milliseconds(200));

  // The holder lets go while the contender waits: the contender gets the record.
  configure(3, 10000);
  Child waiting({tool_path(), "call", "KOVIA03", "105", "--record", "0001"},
                tool_environment(home()));
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  holder->write_line("KOVIA03 close");
  ASSERT_TRUE(holder->read_line());
  ProcessResult got = waiting.finish();
  EXPECT_EQ(got.exit_code, 0) << got.out << got.err;
  EXPECT_NE(got.out.find("record      \"0001Original\""), std::string::npos) << got.out;
}

// Writers run by the tool insert (and log each call) while other runs of the
// tool open the same file again and again: the file grows under every open,
// and no open takes that for a file cut short.
TEST_F(ContentionTest, WritersRunByTheToolAndOpenersThatRaceThem) {
#ifdef _WIN32
  GTEST_SKIP() << "its writers run through the POSIX shell";
#endif
  constexpr int kWriters = 3, kInserts = 4000, kMaxRounds = 300;
  const std::string digits = "0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::vector<std::unique_ptr<Child>> writers;
  std::vector<fs::path> done;
  for (int w = 0; w < kWriters; ++w) {
    const fs::path script = home() / ("writer" + std::to_string(w) + ".run");
    std::ofstream out(script);
    for (int i = 0; i < kInserts; ++i) {
      // A key of its own: the writer's letter and three base-36 digits.
      const std::string key = std::string(1, static_cast<char>('W' + w)) + digits[i / 1296] +
                              digits[i / 36 % 36] + digits[i % 36];
      out << "KOVIA03 insert record=\"" << key << "written while others open\"\n";
    }
    out.close();
    done.push_back(home() / ("writer" + std::to_string(w) + ".done"));
    writers.push_back(std::make_unique<Child>(
        std::vector<std::string>{"/bin/sh", "-c", "\"$0\" run \"$1\" >/dev/null; echo $? >\"$2\"",
                                 tool_path(), script.string(), done.back().string()},
        tool_environment(home())));
  }
  auto all_done = [&] {
    for (const auto& d : done)
      if (!fs::exists(d)) return false;
    return true;
  };
  int rounds = 0;
  for (; rounds < kMaxRounds && !all_done(); ++rounds) {
    ProcessResult stat = run_tool(home(), {"file", "stat", "DATA\\KOVIA03.DAT"});
    ASSERT_EQ(stat.exit_code, 0) << stat.err;
    ProcessResult get = run_tool(home(), {"call", "KOVIA03", "get-equal", "--record", "0001"});
    ASSERT_EQ(get.exit_code, 0) << get.out << get.err;
  }
  for (auto& w : writers) w->finish();
  for (const auto& d : done) EXPECT_EQ(read_file(d), "0\n") << "a writer's call failed";
  EXPECT_GT(rounds, 0);
  ProcessResult stat = run_tool(home(), {"file", "stat", "DATA\\KOVIA03.DAT"});
  EXPECT_NE(stat.out.find(std::to_string(1 + kWriters * kInserts)), std::string::npos) << stat.out;
}

// Eight run units, each a process of its own, make their first KOVIA05
// insert at once on a fresh installation: each finds the file missing
// (EXIST) and has KOVIR01 create it, and all but one meet the file that
// another has just made (59). That file is the program's: every insert is
// done, none ends with 25 (the file cannot be created). Each round starts
// from a fresh installation, with the eight tools started and waiting for
// their line, which they are then given one after the other.
TEST(FirstInsertsTest, RunUnitsThatCreateTheFileAtOnceAllInsert) {
  constexpr int kRounds = 20;
  constexpr int kRunUnits = 8;
  for (int round = 0; round < kRounds; ++round) {
    SCOPED_TRACE("round " + std::to_string(round));
    TemporaryFolder home;
    ASSERT_EQ(run_tool(home.path(), {"init"}).exit_code, 0);
    std::vector<std::unique_ptr<Child>> units;
    for (int u = 0; u < kRunUnits; ++u)
      units.push_back(std::make_unique<Child>(std::vector<std::string>{tool_path(), "run", "-"},
                                              tool_environment(home.path())));
    for (int u = 0; u < kRunUnits; ++u)
      units[u]->write_line("KOVIA05 insert record=FIRST" + std::to_string(u));
    std::string found;
    for (int u = 0; u < kRunUnits; ++u) {
      ProcessResult done = units[u]->finish();
      EXPECT_EQ(done.exit_code, 0) << "run unit " << u << ": " << done.out << done.err;
      EXPECT_NE(done.out.find("KOVIA05 insert       0000000 success"), std::string::npos)
          << "run unit " << u << ": " << done.out;
      found += "KOVIA05 get-equal record=FIRST" + std::to_string(u) + "\n";
    }
    ProcessResult read = run_tool(home.path(), {"run", "-"}, found);
    EXPECT_EQ(read.exit_code, 0) << "every insert is there: " << read.out << read.err;
  }
}

}  // namespace
}  // namespace veltrano::testing
