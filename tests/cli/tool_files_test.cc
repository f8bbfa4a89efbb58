// The tool where a data file meets a program: the catalogue pointing a
// program at a file, a program opening a file that is not its own, and the
// dump and load of every kind of file the record manager holds. Run as
// processes on a data directory of the test's own.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/tool_paths.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

// One segment of a key. Positions count from 1, so {1, 4, 2} is the first four bytes of a record.
// null_value matters with flag 8, as in the round trip's null key, where it is a space.
struct Segment {
  int position, length, flags, null_value = 0;
};

// The "#! filespec" line of a dump: header and segments, as stat answers.
std::string spec_line(int record_length, int page_size, int file_flags,
                      const std::vector<std::vector<Segment>>& keys) {
  // The header takes 16 bytes and each segment 16 more, so a file of two keys with three segments
  // in all gives 64 bytes, or 128 hex digits. What is not set below stays zero.
  std::vector<unsigned char> bytes(16, 0);
  // Two-byte numbers go low byte first: a record length of 598 (0x256) is written 56 02.
  auto put = [&](std::size_t at, int value) {
    bytes[at] = static_cast<unsigned char>(value & 0xFF);
    bytes[at + 1] = static_cast<unsigned char>((value >> 8) & 0xFF);
  };
  put(0, record_length);
  put(2, page_size);
  // This counts keys, not segments; a reader finds where a key ends by the flag set on its
  // segments below.
  bytes[4] = static_cast<unsigned char>(keys.size());
  put(10, file_flags);
  for (const auto& key : keys) {
    for (std::size_t n = 0; n < key.size(); ++n) {
      std::size_t at = bytes.size();
      bytes.resize(at + 16, 0);
      put(at, key[n].position);
      put(at + 2, key[n].length);
      // Flag 16 says that the key goes on in the next segment, so it is on all but a key's last
      // one. A key of two segments with flags 3 is written as 19, then 3.
      put(at + 4, key[n].flags | (n + 1 < key.size() ? 16 : 0));
      bytes[at + 11] = static_cast<unsigned char>(key[n].null_value);
    }
  }
  std::string line = "#! filespec ";
  static const char* kHex = "0123456789abcdef";
  for (unsigned char b : bytes) {
    line += kHex[b >> 4];
    line += kHex[b & 15];
  }
  return line + "\n";
}

// A record as a text dump line.
std::string text_line(const std::string& record) {
  std::string line = "\"";
  // The loop variable has to be unsigned: where char is signed, a byte such as 0xE9 would be
  // negative and print as more than two hex digits.
  for (unsigned char c : record) {
    if (c == '"' || c == '\\') {
      line += '\\';
      line += static_cast<char>(c);
    } else if (c < 0x20 || c >= 0x7F) {
      // Room for the backslash, the x, two digits and the terminating zero.
      char escape[5];
      std::snprintf(escape, sizeof escape, "\\x%02x", c);
      line += escape;
    } else {
      line += static_cast<char>(c);
    }
  }
  return line + "\"\n";
}

// The record lines of a dump, without its comments and file spec line.
std::vector<std::string> record_lines(const std::string& dump) {
  // Comments and the file spec line both start with '#', while a record line starts with a quote
  // or a hex digit, so this serves text and hex dumps alike.
  std::vector<std::string> out;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

std::string spec_of(const std::string& dump) {
  // The line comes back without its line end, and a dump that has no spec line gives an empty
  // string.
  std::size_t at = dump.find("#! filespec ");
  return at == std::string::npos ? "" : dump.substr(at, dump.find('\n', at) - at);
}

// GoogleTest builds a new fixture for each test, so each one starts from a folder of its own with
// a fresh init. The calls of tool() are separate processes, and what one leaves for the next is in
// the files under home().
class ToolFilesTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_EQ(tool({"init"}).exit_code, 0); }

  ProcessResult tool(std::vector<std::string> arguments, const std::string& input = "") {
    return run_tool(home(), std::move(arguments), input);
  }
  const fs::path& home() const { return directory_.path(); }
  // The host's path of the file that the tool's arguments call DATA\name.
  fs::path data(const std::string& name) const { return home() / "DATA" / name; }
  std::string catalogue_row(const std::string& program) {
    std::string list = tool({"catalogue", "list"}).out;
    // The line break before the name and the space after it make this match a whole name at the
    // start of a row. A row on the very first line of the list would not be found.
    std::size_t at = list.find("\n" + program + " ");
    return at == std::string::npos ? "" : list.substr(at + 1, list.find('\n', at + 1) - at - 1);
  }

  TemporaryFolder directory_;
};

