// The records of exported sequential files, read from bytes: where one
// form's record ends and what a reader says at a malformed one.
#include "cli/sequential_records.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace veltrano::cli {
namespace {

// What a reader gave before it stopped, and its error, which is empty at a normal end.
struct Read {
  std::vector<std::string> records;
  std::string error;
};

// The length is the exact size of a fixed record and an upper bound in the other two forms, where
// 0 sets no bound.
Read read_all(const std::string& bytes, SequentialForm form, std::size_t length) {
  std::istringstream in(bytes);
  SequentialReader reader(in, form, length);
  Read out;
  Bytes record;
  while (reader.next(&record, &out.error)) out.records.emplace_back(record.begin(), record.end());
  return out;
}

TEST(SequentialRecordsTest, EachFormEndsItsRecordsWhereItsWriterDid) {
  // A variable record has a 4-byte header whose first two bytes are the length, high byte first
  // and without the header: 01 00 is 256. Strings with zero bytes are built with a count, or they
  // would end at the first zero. A last line without a newline is still a record, and an empty
  // line is an empty one.
  const struct {
    SequentialForm form;
    std::string bytes;
    std::size_t length;
    std::vector<std::string> records;
  } cases[] = {
      {SequentialForm::kFixed, "abcdefgh", 4, {"abcd", "efgh"}},
      {SequentialForm::kFixed, "", 4, {}},
      {SequentialForm::kFixed, "ab\ncd\n", 3, {"ab\n", "cd\n"}},  // a newline is a byte
      {SequentialForm::kLine, "one\ntwo\r\n\nlast", 0, {"one", "two", "", "last"}},
      // A carriage return past the bound ends the line, no byte of the record.
      {SequentialForm::kLine, "abcd\r\nef\n", 4, {"abcd", "ef"}},
      {SequentialForm::kVariable,
       std::string("\x00\x02\x00\x00hi\x00\x01\x00\x00!", 11),
       0,
       {"hi", "!"}},
      {SequentialForm::kVariable,
       std::string("\x01\x00\x00\x00", 4) + std::string(256, 'z'),
       0,
       {std::string(256, 'z')}},
  };
  for (const auto& c : cases) {
    const Read read = read_all(c.bytes, c.form, c.length);
    EXPECT_EQ(read.error, "");
    EXPECT_EQ(read.records, c.records);
  }
  EXPECT_EQ(sequential_form_named("line"), SequentialForm::kLine);
  EXPECT_EQ(sequential_form_named("lines"), std::nullopt);
}

// Offsets count from 0 and point at the header: 4 header bytes and "abc" put the second record at
// byte 7. In the last row all 5 bytes are there, so only the bound of 4 refuses it.
TEST(SequentialRecordsTest, AMalformedRecordIsNamedWithWhereItStarts) {
  const struct {
    SequentialForm form;
    std::string bytes;
    std::size_t length;
    const char* error;
  } cases[] = {
      {SequentialForm::kFixed, "abcdef", 4, "record 2 (byte 4): the last record is cut short: 2"},
      {SequentialForm::kLine, "abcd\nabcde\n", 4,
       "line 2: the line is longer than the record length 4"},
      {SequentialForm::kVariable,
       std::string("\x00\x03\x00\x00"
                   "abc\x00\x05\x00\x00"
                   "de",
                   13),
       0, "record 2 (byte 7): the record's header says 5 bytes, but the file ends after 2"},
      {SequentialForm::kVariable,
       std::string("\x00\x05\x00\x00"
                   "abcde",
                   9),
       4, "record 1 (byte 0): a record length of 5 (records hold 1 to 4 bytes)"},
  };
  for (const auto& c : cases) {
    const Read read = read_all(c.bytes, c.form, c.length);
    // The row may hold just the start of the message.
    EXPECT_NE(read.error.find(c.error), std::string::npos) << read.error;
  }
}

}  // namespace
}  // namespace veltrano::cli
