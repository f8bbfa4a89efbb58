// Byte area: a fixed number of bytes whose content the module hands on but
// does not interpret (a position block, a record, the scratch record).
#ifndef VELTRANO_MODULE_FRAME_BYTE_AREA_H_
#define VELTRANO_MODULE_FRAME_BYTE_AREA_H_

#include <cstddef>

namespace veltrano::frame {

template <std::size_t Width>
class ByteArea {
 public:
  static constexpr std::size_t kWidth = Width;

  explicit ByteArea(void* bytes) : bytes_(static_cast<unsigned char*>(bytes)) {}

  unsigned char* data() const { return bytes_; }

 private:
  unsigned char* bytes_;
};

}  // namespace veltrano::frame

#endif  // VELTRANO_MODULE_FRAME_BYTE_AREA_H_
