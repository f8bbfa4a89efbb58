// The key structures of the module's six data files, chosen by the owning
// program's name in upper case.
//
//   program_id   keys  key 0          key 1                       passed
//   "KOVIA01 "   2     (1, 14, 3)     (1, 4, 19) then (15, 100, 3)  64
//   "KOVIA02 "   2     (1, 8, 3)      (1, 4, 19) then (9, 30, 3)    64
//   "KOVIA03 "   1     (1, 4, 2)                                    32
//   "KOVIA04 "   1     (1, 14, 2)                                   32
//   "KOVIA05 "   1     (1, 43, 2)                                   32
//   "KOVIA06 "   1     (1, 41, 2)                                   32
//
// Segments are (position from 1, length, key flags). The two-key files allow
// duplicates and modification on both keys; the standard files have one
// modifiable key without duplicates.
#ifndef VELTRANO_MODULE_DATAFILES_KEY_STRUCTURE_H_
#define VELTRANO_MODULE_DATAFILES_KEY_STRUCTURE_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "module/datafiles/file_spec.h"

namespace veltrano::datafiles {

struct KeyStructure {
  char program_id[8];  // upper case, space-padded, as the caller's program_id
  uint16_t keys;
  std::size_t segment_count;
  std::array<KeySegment, 3> segments;

  bool two_keys() const { return keys == 2; }
  // Bytes of the FileSpecification handed to the create operation.
  uint16_t spec_length() const {
    return static_cast<uint16_t>(FileSpecification::size_for(segment_count));
  }
};

// The key structure whose program_id equals all eight bytes of program_id,
// or null when none does (the comparison is exact: "Kovia03 " matches
// nothing).
// REQUIRES: program_id points to 8 bytes.
const KeyStructure* find_key_structure(const unsigned char* program_id);

// Fills spec for structure: reset() (filler and file flags), then record
// length, page size, number of keys and the segments.
void build_spec(const KeyStructure& structure, uint16_t record_length, uint16_t page_size,
                FileSpecification& spec);

}  // namespace veltrano::datafiles

#endif  // VELTRANO_MODULE_DATAFILES_KEY_STRUCTURE_H_
