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

#endif  // VELTRANO_PLATFORM_OS_WINDOWS_SYSTEM_H_
