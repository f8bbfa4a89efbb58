#include "module/frame/text_work_area.h"

#include <cstring>

#include "veltrano/runtime.h"

namespace veltrano::frame {

namespace {

std::size_t clamp_width(std::size_t width) {
  return width < TextWorkArea::kTextSize ? width : TextWorkArea::kTextSize;
}

}  // namespace

void TextWorkArea::load(const unsigned char* field, std::size_t width, uint32_t length) {
  width = clamp_width(width);
  std::memcpy(text, field, width);
  std::memset(text + width, ' ', kTextSize - width);
  const unsigned char le[kTextLengthSize] = {
      static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8),
      static_cast<unsigned char>(length >> 16), static_cast<unsigned char>(length >> 24)};
  std::memcpy(text_length, le, kTextLengthSize);
}

void TextWorkArea::store(unsigned char* field, std::size_t width) const {
  std::memcpy(field, text, clamp_width(width));
}

uint32_t TextWorkArea::length() const {
  return static_cast<uint32_t>(text_length[0]) | static_cast<uint32_t>(text_length[1]) << 8 |
         static_cast<uint32_t>(text_length[2]) << 16 | static_cast<uint32_t>(text_length[3]) << 24;
}

void clean_text(TextWorkArea& area, void* common_area, unsigned char* field, std::size_t width,
                uint32_t text_length) {
  area.load(field, width, text_length);
  void* argv[] = {common_area, area.text, area.text_length};
  veltrano_call("QUITA", 3, argv);
  area.store(field, width);
}

void convert_key_text_case(TextWorkArea& area, unsigned char case_mode, unsigned char* key_text,
                           std::size_t width) {
  area.load(key_text, width, static_cast<uint32_t>(width));
  const char* routine = case_mode == 'N'   ? "CBL_TOLOWER"
                        : case_mode == 'M' ? "CBL_TOUPPER"
                                           : nullptr;
  if (routine != nullptr) {
    // The length travels by value, in the pointer slot.
    void* argv[] = {area.text, reinterpret_cast<void*>(static_cast<std::intptr_t>(width))};
    veltrano_call(routine, 2, argv);
  }
  area.store(key_text, width);
}

}  // namespace veltrano::frame
