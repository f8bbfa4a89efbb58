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

namespace veltrano::frame {

template <std::size_t Width>
class DigitField {
  static_assert(Width >= 1 && Width <= 18, "a digit field holds 1 to 18 digits");

 public:
  static constexpr std::size_t kWidth = Width;

  // bytes: at least Width bytes of the caller's storage.
  explicit DigitField(void* bytes) : bytes_(static_cast<unsigned char*>(bytes)) {}

  std::uint64_t get() const {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < Width; ++i) value = value * 10 + (bytes_[i] & 0x0F);
    return value;
  }

  void set(std::uint64_t value) {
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
  int compare(const DigitField& other) const { return std::memcmp(bytes_, other.bytes_, Width); }

  void assign(const char (&text)[Width + 1]) { std::memcpy(bytes_, text, Width); }

  unsigned char* data() const { return bytes_; }

 private:
  unsigned char* bytes_;
};

}  // namespace veltrano::frame

#endif  // VELTRANO_MODULE_FRAME_DIGIT_FIELD_H_
