// The veltrano tool's commands on a data directory of the test's own, run
// as processes with a fixed clock; outputs are compared whole where they
// are stable.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"
#include "veltrano/version.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

// Binary mode keeps '\n' one byte on Windows too, and trunc drops what the file held before. The
// stream closes as the function returns, so a tool process started next reads the finished text.
void write_file(const fs::path& file, const std::string& text) {
  std::ofstream out(file, std::ios::binary | std::ios::trunc);
  out << text;
}

// Counts newline characters, so a last line without one is not counted: "a\nb" gives 1. The
// heading of a log listing counts as a line, which is why the tests add or subtract 1 when they
// reason in records.
std::size_t lines(const std::string& text) {
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n'));
}

// Fixture for the tests that need an installation. GoogleTest builds a new fixture object for each
// test, so no test sees another's files. Within one test the calls are separate processes: what
// one call leaves for the next (records, catalogue, settings, log) goes through the data
// directory, while a position in a file lasts no longer than its process.
class ToolTest : public ::testing::Test {
 protected:
  // The test bodies count on an initialised directory. A fatal failure here makes GoogleTest skip
  // the body, so a broken init shows as one clear error and not as a trail of later ones.
  void SetUp() override {
    ProcessResult init = tool({"init"});
    ASSERT_EQ(init.exit_code, 0) << init.err;
  }

  // Runs the tool; the data directory reads as HOME in its output.
  ProcessResult tool(std::vector<std::string> arguments, const std::string& input = "") {
    ProcessResult result = run_tool(home(), std::move(arguments), input);
    // Both streams are rewritten, since error messages name paths as well. This is what lets the
    // tests compare whole outputs although the folder's real path is not known beforehand.
    for (std::string* text : {&result.out, &result.err}) {
      const std::string path = home().string();
      // The search starts again from the beginning after each replacement and ends when the path
      // is found no more. With a home of /tmp/a, "/tmp/a/DATA" becomes "HOME/DATA".
      for (std::size_t at; (at = text->find(path)) != std::string::npos;) {
        text->replace(at, path.size(), "HOME");
#ifdef _WIN32
        // A path below it as Linux spells it (Windows separates with '\\').
        for (at += 4; at < text->size() &&
                      std::string_view(" ):'\n").find((*text)[at]) == std::string_view::npos;
             ++at) {
          // The walk starts behind the four letters of HOME and ends at a blank, a bracket, a
          // colon, a quote or a line end, so "HOME\DATA\KOVIA02.DAT)" becomes
          // "HOME/DATA/KOVIA02.DAT)". Catalogue paths such as DATA\KOVIA03.DAT do not follow HOME
          // and keep their backslash, as the expected texts have it on both systems.
          if ((*text)[at] == '\\') (*text)[at] = '/';
        }
#endif
      }
    }
    return result;
  }

  // The reference points into the fixture's folder object and is good for as long as the test
  // runs.
  const fs::path& home() const {
    return directory_.path();
  }

  TemporaryFolder directory_;
};

#ifndef _WIN32
// A process the tests talk to line by line that says much on standard error
// first: its error pipe is read meanwhile, so it never stops there.
TEST(ChildProcessTest, MuchOnStandardErrorNeverStopsAConversation) {
  // The shell writes the 300000 bytes before it echoes "ready". That is more than a pipe holds by
  // default on Linux (65536 bytes), so if the parent read standard output alone, tr would block on
  // its full pipe and "ready" would not come.
  Child child({"/bin/sh", "-c",
               "head -c 300000 /dev/zero | tr '\\0' x >&2; echo ready; read line; echo \"$line\""},
              {});
  // The line comes back without its newline. Having it proves that the flood on standard error has
  // already been drained.
  EXPECT_EQ(child.read_line(), std::optional<std::string>("ready"));
  child.write_line("again");
  EXPECT_EQ(child.read_line(), std::optional<std::string>("again"));
  const ProcessResult result = child.finish();
  EXPECT_EQ(result.exit_code, 0);
  // Compared whole: each zero byte was turned into an 'x', so a lost or doubled chunk would change
  // the length.
  EXPECT_EQ(result.err, std::string(300000, 'x'));
}
#endif

