// padded(): text as it stands in a field of fixed width, the way the tests
// build records, keys and paths: cut at width, or filled up to it.
#ifndef VELTRANO_TESTS_SUPPORT_PADDED_H_
#define VELTRANO_TESTS_SUPPORT_PADDED_H_

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace veltrano::testing {

// The first width characters of text, filled with fill up to width.
inline std::string padded(std::string_view text, std::size_t width, char fill = ' ') {
  std::string out(text.substr(0, std::min(width, text.size())));
  out.resize(width, fill);
  return out;
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_PADDED_H_
