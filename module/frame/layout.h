// Helpers for the layouts of records and parameter areas: a table of the
// fields of one layout, checked at compile time to lie in order, without
// overlap and within the layout's size.
#ifndef VELTRANO_MODULE_FRAME_LAYOUT_H_
#define VELTRANO_MODULE_FRAME_LAYOUT_H_

#include <cstddef>

#include "module/frame/byte_area.h"

namespace veltrano::frame {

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

// The common part of a view over the caller's bytes of one layout: the typed
// field at one of the layout's spans, and the bytes as a whole.
// REQUIRES: bytes points to at least Layout::kSize bytes that outlive the view.
template <typename Layout>
class LayoutView {
 public:
  static constexpr std::size_t kSize = Layout::kSize;

  explicit LayoutView(void* bytes) : bytes_(static_cast<unsigned char*>(bytes)) {}

  ByteArea<kSize> area() const { return ByteArea<kSize>(bytes_); }
  unsigned char* data() const { return bytes_; }

 protected:
  using L = Layout;

  template <typename Field, const FieldSpan& Span>
  Field at() const {
    static_assert(Field::kWidth == Span.width, "field type and layout width agree");
    static_assert(Span.offset + Span.width <= kSize, "field lies within the layout");
    return Field(bytes_ + Span.offset);
  }

 private:
  unsigned char* bytes_;
};

}  // namespace veltrano::frame

#endif  // VELTRANO_MODULE_FRAME_LAYOUT_H_
