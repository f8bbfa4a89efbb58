// The order-preserving form of a key: bytes whose plain byte order (memcmp,
// and so a database server's order of binary strings) is the key's order.
//
// A key value is its segments' bytes one after the other, as a key buffer
// holds it. Each segment is encoded on its own and the forms are joined; all
// values of one key have the same length, so no segment needs a terminator.
//   string              the bytes as they are (unsigned byte order)
//   case-insensitive    a-z folded to A-Z, every other byte as it is
//   unsigned binary     (key flag 4, or extended type 14) little-endian in
//                       the record: its bytes reversed, most significant first
//   signed integer      (extended type 1; 1, 2, 4 or 8 bytes) reversed as the
//                       unsigned form, with the sign bit flipped
//   descending          the ascending form with every bit inverted
// The alternate collating sequence (key flag 32) orders as a string.
//
// compare_key_values states the same order by the values' meaning (numbers
// as numbers), so that each form can be checked against it.
#ifndef VELTRANO_PLATFORM_RECMAN_KEY_ENCODING_H_
#define VELTRANO_PLATFORM_RECMAN_KEY_ENCODING_H_

#include <cstdint>
#include <string>

#include "platform/recman/file_spec.h"

namespace veltrano::recman {

// *out = the encoded form of the key value `value` (key.length bytes).
void encode_key(const KeyLayout& key, const uint8_t* value, std::string* out);

// *out = the encoded form of the key of `record` (read at the segments'
// positions; the record is at least as long as the key's last segment).
void encode_record_key(const KeyLayout& key, const uint8_t* record, std::string* out);

// The key's order of two key values: negative, 0 or positive.
int compare_key_values(const KeyLayout& key, const uint8_t* a, const uint8_t* b);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_KEY_ENCODING_H_
