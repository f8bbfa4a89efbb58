// The key structure of a data file that KOVIR01 creates, chosen by the
// owning program's name in upper case. Each file-access program's structure
// is in the module's program table (module/layouts/programs.h); the number of bytes
// it passes to the create operation is 64 for a two-key file and 32 for a
// one-key file.
#ifndef VELTRANO_MODULE_LAYOUTS_KEY_STRUCTURE_H_
#define VELTRANO_MODULE_LAYOUTS_KEY_STRUCTURE_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "module/layouts/file_spec.h"

namespace veltrano::layouts {

struct KeyStructure {
  uint16_t keys;
  std::size_t segment_count;
  std::array<KeySegment, 3> segments;

  constexpr bool two_keys() const { return keys == 2; }
  // Bytes of the FileSpecification handed to the create operation.
  constexpr uint16_t spec_length() const {
    return static_cast<uint16_t>(FileSpecification::size_for(segment_count));
  }
};

// The key structure of the program whose name, space-padded to 8, equals
// all eight bytes of program_id, or null when none does (the comparison is
// exact: "Kovia03 " matches nothing).
// REQUIRES: program_id points to 8 bytes.
const KeyStructure* find_key_structure(const unsigned char* program_id);

// Fills spec for structure: reset() (filler and file flags), then record
// length, page size, number of keys and the segments.
void build_spec(const KeyStructure& structure, uint16_t record_length, uint16_t page_size,
                FileSpecification& spec);

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_KEY_STRUCTURE_H_
