#include "module/file_access/text_work_area.h"

#include <algorithm>
#include <cstring>

namespace veltrano::file_access {

TextWorkArea::TextWorkArea() {
  bytes_.fill(' ');
  text_length().set(0);
}

void TextWorkArea::load(const unsigned char* field, std::size_t width, std::uint32_t length) {
  width = std::min(width, kTextSize);
  unsigned char* to = text().data();
  std::memcpy(to, field, width);
  std::memset(to + width, ' ', kTextSize - width);
  text_length().set(length);
}

void TextWorkArea::store(unsigned char* field, std::size_t width) {
  std::memcpy(field, text().data(), std::min(width, kTextSize));
}

void clean_text(TextWorkArea& area, services::SuiteServices& services,
                layouts::CommonArea common_area, unsigned char* field, std::size_t width,
                std::uint32_t text_length) {
  area.load(field, width, text_length);
  services.quita(common_area, area.text(), area.text_length());
  area.store(field, width);
}

void convert_key_text_case(TextWorkArea& area, HostRuntime& runtime, unsigned char case_mode,
                           unsigned char* key_text, std::size_t width) {
  area.load(key_text, width, static_cast<std::uint32_t>(width));
  const auto length = static_cast<std::uint16_t>(std::min(width, TextWorkArea::kTextSize));
  if (case_mode == 'N') runtime.to_lower(area.text().data(), length);
  if (case_mode == 'M') runtime.to_upper(area.text().data(), length);
  area.store(key_text, width);
}

}  // namespace veltrano::file_access
