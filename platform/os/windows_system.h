// <windows.h> as the Windows layer and its tests include it: without the
// rarely used parts, and without the min and max macros that break
// std::min and std::max.
#ifndef VELTRANO_PLATFORM_OS_WINDOWS_SYSTEM_H_
#define VELTRANO_PLATFORM_OS_WINDOWS_SYSTEM_H_

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cstdint>

namespace veltrano::os {

// A file's change time as FileInfo::changed tells it on Windows: the later
// of its creation and last write times.
inline uint64_t file_changed_of(const BY_HANDLE_FILE_INFORMATION& info) {
  const auto time_of = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  const uint64_t made = time_of(info.ftCreationTime), written = time_of(info.ftLastWriteTime);
  return made > written ? made : written;
}

}  // namespace veltrano::os

#endif  // VELTRANO_PLATFORM_OS_WINDOWS_SYSTEM_H_
