// The key order by the values' meaning (numbers as numbers, letters folded
// where the key says so), stated apart from the index form that the record
// manager writes, so that the form's byte order can be checked against it.
#ifndef VELTRANO_TESTS_RECMAN_STORE_KEY_MEANING_H_
#define VELTRANO_TESTS_RECMAN_STORE_KEY_MEANING_H_

#include <cstdint>
#include <cstring>

#include "platform/recman/file_spec.h"

namespace veltrano::recman::testing {

inline int sign_of(int v) {
  return (v > 0) - (v < 0);
}

inline uint8_t folded_letter(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// A signed little-endian integer of 1, 2, 4 or 8 bytes.
inline int64_t signed_value(const uint8_t* p, std::size_t length) {
  uint64_t u = 0;
  for (std::size_t i = length; i-- > 0;) u = (u << 8) | p[i];
  const unsigned bits = static_cast<unsigned>(8 * length);
  if (bits < 64 && (u >> (bits - 1)) & 1) u |= ~uint64_t{0} << bits;  // extend the sign
  return static_cast<int64_t>(u);
}

// One segment's order, ascending, by meaning.
inline int compare_ascending(const KeySegment& s, const uint8_t* a, const uint8_t* b) {
  switch (s.order) {
    case SegmentOrder::kString:
      return sign_of(std::memcmp(a, b, s.length));
    case SegmentOrder::kCaseInsensitive:
      for (std::size_t i = 0; i < s.length; ++i) {
        if (folded_letter(a[i]) != folded_letter(b[i]))
          return folded_letter(a[i]) < folded_letter(b[i]) ? -1 : 1;
      }
      return 0;
    case SegmentOrder::kUnsignedLittleEndian:
      // A number of any length: the most significant byte that differs.
      for (std::size_t i = s.length; i-- > 0;) {
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
      }
      return 0;
    case SegmentOrder::kSignedLittleEndian: {
      const int64_t x = signed_value(a, s.length), y = signed_value(b, s.length);
      return (x > y) - (x < y);
    }
  }
  return 0;
}

// The key's order of two key values (the segments' bytes one after the
// other, as a key buffer holds them): negative, 0 or positive.
inline int compare_key_values(const KeyLayout& key, const uint8_t* a, const uint8_t* b) {
  for (const KeySegment& s : key.segments) {
    const int c = compare_ascending(s, a, b);
    if (c != 0) return s.descending ? -c : c;
    a += s.length;
    b += s.length;
  }
  return 0;
}

}  // namespace veltrano::recman::testing

#endif  // VELTRANO_TESTS_RECMAN_STORE_KEY_MEANING_H_