TEST_F(ToolTest, InitMakesAReadyDirectoryAndKeepsWhatIsThereWhenRunAgain) {
  EXPECT_TRUE(fs::exists(home() / "veltrano.toml"));
  EXPECT_TRUE(fs::is_directory(home() / "DATA"));
  ProcessResult list = tool({"catalogue", "list"});
  ASSERT_EQ(list.exit_code, 0) << list.err;
  // The second path is empty for these six programs, and the blanks that pad the first column stay
  // at the end of the line. They are part of the expected text, so an editor that strips trailing
  // blanks inside the strings would break the test.
  EXPECT_EQ(list.out,
            "program   record   page  path A                                        path B\n"
            "KOVIA01      598   4096  DATA\\KOVIA01.DAT                              \n"
            "KOVIA02       58   1024  DATA\\KOVIA02.DAT                              \n"
            "KOVIA03       34    512  DATA\\KOVIA03.DAT                              \n"
            "KOVIA04      117   1024  DATA\\KOVIA04.DAT                              \n"
            "KOVIA05      124   1024  DATA\\KOVIA05.DAT                              \n"
            "KOVIA06      106   1024  DATA\\KOVIA06.DAT                              \n");
  // An operator's change survives a second init.
  ASSERT_EQ(tool({"catalogue", "set", "KOVIA03", "--page-size", "1024"}).exit_code, 0);
  // The added line is a TOML comment, so the settings still parse and mean the same. It marks the
  // file, which shows whether init rewrote it.
  const std::string settings = read_file(home() / "veltrano.toml") + "# changed\n";
  write_file(home() / "veltrano.toml", settings);
  ProcessResult again = tool({"init"});
  ASSERT_EQ(again.exit_code, 0) << again.err;
  // KOVIA03 counts among the 6 kept although its page size was changed: init goes by the program
  // being there, not by its values.
  EXPECT_EQ(again.out,
            "settings   HOME/veltrano.toml (kept)\n"
            "data files HOME/DATA\n"
            "catalogue  CATALOGUE.DAT (0 programs added, 6 kept)\n"
            "log        OPLOG.DAT\n");
  EXPECT_EQ(read_file(home() / "veltrano.toml"), settings);
  // The page size was 512 by default and set to 1024 above. Finding 1024 here shows that the
  // second init did not put the default back.
  EXPECT_NE(tool({"catalogue", "list"}).out.find("KOVIA03       34   1024"), std::string::npos);
}

TEST_F(ToolTest, AFolderThatIsNoDataDirectoryIsRefused) {
  // Just a name: the folder is not created here, and the last check on it below relies on that.
  const fs::path elsewhere = home() / "elsewhere";
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"log"}, std::vector<std::string>{"catalogue", "list"},
        std::vector<std::string>{"call", "KOVIA03", "5"}}) {
    std::vector<std::string> arguments = command;
    // run_tool already points the tool at the fixture's home, so this also shows that --home wins
    // over it: the message names elsewhere, not the home.
    arguments.insert(arguments.end(), {"--home", elsewhere.string()});  // after the command too
    ProcessResult result = tool(arguments);
    EXPECT_EQ(result.exit_code, 1) << command[0];
    EXPECT_EQ(result.err,
              "veltrano: HOME/elsewhere has no veltrano.toml; make it a data directory "
              "with 'veltrano init HOME/elsewhere'\n");
  }
  // A mistyped folder must not come into being as a side effect of being refused.
  EXPECT_FALSE(fs::exists(elsewhere));

  // tool() gives no way to change the environment, so the process is run directly with a copy of
  // the usual one. The value is a readable date but not the 16 digits the clock wants, and the
  // tool must stop rather than fall back to the real time.
  Environment environment = tool_environment(home());
  environment["VELTRANO_FIXED_CLOCK"] = std::string("2026-01-02");
  ProcessResult clock = run_process({tool_path(), "log"}, environment);
  EXPECT_EQ(clock.exit_code, 1);
  EXPECT_NE(clock.err.find("VELTRANO_FIXED_CLOCK '2026-01-02' is not YYYYMMDDHHMMSShh"),
            std::string::npos)
      << clock.err;
}

TEST_F(ToolTest, MalformedSettingsAreNamedBeforeAnyDataFileIsTouched) {
  // Replaces the whole settings file. The bad value stands on the second line, which is where the
  // ":2" in the expected message comes from.
  write_file(home() / "veltrano.toml", "[call]\nlock_retry_limit = \"three\"\n");
  for (const std::vector<std::string>& command :
       {std::vector<std::string>{"call", "KOVIA03", "insert", "--record", "0001"},
        std::vector<std::string>{"run", "-"}, std::vector<std::string>{"log"}}) {
    // The same input is handed to the three commands; it matters to "run -", which reads its
    // script from there.
    ProcessResult result = tool(command, "KOVIA03 insert record=0001\n");
    EXPECT_EQ(result.exit_code, 1) << command[0];
    EXPECT_NE(result.err.find("veltrano.toml:2"), std::string::npos) << result.err;
    EXPECT_NE(result.err.find("lock_retry_limit"), std::string::npos) << result.err;
    EXPECT_EQ(result.out, "");
  }
  // A first insert would have created this file, so its absence shows that the settings were
  // checked before the data file was opened.
  EXPECT_FALSE(fs::exists(home() / "DATA" / "KOVIA03.DAT"));
}

