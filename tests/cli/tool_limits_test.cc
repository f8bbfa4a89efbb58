// The tool as an operator meets a disk that fills, a file-size limit and an
// operation log that someone damaged or cut short: each command a process
// of its own on a fresh installation, the limit set by the shell
// (`ulimit -f`), the small disk a file system mounted by the test.
#include <gtest/gtest.h>

#include <csignal>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "tests/support/small_file_system.h"
#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

std::size_t count(const std::string& text, const std::string& what) {
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void put64(const fs::path& file, std::size_t at, uint64_t value) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(reinterpret_cast<const char*>(&value), sizeof value);
}

#ifndef _WIN32
constexpr int kSignalled = 128;
#endif

// An installation made by `veltrano init` in home, nothing else done.
class ToolLimitsTest : public ::testing::Test {
 protected:
  void init(const fs::path& where) {
    home_ = where;
    ProcessResult made = run_tool(home_, {"init"});
    ASSERT_EQ(made.exit_code, 0) << made.err;
  }

  ProcessResult tool(const std::vector<std::string>& arguments, const std::string& input = "") {
    return run_tool(home_, arguments, input);
  }

  // The tool run by a shell that first limits the size of every file the
  // process writes to blocks of 1024 bytes, as `ulimit -f` counts them.
  ProcessResult limited(uint64_t blocks, const std::string& command) {
    return run_process(
        {"/bin/sh", "-c", "ulimit -f " + std::to_string(blocks) + " && exec \"$0\" " + command,
         tool_path()},
        tool_environment(home_));
  }

  std::string error_log() const { return read_file(home_ / "error.log"); }

  TemporaryFolder folder_{"veltrano-tool-limits"};
  fs::path home_;
};

#ifdef _WIN32
TEST_F(ToolLimitsTest, AFreshInstallationsFirstCallUnderAFileSizeLimitKeepsItsLogRecord) {
  GTEST_SKIP() << "Windows has no file-size limit of a process";
}
TEST_F(ToolLimitsTest, EveryCommandThatMakesAFileGrowAnswersTheLimitAndLives) {
  GTEST_SKIP() << "Windows has no file-size limit of a process";
}
#else
// The limit ends no process (128 + SIGXFSZ); under any limit that holds the
// data file, the log keeps the record in what the limit allows.
TEST_F(ToolLimitsTest, AFreshInstallationsFirstCallUnderAFileSizeLimitKeepsItsLogRecord) {
  const struct {
    uint64_t blocks;
    int exit_code;
    bool kept;
  } cases[] = {
      {400, 0, true},   // 400 KiB
      {8192, 0, true},  // 8 MiB, half a segment
      {4, 2, false},    // not a frame past the log's header
  };
  for (const auto& c : cases) {
    SCOPED_TRACE("ulimit -f " + std::to_string(c.blocks));
    init(folder_.path() / std::to_string(c.blocks));
    ProcessResult call = limited(c.blocks, "call KOVIA03 insert --record 0001Limited");
    EXPECT_NE(call.exit_code, kSignalled + SIGXFSZ) << "ended by the limit's signal";
    EXPECT_EQ(call.exit_code, c.exit_code) << call.err;
    ProcessResult log = tool({"log", "--program", "KOVIA03"});
    ASSERT_EQ(log.exit_code, 0) << log.err;
    EXPECT_EQ(count(log.out, "Kovia03"), c.kept ? 1u : 0u) << log.out;
    if (!c.kept) {
      EXPECT_NE(error_log().find("status 18 (disk full); the record is lost"), std::string::npos)
          << error_log();
    }
  }
}

