// Signed digit field: the signed number form (the open mode).
//
//   signed digit field = Width bytes, digits as in a digit field, except the
//                        last byte, which also carries the sign:
//                        '0'..'9' (0x30..0x39)  non-negative, last digit 0..9
//                        'p'..'y' (0x70..0x79)  negative, last digit 0..9
//
// So -2 is "00r" and 0 is "000". The field counts as zero when its first
// Width-1 characters are '0' and the low four bits of its last byte are 0, so
// a negative zero ("00p") counts as zero too. As in a digit field, every byte
// converts by its low four bits and nothing outside the field is read; a last
// byte whose high four bits are 7 makes the value negative.
#ifndef VELTRANO_MODULE_LAYOUTS_SIGNED_DIGIT_FIELD_H_
#define VELTRANO_MODULE_LAYOUTS_SIGNED_DIGIT_FIELD_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "module/layouts/digit_field.h"
#include "module/layouts/field_bytes.h"

namespace veltrano::layouts {

template <std::size_t Width, typename Byte = unsigned char>
class SignedDigitField : public LiteralField<Width, Byte> {
  static_assert(Width >= 1 && Width <= 18, "a signed digit field holds 1 to 18 digits");

 public:
  // The read-only view of the same field.
  using Reader = SignedDigitField<Width, const unsigned char>;

  using LiteralField<Width, Byte>::LiteralField;
  template <typename Other>
  requires ReadOnlyOf<Byte, Other> SignedDigitField(const SignedDigitField<Width, Other>& writable)
      : SignedDigitField(writable.data()) {}

  std::int64_t get() const {
    // The digits convert as a digit field's, the sign aside.
    const auto magnitude = static_cast<std::int64_t>(DigitField<Width, const Byte>(bytes_).get());
    return negative() ? -magnitude : magnitude;
  }

  bool is_zero() const {
    for (std::size_t i = 0; i + 1 < Width; ++i) {
      if (bytes_[i] != '0') return false;
    }
    return (bytes_[Width - 1] & 0x0F) == 0;
  }

  // Writes the low-order Width digits of value, with the sign in the last byte.
  void set(std::int64_t value) requires WritableByte<Byte> {
    const bool minus = value < 0;
    std::uint64_t magnitude = minus ? 0 - static_cast<std::uint64_t>(value) : value;
    for (std::size_t i = Width; i-- > 0;) {
      bytes_[i] = static_cast<unsigned char>('0' + magnitude % 10);
      magnitude /= 10;
    }
    if (minus) bytes_[Width - 1] = static_cast<unsigned char>(bytes_[Width - 1] + ('p' - '0'));
  }

 private:
  bool negative() const { return (bytes_[Width - 1] & 0xF0) == 0x70; }

  using LiteralField<Width, Byte>::bytes_;
};

template <std::size_t Width>
using SignedDigitFieldReader = SignedDigitField<Width, const unsigned char>;

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_SIGNED_DIGIT_FIELD_H_
