// The tool's output for scripts and terminals: the JSON and CSV forms, text
// converted between a UTF-8 terminal and the records' Latin-1 (and kept as
// bytes with --raw), KOVIR01 called by name, and the note on a get next
// made in a run unit of its own.
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

class ToolOutputTest : public ::testing::Test {
 protected:
  // Each test gets a fixture of its own and so a fresh installation; record keys and log sequence
  // numbers start anew in each.
  void SetUp() override { ASSERT_EQ(tool({"init"}).exit_code, 0); }

  // The tool in a locale of the test's choice (C: no conversion).
  ProcessResult tool(std::vector<std::string> arguments, const std::string& input = "",
                     const std::string& locale = "C") {
    // The vector is taken by value, so putting the program's path in front leaves the caller's
    // list as it was; the case table further down passes its own lists in.
    arguments.insert(arguments.begin(), tool_path());
    Environment environment = tool_environment(home());
    // LC_ALL overrides LANG and the other LC_ variables, so the locale of the machine that runs
    // the tests has no influence.
    environment["LC_ALL"] = locale;
    return run_process(arguments, environment, input);
  }
  const fs::path& home() const { return directory_.path(); }
  TemporaryFolder directory_;
};

// The steps build on one another: the record 0001 inserted first is found by a later get-equal,
// counted by file stat, and the calls made up to the listing decide the sequence numbers it shows.
TEST_F(ToolOutputTest, JsonAndCsvForScripts) {
  // The script escapes a quote with a backslash, the CSV doubles it. Status 4 on the second line
  // is the one it expects, so that row says true and the run exits 0.
  ProcessResult run = tool({"run", "--format", "csv", "-"},
                           "KOVIA03 insert record=\"0001First, \\\"quoted\\\"\"\n"
                           "KOVIA03 get-equal record=0009 expect=4\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "line,program,operation,status,meaning,expected,record,key\n"
            "1,KOVIA03,insert,0000000,success,true,\"0001First, \"\"quoted\"\"\",\n"
            "2,KOVIA03,get-equal,0000004,key value not found,true,0009,\n");

  ProcessResult call =
      tool({"call", "KOVIA03", "get-equal", "--record", "0009", "--format", "json"});
  // The record is 34 bytes, the four of 0009 and thirty blanks. The hex form shows the blanks, 20
  // each, while the record field leaves them out.
  std::string thirty_spaces;
  for (int i = 0; i < 30; ++i) thirty_spaces += "20";
  // The same status 4 as in the script above, but without an expectation: expected is false and
  // the exit code is 2.
  EXPECT_EQ(call.exit_code, 2);
  EXPECT_EQ(call.out,
            "{\"program\":\"KOVIA03\",\"operation\":5,\"operation_name\":\"get-equal\","
            "\"key_number\":0,\"open_mode\":0,\"status\":\"0000004\",\"status_number\":4,"
            "\"meaning\":\"key value not found\",\"expected\":false,\"record\":\"0009\","
            "\"record_hex\":\"30303039" +
                thirty_spaces +
                "\",\"returned\":{\"operation\":\"00002\",\"key_number\":\"0000\",\"open_mode\":"
                "\"000\"},\"log_record\":{\"program\":\"Kovia03\",\"start_date\":\"20260102\","
                "\"start_time\":\"09300000\",\"end_date\":\"20260102\",\"end_time\":\"09300000\","
                "\"inserts\":0,\"updates\":0,\"deletes\":0,\"result_code\":\"00\","
                "\"status_code\":\"0000000\",\"path_mode\":\"0\",\"context\":[\"VELTRANO\",\"\","
                "\"\",\"\",\"\"]}}\n");

  // Key 0001 is there and 0002 is not, so one line is expected and the other isn't; a single
  // unexpected answer is enough for exit code 2.
  ProcessResult lines = tool({"run", "--format", "json", "-"},
                             "KOVIA03 get-equal record=0001\nKOVIA03 get-equal record=0002\n");
  EXPECT_EQ(lines.exit_code, 2);  // the second answers 4
  EXPECT_EQ(std::count(lines.out.begin(), lines.out.end(), '\n'), 2);
  EXPECT_EQ(lines.out.rfind("{\"line\":2,\"program\":\"KOVIA03\"", 0), std::string::npos);
  EXPECT_NE(lines.out.find("\n{\"line\":2,\"program\":\"KOVIA03\""), std::string::npos);
  EXPECT_NE(lines.out.find("\"expected\":true"), std::string::npos);
  EXPECT_NE(lines.out.find("\"expected\":false"), std::string::npos);

  ProcessResult log = tool({"log", "--format", "csv", "--program", "kovia03", "--last", "2"});
  ASSERT_EQ(log.exit_code, 0) << log.err;
  // Newest first, so 6 comes before 5. The numbers depend on the log records written above: a call
  // added or removed before this point changes them. Both records are of get-equal calls, hence no
  // inserts.
  EXPECT_EQ(log.out,
            "seq,program,started,ended,inserts,updates,deletes,context\n"
            "6,Kovia03,2026-01-02 09:30:00.00,2026-01-02 09:30:00.00,0,0,0,VELTRANO\n"
            "5,Kovia03,2026-01-02 09:30:00.00,2026-01-02 09:30:00.00,0,0,0,VELTRANO\n");
  // A single record still comes as an array, so a script reads the same shape for any number of
  // records.
  ProcessResult log_json = tool({"log", "--format", "json", "--last", "1"});
  EXPECT_EQ(log_json.out,
            "[{\"seq\":6,\"program\":\"Kovia03\",\"started\":\"2026-01-02 09:30:00.00\","
            "\"ended\":\"2026-01-02 09:30:00.00\",\"inserts\":0,\"updates\":0,\"deletes\":0,"
            "\"context\":\"VELTRANO\"}]\n");

  ProcessResult list = tool({"catalogue", "list", "--format", "json"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // The comparison with 0 makes this a prefix test: the field order and the first entry are
  // pinned, the rest of the catalogue is not.
  EXPECT_EQ(list.out.rfind("[{\"program\":\"KOVIA01\",\"record_length\":598,\"page_size\":4096,"
                           "\"path_a\":\"DATA\\\\KOVIA01.DAT\",\"path_b\":\"\"},{",
                           0),
            0u)
      << list.out;
  EXPECT_EQ(tool({"catalogue", "list", "--format", "csv"})
                .out.rfind("program,record_length,page_size,path_a,path_b\n"
                           "KOVIA01,598,4096,DATA\\KOVIA01.DAT,\nKOVIA02,",
                           0),
            0u);

  ProcessResult stat = tool({"file", "stat", "KOVIA03", "--format", "json"});
  ASSERT_EQ(stat.exit_code, 0) << stat.err;
  // One record, since only the first insert stored anything; the get-equal calls add none.
  // Positions count from 1: the key is the first four bytes. The text starts at the flags, and the
  // size on disk is checked only for being named.
  EXPECT_NE(stat.out.find("\"file_flags\":32,\"file_flag_names\":[\"balanced indexes\"],"
                          "\"records\":1,\"keys\":[{\"key\":0,\"segments\":[{\"position\":1,"
                          "\"length\":4,\"flags\":2,\"flag_names\":[\"modifiable\"],"
                          "\"values\":1}]}]}\n"),
            std::string::npos)
      << stat.out;
  EXPECT_NE(stat.out.find("\"size_on_disk\":"), std::string::npos);
  EXPECT_EQ(tool({"file", "stat", "KOVIA03", "--format", "csv"}).out,
            "key,segment,position,length,flags,flag_names,values\n0,1,1,4,2,modifiable,1\n");
  // A host path with a Latin-1 byte: the JSON stays valid UTF-8, the byte
  // as its character.
  const std::string latin1_name =
      "Garc\xed"
      "a.DAT";
  // The name's literal is split after \xed because a hex escape takes in every hex digit that
  // follows, and the letter a is one. The copy has valid contents, so only its name is unusual.
  fs::copy_file(home() / "DATA" / "KOVIA03.DAT", home() / "DATA" / latin1_name);
  ProcessResult latin1_stat =
      tool({"file", "stat", (home() / "DATA" / latin1_name).string(), "--format", "json"});
  ASSERT_EQ(latin1_stat.exit_code, 0) << latin1_stat.err;
  EXPECT_NE(latin1_stat.out.find("Garc\xc3\xad"
                                 "a.DAT\""),
            std::string::npos)
      << latin1_stat.out;
  // Finding the UTF-8 form isn't enough: the name with its single byte ed must not appear anywhere
  // else in the output.
  EXPECT_EQ(latin1_stat.out.find(latin1_name), std::string::npos) << latin1_stat.out;

  // CSV is a form of other commands but not of call. Exit code 1 tells a refused command line from
  // the 2 of a call that was made and answered an unexpected status.
  ProcessResult refused = tool({"call", "KOVIA03", "5", "--format", "csv"});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(refused.err,
            "veltrano: call: --format: 'csv' is not a form of this command (text or json); see "
            "'veltrano call --help'\n");
}

// Each conversion is checked at both ends, in the text shown and in the stored bytes, because two
// wrong conversions that cancel each other would still show the right text.
TEST_F(ToolOutputTest, Latin1RecordsAndAUtf8Terminal) {
  // Typed on a UTF-8 terminal, stored as Latin-1, shown as UTF-8.
  ProcessResult insert = tool({"call", "KOVIA03", "insert", "--record",
                               "0001Garc\xc3\xad"
                               "a"},
                              "", "C.UTF-8");
  ASSERT_EQ(insert.exit_code, 0) << insert.err;
  EXPECT_NE(insert.out.find("record      \"0001Garc\xc3\xad"
                            "a\"\n"),
            std::string::npos)
      << insert.out;
  // The accented letter is the one byte ed, not c3 ad, and the blank that pads the record follows
  // the last letter.
  EXPECT_NE(insert.out.find("30 30 30 31 47 61 72 63 ed 61 20"), std::string::npos);
  // The same record in a C locale: the byte as an escape.
  ProcessResult c = tool({"call", "KOVIA03", "get-equal", "--record", "0001"});
  // The escape is \xed; the a after it is the record's own last letter.
  EXPECT_NE(c.out.find("record      \"0001Garc\\xeda\"\n"), std::string::npos) << c.out;
  // A script line converts the same way; JSON is UTF-8 whatever the locale.
  ProcessResult script = tool({"run", "--format", "json", "-"},
                              "KOVIA03 insert record=\"0002Jos\xc3\xa9\"\n", "en_US.UTF-8");
  ASSERT_EQ(script.exit_code, 0) << script.err;
  // The locale differs from the one above but is UTF-8 too. The hex ends in e9, one byte for the
  // two that were typed.
  EXPECT_NE(script.out.find("\"record\":\"0002Jos\xc3\xa9\",\"record_hex\":\"303030324a6f73e9"),
            std::string::npos)
      << script.out;

  // A character Latin-1 lacks is refused, and nothing is called.
  ProcessResult lacking = tool({"call", "KOVIA03", "insert", "--record",
                                "0003\xc5\x81\xc3\xb3"
                                "dz"},
                               "", "C.UTF-8");
  EXPECT_EQ(lacking.exit_code, 1);
  // The position counts characters of the option's value: four digits come first, so the letter is
  // character 5.
  EXPECT_EQ(lacking.err,
            "veltrano: --record: '\xc5\x81' (U+0141), character 5, has no Latin-1 form, the "
            "suite's character set\n");
  ProcessResult lacking_line =
      tool({"run", "-"}, "KOVIA03 insert record=\"0003\xe2\x82\xac\"\n", "C.UTF-8");
  EXPECT_EQ(lacking_line.exit_code, 1);
  // For a script the position counts from the start of the line: 8 characters up to insert, 7 up
  // to record, 8 with the opening quote and 4 digits make 27, so the sign is character 28. The
  // dash stands for standard input and the 1 for its line.
  EXPECT_EQ(lacking_line.err,
            "veltrano: -:1: '\xe2\x82\xac' (U+20AC), character 28, has no Latin-1 form, the "
            "suite's character set\n");
  // Neither refused insert left a record behind: the key 0003 is not found.
  EXPECT_EQ(tool({"call", "KOVIA03", "get-equal", "--record", "0003"}).exit_code, 2);

  // --raw: the bytes as given, both ways.
  ProcessResult raw = tool({"--raw", "call", "KOVIA03", "insert", "--record",
                            "0004Garc\xc3\xad"
                            "a"},
                           "", "C.UTF-8");
  ASSERT_EQ(raw.exit_code, 0) << raw.err;
  // Even in a UTF-8 locale the two bytes are shown as two escapes: with --raw the output is no
  // more converted than the input.
  EXPECT_NE(raw.out.find("record      \"0004Garc\\xc3\\xada\"\n"), std::string::npos) << raw.out;
}

// In a locale that is not UTF-8, typed text with bytes above 127 is taken
// as it is: said once a run, not on every line, and not with --raw, in a
// UTF-8 locale or for ASCII text.
TEST_F(ToolOutputTest, TypedTextThatIsNotConvertedIsWarnedAboutOnce) {
  // Two lines with UTF-8 bytes, of keys of their own for each case.
  auto script = [](int n) {
    // The key is the record's first four bytes, so script(10) inserts under 101G and 102M,
    // script(11) under 111G and 112M. The cases share one installation, and a key used twice could
    // keep an insert from succeeding.
    const std::string key = std::to_string(n);
    return "KOVIA03 insert record=\"" + key + "1Garc\xc3\xad" + "a\"\nKOVIA03 insert record=\"" +
           key + "2Mart\xc3\xad" + "n\"\n";
  };
  const std::string warning = "warning: the locale's character set is not UTF-8";
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    std::string locale;
    std::size_t warnings;
  };
  // Both lines of the first script have bytes above 127, yet one warning is expected. The next
  // three cases each take away one condition: --raw, a UTF-8 locale, plain ASCII text. The last
  // shows that an option's value counts as typed text too.
  const Case cases[] = {
      {{"run", "-"}, script(10), "C", 1},
      {{"--raw", "run", "-"}, script(11), "C", 0},
      {{"run", "-"}, script(12), "C.UTF-8", 0},
      {{"run", "-"}, "KOVIA03 insert record=1301Garcia\n", "C", 0},
      {{"call", "KOVIA03", "insert", "--record", "1401Jos\xc3\xa9"}, "", "C", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.arguments[0] + " " + c.locale + " " + c.input);
    ProcessResult result = tool(c.arguments, c.input, c.locale);
    EXPECT_EQ(result.exit_code, 0) << result.err;
    // The occurrences are counted, not just looked for, since a second warning is as wrong as a
    // missing one.
    std::size_t told = 0;
    for (std::size_t at = result.err.find(warning); at != std::string::npos;
         at = result.err.find(warning, at + 1))
      ++told;
    EXPECT_EQ(told, c.warnings) << result.err;
  }
}

// The order matters: the file made for KOVIA05 at OTHER.DAT is the one that KOVIA04 is refused on
// afterwards.
TEST_F(ToolOutputTest, KovirZeroOneByNameAndTheNoteOnGetNext) {
  ProcessResult create = tool({"call", "KOVIR01", "KOVIA04"});
  ASSERT_EQ(create.exit_code, 0) << create.err;
  // Only the text before the log record is compared. Were that heading missing, find would give
  // npos, substr the whole output, and the comparison would still cover all of it.
  EXPECT_EQ(create.out.substr(0, create.out.find("operation log record")),
            "call        KOVIR01 for KOVIA04: path \"DATA\\\\KOVIA04.DAT\", record length 117, "
            "page size 1024\n"
            "result      00 created, or nothing to create\n");
  EXPECT_NE(create.out.find("  program        Kovir01\n"), std::string::npos) << create.out;
  EXPECT_TRUE(fs::exists(home() / "DATA" / "KOVIA04.DAT"));
  // A second creation meets the file there, which has the program's keys:
  // nothing to create.
  ProcessResult again = tool({"call", "kovir01", "KOVIA04"});
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_NE(again.out.find("result      00 created, or nothing to create\n"), std::string::npos)
      << again.out;
  // Path and page size given on the command line replace the program's own; file stat then
  // confirms 2048 from the file itself.
  ProcessResult elsewhere =
      tool({"call", "KOVIR01", "KOVIA05", "--path", "DATA\\OTHER.DAT", "--page-size", "2048"});
  EXPECT_EQ(elsewhere.exit_code, 0) << elsewhere.err;
  EXPECT_TRUE(fs::exists(home() / "DATA" / "OTHER.DAT"));
  EXPECT_NE(tool({"file", "stat", "DATA\\OTHER.DAT"}).out.find("page size      2048\n"),
            std::string::npos);
  // A file of another program's keys there: the creation is refused.
  ProcessResult other =
      tool({"call", "kovir01", "KOVIA04", "--path", "DATA\\OTHER.DAT", "--format", "json"});
  // The page size in the answer is KOVIA04's 1024, what was asked for, not the 2048 of the file
  // that is there. The log record's result code stays 00 although the call's result is 09.
  EXPECT_EQ(other.exit_code, 2);
  EXPECT_EQ(
      other.out,
      "{\"program\":\"KOVIR01\",\"program_id\":\"KOVIA04\",\"path\":\"DATA\\\\OTHER.DAT\","
      "\"record_length\":117,\"page_size\":1024,\"result\":\"09\",\"meaning\":\"not created: the "
      "record manager refused, or a file of other keys is "
      "there\",\"expected\":false,\"log_record\":{\"program\":"
      "\"Kovir01\",\"start_date\":\"20260102\",\"start_time\":\"09300000\",\"end_date\":"
      "\"20260102\",\"end_time\":\"09300000\",\"inserts\":0,\"updates\":0,\"deletes\":0,"
      "\"result_code\":\"00\",\"status_code\":\"0000000\",\"path_mode\":\"0\",\"context\":"
      "[\"VELTRANO\",\"\",\"\",\"\",\"\"]}}\n");
  // The same refusal, now expected: 9 matches the result 09, and the exit code becomes 0.
  EXPECT_EQ(
      tool({"call", "KOVIR01", "KOVIA04", "--path", "DATA\\OTHER.DAT", "--expect", "9"}).exit_code,
      0);
  ProcessResult unknown = tool({"call", "KOVIR01", "KOVIA09"});
  EXPECT_EQ(unknown.exit_code, 1);
  EXPECT_NE(unknown.err.find("'KOVIA09' is none of them"), std::string::npos) << unknown.err;
  // An option that the called program has no use for is refused, not ignored.
  EXPECT_EQ(tool({"call", "KOVIA03", "5", "--path", "X"}).err,
            "veltrano: --path is for KOVIR01 only\n");

  // This process has made no earlier call to go on from, so get-next fails with exit code 2 and
  // the note explains why.
  ProcessResult next = tool({"call", "KOVIA03", "get-next"});
  EXPECT_EQ(next.exit_code, 2);
  EXPECT_NE(next.err.find("veltrano: note: get-next goes on from the previous call of the same "
                          "run unit, and each 'veltrano call' is a run unit of its own: use "
                          "'veltrano run' for calls that follow one another\n"),
            std::string::npos)
      << next.err;
}

}  // namespace
}  // namespace veltrano::testing
