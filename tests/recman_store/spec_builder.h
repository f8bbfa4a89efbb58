// File specs for tests, built field by field: a key is a list of segments,
// each at a position of the record.
#ifndef VELTRANO_TESTS_RECMAN_STORE_SPEC_BUILDER_H_
#define VELTRANO_TESTS_RECMAN_STORE_SPEC_BUILDER_H_

#include <cstdint>
#include <vector>

#include "platform/recman/bytes.h"
#include "platform/recman/file_spec.h"

namespace veltrano::recman::testing {

struct SegmentDef {
  uint16_t position;  // from 1
  uint16_t length;
  uint16_t flags;  // key flags; 16 (segmented) is set for all but the last
  uint8_t extended_type = 0;
  uint8_t null_value = 0;
};

using KeyDef = std::vector<SegmentDef>;

inline std::vector<uint8_t> build_spec(uint16_t record_length, const std::vector<KeyDef>& keys) {
  using L = FileSpecificationLayout;
  std::size_t segments = 0;
  for (const KeyDef& k : keys) segments += k.size();
  std::vector<uint8_t> spec(L::kHeaderSize + L::kSegmentSize * segments, 0);
  store_le16(&spec[L::kRecordLength], record_length);
  store_le16(&spec[L::kPageSize], 4096);
  spec[L::kNumberOfKeys] = static_cast<uint8_t>(keys.size());
  uint8_t* p = &spec[L::kHeaderSize];
  for (const KeyDef& k : keys) {
    for (std::size_t i = 0; i < k.size(); ++i, p += L::kSegmentSize) {
      const uint16_t more = i + 1 < k.size() ? key_flag::kSegmented : 0;
      store_le16(p + L::kPosition, k[i].position);
      store_le16(p + L::kLength, k[i].length);
      store_le16(p + L::kKeyFlags, static_cast<uint16_t>(k[i].flags | more));
      p[L::kExtendedType] = k[i].extended_type;
      p[L::kNullValue] = k[i].null_value;
    }
  }
  return spec;
}

}  // namespace veltrano::recman::testing

#endif  // VELTRANO_TESTS_RECMAN_STORE_SPEC_BUILDER_H_
