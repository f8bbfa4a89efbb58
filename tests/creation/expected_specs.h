// The create operation's data buffer for each of the six programs, written
// out byte for byte, independently of the code that builds it.
#ifndef VELTRANO_TESTS_CREATION_EXPECTED_SPECS_H_
#define VELTRANO_TESTS_CREATION_EXPECTED_SPECS_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::testing {

struct ExpectedSpecification {
  const char* program_id;  // 8 characters
  uint16_t record_length;
  uint16_t page_size;
  const char* hex;  // spaces and "|" are ignored; "0000" fillers are written as 30
};

// Record lengths and page sizes chosen so that both bytes of each integer differ.
inline constexpr std::array<ExpectedSpecification, 6> kExpectedSpecifications{{
    {"KOVIA01 ", 598, 4096,
     "5602 0010 0200 30303030 2000 30303030 |"
     "0100 0e00 0300 30303030303030303030 |"
     "0100 0400 1300 30303030303030303030 |"
     "0f00 6400 0300 30303030303030303030"},
    {"KOVIA02 ", 58, 1024,
     "3a00 0004 0200 30303030 2000 30303030 |"
     "0100 0800 0300 30303030303030303030 |"
     "0100 0400 1300 30303030303030303030 |"
     "0900 1e00 0300 30303030303030303030"},
    {"KOVIA03 ", 34, 512,
     "2200 0002 0100 30303030 2000 30303030 |"
     "0100 0400 0200 30303030303030303030"},
    {"KOVIA04 ", 117, 1536,
     "7500 0006 0100 30303030 2000 30303030 |"
     "0100 0e00 0200 30303030303030303030"},
    {"KOVIA05 ", 124, 2048,
     "7c00 0008 0100 30303030 2000 30303030 |"
     "0100 2b00 0200 30303030303030303030"},
    {"KOVIA06 ", 0x1234, 0xabcd,
     "3412 cdab 0100 30303030 2000 30303030 |"
     "0100 2900 0200 30303030303030303030"},
}};

inline std::vector<unsigned char> from_hex(std::string_view hex) {
  std::vector<unsigned char> bytes;
  int high = -1;
  for (char c : hex) {
    int v;
    if (c >= '0' && c <= '9')
      v = c - '0';
    else if (c >= 'a' && c <= 'f')
      v = c - 'a' + 10;
    else
      continue;
    if (high < 0) {
      high = v;
    } else {
      bytes.push_back(static_cast<unsigned char>(high * 16 + v));
      high = -1;
    }
  }
  return bytes;
}

inline std::string to_hex(const unsigned char* bytes, std::size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (std::size_t i = 0; i < size; ++i) {
    if (i != 0 && i % 16 == 0) text += '|';
    text += kDigits[bytes[i] >> 4];
    text += kDigits[bytes[i] & 15];
  }
  return text;
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_CREATION_EXPECTED_SPECS_H_
