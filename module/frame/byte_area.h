// Byte area: a fixed number of bytes whose content the module hands on but
// does not interpret (a position block, a record, the scratch record).
#ifndef VELTRANO_MODULE_FRAME_BYTE_AREA_H_
#define VELTRANO_MODULE_FRAME_BYTE_AREA_H_

#include <cstddef>

#include "module/frame/field_bytes.h"

namespace veltrano::frame {

template <std::size_t Width, typename Byte = unsigned char>
class ByteArea {
 public:
  static constexpr std::size_t kWidth = Width;
  // The read-only view of the same field.
  using Reader = ByteArea<Width, const unsigned char>;

  explicit ByteArea(StorageOf<Byte> bytes) : bytes_(static_cast<Byte*>(bytes)) {}
  template <typename Other>
  requires ReadOnlyOf<Byte, Other> ByteArea(const ByteArea<Width, Other>& writable)
      : bytes_(writable.data()) {}

  Byte* data() const { return bytes_; }

 private:
  Byte* bytes_;
};

template <std::size_t Width>
using ByteAreaReader = ByteArea<Width, const unsigned char>;

}  // namespace veltrano::frame

#endif  // VELTRANO_MODULE_FRAME_BYTE_AREA_H_
