#include "module/layouts/key_structure.h"

#include <cstring>
#include <string_view>

#include "module/layouts/programs.h"

namespace veltrano::layouts {

const KeyStructure* find_key_structure(const unsigned char* program_id) {
  for (const programs::FileAccessProgram& program : programs::kFileAccessPrograms) {
    char padded[8];
    std::memset(padded, ' ', sizeof padded);
    const std::string_view name = program.name;
    std::memcpy(padded, name.data(), name.size());
    if (std::memcmp(padded, program_id, sizeof padded) == 0) return &program.keys;
  }
  return nullptr;
}

void build_spec(const KeyStructure& structure, uint16_t record_length, uint16_t page_size,
                FileSpecification& spec) {
  spec.reset();
  spec.set_record_length(record_length);
  spec.set_page_size(page_size);
  spec.set_number_of_keys(structure.keys);
  for (std::size_t n = 0; n < structure.segment_count; ++n) {
    spec.set_segment(n, structure.segments[n]);
  }
}

}  // namespace veltrano::layouts
