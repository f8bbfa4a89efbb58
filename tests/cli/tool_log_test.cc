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
  // The length goes in low byte first: 335 is 0x014F, so the first two bytes are 4f and 01. Twenty
  // values are given and the language zeroes the other twelve, so the line carries 64 hex digits
  // whatever the length.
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
  // The bytes are unsigned so that the shift gives an index from 0 to 15; the high digit comes
  // first, and 0x4F is written as 4f.
  for (unsigned char b : bytes) {
    line += kHex[b >> 4];
    line += kHex[b & 15];
  }
  return line + "\n";
}

// A record of the old keyed log: its 10-digit sequence, then the log record
// of program, with insert count counts (7 characters).
std::string old_log_record(int sequence, const std::string& program, const std::string& counts) {
  // The 325 characters here and the ten digits put in front make the 335 that the test passes to
  // layout_line. Each replace has to put in as many characters as it takes out, or the fields
  // after it move and the record no longer fits its layout.
  std::string record(325, ' ');
  record.replace(0, 8, "VELTRANO");
  record.replace(26, 32, "20260102093000000000000000000000");
  record.replace(262, program.size(), program);
  record.replace(290, 9, "000000000");
  // Seven characters of counts and fourteen zeros fill the 21 places. A counts argument of another
  // length would change the length of the whole record.
  record.replace(303, 21, counts + "00000000000000");
  // Ten digits and the terminating null. Sequence 10 becomes 0000000010, which fills the ten bytes
  // that the layout takes as the key.
  char digits[11];
  std::snprintf(digits, sizeof digits, "%010d", sequence);
  return digits + record;
}

class ToolLogTest : public ::testing::Test {
 protected:
  // A fatal failure here keeps the test body from running, so no test goes on without an
  // installation.
  void SetUp() override { ASSERT_EQ(tool({"init"}).exit_code, 0); }
  ProcessResult tool(std::vector<std::string> arguments, const std::string& input = "") {
    return run_tool(home(), std::move(arguments), input);
  }
  fs::path home() const { return directory_.path() / "home"; }

  // A data file loaded from the dump text, put at the log's path in place
  // of the log.
  void put_at_log_path(const std::string& dump) {
    // The tool loads the file under a DATA path first, and only then is it moved by the host's
    // file calls. The next tool command is therefore the first to meet it at the log's path.
    ProcessResult loaded = tool({"file", "load", "DATA\\KEYED.DAT", "-"}, dump);
    ASSERT_EQ(loaded.exit_code, 0) << loaded.err;
    fs::remove(home() / "OPLOG.DAT");
    fs::rename(home() / "DATA" / "KEYED.DAT", home() / "OPLOG.DAT");
  }

  TemporaryFolder directory_;
};

// The keys are ten digits, as the old log's sequences are, but the records are 40 bytes long and
// hold no log fields. A key that looks right must not be enough for an import.
TEST_F(ToolLogTest, AnotherKeyedFileAtTheLogsPathIsNotImported) {
  std::string dump = layout_line(40);
  // Ten digits, 1000000001 to 1000000003, and thirty letters make up the 40 bytes that the layout
  // line declares.
  for (int n = 1; n <= 3; ++n)
    dump += "\"" + std::to_string(1000000000 + n) + std::string(30, 'x') + "\"\n";
  put_at_log_path(dump);
  const std::string before = read_file(home() / "OPLOG.DAT");
  ProcessResult log = tool({"log"});
  EXPECT_EQ(log.exit_code, 1) << log.out;
  EXPECT_NE(log.err.find("status 28"), std::string::npos) << log.err;
  // The standard library's own conversion error can carry this word; the operator is to get a
  // status, not the text of an exception.
  EXPECT_EQ(log.err.find("stoi"), std::string::npos) << log.err;
  EXPECT_FALSE(fs::exists(home() / "OPLOG.DAT.imported"));
  // Comparing inside EXPECT_TRUE keeps a failure from printing two binary files.
  EXPECT_TRUE(read_file(home() / "OPLOG.DAT") == before) << "the file is left as it was";
}

// Only the middle record is damaged, so the listing has to go on past it to reach Kovia05 and not
// stop at the first fault.
TEST_F(ToolLogTest, TheOldLogIsImportedAndARecordThatCannotBeShownIsNamedAndSkipped) {
  std::string dump = layout_line(335);
  dump += "\"" + old_log_record(10, "Kovia03", "0000001") + "\"\n";
  dump += "\"" + old_log_record(20, "Kovia04", "ABCDEFG") + "\"\n";
  dump += "\"" + old_log_record(30, "Kovia05", "0000000") + "\"\n";
  put_at_log_path(dump);
  // The three forms run on the same installation one after another, so the skipped record has to
  // be named on each listing, not just on the first.
  for (const char* form : {"text", "csv", "json"}) {
    SCOPED_TRACE(form);
    ProcessResult log = tool({"log", "--format", form});
    EXPECT_EQ(log.exit_code, 0) << log.err;
    EXPECT_NE(log.out.find("Kovia03"), std::string::npos) << log.out;
    EXPECT_NE(log.out.find("Kovia05"), std::string::npos) << log.out;
    EXPECT_EQ(log.out.find("Kovia04"), std::string::npos) << log.out;
    // The number is the record's place in the file, not its sequence: sequence 20 is the second
    // record.
    EXPECT_NE(log.err.find("record 2 (its insert count is not digits) cannot be shown; skipped"),
              std::string::npos)
        << log.err;
  }
  EXPECT_TRUE(fs::exists(home() / "OPLOG.DAT.imported"));
}

// A program that writes no log records is a typing mistake, not "(no
// records)"; a program of the module with none is.
TEST_F(ToolLogTest, AProgramOfNoLogRecordsIsRefusedWithTheNearestName) {
  // The first two messages end in a newline, which pins what follows the closing bracket: KOVIA07,
  // one digit away from six names, gets no suggestion, while kovia3 gets one in capitals.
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
    // Standard output stays empty, so a script can't take the refusal for an empty listing.
    EXPECT_EQ(log.out, "");
    EXPECT_NE(log.err.find(message), std::string::npos) << log.err;
  }
  // A lower-case name is accepted, and a known program without records is a success.
  ProcessResult none = tool({"log", "--program", "kovia05"});
  EXPECT_EQ(none.exit_code, 0) << none.err;
  EXPECT_NE(none.out.find("(no records)"), std::string::npos) << none.out;
}

TEST_F(ToolLogTest, DatesThatNoCalendarHasAreRefused) {
  // The values sit just past a limit: 2025 is no leap year, April has 30 days, hour 24 and minute
  // 60 don't exist, and second 61 is one more than a leap second needs.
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
    // Prune deletes by its date, so it has to refuse the same values and not round them to a
    // neighbouring day.
    ProcessResult prune = tool({"log", "prune", "--before", date});
    EXPECT_EQ(prune.exit_code, 1);
    EXPECT_NE(prune.err.find("not a date"), std::string::npos) << prune.err;
  }
  // The counterparts that must pass: 29 February in a leap year, the last second of a year, and
  // second 60.
  for (const char* date : {"2024-02-29", "2026-12-31 23:59:59", "2026-01-01 12:00:60"}) {
    SCOPED_TRACE(date);
    ProcessResult log = tool({"log", "--since", date});
    EXPECT_EQ(log.exit_code, 0) << log.err;
  }
}

}  // namespace
}  // namespace veltrano::testing
