// The two kinds of every field and layout view: a writable view over the
// caller's bytes (Byte = unsigned char) and a read-only one over bytes the
// caller only lends to be read (Byte = const unsigned char). Both kinds share
// one class template, so a layout's field table and accessors are written once.
#ifndef VELTRANO_MODULE_LAYOUTS_FIELD_BYTES_H_
#define VELTRANO_MODULE_LAYOUTS_FIELD_BYTES_H_

#include <cstddef>
#include <cstring>
#include <string_view>
#include <type_traits>

namespace veltrano::layouts {

// The storage a view of Byte is made over: void* for a writable view, const
// void* for a read-only one.
template <typename Byte>
using StorageOf = std::conditional_t<std::is_const_v<Byte>, const void*, void*>;

// True for the byte type of a writable view.
template <typename Byte>
concept WritableByte = !std::is_const_v<Byte>;

// True when a view of Byte can be made from a view of Other: the same kind, or
// a read-only view from a writable one.
template <typename Byte, typename Other>
concept ReadOnlyOf = std::is_const_v<Byte> && !std::is_const_v<Other>;

// The part every field view shares: Width bytes of the caller's storage.
// Each field makes its reader from its writable form itself, so that a
// reader of one form is never made from a field of another.
template <std::size_t Width, typename Byte>
class FieldBytes {
 public:
  static constexpr std::size_t kWidth = Width;

  // bytes: at least Width bytes of the caller's storage.
  explicit FieldBytes(StorageOf<Byte> bytes) : bytes_(static_cast<Byte*>(bytes)) {}

  // All Width bytes as characters, as they stand ("00042", "AB  ").
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), Width}; }

  Byte* data() const { return bytes_; }

 protected:
  Byte* bytes_;
};

// A field of characters that the suite compares with a literal of exactly
// Width characters and moves such a literal into (the digit forms).
template <std::size_t Width, typename Byte>
class LiteralField : public FieldBytes<Width, Byte> {
 public:
  using FieldBytes<Width, Byte>::FieldBytes;

  // True when the field holds exactly these Width characters, compared byte by
  // byte as the suite compares a field with a literal ("00005").
  bool is(const char (&text)[Width + 1]) const {
    // A plain loop over a few bytes, which the compiler unrolls in place
    // rather than calling memcmp: these tests run several times per call.
    for (std::size_t i = 0; i < Width; ++i) {
      if (this->bytes_[i] != static_cast<unsigned char>(text[i])) return false;
    }
    return true;
  }

  void assign(const char (&text)[Width + 1]) requires WritableByte<Byte> {
    std::memcpy(this->bytes_, text, Width);
  }
};

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_FIELD_BYTES_H_
