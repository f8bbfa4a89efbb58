/*
 * Checks clean_character on all 256 byte values against rules built from the Latin-1 ranges, then
 * clean_text on a buffer longer than the length it is given.
 */
#include "suite/text_cleaning.h"

#include <gtest/gtest.h>

#include <cctype>
#include <cstring>
#include <string>

namespace veltrano::suite {
namespace {

TEST(TextCleaningTest, EveryByteIsKeptBlankedOrTakenToItsBaseLetter) {
  const std::string kept_letters = "\xC6\xD0\xDE\xDF\xE6\xF0\xFE";  // Æ Ð Þ ß æ ð þ
  // An int counter, since an unsigned char would wrap from 255 to 0 and never end the loop.
  for (int c = 0; c < 256; ++c) {
    unsigned char in = static_cast<unsigned char>(c);
    unsigned char out = clean_character(in);
    bool control = c < 0x20 || c == 0x7F || (c >= 0x80 && c <= 0x9F);
    // 0xD7 and 0xF7 are the multiplication and division signs, not letters.
    bool accented = c >= 0xC0 && c != 0xD7 && c != 0xF7 &&
                    kept_letters.find(static_cast<char>(c)) == std::string::npos;
    if (control) {
      EXPECT_EQ(out, ' ') << c;
    } else if (accented) {
      EXPECT_TRUE(std::isalpha(out)) << c;
      // The case stays: upper-case accented letters lie below 0xE0.
      EXPECT_EQ(std::isupper(out) != 0, c < 0xE0) << c;
    } else {
      EXPECT_EQ(out, in) << c;
    }
  }
}

TEST(TextCleaningTest, OnlyTheBytesGivenChange) {
  unsigned char text[6];
  std::memcpy(text, "\xE9\t\xE9\t\xE9\t", 6);
  clean_text(text, 3);
  EXPECT_EQ(std::memcmp(text, "e e\t\xE9\t", 6), 0);
}

}  // namespace
}  // namespace veltrano::suite
