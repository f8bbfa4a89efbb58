/*
 * Checks how the command line turns bytes into text and back: escaped text, hex digits, a hex dump
 * and a value padded to its field. Escapes and hex are tested by round trip and by fixed examples,
 * since an encoder and a decoder that are wrong in the same way would still agree with each other.
 * The readers return false and put the reason in an error string, parts of which are pinned here.
 */
#include "cli/bytes_format.h"

#include <gtest/gtest.h>

#include <random>

#include "tests/support/test_seed.h"

namespace veltrano::cli {
namespace {

Bytes bytes_of(std::string_view text) {
  return Bytes(text.begin(), text.end());
}

TEST(BytesFormatTest, EscapedTextRoundTripsEveryByte) {
  Bytes all;
  for (int c = 0; c < 256; ++c) all.push_back(static_cast<unsigned char>(c));
  std::string text = escape_text(all);
  Bytes back;
  std::string error;
  ASSERT_TRUE(unescape_text(text, &back, &error)) << error;
  EXPECT_EQ(back, all);
  EXPECT_EQ(escape_text(bytes_of("a\"b\\c\x01")), "a\\\"b\\\\c\\x01");
}

TEST(BytesFormatTest, BadEscapesAreRefused) {
  // In turn: a backslash with nothing after it, one hex digit where two are needed, a digit that
  // is not hex, and an unknown escape letter.
  for (std::string_view bad : {"abc\\", "\\x4", "\\xg0", "\\q"}) {
    Bytes out;
    std::string error;
    EXPECT_FALSE(unescape_text(bad, &out, &error)) << bad;
    EXPECT_FALSE(error.empty());
  }
}

TEST(BytesFormatTest, HexRoundTripsRandomBytes) {
  const unsigned seed = veltrano::testing::test_seed(20261222);
  std::mt19937 random(seed);
  SCOPED_TRACE(::testing::Message() << "seed " << seed);
  for (int round = 0; round < 50; ++round) {
    // Lengths run from 0 to 299, so empty input can come up too.
    Bytes bytes(random() % 300);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    Bytes back;
    std::string error;
    ASSERT_TRUE(hex_decode(hex_encode(bytes), &back, &error)) << error;
    EXPECT_EQ(back, bytes);
  }
}

TEST(BytesFormatTest, HexReadingAcceptsSpacesAndCaseAndRefusesTheRest) {
  Bytes out;
  std::string error;
  ASSERT_TRUE(hex_decode("30 31 aB", &out, &error));
  EXPECT_EQ(out, (Bytes{0x30, 0x31, 0xab}));
  EXPECT_FALSE(hex_decode("303", &out, &error));
  EXPECT_NE(error.find("odd"), std::string::npos);
  EXPECT_FALSE(hex_decode("3x", &out, &error));
  // Positions count from 1: the x is the second character.
  EXPECT_NE(error.find("position 2"), std::string::npos);
}

TEST(BytesFormatTest, DumpShowsOffsetHexAndText) {
  // Nine bytes at eight a row leave one for the second row, whose hex column is padded so that the
  // text column stays aligned.
  EXPECT_EQ(hex_dump(bytes_of("0001ABCD\x01"), 8),
            "000000  30 30 30 31 41 42 43 44  |0001ABCD|\n"
            "000008  01                       |.|\n");
  EXPECT_EQ(hex_dump({}), "");
}

TEST(BytesFormatTest, FitPadsWithSpacesAndRefusesWhatIsTooLong) {
  Bytes out;
  std::string error;
  ASSERT_TRUE(fit_to_field(bytes_of("ab"), 4, &out, &error));
  EXPECT_EQ(out, bytes_of("ab  "));
  ASSERT_TRUE(fit_to_field(bytes_of("abcd"), 4, &out, &error));
  EXPECT_EQ(out, bytes_of("abcd"));
  EXPECT_FALSE(fit_to_field(bytes_of("abcde"), 4, &out, &error));
  EXPECT_EQ(error, "5 bytes do not fit in 4");
}

}  // namespace
}  // namespace veltrano::cli
