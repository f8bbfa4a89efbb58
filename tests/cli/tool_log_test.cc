// veltrano log on installations that veltrano init made, run as processes:
// a keyed file at the log's path that is the old log, or another file, and
// the dates that the listing's options take.
#include <gtest/gtest.h>

#include <utility>

#include <filesystem>
#include <fstream>

#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

// The dump line that gives a file its layout: one key, the record's first ten bytes.
std::string layout_line(int record_length) {
  const unsigned char bytes[32] = {static_cast<unsigned char>(record_length & 0xFF),
                                   static_cast<unsigned char>(record_length >> 8),
                                   0x00,
                                   0x10,
                                   1,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   0,
                                   1,
                                   0,
                                   10,
                                   0};
  std::string line = "#! filespec ";
  static const char* kHex = "0123456789abcdef";
  for (unsigned char b : bytes) {
    line += kHex[b >> 4];
    line += kHex[b & 15];
  }
  return line + "\n";
}

// A record of the old keyed log: its 10-digit sequence, then the log record
// of program, with insert count counts (7 characters).
std::string old_log_record(int sequence, const std::string& program, const std::string& counts) {
  std::string record(325, ' ');
  record.replace(0, 8, "VELTRANO");
  record.replace(26, 32, "20260102093000000000000000000000");
  record.replace(262, program.size(), program);
  record.replace(290, 9, "000000000");
  record.replace(303, 21, counts + "00000000000000");
  char digits[11];
  std::snprintf(digits, sizeof digits, "%010d", sequence);
  return digits + record;
}

class ToolLogTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tool({"init"}).exit_code, 0); }
  ProcessResult tool(std::vector<std::string> arguments, const std::string& input = "") {
    return run_tool(home(), std::move(arguments), input);
  }
  fs::path home() const { return directory_.path() / "home"; }

  // A data file loaded from the dump text, put at the log's path in place
  // of the log.
  void put_at_log_path(const std::string& dump) {
    ProcessResult loaded = tool({"file", "load", "DATA\\KEYED.DAT", "-"}, dump);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    fs::remove(home() / "OPLOG.DAT");
    fs::rename(home() / "DATA" / "KEYED.DAT", home() / "OPLOG.DAT");
  }

  TemporaryFolder directory_;
};

TEST_F(ToolLogTest, AnotherKeyedFileAtTheLogsPathIsNotImported) {
  std::string dump = layout_line(40);
  for (int n = 1; n <= 3; ++n)
    dump += "\"" + std::to_string(1000000000 + n) + std::string(30, 'x') + "\"\n";
  put_at_log_path(dump);
  const std::string before = read_file(home() / "OPLOG.DAT");
  ProcessResult log = tool({"log"});
  EXPECT_EQ(log.exit_code, 1) << log.out;
  EXPECT_NE(log.err.find("status 28"), std::string::npos) << log.err;
  EXPECT_EQ(log.err.find("stoi"), std::string::npos) << log.err;
  EXPECT_FALSE(fs::exists(home() / "OPLOG.DAT.imported"));
  EXPECT_TRUE(read_file(home() / "OPLOG.DAT") == before) << "the file is left as it was";
}

TEST_F(ToolLogTest, TheOldLogIsImportedAndARecordThatCannotBeShownIsNamedAndSkipped) {
  std::string dump = layout_line(335);
  dump += "\"" + old_log_record(10, "Kovia03", "0000001") + "\"\n";
  dump += "\"" + old_log_record(20, "Kovia04", "ABCDEFG") + "\"\n";
  dump += "\"" + old_log_record(30, "Kovia05", "0000000") + "\"\n";
  put_at_log_path(dump);
  for (const char* form : {"text", "csv", "json"}) {
    SCOPED_TRACE(form);
    ProcessResult log = tool({"log", "--format", form});
    EXPECT_EQ(log.exit_code, 0) << log.err;
    EXPECT_NE(log.out.find("Kovia03"), std::string::npos) << log.out;
    EXPECT_NE(log.out.find("Kovia05"), std::string::npos) << log.out;
    EXPECT_EQ(log.out.find("Kovia04"), std::string::npos) << log.out;
    EXPECT_NE(log.err.find("record 2 (its insert count is not digits) cannot be shown; skipped"),
              std::string::npos)
        << log.err;
  }
  EXPECT_TRUE(fs::exists(home() / "OPLOG.DAT.imported"));
}

