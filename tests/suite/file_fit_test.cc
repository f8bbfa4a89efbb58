// What makes a data file fit one of the module's programs.
#include "suite/file_fit.h"

#include <gtest/gtest.h>

namespace veltrano::suite {
namespace {

// The outer list holds the keys, the inner one a key's segments, each given as position (from 1),
// length, flags and, for an extended type, the type. A flag value of 19 is 3 plus 16, where 16
// says that another segment follows.
FileShape shape_of(std::vector<std::vector<SegmentShape>> keys, uint16_t record_length = 34) {
  FileShape shape;
  shape.record_length = record_length;
  shape.page_size = 512;
  shape.keys = std::move(keys);
  return shape;
}

// An empty answer means that the keys match. The table changes one thing at a time from a matching
// shape: a flag, a position, a length or the number of keys.
TEST(FileFitTest, OnlyTheProgramsOwnKeysAreItsFile) {
  const struct {
    const char* program;
    FileShape file;
    bool own;
  } cases[] = {
      {"KOVIA03", shape_of({{{1, 4, 2}}}), true},
      {"kovia03", shape_of({{{1, 4, 2}}}, 10), true},  // record length is not a key matter
      {"KOVIA03", shape_of({{{1, 4, 3}}}), false},     // duplicates allowed
      {"KOVIA03", shape_of({{{2, 4, 2}}}), false},
      {"KOVIA03", shape_of({{{1, 5, 2}}}), false},
      {"KOVIA03", shape_of({{{1, 4, 2}}, {{5, 4, 2}}}), false},  // a second key
      {"KOVIA03", shape_of({{{1, 4, 2 | 256, 14}}}), false},     // an extended type
      {"KOVIA03", shape_of({}), false},
      {"KOVIA02", shape_of({{{1, 8, 3}}, {{1, 4, 19}, {9, 30, 3}}}, 58), true},
      {"KOVIA02", shape_of({{{1, 8, 3}}, {{1, 4, 19}, {9, 29, 3}}}, 58), false},
      {"KOVIA02", shape_of({{{1, 8, 3}}, {{1, 4, 3}}, {{9, 30, 3}}}, 58), false},  // not segmented
      {"KOVIA01", shape_of({{{1, 14, 3}}, {{1, 4, 19}, {15, 100, 3}}}, 598), true},
      {"MYPROG", shape_of({{{7, 9, 0}}}), true},  // nothing is known of other programs
  };
  for (const auto& c : cases) {
    std::string why = key_structure_mismatch(c.program, c.file);
    EXPECT_EQ(why.empty(), c.own) << c.program << " " << c.file.describe_keys() << ": " << why;
  }
}

// A key's length is the sum of its segments: 20 + 20 makes 40, over KOVIA03's 34, while KOVIA01's
// 4 + 100 fits and 4 + 101 = 105 does not.
TEST(FileFitTest, EveryKeyMustFitTheBufferHandedOverWithIt) {
  const struct {
    const char* program;
    FileShape file;
    const char* problem;  // empty: fits
  } cases[] = {
      {"KOVIA03", shape_of({{{1, 34, 2}}}), ""},
      {"KOVIA03", shape_of({{{1, 35, 2}}}), "key 0 is 35 bytes long, and KOVIA03 hands over 34"},
      {"KOVIA03", shape_of({{{1, 4, 2}}, {{1, 20, 19}, {30, 20, 3}}}), "key 1 is 40 bytes long"},
      // The 7-parameter form: key 1 goes with the key buffer, others with the record.
      {"KOVIA02", shape_of({{{1, 58, 3}}, {{1, 4, 19}, {9, 30, 3}}}), ""},
      {"KOVIA02", shape_of({{{1, 8, 3}}, {{1, 35, 3}}}),
       "key 1 is 35 bytes long, and KOVIA02 hands "
       "over 34"},
      {"KOVIA02", shape_of({{{1, 8, 3}}, {{1, 34, 3}}, {{1, 58, 3}}}), ""},
      {"KOVIA02", shape_of({{{1, 8, 3}}, {{1, 34, 3}}, {{1, 59, 3}}}), "key 2 is 59 bytes long"},
      {"KOVIA01", shape_of({{{1, 14, 3}}, {{1, 4, 19}, {15, 100, 3}}}), ""},
      {"KOVIA01", shape_of({{{1, 14, 3}}, {{1, 4, 19}, {15, 101, 3}}}), "key 1 is 105 bytes long"},
  };
  for (const auto& c : cases) {
    // A null result would be dereferenced below, so this table can name only programs that
    // find_program() knows.
    const ProgramInfo* program = programs::find_program(c.program);
    ASSERT_NE(program, nullptr);
    std::string problem = keys_beyond_buffers(*program, c.file);
    if (*c.problem == '\0')
      EXPECT_EQ(problem, "") << c.program << " " << c.file.describe_keys();
    else
      EXPECT_NE(problem.find(c.problem), std::string::npos) << problem;
  }
}

// The record must reach the end of the last key: KOVIA01's ends at byte 15 + 100 - 1 = 114, so 113
// gives 27 and 114 passes. Length 0 gives 28 even where the keys would not fit either. Page sizes
// 1000 and 700 are no multiples of 512, and 16896 is one step of 512 above 16384, which still
// passes. MYPROG has no known keys, so a record of 1 byte will do.
TEST(FileFitTest, WhatTheRecordManagerWouldRefuseToCreate) {
  const struct {
    const char* program;
    int record_length, page_size, status;
  } cases[] = {
      {"KOVIA03", 34, 512, 0},    {"KOVIA03", 4, 16384, 0},   {"KOVIA03", 3, 512, 27},
      {"KOVIA03", 0, 512, 28},    {"KOVIA03", 34, 1000, 24},  {"KOVIA03", 34, 0, 24},
      {"KOVIA03", 34, 16896, 24}, {"KOVIA01", 113, 4096, 27}, {"KOVIA01", 114, 4096, 0},
      {"MYPROG", 1, 512, 0},      {"MYPROG", 0, 512, 28},     {"MYPROG", 10, 700, 24},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(creation_status(c.program, static_cast<uint16_t>(c.record_length),
                              static_cast<uint16_t>(c.page_size)),
              c.status)
        << c.program << " " << c.record_length << " " << c.page_size;
  }
}

}  // namespace
}  // namespace veltrano::suite
