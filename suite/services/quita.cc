// QUITA: cleans the first text-length characters of the text area (see
// text_cleaning.h). A length past the 4096-byte area is taken as 4096, a
// negative one as 0: nothing outside the area is touched.
#include <algorithm>
#include <cstdint>

#include "module/layouts/integer_field.h"
#include "suite/services/stand_ins.h"
#include "suite/text_cleaning.h"

namespace veltrano::suite {

int quita_service(int argc, void** argv) {
  if (!has_arguments(argc, argv, 3)) return 0;
  constexpr int32_t kTextArea = 4096;
  auto length = static_cast<int32_t>(layouts::LongIntegerField(argv[2]).get());
  length = std::clamp<int32_t>(length, 0, kTextArea);
  clean_text(static_cast<unsigned char*>(argv[1]), static_cast<std::size_t>(length));
  return 0;
}

}  // namespace veltrano::suite
