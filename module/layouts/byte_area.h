// Byte area: a fixed number of bytes whose content the module hands on but
// does not interpret (a position block, a record, the scratch record).
#ifndef VELTRANO_MODULE_LAYOUTS_BYTE_AREA_H_
#define VELTRANO_MODULE_LAYOUTS_BYTE_AREA_H_

#include <cstddef>

#include "module/layouts/field_bytes.h"

namespace veltrano::layouts {

template <std::size_t Width, typename Byte = unsigned char>
class ByteArea : public FieldBytes<Width, Byte> {
 public:
  // The read-only view of the same field.
  using Reader = ByteArea<Width, const unsigned char>;

  using FieldBytes<Width, Byte>::FieldBytes;
  template <typename Other>
  requires ReadOnlyOf<Byte, Other> ByteArea(const ByteArea<Width, Other>& writable)
      : ByteArea(writable.data()) {}

 private:
  using FieldBytes<Width, Byte>::bytes_;
};

template <std::size_t Width>
using ByteAreaReader = ByteArea<Width, const unsigned char>;

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_BYTE_AREA_H_
