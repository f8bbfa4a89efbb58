// How a std::filesystem::path crosses the operating-system layer, whose paths
// are UTF-8 byte strings (env.h). On POSIX a path's bytes are its own; on
// Windows a path is UTF-16 inside, and its string() would be spelled in the
// process's ANSI code page, which cannot hold every name (and a message that
// prints c_str() there prints wide characters): every path that goes to the
// layer, into a message or into a settings file goes through these instead.
#ifndef VELTRANO_PLATFORM_OS_PATH_TEXT_H_
#define VELTRANO_PLATFORM_OS_PATH_TEXT_H_

#include <filesystem>
#include <string>
#include <string_view>

namespace veltrano::os {

inline std::string utf8_of(const std::filesystem::path& path) {
  const std::u8string text = path.u8string();
  return std::string(text.begin(), text.end());
}

inline std::filesystem::path path_of(std::string_view utf8) {
  return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}

}  // namespace veltrano::os

#endif  // VELTRANO_PLATFORM_OS_PATH_TEXT_H_
