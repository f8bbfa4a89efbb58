// Helpers for the layouts of records and parameter areas: a table of the
// fields of one layout, checked at compile time to lie in order, without
// overlap and within the layout's size.
#ifndef VELTRANO_MODULE_LAYOUTS_LAYOUT_H_
#define VELTRANO_MODULE_LAYOUTS_LAYOUT_H_

#include <cstddef>
#include <type_traits>

#include "module/layouts/byte_area.h"
#include "module/layouts/field_bytes.h"

namespace veltrano::layouts {

// One field of a layout: where it starts and how many bytes it takes.
struct FieldSpan {
  std::size_t offset;
  std::size_t width;
};

// True when the fields lie in ascending order, none overlapping the next, and
// the last ends within size. When contiguous is set, the fields must also
// cover the layout from offset 0 to size without a gap.
template <std::size_t N>
constexpr bool fields_fit(const FieldSpan (&fields)[N], std::size_t size, bool contiguous) {
  std::size_t end = 0;
  for (std::size_t i = 0; i < N; ++i) {
    if (fields[i].offset < end) return false;
    if (contiguous && fields[i].offset != end) return false;
    end = fields[i].offset + fields[i].width;
  }
  return contiguous ? end == size : end <= size;
}

// The common part of a view over the caller's bytes of one layout: the bytes
// as a whole. Byte is unsigned char for a writable view (a builder) and const
// unsigned char for a read-only one (a reader); see field_bytes.h.
// REQUIRES: bytes points to at least Layout::kSize bytes that outlive the view.
template <typename Layout, typename Byte = unsigned char>
class LayoutView {
 public:
  static constexpr std::size_t kSize = Layout::kSize;

  explicit LayoutView(StorageOf<Byte> bytes) : bytes_(static_cast<Byte*>(bytes)) {}
  // A reader of a writable view's bytes; inherited, it makes any layout's
  // reader from its writable view.
  template <typename Other>
  requires ReadOnlyOf<Byte, Other> LayoutView(const LayoutView<Layout, Other>& writable)
      : bytes_(writable.data()) {}

  ByteArea<kSize, Byte> area() const { return ByteArea<kSize, Byte>(bytes_); }
  Byte* data() const { return bytes_; }

 private:
  Byte* bytes_;
};

// The field of type Field (its writable form) at Span of a layout view: a
// writable field in a writable view, the field's reader in a read-only one.
template <typename Field, const FieldSpan& Span, typename Layout, typename Byte>
auto field_at(const LayoutView<Layout, Byte>& view) {
  static_assert(Field::kWidth == Span.width, "field type and layout width agree");
  static_assert(Span.offset + Span.width <= Layout::kSize, "field lies within the layout");
  using Result = std::conditional_t<std::is_const_v<Byte>, typename Field::Reader, Field>;
  return Result(view.data() + Span.offset);
}

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_LAYOUT_H_
