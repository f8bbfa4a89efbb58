// Text field: fixed width, padded on the right with spaces.
//
//   text field = Width bytes of text, space-padded
//
// The view neither ends at a NUL nor adds one: all Width bytes are the value.
#ifndef VELTRANO_MODULE_LAYOUTS_TEXT_FIELD_H_
#define VELTRANO_MODULE_LAYOUTS_TEXT_FIELD_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

#include "module/layouts/field_bytes.h"

namespace veltrano::layouts {

template <std::size_t Width, typename Byte = unsigned char>
class TextField : public FieldBytes<Width, Byte> {
  static_assert(Width >= 1, "a text field holds at least one character");

 public:
  // The read-only view of the same field.
  using Reader = TextField<Width, const unsigned char>;

  using FieldBytes<Width, Byte>::FieldBytes;
  template <typename Other>
  requires ReadOnlyOf<Byte, Other> TextField(const TextField<Width, Other>& writable)
      : TextField(writable.data()) {}

  // The text without its trailing spaces.
  std::string_view trimmed() const {
    std::size_t n = Width;
    while (n > 0 && bytes_[n - 1] == ' ') --n;
    return this->view().substr(0, n);
  }

  // Moves text in as the suite moves a shorter or longer text into a field:
  // cut at Width, padded with spaces.
  void set(std::string_view text) requires WritableByte<Byte> {
    const std::size_t n = std::min(text.size(), Width);
    std::memcpy(bytes_, text.data(), n);
    std::memset(bytes_ + n, ' ', Width - n);
  }

  // Copies another field's bytes in, cut or padded to Width.
  template <std::size_t Other, typename OtherByte>
  requires WritableByte<Byte>
  void set(const TextField<Other, OtherByte>& other) { set(other.view()); }

  void fill(char c) requires WritableByte<Byte> {
    std::memset(bytes_, static_cast<unsigned char>(c), Width);
  }

  bool is_blank() const {
    return std::all_of(bytes_, bytes_ + Width, [](unsigned char c) { return c == ' '; });
  }

  // True when the field equals text padded with spaces to Width.
  bool is(std::string_view text) const {
    if (text.size() > Width) return false;
    if (std::memcmp(bytes_, text.data(), text.size()) != 0) return false;
    return std::all_of(bytes_ + text.size(), bytes_ + Width,
                       [](unsigned char c) { return c == ' '; });
  }

 private:
  using FieldBytes<Width, Byte>::bytes_;
};

template <std::size_t Width>
using TextFieldReader = TextField<Width, const unsigned char>;

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_TEXT_FIELD_H_