// A program that writes no log records is a typing mistake, not "(no
// records)"; a program of the module with none is.
TEST_F(ToolLogTest, AProgramOfNoLogRecordsIsRefusedWithTheNearestName) {
  const std::pair<const char*, const char*> refused[] = {
      {"KOVIA07", "unknown program 'KOVIA07' (KOVIA01 to KOVIA06 and KOVIR01)\n"},
      {"kovia3",
       "unknown program 'kovia3' (KOVIA01 to KOVIA06 and KOVIR01); did you mean "
       "'KOVIA03'?\n"},
      {"KOVIR1", "did you mean 'KOVIR01'?\n"},
  };
  for (const auto& [program, message] : refused) {
    ProcessResult log = tool({"log", "--program", program});
    EXPECT_EQ(log.exit_code, 1) << program;
    EXPECT_EQ(log.out, "");
    EXPECT_NE(log.err.find(message), std::string::npos) << log.err;
  }
  ProcessResult none = tool({"log", "--program", "kovia05"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_NE(none.out.find("(no records)"), std::string::npos) << none.out;
}

TEST_F(ToolLogTest, DatesThatNoCalendarHasAreRefused) {
  const char* refused[] = {"2026-02-30",       "2027-13-45",         "2026-00-10",
                           "2026-04-31",       "2025-02-29",         "2026-01-01 24:00",
                           "2026-01-01 12:60", "2026-01-01 12:00:61"};
  for (const char* date : refused) {
    SCOPED_TRACE(date);
    for (const char* option : {"--since", "--until"}) {
      ProcessResult log = tool({"log", option, date});
      EXPECT_EQ(log.exit_code, 1);
      EXPECT_NE(log.err.find("not a date"), std::string::npos) << log.err;
    }
    ProcessResult prune = tool({"log", "prune", "--before", date});
    EXPECT_EQ(prune.exit_code, 1);
    EXPECT_NE(prune.err.find("not a date"), std::string::npos) << prune.err;
  }
  for (const char* date : {"2024-02-29", "2026-12-31 23:59:59", "2026-01-01 12:00:60"}) {
    SCOPED_TRACE(date);
    ProcessResult log = tool({"log", "--since", date});
    EXPECT_EQ(log.exit_code, 0) << log.err;
  }
}

}  // namespace
}  // namespace veltrano::testing

namespace veltrano::testing {
namespace {

TEST_F(ToolLogTest, APruneDryRunSaysWhatWouldGoAndDropsNothing) {
  for (int n = 1; n <= 3; ++n)
    ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", "000" + std::to_string(n)}).exit_code,
              0);
  const std::string log_file = read_file(home() / "OPLOG.DAT");
  const std::string listed = tool({"log"}).out;
  ProcessResult dry = tool({"log", "prune", "--before", "2100-01-01", "--dry-run"});
  EXPECT_EQ(dry.exit_code, 0) << dry.err;
  // The mapped file's newest segment always stays: nothing would go yet.
  EXPECT_NE(dry.out.find("0 segment(s) would be dropped, 0 record(s)\n"), std::string::npos)
      << dry.out;
  EXPECT_NE(dry.out.find("dry run: nothing was dropped"), std::string::npos) << dry.out;
  EXPECT_EQ(read_file(home() / "OPLOG.DAT"), log_file);
  EXPECT_EQ(tool({"log"}).out, listed);
}

}  // namespace
}  // namespace veltrano::testing

