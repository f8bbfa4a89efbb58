// Digit field: the unsigned number form of the suite's parameters and records.
//
//   digit field = Width bytes, ASCII '0'..'9', most significant first,
//                 zero-filled on the left ("00002")
//
// Reading converts each byte by its low four bits, as the suite's host
// language does, so a field that holds something other than digits still
// converts to a number (":" counts 10, "A" counts 1) and never reads outside
// its Width bytes. Writing keeps the low-order Width digits of the value, as a
// move into a shorter digit field does.
#ifndef VELTRANO_MODULE_LAYOUTS_DIGIT_FIELD_H_
#define VELTRANO_MODULE_LAYOUTS_DIGIT_FIELD_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "module/layouts/field_bytes.h"

namespace veltrano::layouts {

template <std::size_t Width, typename Byte = unsigned char>
class DigitField : public LiteralField<Width, Byte> {
  static_assert(Width >= 1 && Width <= 18, "a digit field holds 1 to 18 digits");

 public:
  // The read-only view of the same field.
  using Reader = DigitField<Width, const unsigned char>;

  using LiteralField<Width, Byte>::LiteralField;
  template <typename Other>
  requires ReadOnlyOf<Byte, Other> DigitField(const DigitField<Width, Other>& writable)
      : DigitField(writable.data()) {}

  std::uint64_t get() const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < Width; ++i) value = value * 10 + (bytes_[i] & 0x0F);
    return value;
  }

  void set(std::uint64_t value) requires WritableByte<Byte> {
    for (std::size_t i = Width; i-- > 0;) {
      bytes_[i] = static_cast<unsigned char>('0' + value % 10);
      value /= 10;
    }
  }

  // Byte-wise comparison of two fields of the same width, as the suite compares
  // digit strings: negative, zero or positive.
  template <typename OtherByte>
  int compare(const DigitField<Width, OtherByte>& other) const {
    return std::memcmp(bytes_, other.data(), Width);
  }

 private:
  using LiteralField<Width, Byte>::bytes_;
};

template <std::size_t Width>
using DigitFieldReader = DigitField<Width, const unsigned char>;

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_DIGIT_FIELD_H_