TEST_F(ToolTest, CallShowsTheStatusTheRecordTheReturnedFieldsAndTheLogRecord) {
  ProcessResult insert = tool({"call", "KOVIA03", "insert", "--record", "0001Hello"});
  ASSERT_EQ(insert.exit_code, 0) << insert.err;
  // The nine bytes given are padded with blanks to KOVIA03's record length of 34: two dump rows of
  // 16 and a last one of 2 at offset 000020 (hexadecimal for 32). The quoted form leaves the
  // padding out. Started and ended are equal because the clock is fixed.
  EXPECT_EQ(insert.out,
            "call        KOVIA03 insert (00002) key number 0000 open mode 000\n"
            "status      0000000 success\n"
            "record      \"0001Hello\"\n"
            "            000000  30 30 30 31 48 65 6c 6c 6f 20 20 20 20 20 20 20  "
            "|0001Hello       |\n"
            "            000010  20 20 20 20 20 20 20 20 20 20 20 20 20 20 20 20  "
            "|                |\n"
            "            000020  20 20                                            |  |\n"
            "returned    operation 00002 key number 0000 open mode 000\n"
            "operation log record\n"
            "  program        Kovia03\n"
            "  started        20260102 09300000\n"
            "  ended          20260102 09300000\n"
            "  counts         insert 0000001 update 0000000 delete 0000000\n"
            "  result, status 00 0000000\n"
            "  path mode      \"0\"\n"
            "  context 1-5    \"VELTRANO\" \"\" \"\" \"\" \"\"\n");
  EXPECT_TRUE(fs::exists(home() / "DATA" / "KOVIA03.DAT"));  // created on first use

  // The hex digits 30 30 30 31 are the characters "0001", and 5 is the number of get-equal. The
  // record is found by its key alone, in a new process, so the insert above had reached the file.
  ProcessResult get = tool({"call", "KOVIA03", "5", "--record-hex", "30303031"});
  EXPECT_EQ(get.exit_code, 0) << get.err;
  EXPECT_NE(get.out.find("record      \"0001Hello\"\n"), std::string::npos) << get.out;

  // A status other than 0 is shown and makes the exit code 2.
  ProcessResult missing = tool({"call", "KOVIA03", "get-equal", "--record", "0009"});
  EXPECT_EQ(missing.exit_code, 2);
  EXPECT_NE(missing.out.find("status      0000004 key value not found\n"), std::string::npos);

  // The key-1 form of KOVIA02 shows the key buffer as it came back.
  ProcessResult key1 = tool({"call", "KOVIA02", "get-equal", "--key", "0001garcia", "--key-number",
                             "1", "--open-mode", "0"});
  // The exit code follows the call's status, and the key buffer is shown even though that status
  // is not 0.
  EXPECT_EQ(key1.exit_code, 2);
  EXPECT_NE(key1.out.find("key buffer  \"0001garcia\"\n"), std::string::npos) << key1.out;
}

TEST_F(ToolTest, CallRefusesWhatItCannotPassBeforeAnythingRuns) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  // Each case is wrong in a single way, so the message can be pinned to one check. The numbers sit
  // at the edges: 35 bytes are one more than the record holds, and 65538 is 65536 + 2, which cut
  // to 16 bits would pass as operation 2.
  const Case cases[] = {
      {{"call", "KOVIA07", "5"}, "unknown program 'KOVIA07'"},
      {{"call", "KOVIA03", "get-sideways"}, "'get-sideways' is not an operation"},
      {{"call", "KOVIA03", "65538"}, "'65538' is not an operation"},  // would be 2, an insert
      {{"call", "KOVIA03", "2", "--record", std::string(35, 'x')},
       "35 bytes do not fit in 34-byte record of KOVIA03"},
      {{"call", "KOVIA03", "5", "--key", "0001"}, "KOVIA03 takes no key buffer"},
      {{"call", "KOVIA03", "5", "--record-hex", "3"}, "--record-hex: an odd number of hex digits"},
      {{"call", "KOVIA03", "5", "--open-mode", "x"}, "open mode 'x' is neither"},
  };
  for (const Case& c : cases) {
    ProcessResult result = tool(c.arguments);
    // Exit code 1 means that the tool refused the command; 2 would mean that the call ran and
    // answered with a status.
    EXPECT_EQ(result.exit_code, 1) << c.message;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // Two forms of one buffer are refused by the command line itself.
  EXPECT_NE(tool({"call", "KOVIA03", "5", "--record", "a", "--record-hex", "61"}).exit_code, 0);
  // Two of the refused commands ask for operation 2 or would wrap to it, and an insert creates the
  // file on first use. That it is still missing shows that none of them got as far as the program.
  EXPECT_FALSE(fs::exists(home() / "DATA" / "KOVIA03.DAT"));
}

TEST_F(ToolTest, ArgumentsThatStartWithASlashReachTheCommandAsTheyStand) {
  // A path or a record, never an option (as "/x" is one on Windows by
  // default for the command-line library).
  ProcessResult check = tool({"file", "check", "/nowhere/K.DAT"});
  EXPECT_EQ(check.exit_code, 1);
  // rfind with position 0 looks at the start of the text alone, so this asks whether the message
  // begins this way. The path must come back unchanged, with its leading slash.
  EXPECT_EQ(check.err.rfind("veltrano: /nowhere/K.DAT: no such folder (status 12)", 0), 0u)
      << check.err;
  ProcessResult insert = tool({"call", "KOVIA03", "2", "--record", "/V"});
  ASSERT_EQ(insert.exit_code, 0) << insert.err;
  ProcessResult read = tool({"call", "KOVIA03", "get-first", "--format", "json"});
  ASSERT_EQ(read.exit_code, 0) << read.err;
  // In hex, 2f is '/', 56 is 'V' and 20 is the first blank of the padding. The text form drops the
  // padding and the hex form keeps it.
  EXPECT_NE(read.out.find("\"record\":\"/V\",\"record_hex\":\"2f5620"), std::string::npos)
      << read.out;
}

