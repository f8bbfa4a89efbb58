// The order-preserving form of keys, and their order by meaning.
#include "platform/recman/key_encoding.h"

#include <cstring>

namespace veltrano::recman {
namespace {

bool little_endian(const KeySegment& s) {
  return s.order == SegmentOrder::kUnsignedLittleEndian ||
         s.order == SegmentOrder::kSignedLittleEndian;
}

uint8_t folded(uint8_t c) {
  return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c;
}

// Byte i of the segment's form, from the segment's bytes.
uint8_t form_byte(const KeySegment& s, const uint8_t* bytes, std::size_t i) {
  // A little-endian segment is read from its end, so byte 0 of the form is the most significant
  // one and carries the sign. The value 1 in a signed, descending segment of two bytes (01 00)
  // gives 80 01 after the sign flip and 7F FE complemented.
  uint8_t b = little_endian(s) ? bytes[s.length - 1 - i] : bytes[i];
  if (s.order == SegmentOrder::kCaseInsensitive) b = folded(b);
  if (s.order == SegmentOrder::kSignedLittleEndian && i == 0) b ^= 0x80;
  if (s.descending) b = static_cast<uint8_t>(~b);
  return b;
}

void append_segment(const KeySegment& s, const uint8_t* bytes, std::string* out) {
  for (std::size_t i = 0; i < s.length; ++i)
    out->push_back(static_cast<char>(form_byte(s, bytes, i)));
}

// memcmp promises only a sign; bringing it to -1, 0 or 1 lets compare_key_values negate it without
// overflow.
int sign(int v) {
  return (v > 0) - (v < 0);
}

// A signed little-endian integer of 1, 2, 4 or 8 bytes.
int64_t signed_value(const uint8_t* p, std::size_t length) {
  uint64_t u = 0;
  for (std::size_t i = length; i-- > 0;) u = (u << 8) | p[i];
  const unsigned bits = static_cast<unsigned>(8 * length);
  // FE FF loads as 0xFFFE; bit 15 is set, so the bits from 16 up are filled and the result is -2.
  // Eight bytes need no filling, and a shift by 64 would be undefined.
  if (bits < 64 && (u >> (bits - 1)) & 1) u |= ~uint64_t{0} << bits;  // extend the sign
  return static_cast<int64_t>(u);
}

// One segment's order, ascending, by meaning.
int compare_ascending(const KeySegment& s, const uint8_t* a, const uint8_t* b) {
  switch (s.order) {
    case SegmentOrder::kString:
      return sign(std::memcmp(a, b, s.length));
    case SegmentOrder::kCaseInsensitive:
      for (std::size_t i = 0; i < s.length; ++i) {
        if (folded(a[i]) != folded(b[i])) return folded(a[i]) < folded(b[i]) ? -1 : 1;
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

}  // namespace

// Expects the segments back to back in value, key.length bytes in all, where encode_record_key
// finds each at its position in the record.
void encode_key(const KeyLayout& key, const uint8_t* value, std::string* out) {
  out->clear();
  out->reserve(key.length);
  for (const KeySegment& s : key.segments) {
    append_segment(s, value, out);
    value += s.length;
  }
}

void encode_record_key(const KeyLayout& key, const uint8_t* record, std::string* out) {
  out->clear();
  out->reserve(key.length);
  for (const KeySegment& s : key.segments) append_segment(s, record + s.position - 1, out);
}

// The first segment that differs decides, and a descending one turns the answer round: 3 against 5
// gives 1 there. The result agrees with a byte comparison of the two encoded forms.
int compare_key_values(const KeyLayout& key, const uint8_t* a, const uint8_t* b) {
  for (const KeySegment& s : key.segments) {
    const int c = compare_ascending(s, a, b);
    if (c != 0) return s.descending ? -c : c;
    a += s.length;
    b += s.length;
  }
  return 0;
}

}  // namespace veltrano::recman
