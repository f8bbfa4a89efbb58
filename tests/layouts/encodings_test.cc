// The four field encodings: digit, signed digit, text and integer fields.
#include <gtest/gtest.h>

#include <array>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>
#include <vector>

#include "module/layouts/byte_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/signed_digit_field.h"
#include "module/layouts/text_field.h"

namespace veltrano::layouts {
namespace {

// Each field sits in a heap buffer of exactly its width, so that a read or a
// write outside it shows under AddressSanitizer.
template <std::size_t N>
std::vector<unsigned char> bytes_of(const char (&text)[N]) {
  // N counts the literal's closing NUL, so stopping at N - 1 leaves it out: bytes_of("0000") gives
  // four bytes, exactly the width of a four-digit field.
  return std::vector<unsigned char>(text, text + N - 1);
}

TEST(DigitField, ReadsAndWritesZeroFilledDigits) {
  struct Case {
    const char* text;
    std::uint64_t value;
  };
  const Case cases[] = {{"00000", 0}, {"00002", 2}, {"00991", 991}, {"99999", 99999}};
  for (const auto& c : cases) {
    std::vector<unsigned char> buffer(c.text, c.text + 5);
    EXPECT_EQ(DigitField<5>(buffer.data()).get(), c.value) << c.text;
    // The buffer starts as 'x' so that a position set() leaves untouched would show: 2 has to come
    // out as "00002", zeros included, not as "xxxx2".
    std::vector<unsigned char> written(5, 'x');
    DigitField<5>(written.data()).set(c.value);
    EXPECT_EQ(std::string(written.begin(), written.end()), c.text);
  }
}

TEST(DigitField, WritingKeepsTheLowOrderDigits) {
  auto buffer = bytes_of("0000");
  DigitField<4> field(buffer.data());
  // Four digits hold 123456 modulo 10000, so 3456 stays and the leading 12 is dropped without an
  // error.
  field.set(123456);
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "3456");
}

// get() weighs the low four bits of each byte by their decimal place and accepts values above
// nine: "00A5" is 1 * 10 + 5 = 15, and four 0xFF bytes are 15000 + 1500 + 150 + 15 = 16665.
TEST(DigitField, NonDigitsConvertByTheirLowFourBits) {
  struct Case {
    const char* text;
    std::uint64_t value;
  };
  // ' ' is 0x20 (0), 'A' 0x41 (1), ':' 0x3A (10), 0xFF (15), 'r' 0x72 (2).
  const Case cases[] = {
      {"    ", 0},  {"00A5", 15},      {"000:", 10}, {"\xFF\xFF\xFF\xFF", 15 * 1111},
      {"00r1", 21}, {"\0\0\0\x07", 7},
  };
  for (const auto& c : cases) {
    // The count of four is given outright because one case begins with NUL bytes, where a
    // conversion from a C string would stop before the 7.
    std::vector<unsigned char> buffer(c.text, c.text + 4);
    EXPECT_EQ(DigitField<4>(buffer.data()).get(), c.value);
  }
}

// compare() orders by characters, which agrees with numeric order as long as both fields hold
// zero-filled digits of one width. The fields are views: b.set(3) rewrites retries in place, so
// the second comparison finds "0003" on both sides.
TEST(DigitField, ComparesAsCharacterStrings) {
  auto limit = bytes_of("0003");
  auto retries = bytes_of("0002");
  DigitField<4> a(limit.data()), b(retries.data());
  EXPECT_GT(a.compare(b), 0);
  b.set(3);
  EXPECT_EQ(a.compare(b), 0);
  EXPECT_TRUE(a.is("0003"));
  EXPECT_FALSE(a.is("0030"));
}

// A last character from 'p' to 'y' (0x70 to 0x79) gives a digit and a minus sign together: "12s"
// is 12, then 3, negated to -123. is_zero() is stricter than get() == 0: "0 0" converts to 0, yet
// its middle space keeps it from counting as zero, while "00 " and "00p" do count.
TEST(SignedDigitField, CarriesTheSignInTheLastCharacter) {
  struct Case {
    const char* text;
    std::int64_t value;
    bool zero;
  };
  const Case cases[] = {
      {"000", 0, true},     {"00r", -2, false},   {"00p", 0, true},    {"002", 2, false},
      {"01y", -19, false},  {"12s", -123, false}, {"00 ", 0, true},    {"0 0", 0, false},
      {"10p", -100, false}, {"00\x70", 0, true},  {"00\xF0", 0, true}, {"00:", 10, false},
  };
  for (const auto& c : cases) {
    std::vector<unsigned char> buffer(c.text, c.text + 3);
    SignedDigitField<3> field(buffer.data());
    EXPECT_EQ(field.get(), c.value) << c.text;
    EXPECT_EQ(field.is_zero(), c.zero) << c.text;
  }
}

TEST(SignedDigitField, WritesNegativeValuesWithTheSignedLastDigit) {
  struct Case {
    std::int64_t value;
    const char* text;
  };
  // A negative value's last digit moves from 0x3n to 0x7n: -10 keeps its '1' and turns '0' into
  // 'p'. -999 is the lowest value three positions can hold.
  const Case cases[] = {{-2, "00r"}, {0, "000"}, {7, "007"}, {-10, "01p"}, {-999, "99y"}};
  for (const auto& c : cases) {
    auto buffer = bytes_of("xxx");
    SignedDigitField<3> field(buffer.data());
    field.set(c.value);
    EXPECT_EQ(std::string(buffer.begin(), buffer.end()), c.text);
    EXPECT_EQ(field.get(), c.value);
  }
}

TEST(TextField, PadsAndCutsAsTheSuiteMovesText) {
  auto buffer = bytes_of("xxxxxxxx");
  TextField<8> field(buffer.data());
  field.set("Kovia03");
  EXPECT_EQ(field.view(), "Kovia03 ");
  EXPECT_EQ(field.trimmed(), "Kovia03");
  EXPECT_TRUE(field.is("Kovia03"));
  EXPECT_TRUE(field.is("Kovia03 "));
  EXPECT_FALSE(field.is("Kovia0"));
  field.set("A longer text than eight");
  EXPECT_EQ(field.view(), "A longer");
  field.fill(' ');
  EXPECT_TRUE(field.is_blank());
  EXPECT_EQ(field.trimmed(), "");

  auto wide = bytes_of("................");
  // Eight blanks set into a field of sixteen have to blank the second half too; dots left there
  // would make is_blank() false.
  TextField<16>(wide.data()).set(field);
  EXPECT_TRUE(TextField<16>(wide.data()).is_blank());
}

TEST(IntegerField, LittleEndianUnsignedAndSigned) {
  std::vector<unsigned char> buffer(2);
  IntegerField(buffer.data()).set(3006);
  EXPECT_EQ(buffer[0], 3006 & 0xFF);
  EXPECT_EQ(buffer[1], 3006 >> 8);
  EXPECT_EQ(IntegerField(buffer.data()).get(), 3006);

  // -2 is stored as 0xFFFE, and the same two bytes read 65534 through the unsigned field: the
  // field type, not the storage, decides the value.
  SignedIntegerField(buffer.data()).set(-2);
  EXPECT_EQ(buffer[0], 0xFE);
  EXPECT_EQ(buffer[1], 0xFF);
  EXPECT_EQ(SignedIntegerField(buffer.data()).get(), -2);
  EXPECT_EQ(IntegerField(buffer.data()).get(), 0xFFFE);

  std::vector<unsigned char> wide(4);
  LongIntegerField(wide.data()).set(4096);
  EXPECT_EQ(wide, (std::vector<unsigned char>{0x00, 0x10, 0x00, 0x00}));
  EXPECT_EQ(LongIntegerField(wide.data()).get(), 4096u);
}

TEST(IntegerField, WorksOnUnalignedStorage) {
  std::vector<unsigned char> buffer(5, 0);
  // One byte in, the address is odd, where access through a cast std::uint16_t pointer would be
  // undefined behaviour. Record fields such as case_length, at 0x0AED, have odd offsets as well.
  IntegerField field(buffer.data() + 1);
  field.set(0xBEEF);
  EXPECT_EQ(field.get(), 0xBEEF);
  EXPECT_EQ(buffer[1], 0xEF);
  EXPECT_EQ(buffer[2], 0xBE);
}

// A writable field hands itself on as its own form's reader, never as
// another form's, and a reader never becomes writable.
static_assert(std::is_convertible_v<DigitField<4>, DigitFieldReader<4>>);
static_assert(std::is_convertible_v<IntegerField, IntegerFieldReader>);
// is_constructible also rules out explicit construction, which is_convertible would let through.
static_assert(!std::is_constructible_v<TextFieldReader<4>, DigitField<4>>);
static_assert(!std::is_constructible_v<SignedDigitFieldReader<4>, DigitField<4>>);
static_assert(!std::is_constructible_v<DigitField<4>, DigitFieldReader<4>>);
static_assert(!std::is_constructible_v<DigitField<4>, const unsigned char*>);

// Each field form read through its reader over const bytes gives what the
// writable view gives; a writable field hands itself on as a reader.
TEST(FieldReaders, ReadConstBytesAsTheWritableFieldsDo) {
  const unsigned char digits[] = {'0', '0', '4', '2'};
  const unsigned char signed_digits[] = {'0', '0', 'r'};
  const unsigned char text[] = {'A', 'B', ' ', ' '};
  const unsigned char integer[] = {0xFE, 0xFF};
  EXPECT_EQ(DigitFieldReader<4>(digits).get(), 42u);
  EXPECT_TRUE(DigitFieldReader<4>(digits).is("0042"));
  EXPECT_EQ(SignedDigitFieldReader<3>(signed_digits).get(), -2);
  EXPECT_FALSE(SignedDigitFieldReader<3>(signed_digits).is_zero());
  EXPECT_EQ(TextFieldReader<4>(text).trimmed(), "AB");
  EXPECT_TRUE(TextFieldReader<4>(text).is("AB"));
  EXPECT_EQ(IntegerFieldReader(integer).get(), 0xFFFE);
  EXPECT_EQ(SignedIntegerFieldReader(integer).get(), -2);
  EXPECT_EQ(ByteAreaReader<2>(integer).data(), integer);

  auto buffer = bytes_of("xxxx");
  TextField<4> field(buffer.data());
  field.set(TextFieldReader<4>(text));
  EXPECT_EQ(std::string(buffer.begin(), buffer.end()), "AB  ");
  TextFieldReader<4> reader = field;
  EXPECT_EQ(reader.data(), buffer.data());
  auto number = bytes_of("0043");
  EXPECT_LT(DigitFieldReader<4>(digits).compare(DigitField<4>(number.data())), 0);
}

}  // namespace
}  // namespace veltrano::layouts