// A backup, a dump into a file, a load from standard input: a limit below
// what they write answers an error, and the process lives to say so.
TEST_F(ToolLimitsTest, EveryCommandThatMakesAFileGrowAnswersTheLimitAndLives) {
  init(folder_.path() / "home");
  std::string script;
  for (int i = 1000; i < 2400; ++i) script += "KOVIA03 insert record=" + std::to_string(i) + "\n";
  ASSERT_EQ(tool({"run", "-"}, script).exit_code, 0);
  const fs::path dump = folder_.path() / "KOVIA03.dump";
  ProcessResult dumped = tool({"file", "dump", "KOVIA03"});
  ASSERT_EQ(dumped.exit_code, 0) << dumped.err;
  std::ofstream(dump) << dumped.out;
  const std::string backup = (folder_.path() / "backup").string();
  const struct {
    const char* what;
    std::string command;
  } cases[] = {
      {"backup", "backup \"" + backup + "\""},
      {"a dump into a file", "file dump KOVIA03 > \"" + (folder_.path() / "out").string() + "\""},
      {"a load from standard input", "file load KOVIA03 - --replace < \"" + dump.string() + "\""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    ProcessResult result = limited(8, c.command);
    EXPECT_NE(result.exit_code, kSignalled + SIGXFSZ) << "ended by the limit's signal";
    EXPECT_NE(result.exit_code, 0) << result.out;
    EXPECT_NE(result.err.find("veltrano: "), std::string::npos) << result.err;
  }
}
#endif

// A disk with 9 MiB left once held no record, whole 16 MiB segments being
// reserved at once: the reservation shrinks to what the disk holds. A disk
// that fills after the log's first record: the next call's own insert
// answers 18, the process lives, and the log keeps its record in what it
// reserved before.
TEST_F(ToolLimitsTest, ACallOnANearlyFullDiskKeepsItsLogRecord) {
  const struct {
    const char* what;
    bool call_before;  // a first call while the disk has room
    uint64_t free;
    int exit_code;
  } cases[] = {
      {"9 MiB free", false, uint64_t{9} << 20, 0},
      {"200 KiB free", false, 200 << 10, 0},
      {"nothing free after a first call", true, 0, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    SmallFileSystem disk(uint64_t{16} << 20);
    if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
    init(disk.path() / "home");
    if (c.call_before) {
      ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", "0001Room"}).exit_code, 0);
    }
    ASSERT_TRUE(disk.leave_free(c.free)) << disk.free_bytes();
    ProcessResult call = tool({"call", "KOVIA03", "insert", "--record", "0002Disk"});
    EXPECT_EQ(call.exit_code, c.exit_code) << call.out << call.err;
    if (c.exit_code != 0) {
      EXPECT_NE(call.err.find("status 18"), std::string::npos) << call.err;
    }
    EXPECT_EQ(call.out.find("operation log record: LOST"), std::string::npos) << call.out;
    ProcessResult log = tool({"log", "--program", "KOVIA03"});
    ASSERT_EQ(log.exit_code, 0) << log.err;
    EXPECT_EQ(count(log.out, "Kovia03"), c.call_before ? 2u : 1u) << log.out;
  }
}

// An empty log, and each header field that was trusted: `veltrano log`
// and `log prune` name the damage and exit 2 (an empty log has no records),
// nothing is changed by them, and the next call keeps its record in a new
// log, the damaged one beside it, as the error log says once.
TEST_F(ToolLimitsTest, AnEmptyOrDamagedLogIsNamedAndTheNextCallKeepsItsRecord) {
  constexpr uint64_t kFar = uint64_t{1} << 40;
  const struct {
    const char* what;
    std::function<void(const fs::path&)> damage;
    const char* named;  // null: empty
  } cases[] = {
      {"empty", [](const fs::path& f) { fs::resize_file(f, 0); }, nullptr},
      {"next slot", [&](const fs::path& f) { put64(f, 24, kFar); },
       "its next slot 1099511627776 lies past the file's end"},
      {"first live segment", [&](const fs::path& f) { put64(f, 32, kFar); },
       "its first live segment 1099511627776 lies past its next slot"},
      {"segment size past any", [&](const fs::path& f) { put64(f, 16, kFar); },
       "its segment size 1099511627776 is not a multiple of 4096"},
      {"segment size below the frames'", [&](const fs::path& f) { put64(f, 16, 4096); },
       "the header's segment size does not match the frames"},
  };
  std::string script;
  for (int i = 1; i <= 12; ++i)
    script += "KOVIA03 insert record=" + std::to_string(1000 + i) + "\n";
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    init(folder_.path() / std::to_string(++n));
    ASSERT_EQ(tool({"run", "-"}, script).exit_code, 0);
    const fs::path file = home_ / "OPLOG.DAT";
    c.damage(file);
    const std::string damaged = read_file(file);

    ProcessResult log = tool({"log"});
    ProcessResult prune = tool({"log", "prune", "--before", "2099-01-01"});
    if (c.named == nullptr) {
      EXPECT_EQ(log.exit_code, 0) << log.err;
      EXPECT_NE(log.out.find("(no records)"), std::string::npos) << log.out;
      EXPECT_EQ(prune.exit_code, 0) << prune.err;
    } else {
      for (const ProcessResult* result : {&log, &prune}) {
        EXPECT_EQ(result->exit_code, 2) << result->err;
        EXPECT_NE(result->err.find(c.named), std::string::npos) << result->err;
      }
    }
    EXPECT_TRUE(read_file(file) == damaged) << "changed by a reader";

    ProcessResult call = tool({"call", "KOVIA03", "insert", "--record", "2001After"});
    EXPECT_EQ(call.exit_code, 0) << call.err;
    ProcessResult after = tool({"log", "--program", "KOVIA03"});
    ASSERT_EQ(after.exit_code, 0) << after.err;
    EXPECT_EQ(count(after.out, "Kovia03"), 1u) << after.out;
    EXPECT_EQ(fs::exists(home_ / "OPLOG.DAT.damaged-1"), c.named != nullptr);
    ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", "2002Again"}).exit_code, 0);
    EXPECT_EQ(count(error_log(), "a new log is started in its place"), 1u) << error_log();
    if (c.named != nullptr) {
      EXPECT_EQ(count(error_log(), c.named), 1u) << error_log();
    }
  }
}

#ifdef _WIN32
TEST_F(ToolLimitsTest, ALogCutShortWhileARunUnitWritesNeverEndsIt) {
  GTEST_SKIP() << "Windows refuses to cut a file short while a run unit has it mapped";
}
#else
// A run unit that writes, one call a line, while another process cuts the
// log short between two of its calls: it lives on, and its next call keeps
// its record.
TEST_F(ToolLimitsTest, ALogCutShortWhileARunUnitWritesNeverEndsIt) {
  const struct {
    const char* what;
    uint64_t size;
  } cases[] = {
      {"to nothing", 0},
      {"to its header", 4096},
      {"to 8 MB", uint64_t{8} << 20},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    init(folder_.path() / std::to_string(++n));
    Child run({tool_path(), "run", "-", "--format", "json"}, tool_environment(home_));
    run.write_line("KOVIA03 insert record=0001Before");
    const std::optional<std::string> before = run.read_line();
    ASSERT_TRUE(before) << "the run unit ended";
    EXPECT_EQ(before->find("log_records_lost"), std::string::npos) << *before;
    fs::resize_file(home_ / "OPLOG.DAT", c.size);
    run.write_line("KOVIA03 insert record=0002After");
    const std::optional<std::string> after = run.read_line();
    ASSERT_TRUE(after) << "the run unit ended";
    EXPECT_EQ(after->find("log_records_lost"), std::string::npos) << *after;
    const ProcessResult ended = run.finish();
    EXPECT_EQ(ended.exit_code, 0) << ended.err << "(128 + " << SIGBUS << " is SIGBUS)";
    ProcessResult log = tool({"log", "--program", "KOVIA03", "--last", "1"});
    ASSERT_EQ(log.exit_code, 0) << log.err;
    EXPECT_EQ(count(log.out, "Kovia03"), 1u) << log.out;
  }
}
#endif

}  // namespace
}  // namespace veltrano::testing
