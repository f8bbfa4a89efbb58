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
#ifndef VELTRANO_MODULE_FRAME_DIGIT_FIELD_H_
#define VELTRANO_MODULE_FRAME_DIGIT_FIELD_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "module/frame/field_bytes.h"

namespace veltrano::frame {

template <std::size_t Width, typename Byte = unsigned char>
class DigitField {
  static_assert(Width >= 1 && Width <= 18, "a digit field holds 1 to 18 digits");

 public:
  static constexpr std::size_t kWidth = Width;
  // The read-only view of the same field.
  using Reader = DigitField<Width, const unsigned char>;

  // bytes: at least Width bytes of the caller's storage.
  explicit DigitField(StorageOf<Byte> bytes) : bytes_(static_cast<Byte*>(bytes)) {}
  template <typename Other>
  requires ReadOnlyOf<Byte, Other> DigitField(const DigitField<Width, Other>& writable)
      : bytes_(writable.data()) {}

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

  // True when the field holds exactly these Width characters, compared byte by
  // byte as the suite compares a field with a literal ("00005").
  bool is(const char (&text)[Width + 1]) const {
    // A plain loop over a few bytes, which the compiler unrolls in place
    // rather than calling memcmp: these tests run several times per call.
    for (std::size_t i = 0; i < Width; ++i) {
      if (bytes_[i] != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
  }

  // Byte-wise comparison of two fields of the same width, as the suite compares
  // digit strings: negative, zero or positive.
  template <typename OtherByte>
  int compare(const DigitField<Width, OtherByte>& other) const {
    return std::memcmp(bytes_, other.data(), Width);
  }

  void assign(const char (&text)[Width + 1]) requires WritableByte<Byte> {
    std::memcpy(bytes_, text, Width);
  }

  // All Width characters as they stand ("00042").
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), Width}; }

  Byte* data() const { return bytes_; }

 private:
  Byte* bytes_;
};

template <std::size_t Width>
using DigitFieldReader = DigitField<Width, const unsigned char>;

}  // namespace veltrano::frame

#endif  // VELTRANO_MODULE_FRAME_DIGIT_FIELD_H_
