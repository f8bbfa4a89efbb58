/*
 * Checks how a program's 8-character identifier becomes the data buffer of a create:
 * find_key_structure picks the key structure, and build_spec writes it through a FileSpecification
 * laid over the caller's bytes. Because that view writes straight into the tests' arrays, they are
 * filled with a known value first and read back afterwards, which shows both what was written and
 * what was left alone. The last test checks the values a FileCreationState starts with.
 */
#include "module/layouts/file_spec.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "module/creation/file_creation_state.h"
#include "module/layouts/key_structure.h"
#include "tests/creation/expected_specs.h"

namespace veltrano::layouts {
namespace {

using veltrano::testing::from_hex;
using veltrano::testing::kExpectedSpecifications;
using veltrano::testing::to_hex;

TEST(KeyStructure, EachProgramGetsItsSpecificationByteForByte) {
  for (const auto& expected : kExpectedSpecifications) {
    SCOPED_TRACE(expected.program_id);
    const KeyStructure* structure =
        find_key_structure(reinterpret_cast<const unsigned char*>(expected.program_id));
    ASSERT_NE(structure, nullptr);
    std::vector<unsigned char> want = from_hex(expected.hex);
    EXPECT_EQ(structure->spec_length(), want.size());

    // Built into a buffer as large as the two-key FileSpecification, with guard
    // bytes after it: nothing past the passed length may change.
    std::array<unsigned char, 80 + 8> buffer;
    // 0xEE is neither the '0' filler nor a guard that a stray filler could imitate, so an
    // untouched byte can be told from a written one.
    buffer.fill(0xEE);
    FileSpecification spec(buffer.data(), 80);
    build_spec(*structure, expected.record_length, expected.page_size, spec);
    EXPECT_EQ(to_hex(buffer.data(), want.size()), to_hex(want.data(), want.size()));
    // A one-key specification ends at byte 32, yet bytes 32 to 79 must hold '0': the filler covers
    // the whole size given to the view, not just the part in use.
    for (std::size_t i = want.size(); i < 80; ++i) EXPECT_EQ(buffer[i], '0') << "filler at " << i;
    for (std::size_t i = 80; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xEE) << "guard at " << i;
  }
}

TEST(KeyStructure, OnlyTheExactUpperCaseNameMatches) {
  for (const char* name : {"Kovia03 ", "kovia03 ", "KOVIA03\0", "KOVIA3  ", " KOVIA03", "KOVIA07 ",
                           "KOVIR01 ", "KOVIA00 ", "        ", "KOVIA031"}) {
    // The explicit length keeps the NUL that ends one of the names, and compares as many
    // characters as an identifier has.
    SCOPED_TRACE(std::string(name, 8));
    EXPECT_EQ(find_key_structure(reinterpret_cast<const unsigned char*>(name)), nullptr);
  }
}

TEST(FileSpecification, ResetWritesFillerAndFileFlagsOnly) {
  std::array<unsigned char, 32> bytes;
  bytes.fill(0);
  FileSpecification spec(bytes.data(), bytes.size());
  spec.reset();
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // The flags are two bytes, low byte first, so 32 is stored as 32 and 0.
    if (i == 10) {
      EXPECT_EQ(bytes[i], 32);
    } else if (i == 11) {
      EXPECT_EQ(bytes[i], 0);
    } else {
      EXPECT_EQ(bytes[i], 0x30) << "at " << i;
    }
  }
  EXPECT_EQ(spec.file_flags(), 32);
}

TEST(FileSpecification, SegmentsPastItsSizeAreIgnored) {
  std::array<unsigned char, 40> bytes;
  bytes.fill(0xEE);
  FileSpecification spec(bytes.data(), 32);
  spec.reset();
  // Sixteen bytes for the file and sixteen for segment 0 fill the 32; segment 1 would start at
  // byte 32, in the guard bytes.
  spec.set_segment(1, {7, 8, 9});
  EXPECT_EQ(spec.segment(1).length, 0);
  for (std::size_t i = 32; i < bytes.size(); ++i) EXPECT_EQ(bytes[i], 0xEE);
}

TEST(FileCreationState, ANewStateHoldsNoOperationCodeAndBlankLogArguments) {
  creation::FileCreationState state;
  EXPECT_EQ(state.operation().data()[0], ' ') << "none of 00002, 00003, 00004, 00006";
  EXPECT_FALSE(state.operation().is("00002"));
  EXPECT_TRUE(state.log_key().is_blank());
  EXPECT_TRUE(state.log_status().is("0000000"));
  EXPECT_TRUE(state.log_key_number().is("0000"));
  EXPECT_TRUE(state.log_open_mode().is("000"));
  // A two-key create passes only 64 of these 80 bytes.
  EXPECT_EQ(state.two_key_spec().size(), 80u);
  EXPECT_EQ(state.one_key_spec().size(), 32u);
}

}  // namespace
}  // namespace veltrano::layouts