namespace veltrano::testing {
namespace {

// A call of the tool whose clock stands at stamp (YYYYMMDDHHMMSShh).
ProcessResult tool_at(const fs::path& home, const std::string& stamp,
                      std::vector<std::string> arguments) {
  Environment environment = tool_environment(home);
  environment["VELTRANO_FIXED_CLOCK"] = stamp;
  arguments.insert(arguments.begin(), tool_path());
  return run_process(arguments, environment);
}

TEST_F(ToolLogTest, StatsCountTheCallsByProgramOperationAndStatusAndChartThem) {
  // The first command of a fresh installation: no calls yet.
  ProcessResult fresh = tool({"stats"});
  EXPECT_EQ(fresh.exit_code, 0) << fresh.err;
  EXPECT_NE(fresh.out.find("(no records)"), std::string::npos) << fresh.out;
  // KOVIA03's first call creates its file through KOVIR01 at 09:30; two
  // more inserts and a read at 09:32, one of KOVIA04 at 09:35.
  ASSERT_EQ(tool_at(home(), "2026010209300000", {"call", "KOVIA03", "insert", "--record", "0001"})
                .exit_code,
            0);
  for (const char* record : {"0002", "0003"})
    ASSERT_EQ(tool_at(home(), "2026010209320000", {"call", "KOVIA03", "insert", "--record", record})
                  .exit_code,
              0);
  ASSERT_EQ(
      tool_at(home(), "2026010209320000", {"call", "KOVIA03", "get-equal", "--record", "0002"})
          .exit_code,
      0);
  ASSERT_EQ(tool_at(home(), "2026010209350000", {"call", "KOVIA04", "insert", "--record", "0001"})
                .exit_code,
            0);
  ProcessResult csv = tool({"stats", "--format", "csv"});
  ASSERT_EQ(csv.exit_code, 0) << csv.err;
  EXPECT_EQ(csv.out,
            "program,operation,status,calls,unfinished,median_s,p99_s,max_s\n"
            "KOVIA03,insert,0000000,3,0,0.00,0.00,0.00\n"
            "KOVIA03,other,0000000,1,0,0.00,0.00,0.00\n"
            "KOVIA04,insert,0000000,1,0,0.00,0.00,0.00\n"
            "KOVIR01,other,0000000,2,0,0.00,0.00,0.00\n"
            "(all),,,7,0,0.00,0.00,0.00\n");
  // The filters of log: a program, and a window of start times.
  ProcessResult one = tool({"stats", "--program", "kovia03", "--since", "2026-01-02 09:31",
                            "--until", "2026-01-02 09:33", "--format", "json"});
  ASSERT_EQ(one.exit_code, 0) << one.err;
  EXPECT_NE(one.out.find("\"total\":{\"calls\":3,"), std::string::npos) << one.out;
  EXPECT_EQ(one.out.find("KOVIR01"), std::string::npos) << one.out;
  ProcessResult none = tool({"stats", "--program", "KOVIA06"});
  EXPECT_NE(none.out.find("(no records)"), std::string::npos) << none.out;
  // A name that is none of the module's programs is a typing mistake, not "(no records)".
  ProcessResult unknown = tool({"stats", "--program", "KOVIA3"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("did you mean 'KOVIA03'?"), std::string::npos) << unknown.err;
  ProcessResult bad = tool({"stats", "--since", "2026-02-30"});
  EXPECT_EQ(bad.exit_code, 1);
  // The chart: a bar part per minute and status, from 09:30 to 09:35.
  const fs::path chart = home() / "calls.svg";
  ProcessResult drawn = tool({"stats", "--chart", chart.string()});
  ASSERT_EQ(drawn.exit_code, 0) << drawn.err;
  EXPECT_NE(drawn.err.find("calls per minute by status, 6 minute(s)"), std::string::npos)
      << drawn.err;
  const std::string svg = read_file(chart);
  EXPECT_TRUE(svg.starts_with("<?xml")) << svg;
  EXPECT_TRUE(svg.ends_with("</svg>\n"));
  for (const char* part : {"2026-01-02 09:30: 2 call(s) of status 0000000",
                           "2026-01-02 09:32: 3 call(s) of status 0000000",
                           "2026-01-02 09:35: 2 call(s) of status 0000000"})
    EXPECT_NE(svg.find(part), std::string::npos) << part << "\n" << svg;
  ProcessResult unwritable = tool({"stats", "--chart", (home() / "no" / "c.svg").string()});
  EXPECT_EQ(unwritable.exit_code, 1);
  EXPECT_NE(unwritable.err.find("cannot be written"), std::string::npos) << unwritable.err;
}

}  // namespace
}  // namespace veltrano::testing

namespace veltrano::testing {
namespace {

TEST_F(ToolLogTest, FollowShowsTheRecordsAsAWriterAppendsThemAndEndsCleanlyOnSigterm) {
  for (const char* record : {"0001", "0002", "0003"})
    ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", record}).exit_code, 0);
  Child follower({tool_path(), "log", "--follow", "--last", "2", "--program", "kovia03"},
                 tool_environment(home()));
  auto next = [&] {
    std::optional<std::string> line = follower.read_line();
    return line ? *line : std::string("(the follower ended)");
  };
  EXPECT_TRUE(next().starts_with("   seq  program"));
  // The newest two of KOVIA03's, oldest first (the first call's KOVIR01 is another program).
  EXPECT_TRUE(next().starts_with("     3  Kovia03"));
  EXPECT_TRUE(next().starts_with("     4  Kovia03"));
  {
    // A writer of its own, appending while the follower runs: a record of
    // another program passes by, KOVIA03's show as they come.
    Child writer({tool_path(), "run", "-"}, tool_environment(home()));
    writer.write_line("KOVIA03 insert record=0004");
    ASSERT_TRUE(writer.read_line());
    EXPECT_TRUE(next().starts_with("     5  Kovia03")) << "appended while followed";
    writer.write_line("KOVIA06 insert record=0001");
    ASSERT_TRUE(writer.read_line());
    writer.write_line("KOVIA03 get-equal record=0004");
    ASSERT_TRUE(writer.read_line());
    const std::string line = next();
    EXPECT_TRUE(line.find("Kovia03") != std::string::npos &&
                line.find("Kovia06") == std::string::npos)
        << line;
    writer.finish();
  }
  follower.stop();
  ProcessResult ended = follower.finish();
#ifndef _WIN32  // where no signal reaches it, stop() ends the process
  EXPECT_EQ(ended.exit_code, 0) << ended.err;
#endif
  EXPECT_EQ(ended.err, "");
  // JSON: a record a line.
  Child json({tool_path(), "log", "--follow", "--last", "1", "--format", "json"},
             tool_environment(home()));
  std::optional<std::string> object = json.read_line();
  ASSERT_TRUE(object);
  EXPECT_TRUE(object->starts_with("{\"seq\":")) << *object;
  json.stop();
  const int json_exit = json.finish().exit_code;
#ifndef _WIN32
  EXPECT_EQ(json_exit, 0);
#endif
  (void)json_exit;
}

}  // namespace
}  // namespace veltrano::testing
