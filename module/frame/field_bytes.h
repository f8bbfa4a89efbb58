// The two kinds of every field and layout view: a writable view over the
// caller's bytes (Byte = unsigned char) and a read-only one over bytes the
// caller only lends to be read (Byte = const unsigned char). Both kinds share
// one class template, so a layout's field table and accessors are written once.
#ifndef VELTRANO_MODULE_FRAME_FIELD_BYTES_H_
#define VELTRANO_MODULE_FRAME_FIELD_BYTES_H_

#include <type_traits>

namespace veltrano::frame {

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

}  // namespace veltrano::frame

#endif  // VELTRANO_MODULE_FRAME_FIELD_BYTES_H_
