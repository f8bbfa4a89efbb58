// The TZ variable on Windows. The system's zone there is the one set in
// Windows; a TZ variable (as the C run-time reads it) overrides it, like on
// POSIX, when it names a fixed offset ("UTC0", "XST-2", "<+0530>-5:30").
// A TZ with daylight-saving rules ("CET-1CEST,M3.5.0,M10.5.0/3") is not
// interpreted here: the system's zone applies then.
#ifndef VELTRANO_PLATFORM_OS_WINDOWS_ZONE_H_
#define VELTRANO_PLATFORM_OS_WINDOWS_ZONE_H_

#include <optional>
#include <string_view>

namespace veltrano::os {

// Seconds east of UTC of a TZ text that names a fixed offset: a name of
// three or more letters (or any text in <>), then [+|-]hh[:mm[:ss]] hours
// west of UTC, and nothing after. nullopt for anything else.
std::optional<int> fixed_zone_offset(std::string_view tz);

}  // namespace veltrano::os

#endif  // VELTRANO_PLATFORM_OS_WINDOWS_ZONE_H_
