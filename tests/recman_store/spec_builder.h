// File specs for tests, built field by field: a key is a list of segments,
// each at a position of the record.
#ifndef VELTRANO_TESTS_RECMAN_STORE_SPEC_BUILDER_H_
#define VELTRANO_TESTS_RECMAN_STORE_SPEC_BUILDER_H_

#include <cstdint>
#include <vector>

#include "platform/recman/bytes.h"
#include "platform/recman/file_spec.h"
#include "veltrano/file_spec.h"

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
  std::size_t segments = 0;
  for (const KeyDef& k : keys) segments += k.size();
  std::vector<uint8_t> spec(veltrano::file_spec::size_for(segments), 0);
  const veltrano::file_spec::Writer w(spec.data());
  w.set_record_length(record_length);
  w.set_page_size(4096);
  w.set_number_of_keys(static_cast<uint8_t>(keys.size()));
  std::size_t g = 0;
  for (const KeyDef& k : keys) {
    for (std::size_t i = 0; i < k.size(); ++i, ++g) {
      const uint16_t more = i + 1 < k.size() ? key_flag::kSegmented : 0;
      w.set_position(g, k[i].position);
      w.set_length(g, k[i].length);
      w.set_key_flags(g, static_cast<uint16_t>(k[i].flags | more));
      w.set_extended_type(g, k[i].extended_type);
      w.set_null_value(g, k[i].null_value);
    }
  }
  return spec;
}

}  // namespace veltrano::recman::testing

#endif  // VELTRANO_TESTS_RECMAN_STORE_SPEC_BUILDER_H_
