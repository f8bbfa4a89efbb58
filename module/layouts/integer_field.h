// Integer field: a little-endian binary integer.
//
//   integer field        = 2 bytes, little-endian, unsigned
//   signed integer field = 2 bytes, little-endian, two's complement
//                          (the record manager's key number: an open mode of
//                          -2 travels as -2)
//   long integer field   = 4 bytes, little-endian, unsigned (QUITA's text
//                          length)
//   byte field           = 1 byte, unsigned (the result byte of CBL_TOUPPER)
//
// The bytes are assembled one by one, so the view works on storage of any
// alignment and on a host of either byte order.
#ifndef VELTRANO_MODULE_LAYOUTS_INTEGER_FIELD_H_
#define VELTRANO_MODULE_LAYOUTS_INTEGER_FIELD_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

#include "module/layouts/field_bytes.h"

namespace veltrano::layouts {

template <typename T, typename Byte = unsigned char>
class LittleEndianField : public FieldBytes<sizeof(T), Byte> {
  static_assert(std::is_integral_v<T>);

 public:
  // The read-only view of the same field.
  using Reader = LittleEndianField<T, const unsigned char>;
  using Value = T;

  using FieldBytes<sizeof(T), Byte>::FieldBytes;
  template <typename Other>
  requires ReadOnlyOf<Byte, Other> LittleEndianField(const LittleEndianField<T, Other>& writable)
      : LittleEndianField(writable.data()) {}

  T get() const {
    using U = std::make_unsigned_t<T>;
    U value = 0;
    for (std::size_t i = sizeof(T); i-- > 0;) value = static_cast<U>((value << 8) | bytes_[i]);
    return static_cast<T>(value);
  }

  void set(T value) requires WritableByte<Byte> {
    using U = std::make_unsigned_t<T>;
    U bits = static_cast<U>(value);
    for (std::size_t i = 0; i < sizeof(T); ++i) {
      bytes_[i] = static_cast<unsigned char>(bits & 0xFF);
      bits = static_cast<U>(bits >> 8);
    }
  }

 private:
  using FieldBytes<sizeof(T), Byte>::bytes_;
};

using IntegerField = LittleEndianField<std::uint16_t>;
using SignedIntegerField = LittleEndianField<std::int16_t>;
using LongIntegerField = LittleEndianField<std::uint32_t>;
using ByteField = LittleEndianField<std::uint8_t>;
using IntegerFieldReader = LittleEndianField<std::uint16_t, const unsigned char>;
using SignedIntegerFieldReader = LittleEndianField<std::int16_t, const unsigned char>;
using LongIntegerFieldReader = LittleEndianField<std::uint32_t, const unsigned char>;
using ByteFieldReader = LittleEndianField<std::uint8_t, const unsigned char>;

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_INTEGER_FIELD_H_
