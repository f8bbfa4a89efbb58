// Text field: fixed width, padded on the right with spaces.
//
//   text field = Width bytes of text, space-padded
//
// The view neither ends at a NUL nor adds one: all Width bytes are the value.
#ifndef VELTRANO_MODULE_FRAME_TEXT_FIELD_H_
#define VELTRANO_MODULE_FRAME_TEXT_FIELD_H_

#include <algorithm>
#include <cstddef>
#include <cstring>
#include <string_view>

namespace veltrano::frame {

template <std::size_t Width>
class TextField {
  static_assert(Width >= 1, "a text field holds at least one character");

 public:
  static constexpr std::size_t kWidth = Width;

  explicit TextField(void* bytes) : bytes_(static_cast<unsigned char*>(bytes)) {}

  // All Width characters, padding included.
  std::string_view view() const { return {reinterpret_cast<const char*>(bytes_), Width}; }

  // The text without its trailing spaces.
  std::string_view trimmed() const {
    std::size_t n = Width;
    while (n > 0 && bytes_[n - 1] == ' ') --n;
    return view().substr(0, n);
  }

  // Moves text in as the suite moves a shorter or longer text into a field:
  // cut at Width, padded with spaces.
  void set(std::string_view text) {
    const std::size_t n = std::min(text.size(), Width);
    std::memcpy(bytes_, text.data(), n);
    std::memset(bytes_ + n, ' ', Width - n);
  }

  // Copies another field's bytes in, cut or padded to Width.
  template <std::size_t Other>
  void set(const TextField<Other>& other) {
    set(other.view());
  }

  void fill(char c) { std::memset(bytes_, static_cast<unsigned char>(c), Width); }

  bool is_blank() const {
    return std::all_of(bytes_, bytes_ + Width, [](unsigned char c) { return c == ' '; });
  }

  // True when the field equals text padded with spaces to Width.
  bool is(std::string_view text) const {
    if (text.size() > Width) return false;
    if (std::memcmp(bytes_, text.data(), text.size()) != 0) return false;
    return std::all_of(bytes_ + text.size(), bytes_ + Width,
                       [](unsigned char c) { return c == ' '; });
  }

  unsigned char* data() const { return bytes_; }

 private:
  unsigned char* bytes_;
};

}  // namespace veltrano::frame

#endif  // VELTRANO_MODULE_FRAME_TEXT_FIELD_H_
