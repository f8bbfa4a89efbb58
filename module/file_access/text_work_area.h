// The text work area of the two-key file-access programs (KOVIA01 and
// KOVIA02), and the two things they do with it: cleaning a text field of the
// record through the suite service QUITA before an insert or an update, and
// bringing the key text of a key-1 value to the letter case that the suite's
// case_mode asks for.
//
// Layout of the area, a part of the program's working state:
//      0  4096  text         one text at a time, followed by spaces
//   4096     4  text_length  long integer field: the characters handed over
//
// QUITA is called as QUITA(CommonArea, text, text_length), every argument by
// reference; CBL_TOLOWER and CBL_TOUPPER as (text, text length by value).
// None of them is tested for failure: whatever they leave at the start of the
// text is copied back into the field.
//
// Not thread-safe; one call at a time, as the programs that own the area.
#ifndef VELTRANO_MODULE_FILE_ACCESS_TEXT_WORK_AREA_H_
#define VELTRANO_MODULE_FILE_ACCESS_TEXT_WORK_AREA_H_

#include <array>
#include <cstddef>
#include <cstdint>

#include "module/file_access/host_runtime.h"
#include "module/layouts/byte_area.h"
#include "module/layouts/common_area.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/layout.h"
#include "module/services/suite_services.h"

namespace veltrano::file_access {

struct TextWorkAreaLayout {
  static constexpr std::size_t kSize = 4100;
  static constexpr std::size_t kTextSize = 4096;
  static constexpr layouts::FieldSpan text{0, kTextSize};
  static constexpr layouts::FieldSpan text_length{4096, 4};
  static constexpr layouts::FieldSpan kFields[] = {text, text_length};
};
static_assert(layouts::fields_fit(TextWorkAreaLayout::kFields, TextWorkAreaLayout::kSize, true));

class TextWorkArea {
 public:
  static constexpr std::size_t kTextSize = TextWorkAreaLayout::kTextSize;
  using Text = layouts::ByteArea<kTextSize>;

  TextWorkArea();

  Text text() { return Text(bytes_.data() + TextWorkAreaLayout::text.offset); }
  layouts::LongIntegerField text_length() {
    return layouts::LongIntegerField(bytes_.data() + TextWorkAreaLayout::text_length.offset);
  }

  // Copies width bytes of field into the start of the text, fills the rest
  // with spaces and sets the text length. A width above the text's size is
  // cut to it.
  void load(const unsigned char* field, std::size_t width, std::uint32_t length);
  // Copies the first width bytes of the text back into field.
  void store(unsigned char* field, std::size_t width);

 private:
  std::array<unsigned char, TextWorkAreaLayout::kSize> bytes_;
};

// Hands a text field to QUITA and copies what it returns over the field.
// width is how many characters travel each way; text_length is what QUITA is
// told (KOVIA01 hands over its 30-character third text with a length of 20
// and copies all 30 back).
// REQUIRES: field points to width bytes.
void clean_text(TextWorkArea& area, services::SuiteServices& services,
                layouts::CommonArea common_area, unsigned char* field, std::size_t width,
                std::uint32_t text_length);
inline void clean_text(TextWorkArea& area, services::SuiteServices& services,
                       layouts::CommonArea common_area, unsigned char* field, std::size_t width) {
  clean_text(area, services, common_area, field, width, static_cast<std::uint32_t>(width));
}

// Brings a key text to the case that case_mode asks for: "N" lower case
// through CBL_TOLOWER, "M" upper case through CBL_TOUPPER, any other value
// leaves it as it is. The text passes through the work area in every case,
// with a text length of width.
// REQUIRES: key_text points to width bytes.
void convert_key_text_case(TextWorkArea& area, HostRuntime& runtime, unsigned char case_mode,
                           unsigned char* key_text, std::size_t width);

}  // namespace veltrano::file_access

#endif  // VELTRANO_MODULE_FILE_ACCESS_TEXT_WORK_AREA_H_