TEST_F(ToolFilesTest, CatalogueSetRefusesWhatWouldNotServeTheProgram) {
  // KOVIA01's file, for KOVIA03 to be pointed at.
  ASSERT_EQ(tool({"call", "KOVIA01", "insert", "--record", "00000000000001"}).exit_code, 0);
  const std::string kept = catalogue_row("KOVIA03");
  // An empty row would make the comparisons below hold for a program that is not listed at all.
  ASSERT_NE(kept, "");
  const struct {
    std::vector<std::string> options;
    const char* message;
  } cases[] = {
      {{"--page-size", "1000"}, "page size 1000: status 24 bad page size"},
      {{"--page-size", "0"}, "status 24 bad page size"},
      {{"--page-size", "9999"}, "status 24 bad page size"},
      {{"--page-size", "16384"}, "the catalogue, whose page size field has four digits"},
      {{"--record-length", "0"}, "record length 0 and page size 512: status 28"},
      {{"--record-length", "2"}, "status 27 bad key position"},  // key 0 is 4 bytes
      {{"--record-length", "10"}, "keeps only their first 10 bytes"},
      {{"--record-length", "40"}, "would write 6 bytes past them on every read"},
      {{"--record-length", "40", "--force"}, "would write 6 bytes past them"},
      {{"--path", "DATA\\KOVIA01.DAT"}, "its data file DATA\\KOVIA01.DAT is another's"},
      {{"--path", "DATA\\KOVIA01.DAT", "--force"}, "is another's"},
      {{"--path", "DATA\\MY FILE.DAT"}, "a suite path holds no spaces"},
      {{"--path-b", "DATA\\B\tC.DAT"}, "a suite path holds no spaces"},
  };
  // Each case gives an option and its value first, so options[1] is the value. KOVIA03 hands over
  // 34 bytes: a record length of 40 would overrun them by 40 - 34 = 6, and --force does not lift
  // that refusal, nor the one for another program's file.
  for (const auto& c : cases) {
    std::vector<std::string> arguments{"catalogue", "set", "KOVIA03"};
    arguments.insert(arguments.end(), c.options.begin(), c.options.end());
    ProcessResult set = tool(arguments);
    EXPECT_EQ(set.exit_code, 1) << c.message;
    EXPECT_NE(set.err.find(c.message), std::string::npos) << set.err;
    if (c.options[1] != "16384") {  // refused as it is read, before the catalogue is opened
      EXPECT_NE(set.err.find("the catalogue is left as it was"), std::string::npos) << set.err;
    }
    EXPECT_EQ(catalogue_row("KOVIA03"), kept) << c.message;
  }
  // Shorter records when forced, with what follows said.
  ProcessResult forced = tool({"catalogue", "set", "KOVIA03", "--record-length", "10", "--force"});
  EXPECT_EQ(forced.exit_code, 0) << forced.err;
  EXPECT_NE(forced.err.find("warning: KOVIA03 hands over 34-byte records: with a record length "
                            "of 10 the record manager keeps only their first 10 bytes"),
            std::string::npos)
      << forced.err;
  // The record handed over is the full 34 bytes, 4 of key and 30 of text; the dump below shows the
  // 10 that were kept.
  ProcessResult insert =
      tool({"call", "KOVIA03", "insert", "--record", "0001" + std::string(30, 'x')});
  EXPECT_EQ(insert.exit_code, 0) << insert.err;
  ProcessResult dump = tool({"file", "dump", "KOVIA03"});
  EXPECT_EQ(record_lines(dump.out), std::vector<std::string>{"\"0001xxxxxx\""}) << dump.out;
  // What --force let through stands: a later set that keeps the record
  // length needs none, one that shortens it again does.
  ProcessResult later = tool({"catalogue", "set", "KOVIA03", "--path-b", "DATA\\B.DAT"});
  EXPECT_EQ(later.exit_code, 0) << later.err;
  // The empty error output also says that the warning about shorter records is not repeated.
  EXPECT_EQ(later.err, "");
  ProcessResult same = tool({"catalogue", "set", "KOVIA03", "--record-length", "10"});
  EXPECT_EQ(same.exit_code, 0) << same.err;
  // 8 bytes still hold the 4-byte key, so it is the loss of record bytes that is refused here, not
  // the key position.
  ProcessResult shorter = tool({"catalogue", "set", "KOVIA03", "--record-length", "8"});
  EXPECT_EQ(shorter.exit_code, 1);
  EXPECT_NE(shorter.err.find("give --force to set it all the same"), std::string::npos)
      << shorter.err;
  // A file with the program's own keys may be named, and one not there yet.
  ASSERT_EQ(tool({"catalogue", "set", "KOVIA04", "--path", "DATA\\K4.DAT"}).exit_code, 0);
  ASSERT_EQ(tool({"call", "KOVIA04", "insert", "--record", "00000000000001"}).exit_code, 0);
  // The same path as before, but the insert has made the file by now, so this time there are keys
  // to compare.
  ProcessResult own = tool({"catalogue", "set", "KOVIA04", "--path", "DATA\\K4.DAT"});
  EXPECT_EQ(own.exit_code, 0) << own.err;
}

