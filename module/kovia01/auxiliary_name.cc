#include "module/kovia01/auxiliary_name.h"

#include <cstddef>
#include <cstring>

namespace veltrano::kovia01 {

bool derive_auxiliary_name(layouts::TextFieldReader<44> file_path, layouts::TextField<42> name) {
  std::memcpy(name.data(), file_path.data(), 42);
  unsigned char* text = name.data();
  // The scan runs from position 42 down to 4: the ".DAT" ending there takes
  // positions scan-3 to scan, so positions below 4 are never the end of one.
  for (std::size_t scan = 42; scan >= 4; --scan) {
    unsigned char* dot = text + scan - 4;
    if (std::memcmp(dot, ".DAT", 4) == 0) {
      std::memcpy(dot, ".ACT", 4);
      return true;
    }
  }
  return false;
}

}  // namespace veltrano::kovia01
