#include "module/datafiles/key_structure.h"

#include <cstring>

namespace veltrano::datafiles {

namespace {

constexpr uint16_t kTwoKeyFlags = kKeyDuplicates | kKeyModifiable;        // 3
constexpr uint16_t kSegmentedTwoKeyFlags = kTwoKeyFlags | kKeySegmented;  // 19
constexpr uint16_t kStandardFlags = kKeyModifiable;                       // 2

// In the order KOVIR01 compares them.
constexpr std::array<KeyStructure, 6> kKeyStructures{{
    {{'K', 'O', 'V', 'I', 'A', '0', '1', ' '},
     2,
     3,
     {{{1, 14, kTwoKeyFlags}, {1, 4, kSegmentedTwoKeyFlags}, {15, 100, kTwoKeyFlags}}}},
    {{'K', 'O', 'V', 'I', 'A', '0', '2', ' '},
     2,
     3,
     {{{1, 8, kTwoKeyFlags}, {1, 4, kSegmentedTwoKeyFlags}, {9, 30, kTwoKeyFlags}}}},
    {{'K', 'O', 'V', 'I', 'A', '0', '3', ' '}, 1, 1, {{{1, 4, kStandardFlags}}}},
    {{'K', 'O', 'V', 'I', 'A', '0', '4', ' '}, 1, 1, {{{1, 14, kStandardFlags}}}},
    {{'K', 'O', 'V', 'I', 'A', '0', '5', ' '}, 1, 1, {{{1, 43, kStandardFlags}}}},
    {{'K', 'O', 'V', 'I', 'A', '0', '6', ' '}, 1, 1, {{{1, 41, kStandardFlags}}}},
}};

}  // namespace

const KeyStructure* find_key_structure(const unsigned char* program_id) {
  for (const KeyStructure& structure : kKeyStructures) {
    if (std::memcmp(structure.program_id, program_id, sizeof structure.program_id) == 0) {
      return &structure;
    }
  }
  return nullptr;
}

void build_spec(const KeyStructure& structure, uint16_t record_length, uint16_t page_size,
                FileSpecification& spec) {
  // Must come first: it overwrites every byte, including values already set.
  spec.reset();
  spec.set_record_length(record_length);
  spec.set_page_size(page_size);
  spec.set_number_of_keys(structure.keys);
  // Counts segments, not keys: two keys may take three segments, 16 + 16 * 3 = 64 bytes.
  for (std::size_t n = 0; n < structure.segment_count; ++n) {
    spec.set_segment(n, structure.segments[n]);
  }
}

}  // namespace veltrano::datafiles