// A file the tool is given and cannot read: the message says why, as the
// system does, and nothing runs.
TEST_F(ToolFilesTest, AFileThatCannotBeReadIsToldWithTheSystemsReason) {
  const std::string missing = (directory_.path() / "not-there.txt").string();
  const std::vector<std::string> commands[] = {
      {"run", missing},
      {"file", "load", "KOVIA03", missing},
  };
  for (const std::vector<std::string>& command : commands) {
    ProcessResult result = tool(command);
    EXPECT_EQ(result.exit_code, 1) << command[0];
    const std::string said = "veltrano: " + missing + ": cannot be read: ";
    // rfind from position 0 tests for a prefix: the message has to start with these words, not
    // just hold them somewhere.
    ASSERT_EQ(result.err.rfind(said, 0), 0u) << result.err;
    // The system's own words follow (strerror, FormatMessage), not a code's name.
    EXPECT_GT(result.err.size(), said.size() + 5) << result.err;
#ifndef _WIN32
    EXPECT_EQ(result.err, said + "No such file or directory\n");
#endif
  }
  // The load named KOVIA03, so a data file here would mean that it was made before the dump was
  // read.
  EXPECT_FALSE(fs::exists(home() / "DATA" / "KOVIA03.DAT"));
}

TEST_F(ToolFilesTest, AFileWhoseKeysOverflowTheProgramsBuffersIsRefusedOnOpen) {
  // The file at a program's path replaced behind the catalogue's back by
  // another program's (the way no command of the tool leads).
  const struct {
    const char* program;
    const char* file_of;
    const char* reason;  // empty: the keys fit, the open goes on
  } cases[] = {
      {"KOVIA03", "KOVIA01", "key 1 is 104 bytes long, and KOVIA03 hands over 34 bytes for it"},
      {"KOVIA02", "KOVIA01", "key 1 is 104 bytes long, and KOVIA02 hands over 34 bytes for it"},
      {"KOVIA03", "KOVIA05", "key 0 is 43 bytes long, and KOVIA03 hands over 34 bytes for it"},
      // Keys that fit: the call reaches the file (whose longer records then
      // answer 22, data buffer too short, and overflow nothing).
      {"KOVIA04", "KOVIA01", ""},
      {"KOVIA01", "KOVIA02", ""},
      {"KOVIA06", "KOVIA05", ""},
  };
  // The lengths in the messages are those of whole keys: KOVIA01's key 1 has segments of 4 and 100
  // bytes, 104 together, against a buffer of 34.
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.program) + " on the file of " + c.file_of);
    const std::string donor = std::string(c.file_of) + ".DAT";
    // The donor's own program makes its file on the first call. It may be gone again by a later
    // case: KOVIA02.DAT is removed as the target of the second case and made anew as the donor of
    // the fifth.
    if (!fs::exists(data(donor))) {
      ASSERT_EQ(tool({"call", c.file_of, "insert", "--record", "0000"}).exit_code, 0);
    }
    // copy_file fails on a target that exists, so the old file goes first. Its lock files go with
    // it, so that they do not stand beside a file they were not made for; removing one that is not
    // there is no error.
    for (const char* suffix : {"", "-lock", "-rlock"})
      fs::remove(data(std::string(c.program) + ".DAT" + suffix));
    fs::copy_file(data(donor), data(std::string(c.program) + ".DAT"));
    ProcessResult call = tool({"call", c.program, "get-equal", "--record", "0000"});
    if (*c.reason == '\0') {
      // The exit code is not checked here, as the call may well end in a status other than 0; what
      // counts is that it was not refused and that a status came back.
      EXPECT_EQ(call.err.find("refused"), std::string::npos) << call.err;
      EXPECT_NE(call.out.find("status      "), std::string::npos) << call.out;
    } else {
      EXPECT_NE(call.exit_code, 0);
      EXPECT_NE(call.err.find(std::string("SCONA02: ") + c.program + "'s data file DATA\\" +
                              c.program + ".DAT is refused: " + c.reason),
                std::string::npos)
          << call.err;
      EXPECT_EQ(call.out.find("status"), std::string::npos) << "no call reached the file";
    }
    for (const char* suffix : {"", "-lock", "-rlock"})
      fs::remove(data(std::string(c.program) + ".DAT" + suffix));
  }
  // A program the catalogue does not know, defined in the settings with
  // another program's file, meets the same check.
  ASSERT_EQ(tool({"catalogue", "remove", "KOVIA03"}).exit_code, 0);
  // Appending keeps the settings already in the file, and the temporary stream is closed at the
  // end of the statement, before the tool reads it. The backslash is escaped twice, for C++ and
  // for TOML, and comes out as DATA\KOVIA05.DAT.
  std::ofstream(home() / "veltrano.toml", std::ios::app)
      << "KOVIA03 = { path = \"DATA\\\\KOVIA05.DAT\", record_length = 34, page_size = 512 }\n";
  ProcessResult defined = tool({"call", "KOVIA03", "get-equal", "--record", "0000"});
  EXPECT_NE(defined.exit_code, 0);
  // Left over from the third case: KOVIA05 is a donor in the loop but never a target, so its file
  // is not removed.
  ASSERT_TRUE(fs::exists(data("KOVIA05.DAT")));
  EXPECT_NE(defined.err.find("SCONA02: KOVIA03's data file DATA\\KOVIA05.DAT is refused: key 0 "
                             "is 43 bytes long"),
            std::string::npos)
      << defined.err;
}

