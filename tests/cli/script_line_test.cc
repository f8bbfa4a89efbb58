/*
 * One line of a script is parsed at a time into a call, a transaction step or nothing, and the
 * tests look at the parsed fields or at the error text. Parsing needs no caller and opens no file.
 * A good line must give the program, the operation number, buffers filled to the program's widths
 * and the open mode as an integer. A bad line must return false with a message that names the
 * faulty word, in many cases with its column. The open mode has a parser of its own, tested last
 * in both its forms.
 */
#include "cli/script_line.h"

#include <gtest/gtest.h>

namespace veltrano::cli {
namespace {

// The text filled with blanks to a buffer's width, the form in which a parsed record or key is
// held.
Bytes padded(std::string_view text, std::size_t width) {
  Bytes out(text.begin(), text.end());
  out.resize(width, ' ');
  return out;
}

TEST(ScriptLineTest, BlankAndCommentLinesHoldNoCall) {
  // The last line has a quote that never closes; after a "#" it must not count as an error.
  for (std::string_view line : {"", "   ", "\t", "# a comment", "   # indented \"comment"}) {
    ScriptLine parsed;
    std::string error;
    ASSERT_TRUE(parse_script_line(line, &parsed, &error)) << line << ": " << error;
    EXPECT_FALSE(parsed.call) << line;
  }
}

// Inside quotes "#" is data, and outside it starts a comment. Program names are taken in either
// case, "00002" is operation 2, and the hex digits 30 30, with a space between, are the two
// characters "00".
TEST(ScriptLineTest, ACallWithEveryOption) {
  ScriptLine parsed;
  std::string error;
  ASSERT_TRUE(parse_script_line(
      "kovia02 00002 record=\"0001AAAA Garc\\xeda # not a comment\" key-hex=\"30 30\" "
      "key-number=0001 open-mode=00r   # trailing comment",
      &parsed, &error))
      << error;
  ASSERT_TRUE(parsed.call);
  const CallRequest& call = *parsed.call;
  EXPECT_EQ(call.program->name, "KOVIA02");
  EXPECT_EQ(call.operation, 2);
  // The literal is split after \xed because the "a" that follows is a hex digit and would be read
  // as part of the escape.
  Bytes record = padded(
      "0001AAAA Garc\xed"
      "a # not a comment",
      58);
  EXPECT_EQ(call.record, record);
  EXPECT_EQ(call.key, padded("00", 34));
  EXPECT_EQ(call.key_number, 1);
  EXPECT_EQ(call.open_mode, -2);
}

TEST(ScriptLineTest, DefaultsAndNamedOperations) {
  struct Case {
    std::string_view line;
    int operation;
    int open_mode;
  };
  // In the field form the last letter is a digit and a minus sign in one, from p for 0 to y for 9:
  // "01y" is 019 made negative, -19. Operation 65535 is the largest that is taken.
  for (const Case& c : {Case{"KOVIA03 get-equal", 5, 0}, Case{"KOVIA03 5 open-mode=-2", 5, -2},
                        Case{"KOVIA04 Get-Next open-mode=\"000\"", 6, 0},
                        Case{"KOVIA06 65535 open-mode=01y", 65535, -19}}) {
    ScriptLine parsed;
    std::string error;
    ASSERT_TRUE(parse_script_line(c.line, &parsed, &error)) << c.line << ": " << error;
    ASSERT_TRUE(parsed.call);
    EXPECT_EQ(parsed.call->operation, c.operation) << c.line;
    EXPECT_EQ(parsed.call->open_mode, c.open_mode) << c.line;
    EXPECT_EQ(parsed.call->key_number, 0);
    // A buffer not given stays absent and is not filled with blanks, so a caller can tell the two
    // apart.
    EXPECT_FALSE(parsed.call->record);
    EXPECT_FALSE(parsed.call->key);
  }
}

TEST(ScriptLineTest, TransactionStepsAreTheRecordManagersOperations) {
  struct Case {
    std::string_view line;
    int operation;
    bool expects_9;
  };
  for (const Case& c :
       {Case{"transaction begin", 19, false},
        Case{"  Transaction BEGIN-CONCURRENT  # comment", 1019, false},
        Case{"transaction end expect=9", 20, true}, Case{"transaction abort", 21, false}}) {
    ScriptLine parsed;
    std::string error;
    ASSERT_TRUE(parse_script_line(c.line, &parsed, &error)) << c.line << ": " << error;
    EXPECT_FALSE(parsed.call) << c.line;
    EXPECT_EQ(parsed.transaction, c.operation) << c.line;
    // A line without expect= has no list at all, so its presence is tested before its contents.
    EXPECT_EQ(parsed.expect.has_value() && parsed.expect->contains(9), c.expects_9) << c.line;
  }
  // A call line holds no step, even after a step was parsed into the same line.
  ScriptLine parsed;
  std::string error;
  ASSERT_TRUE(parse_script_line("transaction begin", &parsed, &error));
  ASSERT_TRUE(parse_script_line("KOVIA03 get-equal", &parsed, &error)) << error;
  EXPECT_FALSE(parsed.transaction);
}

TEST(ScriptLineTest, MalformedLinesSayWhatIsWrong) {
  struct Case {
    std::string_view line;
    std::string_view message;
  };
  // Each row holds a part of the message, so one line may appear twice to check two parts. Columns
  // count from 1 and point at the word at fault: in "KOVIA03 5 record" the option starts at column
  // 11. The rows that are too long use 35 bytes, one more than the 34 that fit.
  const Case cases[] = {
      {"KOVIA03", "column 1: 'KOVIA03' needs an operation"},
      {"KOVIA09 5", "unknown program 'KOVIA09'"},
      {"KOVIA09 5", "(KOVIA01 to KOVIA06 and KOVIR01)"},
      {"KOVIA3 5",
       "unknown program 'KOVIA3' (KOVIA01 to KOVIA06 and KOVIR01); did you mean "
       "'KOVIA03'?"},
      {"KOVIR01 5", "KOVIR01 takes a program, not an operation: 'veltrano call KOVIR01 PROGRAM'"},
      {"KOVIA03 get-equl",
       "'get-equl' is not an operation (a number up to 65535 or a name such "
       "as get-equal); did you mean 'get-equal'?"},
      {"KOVIA03 GET-NXT", "did you mean 'get-next'?"},
      {"KOVIA03 get-sideways", "'get-sideways' is not an operation"},
      {"KOVIA03 123456", "'123456' is not an operation"},
      // A 2-byte operation: these would wrap into 0, 2 (an insert) and 34463.
      {"KOVIA03 65536", "'65536' is not an operation (a number up to 65535"},
      {"KOVIA03 65538", "'65538' is not an operation (a number up to 65535"},
      {"KOVIA03 99999", "'99999' is not an operation (a number up to 65535"},
      {"KOVIA03 5 record=\"open", "column 11: a quote is not closed"},
      {"KOVIA03 5 record", "column 11: 'record' is not an option"},
      {"KOVIA03 5 colour=red", "column 11: colour: unknown option"},
      {"KOVIA03 5 record=a record-hex=61", "column 20: record-hex: the record is given twice"},
      {"KOVIA03 5 record-hex=6", "record-hex: an odd number of hex digits"},
      {"KOVIA03 5 record=\"\\q\"", "record: unknown escape \\q"},
      {"KOVIA03 5 record=ab\"c\"d", "record: a quote inside a bare value"},
      {"KOVIA03 5 record=ab\"c", "column 11: a quote is not closed"},
      {"KOVIA03 5 record=\"0123456789012345678901234567890123X\"",
       "record: 35 bytes do not fit in 34-byte record of KOVIA03"},
      {"KOVIA03 5 key=0001", "KOVIA03 takes no key buffer"},
      {"KOVIA02 5 key=\"0001567890123456789012345678901234X\"",
       "key: 35 bytes do not fit in 34-byte key buffer of KOVIA02"},
      {"KOVIA03 5 key-number=12345", "key number '12345' is not a number"},
      {"KOVIA03 5 key-number=1 key-number=2", "key-number: given twice"},
      {"KOVIA03 5 open-mode=-100", "open mode '-100' is neither"},
      {"KOVIA03 5 open-mode=0r", "open mode '0r' is neither"},
      {"transaction", "column 1: transaction needs begin, begin-concurrent, end or abort"},
      {"transaction commit", "column 13: 'commit' is no transaction step"},
      {"transaction end record=1", "column 17: a transaction step takes only expect= (once)"},
      {"transaction end expect=4 expect=9", "takes only expect= (once)"},
      {"transaction abort expect=x", "column 19: expect:"},
  };
  for (const Case& c : cases) {
    ScriptLine parsed;
    std::string error;
    EXPECT_FALSE(parse_script_line(c.line, &parsed, &error)) << c.line;
    // The whole message may say more than the row; only the part given must be in it.
    EXPECT_NE(error.find(c.message), std::string::npos)
        << c.line << "\n  got: " << error << "\n  want: " << c.message;
  }
}

// Both forms fit in three characters, which sets the range from -99 to 999. "00p" is a negative
// zero and gives plain 0. "0z" fails, being short of a digit and ending in a letter past y.
TEST(OpenModeTest, IntegerAndFieldForms) {
  EXPECT_EQ(parse_open_mode("00r"), -2);
  EXPECT_EQ(parse_open_mode("00p"), 0);
  EXPECT_EQ(parse_open_mode("-2"), -2);
  EXPECT_EQ(parse_open_mode("999"), 999);
  EXPECT_EQ(parse_open_mode("-99"), -99);
  EXPECT_FALSE(parse_open_mode("1000"));
  EXPECT_FALSE(parse_open_mode("-"));
  EXPECT_FALSE(parse_open_mode("0z"));
}

}  // namespace
}  // namespace veltrano::cli
