// Helpers for the layouts of records and parameter areas: a table of the
// fields of one layout, checked at compile time to lie in order, without
// overlap and within the layout's size.
#ifndef VELTRANO_MODULE_FRAME_LAYOUT_H_
#define VELTRANO_MODULE_FRAME_LAYOUT_H_

#include <cstddef>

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

}  // namespace veltrano::frame

#endif  // VELTRANO_MODULE_FRAME_LAYOUT_H_