TEST_F(ToolFilesTest, DumpAndLoadRoundTripEveryKindOfFile) {
  // All 256 byte values, among them zero, the quote, the backslash and the line feed, which a text
  // dump has to carry without ending a string or a line early.
  std::string binary;
  for (int b = 0; b < 256; ++b) binary += static_cast<char>(b);
  const struct {
    const char* kind;
    std::string spec;
    // Some lists are out of key order, such as 0002 before 0001, so a dump that followed an index
    // would not match. The longest record is 4 + 65531 = 65535 bytes, one less than the length
    // refused in the next test, and the last is 4 + 256 = 260 bytes, its file's record length.
    std::vector<std::string> records;
  } cases[] = {
      {"one unique key, fixed length",
       spec_line(34, 512, 32, {{{1, 4, 2}}}),
       {"0002Banco" + std::string(25, ' '), "0001Caja  " + std::string(24, ' ')}},
      {"two keys with duplicates",
       spec_line(58, 1024, 32, {{{1, 8, 3}}, {{1, 4, 3}, {9, 30, 3}}}),
       {"00010001" + std::string(50, 'a'), "00010001" + std::string(50, 'b'),
        "00020001" + std::string(50, 'a')}},
      {"a null key: records outside its index",
       spec_line(20, 512, 0, {{{1, 4, 2 | 8, ' '}}, {{5, 4, 1}}}),
       {"    no key 0 at all ", "0001with a key 0    ", "    again none      "}},
      {"variable length",
       spec_line(10, 1024, 1, {{{1, 4, 2}}}),
       {"0001fixed.", "0002" + std::string(96, 'v'), "0003" + std::string(6, 'w') + "tail"}},
      {"records over 16384 bytes",
       spec_line(8, 4096, 1, {{{1, 4, 2}}}),
       {"0001" + std::string(20000, 'L'), "0002" + std::string(65531, 'M')}},
      {"every byte value", spec_line(260, 512, 0, {{{1, 4, 4}}}), {"\x01\x02\x03\x04" + binary}},
  };
  // Counts rounds, not kinds: each kind runs once as text and once as hex, and each round gets its
  // own pair of files, F1 and S1, F2 and S2 and so on.
  int n = 0;
  for (const auto& c : cases) {
    for (bool hex : {false, true}) {
      SCOPED_TRACE(std::string(c.kind) + (hex ? ", hex" : ", text"));
      // The dump made by hand is text in both rounds; hex changes only how the tool writes its own
      // dumps. The comment line on top has to be skipped by the load.
      std::string dump = "# made by the test\n" + c.spec;
      for (const std::string& record : c.records) dump += text_line(record);
      const std::string first = "DATA\\F" + std::to_string(++n) + ".DAT";
      const std::string second = "DATA\\S" + std::to_string(n) + ".DAT";
      // "-" makes the load read the dump from standard input.
      ProcessResult load = tool({"file", "load", first, "-"}, dump);
      ASSERT_EQ(load.exit_code, 0) << load.err;
      std::vector<std::string> dump_first{"file", "dump", first};
      if (hex) dump_first.push_back("--hex");
      ProcessResult out = tool(dump_first);
      ASSERT_EQ(out.exit_code, 0) << out.err;
      EXPECT_EQ(out.err, "") << "every record written";
      if (!hex) {
        std::vector<std::string> expected;
        for (const std::string& record : c.records) {
          std::string line = text_line(record);
          // text_line ends with a line break, which record_lines has already taken off the lines
          // compared with.
          expected.push_back(line.substr(0, line.size() - 1));
        }
        EXPECT_EQ(record_lines(out.out), expected) << "byte for byte, in the order loaded";
      }
      // Its own dump makes the same file again.
      ProcessResult again = tool({"file", "load", second, "-"}, out.out);
      ASSERT_EQ(again.exit_code, 0) << again.err;
      std::vector<std::string> dump_second = dump_first;
      // Element 2 is the file's name; a --hex after it stays, so both dumps are in the same form.
      dump_second[2] = second;
      ProcessResult out2 = tool(dump_second);
      EXPECT_EQ(record_lines(out2.out), record_lines(out.out));
      EXPECT_EQ(spec_of(out2.out), spec_of(out.out));
      EXPECT_EQ(record_lines(out.out).size(), c.records.size());
      std::string header = out.out.substr(0, out.out.find('\n'));
      // The first line of a dump states the number of records, and it has to agree with the lines
      // that follow.
      EXPECT_NE(header.find(std::to_string(c.records.size()) + " records"), std::string::npos)
          << header;
    }
  }
}