TEST_F(ToolTest, ACallWhoseLogRecordWasLostFails) {
  // Smena04 cannot keep the record (here: the log's folder is not there; a
  // full disk ends the same way): the call itself answers 0.
  std::string settings = read_file(home() / "veltrano.toml");
  const std::string log_line = "operation_log = \"OPLOG.DAT\"";
  // Guards the replace below, which would throw if the line were not found, for instance after a
  // change to the settings that init writes.
  ASSERT_NE(settings.find(log_line), std::string::npos);
  // The four backslashes in this source put two into the file, and TOML reads those as one, so the
  // setting is NO-SUCH-FOLDER\OPLOG.DAT.
  settings.replace(settings.find(log_line), log_line.size(),
                   "operation_log = \"NO-SUCH-FOLDER\\\\OPLOG.DAT\"");
  write_file(home() / "veltrano.toml", settings);

  // The insert itself takes effect: the script further down reads this record back. Exit code 2
  // here speaks of the lost log record, not of the data.
  ProcessResult call = tool({"call", "KOVIA03", "insert", "--record", "0001First"});
  EXPECT_EQ(call.exit_code, 2) << call.out << call.err;
  EXPECT_NE(call.out.find("status      0000000 success\n"), std::string::npos) << call.out;
  EXPECT_NE(call.out.find("operation log record: LOST"), std::string::npos) << call.out;
  EXPECT_NE(call.err.find("operation log record was lost"), std::string::npos) << call.err;
  EXPECT_NE(call.err.find("the record is lost"), std::string::npos) << "Smena04's own report";

  // Two calls, so that the summary can be checked: the close loses its log record just as the get
  // does, hence "2 of 2".
  ProcessResult run = tool({"run", "-"}, "KOVIA03 get-equal record=0001\nKOVIA03 close\n");
  EXPECT_EQ(run.exit_code, 2) << run.out << run.err;
  EXPECT_NE(run.out.find("  1  KOVIA03 get-equal    0000000 success  record \"0001First\"  LOG "
                         "RECORD LOST\n"),
            std::string::npos)
      << run.out;
  EXPECT_NE(run.err.find("2 of 2 calls lost their operation log record"), std::string::npos)
      << run.err;

  // With a log that keeps its records, the same calls succeed.
  settings.replace(settings.find("NO-SUCH-FOLDER\\\\"), 16, "");
  write_file(home() / "veltrano.toml", settings);
  ProcessResult again = tool({"run", "-"}, "KOVIA03 get-equal record=0001\n");
  EXPECT_EQ(again.exit_code, 0) << again.out << again.err;
  EXPECT_EQ(again.out.find("LOST"), std::string::npos) << again.out;
}

TEST_F(ToolTest, RunKeepsStateBetweenLinesAndChecksTheWholeScriptFirst) {
  // The records go in against key order, so the walk proves that it follows the key: 0001 comes
  // before 0002. One process runs the whole script, which is why get-next knows where get-first
  // stood. The last line expects status 9, so the end of the file does not spoil the exit code.
  ProcessResult run = tool({"run", "-"},
                           "# two inserts, then a walk along the key\n"
                           "KOVIA03 insert record=\"0002Second\"\n"
                           "KOVIA03 insert record=\"0001First\"\n"
                           "KOVIA03 get-first\n"
                           "KOVIA03 get-next\n"
                           "KOVIA03 get-next expect=9\n");
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(run.out,
            "  2  KOVIA03 insert       0000000 success  record \"0002Second\"\n"
            "  3  KOVIA03 insert       0000000 success  record \"0001First\"\n"
            "  4  KOVIA03 get-first    0000000 success  record \"0001First\"\n"
            "  5  KOVIA03 get-next     0000000 success  record \"0002Second\"\n"
            "  6  KOVIA03 get-next     0000009 end of file  record \"0002Second\"\n");

  const fs::path script = home() / "broken.run";
  write_file(script,
             "KOVIA03 insert record=0003\n"
             "KOVIA03 insert record=0004\n"
             "KOVIA03 insert record=\"0005\n"
             "KOVIA03 insert record=0006\n");
  ProcessResult broken = tool({"run", script.string()});
  EXPECT_EQ(broken.exit_code, 1);
  // Column 16 is where the word begins, not its quote: "KOVIA03 " takes 8 columns and "insert " 7,
  // so record= starts at 16.
  EXPECT_EQ(broken.err, "veltrano: HOME/broken.run:3: column 16: a quote is not closed\n");
  EXPECT_EQ(broken.out, "");  // checked whole first: no line ran, not even those before it
  // The keys of the three well-formed lines, on both sides of the broken one. Exit code 2 for each
  // means that the record is not there.
  for (const char* key : {"0003", "0004", "0006"}) {
    ProcessResult missing = tool({"call", "KOVIA03", "get-equal", "--record", key});
    EXPECT_EQ(missing.exit_code, 2) << key;
  }

  // Standard input runs each line as it is read: those before the malformed one ran.
  ProcessResult streamed = tool({"run", "-"},
                                "KOVIA03 insert record=0007\n"
                                "KOVIA03 insert record=\"0008\n"
                                "KOVIA03 insert record=0009\n");
  EXPECT_EQ(streamed.exit_code, 1);
  EXPECT_EQ(streamed.err, "veltrano: -:2: column 16: a quote is not closed\n");
  // One line for record 0007. The second line is the malformed one, and 0009 behind it is not
  // reached.
  EXPECT_EQ(lines(streamed.out), 1u) << streamed.out;

  // With --check the same mistake is found with the same exit code.
  ProcessResult check = tool({"run", "--check", script.string()});
  EXPECT_EQ(check.exit_code, 1);
  EXPECT_NE(check.err.find("broken.run:3:"), std::string::npos);
}

