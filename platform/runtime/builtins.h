// The run-time's own programs, callable by name: CBL_TOUPPER, CBL_TOLOWER and
// the keyed-file handler EXTFH.
#ifndef VELTRANO_PLATFORM_RUNTIME_BUILTINS_H_
#define VELTRANO_PLATFORM_RUNTIME_BUILTINS_H_

#include <cstddef>
#include <string_view>

#include "veltrano/runtime.h"

namespace veltrano::runtime {

// The built-in answering to a normalised name, or null.
veltrano_program find_builtin(std::string_view normalised_name);

// Letter case of Latin-1 text in place: ASCII letters and the accented
// letters of Latin-1 (0xC0-0xDE and 0xE0-0xFE, except the multiplication and
// division signs). Other bytes are left as they are.
void to_upper(unsigned char* text, std::size_t length);
void to_lower(unsigned char* text, std::size_t length);

}  // namespace veltrano::runtime

#endif  // VELTRANO_PLATFORM_RUNTIME_BUILTINS_H_