TEST_F(ToolFilesTest, LoadMakesAndChangesNothingUntilTheWholeDumpFits) {
  const std::string kovia03 = spec_line(34, 512, 32, {{{1, 4, 2}}});
  const std::string kovia01 = spec_line(598, 4096, 32, {{{1, 14, 3}}, {{1, 4, 3}, {15, 100, 3}}});
  const std::string good = "\"0001a\"\n\"0002b\"\n";
  const struct {
    const char* path;
    std::string dump;
    const char* message;
  } cases[] = {
      {"DATA\\NEW.DAT", kovia03 + good + "\"0003 not closed\n", "-:4: a text record must end"},
      {"DATA\\NEW.DAT", kovia03 + good + "zz\n", "-:4:"},
      {"DATA\\NEW.DAT", good, "has no file spec line to make it from"},
      {"DATA\\NEW.DAT", good + kovia03, "the file spec line comes after records"},
      {"DATA\\NEW.DAT", kovia03 + kovia03 + good, "more than one file spec line"},
      {"DATA\\NEW.DAT", spec_line(34, 1000, 32, {{{1, 4, 2}}}) + good,
       "the record manager refuses its file spec: status 24"},
      {"DATA\\NEW.DAT", kovia03 + "\"" + std::string(35, 'x') + "\"\n",
       "a record of 35 bytes is longer than the file's 34"},
      {"DATA\\NEW.DAT", spec_line(10, 512, 1, {{{1, 4, 2}}}) + "\"0001\"\n",
       "a record of 4 bytes is shorter than the fixed part"},
      {"DATA\\NEW.DAT", kovia03 + "\"" + std::string(65536, 'x') + "\"\n",
       "a record of 65536 bytes is longer than any the record manager takes"},
      // A dump of another program's file into a program's, by name or path.
      {"KOVIA03", kovia01 + good, "the dump is not of KOVIA03's file"},
      {"DATA\\KOVIA03.DAT", kovia01 + good, "the dump is not of KOVIA03's file"},
      {"KOVIA02", kovia03 + good, "the dump is not of KOVIA02's file"},
  };
  // No case leaves a file, so the next one starts from the same state, and the checks for absent
  // files hold for each case by itself. The path may be a program's name or a path in DATA.
  for (const auto& c : cases) {
    ProcessResult load = tool({"file", "load", c.path, "-"}, c.dump);
    EXPECT_EQ(load.exit_code, 1) << c.message;
    EXPECT_NE(load.err.find(c.message), std::string::npos) << load.err;
    EXPECT_FALSE(fs::exists(data("NEW.DAT"))) << c.message;
    EXPECT_FALSE(fs::exists(data("KOVIA03.DAT"))) << c.message;
    EXPECT_FALSE(fs::exists(data("KOVIA02.DAT"))) << c.message;
  }
  // An existing file: another's keys are refused; its own records are not
  // loaded a second time beside themselves, only in their place.
  ASSERT_EQ(tool({"file", "load", "DATA\\OTHER.DAT", "-"}, kovia03 + good).exit_code, 0);
  // Only the key differs, 6 bytes long instead of 4, while record length and page size are the
  // same. --replace gives leave to drop records, not to change the file's keys.
  ProcessResult other = tool({"file", "load", "DATA\\OTHER.DAT", "-", "--replace"},
                             spec_line(34, 512, 32, {{{1, 6, 2}}}) + good);
  EXPECT_EQ(other.exit_code, 1);
  EXPECT_NE(other.err.find("the dump is of a file with other keys"), std::string::npos)
      << other.err;
  // Keys and records are the file's own here, so the refusal comes from the two records it already
  // holds.
  ProcessResult twice = tool({"file", "load", "DATA\\OTHER.DAT", "-"}, kovia03 + good);
  EXPECT_EQ(twice.exit_code, 1);
  EXPECT_NE(twice.err.find("holds 2 records already"), std::string::npos) << twice.err;
  ProcessResult replaced =
      tool({"file", "load", "DATA\\OTHER.DAT", "-", "--replace"}, kovia03 + "\"0009z\"\n");
  EXPECT_EQ(replaced.exit_code, 0) << replaced.err;
  // The two old records are gone, and the new one is filled up with spaces to the fixed length: 5
  // bytes and 29 spaces make 34.
  EXPECT_EQ(record_lines(tool({"file", "dump", "DATA\\OTHER.DAT"}).out),
            std::vector<std::string>{"\"0009z" + std::string(29, ' ') + "\""});
}

}  // namespace
}  // namespace veltrano::testing