TEST_F(ToolTest, ExitCodesTellScriptsWhatHappened) {
  // One command line with its input and what a calling script sees of it. Since the error text is
  // compared whole, an empty string means that the tool must say nothing on standard error.
  struct Case {
    std::vector<std::string> arguments;
    std::string input;
    int exit_code;
    std::string error;  // the whole of standard error
  };
  const Case cases[] = {
      {{"call", "KOVIA03", "get-equal", "--record", "0009"}, "", 2, ""},
      {{"call", "KOVIA03", "get-equal", "--record", "0009", "--expect", "0,4,9"}, "", 0, ""},
      {{"run", "-"},
       "KOVIA03 get-equal record=0009\nKOVIA03 get-equal record=0008 expect=4\n"
       "KOVIA03 insert record=0001\nKOVIA03 get-equal record=0007\n",
       2,
       "veltrano: -: 2 of 4 calls answered a status not expected (lines 1, 4)\n"},
      {{"run", "--expect", "4", "-"}, "KOVIA03 get-equal record=0009\n", 0, ""},
      {{"run", "--stop-on-error", "-"},
       "KOVIA03 get-equal record=0008 expect=4\nKOVIA03 get-equal record=0009\n"
       "KOVIA03 insert record=0002\n",
       2,
       "veltrano: -:2: the call answered a status not expected; the script stops here "
       "(--stop-on-error)\n"},
      // Usage errors: the tool's prefix, exit code 1, the nearest name.
      {{"frob"},
       "",
       1,
       "veltrano: 'frob' is not a command; the commands are init, call, run, log, catalogue, "
       "file, backup, restore, server\n"},
      {{"lgo"}, "", 1, "veltrano: 'lgo' is not a command; did you mean 'log'?\n"},
      {{"catalogue", "lst"},
       "",
       1,
       "veltrano: 'lst' is not a command of veltrano catalogue; did you mean 'list'?\n"},
      {{"log", "--lats", "2"},
       "",
       1,
       "veltrano: log: '--lats' is not an option; did you mean "
       "'--last'?\n"},
      {{"log", "--last", "0"},
       "",
       1,
       "veltrano: log: --last: '0' is not a whole number from 1 to 1000000000; see 'veltrano "
       "log --help'\n"},
      {{"call", "KOVIA03"},
       "",
       1,
       "veltrano: call: OPERATION is required; see 'veltrano call --help'\n"},
      {{"run", "--expect", "x", "-"},
       "",
       1,
       "veltrano: --expect: 'x' is not a list of statuses such as 0,4,9\n"},
  };
  for (const Case& c : cases) {
    ProcessResult result = tool(c.arguments, c.input);
    EXPECT_EQ(result.exit_code, c.exit_code) << c.arguments[0] << " " << result.err;
    EXPECT_EQ(result.err, c.error) << c.arguments[0];
  }
  // --stop-on-error ran nothing after the call that failed.
  EXPECT_EQ(tool({"call", "KOVIA03", "get-equal", "--record", "0002"}).exit_code, 2);
}

TEST_F(ToolTest, LogShowsTheOperationLogAsATableNewestFirst) {
  // The delete names no record: it takes the one that get-equal read two lines earlier, and the
  // KOVIA04 call in between does not disturb that position.
  ASSERT_EQ(tool({"run", "-"},
                 "KOVIA03 insert record=0001\nKOVIA03 get-equal record=0001\n"
                 "KOVIA04 insert record=00000000000001\nKOVIA03 delete\n")
                .exit_code,
            0);
  ProcessResult log = tool({"log"});
  ASSERT_EQ(log.exit_code, 0) << log.err;
  // Six records for four calls: a Kovir01 record comes before the first call of KOVIA03 (1) and
  // before that of KOVIA04 (4). Newest first is told by the sequence numbers, since the fixed
  // clock gives all of them the same time.
  EXPECT_EQ(log.out,
            "   seq  program  started                 ended        ins upd del  context\n"
            "     6  Kovia03  2026-01-02 09:30:00.00  09:30:00.00    0   0   1  VELTRANO\n"
            "     5  Kovia04  2026-01-02 09:30:00.00  09:30:00.00    1   0   0  VELTRANO\n"
            "     4  Kovir01  2026-01-02 09:30:00.00  09:30:00.00    0   0   0  VELTRANO\n"
            "     3  Kovia03  2026-01-02 09:30:00.00  09:30:00.00    0   0   0  VELTRANO\n"
            "     2  Kovia03  2026-01-02 09:30:00.00  09:30:00.00    1   0   0  VELTRANO\n"
            "     1  Kovir01  2026-01-02 09:30:00.00  09:30:00.00    0   0   0  VELTRANO\n");
  // The program is matched without regard to case, and --last counts after the filter: of
  // Kovia03's records 6, 3 and 2 it keeps 6 and 3. Counted before the filter it would take 6 and 5
  // and leave a single row.
  ProcessResult last = tool({"log", "--program", "kovia03", "--last", "2"});
  EXPECT_EQ(last.out,
            "   seq  program  started                 ended        ins upd del  context\n"
            "     6  Kovia03  2026-01-02 09:30:00.00  09:30:00.00    0   0   1  VELTRANO\n"
            "     3  Kovia03  2026-01-02 09:30:00.00  09:30:00.00    0   0   0  VELTRANO\n");
}

