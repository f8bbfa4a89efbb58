// veltrano status on a real installation: healthy as the first command
// after init and with a run unit at work (who has a file open, the record
// it holds locked), and each thing that needs attention named with exit
// code 2 (a settings warning, a data file cut short, a damaged log).
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

class ToolStatusTest : public ::testing::Test {
 protected:
  void init(const fs::path& home) {
    home_ = home;
    ASSERT_EQ(tool({"init", home.string()}).exit_code, 0);
  }
  ProcessResult tool(std::vector<std::string> arguments, const std::string& input = "") {
    return run_tool(home_, std::move(arguments), input);
  }
  void write(const fs::path& file, const std::string& bytes) {
    std::ofstream(file, std::ios::binary | std::ios::trunc) << bytes;
  }

  TemporaryFolder folder_;
  fs::path home_;
};

TEST_F(ToolStatusTest, AFreshInstallationAndOneAtWorkAreHealthy) {
  init(folder_.path() / "home");
  // The first command of a fresh installation, before any call.
  ProcessResult fresh = tool({"status"});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.out << fresh.err;
  EXPECT_NE(fresh.out.find("store           lmdb ("), std::string::npos) << fresh.out;
  EXPECT_NE(fresh.out.find("): answers\n"), std::string::npos) << fresh.out;
  EXPECT_NE(fresh.out.find("read, no warnings"), std::string::npos) << fresh.out;
  EXPECT_NE(fresh.out.find("DATA\\KOVIA03.DAT     (KOVIA03)  not made yet"), std::string::npos)
      << fresh.out;
#ifndef _WIN32
  EXPECT_NE(fresh.out.find("record locks    0\n"), std::string::npos) << fresh.out;
#endif
  EXPECT_NE(fresh.out.find("status          healthy\n"), std::string::npos) << fresh.out;

  // A backup kept below the data root is no part of the installation's files.
  ASSERT_EQ(tool({"backup", (home_ / "saved").string()}).exit_code, 0);
  ProcessResult with_backup = tool({"status"});
  EXPECT_EQ(with_backup.out.find("saved"), std::string::npos) << with_backup.out;
  EXPECT_EQ(tool({"backup", "--verify", (home_ / "saved").string()}).exit_code, 0);

  // A run unit with KOVIA03's file open and record 0002 locked.
  ASSERT_EQ(
      tool({"run", "-"}, "KOVIA03 insert record=0001\nKOVIA03 insert record=0002\n").exit_code, 0);
  Child running({tool_path(), "run", "-"}, tool_environment(home_));
  running.write_line("KOVIA03 00105 record=0002");  // get-equal with a lock that waits
  ASSERT_TRUE(running.read_line());
  ProcessResult busy = tool({"status"});
  EXPECT_EQ(busy.exit_code, 0) << busy.out << busy.err;
  const std::size_t line = busy.out.find("DATA\\KOVIA03.DAT     (KOVIA03)  ");
  ASSERT_NE(line, std::string::npos) << busy.out;
  const std::string row = busy.out.substr(line, busy.out.find('\n', line) - line);
  ProcessResult json = tool({"status", "--format", "json"});
  EXPECT_EQ(json.exit_code, 0);
  EXPECT_NE(json.out.find("\"healthy\":true"), std::string::npos) << json.out;
#ifdef _WIN32
  // Windows tells nobody who holds a file's byte-range locks.
  EXPECT_NE(row.find(" bytes  2 records  open by: not known here"), std::string::npos) << row;
  EXPECT_NE(busy.out.find("record locks    not known here"), std::string::npos) << busy.out;
#else
  EXPECT_NE(row.find(" bytes  2 records  open by pid "), std::string::npos) << row;
  EXPECT_NE(busy.out.find("record locks    1\n  DATA\\KOVIA03.DAT  record at address "),
            std::string::npos)
      << busy.out;
  EXPECT_NE(busy.out.find(" held by pid "), std::string::npos) << busy.out;
  EXPECT_NE(json.out.find("\"record_locks\":[{\"address\":"), std::string::npos) << json.out;
#endif
  EXPECT_NE(json.out.find("\"operation_log\":{\"where\":"), std::string::npos) << json.out;
  running.finish();
#ifndef _WIN32
  // The run unit gone, nobody has the file open any more.
  ProcessResult after = tool({"status"});
  EXPECT_NE(after.out.find("2 records  open by none"), std::string::npos) << after.out;
  EXPECT_NE(after.out.find("record locks    0\n"), std::string::npos) << after.out;
#endif
}

TEST_F(ToolStatusTest, WhatNeedsAttentionIsNamedWithExitCode2) {
  const struct {
    const char* what;
    std::function<void(const fs::path&)> damage;
    const char* named;
  } cases[] = {
#ifndef _WIN32  // who may read a file is an access list there, which the settings check reads
      {"an owner name others may read",
       [](const fs::path& home) {
         std::string toml = read_file(home / "veltrano.toml");
         toml.replace(toml.find("file_owner_name = \"\""), 20, "file_owner_name = \"secret\"");
         std::ofstream(home / "veltrano.toml", std::ios::trunc) << toml;
         fs::permissions(home / "veltrano.toml", fs::perms::group_read | fs::perms::others_read,
                         fs::perm_options::add);
       },
       "the settings file: "},
#endif
      {"a data file cut short",
       [](const fs::path& home) { fs::resize_file(home / "DATA" / "KOVIA03.DAT", 5000); },
       "DATA\\KOVIA03.DAT: cannot be read: status "},
      {"a log whose header is damaged",
       [](const fs::path& home) {
         std::fstream f(home / "OPLOG.DAT", std::ios::in | std::ios::out | std::ios::binary);
         f.seekp(24);
         const char far[8] = {0, 0, 0, 0, 0, 1, 0, 0};
         f.write(far, 8);
       },
       "operation log "},
      {"a log record damaged",
       [](const fs::path& home) {
         std::string log = read_file(home / "OPLOG.DAT");
         const std::size_t at = log.find("Kovia03");
         ASSERT_NE(at, std::string::npos);
         log[at] = 'X';
         std::ofstream(home / "OPLOG.DAT", std::ios::binary | std::ios::trunc) << log;
       },
       "1 lost frame(s) (0 left by a writer that died or is still writing, 1 damaged)"},
  };
  int n = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    init(folder_.path() / std::to_string(++n));
    ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", "0001"}).exit_code, 0);
    c.damage(home_);
    ProcessResult status = tool({"status"});
    EXPECT_EQ(status.exit_code, 2) << status.out << status.err;
    EXPECT_NE(status.out.find("status          needs attention\n"), std::string::npos)
        << status.out;
    EXPECT_NE(status.out.find(c.named), std::string::npos) << status.out;
    ProcessResult json = tool({"status", "--format", "json"});
    EXPECT_EQ(json.exit_code, 2);
    EXPECT_NE(json.out.find("\"healthy\":false"), std::string::npos) << json.out;
  }
  // No installation at all: a set-up error.
  home_ = folder_.path() / "none";
  ProcessResult none = tool({"status"});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_NE(none.err.find("veltrano init"), std::string::npos) << none.err;
}

}  // namespace
}  // namespace veltrano::testing