TEST_F(ToolTest, LogFiltersByTimeAndPruneKeepsTheNewestSegment) {
  ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", "0001"}).exit_code, 0);
  Environment environment = tool_environment(home());
  // Three days after the fixture's clock, written as YYYYMMDDHHMMSShh: 2026-01-05 at 12:00:00.00.
  // Without a second point in time the filters would have nothing to tell apart.
  environment["VELTRANO_FIXED_CLOCK"] = std::string("2026010512000000");
  ASSERT_EQ(
      run_process({tool_path(), "call", "KOVIA03", "get-equal", "--record", "0001"}, environment)
          .exit_code,
      0);
  const std::string heading =
      "   seq  program  started                 ended        ins upd del  context\n";
  const std::string later =
      "     3  Kovia03  2026-01-05 12:00:00.00  12:00:00.00    0   0   0  VELTRANO\n";
  struct Case {
    std::vector<std::string> arguments;
    std::size_t rows;
    bool later_shown;
  };
  // The log holds three records: Kovir01 and Kovia03 from 2 January and Kovia03 from 5 January at
  // 12:00. The start of a range is included and its end is not: --since with exactly 12:00 shows
  // the later record, --until with the same time leaves it out and shows the other two. For an
  // empty range the notice takes one line, so rows is 1 there as well.
  const Case cases[] = {
      {{"log", "--since", "2026-01-03"}, 1, true},
      {{"log", "--since", "2026-01-05 12:00"}, 1, true},
      {{"log", "--until", "2026-01-05 12:00"}, 2, false},
      {{"log", "--since", "2026-01-02", "--until", "2026-01-03", "--program", "KOVIA03"}, 1, false},
      {{"log", "--since", "2026-02-01"}, 1, false},  // "(no records)"
  };
  for (const Case& c : cases) {
    ProcessResult result = tool(c.arguments);
    ASSERT_EQ(result.exit_code, 0) << result.err;
    EXPECT_EQ(lines(result.out), 1 + c.rows) << result.out;
    EXPECT_EQ(result.out.find(later) != std::string::npos, c.later_shown) << result.out;
    EXPECT_EQ(result.out.rfind(heading, 0), 0u);
  }
  ProcessResult bad = tool({"log", "--since", "last week"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("--since last week: not a date"), std::string::npos) << bad.err;

  // Every record is in the segment being written: prune drops nothing.
  ProcessResult prune = tool({"log", "prune", "--before", "2027-01-01"});
  ASSERT_EQ(prune.exit_code, 0) << prune.err;
  EXPECT_EQ(prune.out, "0 segment(s) dropped, 0 record(s)\n");
  // The heading and the three records, as before the prune.
  EXPECT_EQ(lines(tool({"log"}).out), 4u);
  EXPECT_NE(tool({"log", "prune"}).exit_code, 0) << "--before is required";
}

TEST_F(ToolTest, LogImportAppendsAnotherInstallationsLogAndRefusesItsOwn) {
  ASSERT_EQ(tool({"call", "KOVIA03", "insert", "--record", "0001"}).exit_code, 0);
  // Heading included, unlike theirs below, from which it is taken off. The insert leaves two log
  // records, so own is 3 and theirs is 2, and the merged listing must have 3 + 2 = 5 lines.
  const std::size_t own = lines(tool({"log"}).out);
  // Another installation with calls of its own.
  TemporaryFolder other;
  ASSERT_EQ(run_tool(other.path(), {"init"}).exit_code, 0);
  ASSERT_EQ(run_tool(other.path(), {"call", "KOVIA03", "insert", "--record", "0002"}).exit_code, 0);
  const std::size_t theirs = lines(run_tool(other.path(), {"log"}).out) - 1;
  const std::string file = (other.path() / "OPLOG.DAT").string();
  ProcessResult import = tool({"log", "import", file});
  ASSERT_EQ(import.exit_code, 0) << import.err;
  // A result of 0 from find means that the output starts with the count.
  EXPECT_EQ(import.out.find(std::to_string(theirs) + " record(s) imported from "), 0u)
      << import.out;
  ProcessResult log = tool({"log", "--format", "csv"});
  EXPECT_EQ(lines(log.out), own + theirs) << log.out;
  EXPECT_EQ(lines(run_tool(other.path(), {"log"}).out), theirs + 1) << "the file is left alone";

  struct Case {
    std::string file, message;
  };
  // Importing the log into itself must be refused, or its records would be there twice.
  const Case refused[] = {
      {(home() / "OPLOG.DAT").string(), "is the installation's own operation log"},
      {(home() / "NO-SUCH.DAT").string(), "no such file"},
  };
  for (const Case& c : refused) {
    ProcessResult result = tool({"log", "import", c.file});
    EXPECT_EQ(result.exit_code, 1) << c.file;
    EXPECT_NE(result.err.find(c.message), std::string::npos) << result.err;
  }
  // A refused import must leave the log as it was, so the count is the same as after the one that
  // worked.
  EXPECT_EQ(lines(tool({"log", "--format", "csv"}).out), own + theirs) << "nothing more";
}

TEST_F(ToolTest, CatalogueSetAndRemove) {
  // A new entry needs a path, a record length and a page size. The refusal of OTHER below shows
  // this: it gives a path alone, and there is no earlier entry to take the rest from. For a
  // program already catalogued a single option is enough.
  ProcessResult set = tool({"catalogue", "set", "MYPROG", "--path", "D:\\MY.DAT", "--record-length",
                            "100", "--page-size", "1024"});
  ASSERT_EQ(set.exit_code, 0) << set.err;
  EXPECT_NE(tool({"catalogue", "list"}).out.find("MYPROG       100   1024  D:\\MY.DAT"),
            std::string::npos);
  ProcessResult incomplete = tool({"catalogue", "set", "OTHER", "--path", "X.DAT"});
  EXPECT_EQ(incomplete.exit_code, 1);
  EXPECT_NE(incomplete.err.find("OTHER is not catalogued"), std::string::npos);
  // The name is given in small letters and found all the same; the answer shows it as it is
  // catalogued.
  EXPECT_EQ(tool({"catalogue", "remove", "myprog"}).out, "MYPROG removed\n");
  ProcessResult again = tool({"catalogue", "remove", "MYPROG"});
  EXPECT_EQ(again.exit_code, 1);
  EXPECT_NE(again.err.find("MYPROG is not catalogued"), std::string::npos);
  // A program removed from the catalogue has no file: KOVIA03 then takes
  // its definition from SCONR01, which has none by default.
  ASSERT_EQ(tool({"catalogue", "remove", "KOVIA03"}).exit_code, 0);
  ProcessResult call = tool({"call", "KOVIA03", "insert", "--record", "0001"});
  EXPECT_NE(call.exit_code, 0);
  EXPECT_FALSE(fs::exists(home() / "DATA" / "KOVIA03.DAT"));
}

TEST_F(ToolTest, FileStatDumpAndLoadRoundTrip) {
  // The second record carries quotes and a byte of value 1. After C++ has read the string, the
  // script holds \"Pepe\" and \x01. These are what a dump has to escape and a load has to turn
  // back, so they make the round trip worth testing.
  ASSERT_EQ(tool({"run", "-"},
                 "KOVIA02 insert record=\"00010001Garcia\" \n"
                 "KOVIA02 insert record=\"00010002Lopez \\\"Pepe\\\" \\x01\"\n")
                .exit_code,
            0);
  ProcessResult stat = tool({"file", "stat", "KOVIA02"});
  ASSERT_EQ(stat.exit_code, 0) << stat.err;
  // The size on disk is the file system's; it is there, in bytes.
  const std::size_t size_at = stat.out.find("size on disk   ");
  ASSERT_NE(size_at, std::string::npos) << stat.out;
  // The + 1 takes the newline along, so that cutting the line out leaves no empty line in the text
  // compared below.
  const std::size_t size_end = stat.out.find('\n', size_at) + 1;
  EXPECT_NE(stat.out.substr(size_at, size_end - size_at).find(" bytes (file size "),
            std::string::npos);
  stat.out.erase(size_at, size_end - size_at);
  // Flags 19 are the 3 of duplicates and modifiable plus 16 for segmented: the 16 marks a segment
  // that another one follows, so the last segment of key 1 is back at 3. Key 0 is the first eight
  // bytes; key 1 joins bytes 1 to 4 with the 30 bytes from position 9.
  EXPECT_EQ(stat.out,
            "file           KOVIA02 (catalogued for KOVIA02, through the suite's resolver: "
            "HOME/DATA/KOVIA02.DAT)\n"
            "record length  58\n"
            "page size      1024\n"
            "file flags     32 (balanced indexes)\n"
            "records        2\n"
            "keys           2\n"
            "  key 0 segment 1: position 1, length 8, flags 3 (duplicates, modifiable), 2 values\n"
            "  key 1 segment 1: position 1, length 4, flags 19 (duplicates, modifiable, "
            "segmented), 2 values\n"
            "  key 1 segment 2: position 9, length 30, flags 3 (duplicates, modifiable), 2 "
            "values\n");
  // Both forms of the dump must load back to the same records. Each writes a copy of its own, so
  // that the second load meets no records from the first.
  for (bool hex : {false, true}) {
    SCOPED_TRACE(hex ? "hex" : "text");
    std::vector<std::string> dump_command{"file", "dump", "DATA\\KOVIA02.DAT"};
    if (hex) dump_command.push_back("--hex");
    ProcessResult dump = tool(dump_command);
    ASSERT_EQ(dump.exit_code, 0) << dump.err;
    // Two lines for the two records and two ahead of them.
    EXPECT_EQ(lines(dump.out), 4u) << dump.out;
    const std::string copy = hex ? "DATA\\COPYHEX.DAT" : "DATA\\COPY.DAT";
    ProcessResult load = tool({"file", "load", copy, "-"}, dump.out);
    ASSERT_EQ(load.exit_code, 0) << load.err;
    EXPECT_EQ(load.out,
              copy + ": created from the dump's file spec\n" + copy + ": 2 records loaded\n");
    // Element 2 of the command is the file, so the copy is dumped with the same options as the
    // original.
    dump_command[2] = copy;
    ProcessResult copied = tool(dump_command);
    // Drops the first line, which may differ between the two files, and compares everything from
    // the first newline on.
    auto body = [](const std::string& text) { return text.substr(text.find('\n')); };
    EXPECT_EQ(body(copied.out), body(dump.out));
  }
  // A large load shows its progress on standard error; it goes into a file
  // that holds records only with --replace, and replaces them.
  std::string many;
  // Records "100000" to "101499", each in quotes on a line of its own. There is no file spec among
  // them: the file is there already and has its definition.
  for (int n = 0; n < 1500; ++n) many += "\"" + std::to_string(100000 + n) + "\"\n";
  ProcessResult beside = tool({"file", "load", "DATA\\COPY.DAT", "-"}, many);
  EXPECT_EQ(beside.exit_code, 1);
  // The two records are those that the text round of the loop above loaded into COPY.DAT.
  EXPECT_NE(beside.err.find("holds 2 records already"), std::string::npos) << beside.err;
  ProcessResult large = tool({"file", "load", "DATA\\COPY.DAT", "-", "--replace"}, many);
  ASSERT_EQ(large.exit_code, 0) << large.err;
  EXPECT_NE(large.err.find("loading [###"), std::string::npos) << large.err;
  EXPECT_NE(large.err.find("100% 1500/1500"), std::string::npos) << large.err;
  // 1500 and not 1502: the two old records are gone.
  EXPECT_NE(tool({"file", "stat", "DATA\\COPY.DAT"}).out.find("records        1500\n"),
            std::string::npos);

  // A record longer than the file's loads nothing; a duplicate stops the load.
  ProcessResult too_long =
      tool({"file", "load", "KOVIA02", "-"}, "\"0009" + std::string(56, 'x') + "\"\n");
  EXPECT_EQ(too_long.exit_code, 1);
  EXPECT_NE(too_long.err.find("-:1: a record of 60 bytes is longer than the file's 58"),
            std::string::npos)
      << too_long.err;
}

// The README shows what the main job prints; the calls of the quickstart
// print exactly that on a fresh data directory.
TEST_F(ToolTest, TheQuickstartPrintsWhatTheReadmeShows) {
  const std::optional<std::string> shown = quickstart_shown(VELTRANO_SOURCE_DIR);
  // Must stop the test here, because the comparison at the end dereferences the optional.
  ASSERT_TRUE(shown) << "the README shows no quickstart run";
  ProcessResult run =
      tool({"run", (fs::path(VELTRANO_SOURCE_DIR) / "examples" / "quickstart.run").string()});
  ASSERT_EQ(run.exit_code, 0) << run.err;
  // Compared whole, so a change to the script, to the README or to the way run prints a line has
  // to be carried through to the others.
  EXPECT_EQ(run.out, *shown);
}

TEST_F(ToolTest, EveryCommandHasHelp) {
  // Kept by hand: a new command is covered here once it is added. The empty first entry stands for
  // the tool itself, called with --help alone.
  const std::vector<std::vector<std::string>> commands = {{},
                                                          {"init"},
                                                          {"call"},
                                                          {"run"},
                                                          {"log"},
                                                          {"log", "prune"},
                                                          {"log", "import"},
                                                          {"catalogue"},
                                                          {"catalogue", "list"},
                                                          {"catalogue", "set"},
                                                          {"catalogue", "remove"},
                                                          {"file"},
                                                          {"file", "stat"},
                                                          {"file", "dump"},
                                                          {"file", "load"},
                                                          {"file", "copy"}};
  // Taken by value because --help is appended to it. That also makes command[0] exist for the
  // empty entry, where it is "--help" itself.
  for (std::vector<std::string> command : commands) {
    command.push_back("--help");
    ProcessResult help = tool(command);
    EXPECT_EQ(help.exit_code, 0) << command[0];
    EXPECT_NE(help.out.find("Usage:"), std::string::npos) << help.out;
  }
  EXPECT_NE(tool({"run", "--help"}).out.find("Line syntax:"), std::string::npos);
}

TEST_F(ToolTest, PrintsTheVersionOfItsBuild) {
  ProcessResult version = tool({"--version"});
  EXPECT_EQ(version.exit_code, 0);
  // The literals are joined at compile time, so VELTRANO_VERSION has to be a string literal and
  // not a number.
  EXPECT_EQ(version.out, "veltrano " VELTRANO_VERSION "\n");
  EXPECT_NE(tool({"--help"}).out.find("--version"), std::string::npos);
}

}  // namespace
}  // namespace veltrano::testing
