// HostRuntime: the host run-time's own services as the module's programs use
// them: letter case by name (CBL_TOUPPER, CBL_TOLOWER, with the length by
// value), the current date and time, and the end of the run unit.
#ifndef VELTRANO_MODULE_FILE_ACCESS_HOST_RUNTIME_H_
#define VELTRANO_MODULE_FILE_ACCESS_HOST_RUNTIME_H_

#include <cstdint>

#include "module/file_access/program_handle.h"
#include "module/layouts/digit_field.h"

namespace veltrano::file_access {

class HostRuntime {
 public:
  // CBL_TOUPPER / CBL_TOLOWER(text, length by value): turns the first length
  // characters of text to upper / lower case in place. Returns the low byte of
  // the routine's return value, the "result byte" that callers may keep.
  unsigned char to_upper(void* text, std::uint16_t length) { return convert(upper_, text, length); }
  unsigned char to_lower(void* text, std::uint16_t length) { return convert(lower_, text, length); }

  // The current date as YYYYMMDD and time as HHMMSShh, of one reading of
  // the clock.
  static void current_date_time(layouts::DigitField<8> date, layouts::DigitField<8> time) {
    veltrano_current_date_time(reinterpret_cast<char*>(date.data()),
                               reinterpret_cast<char*>(time.data()));
  }

  // Ends the run unit with a message on standard error.
  [[noreturn]] static void stop_run(int exit_code, const char* reason) {
    veltrano_stop_run(exit_code, reason);
  }

 private:
  static unsigned char convert(ProgramHandle& routine, void* text, std::uint16_t length) {
    // The length travels by value, as its value in the pointer slot.
    void* argv[] = {text, reinterpret_cast<void*>(static_cast<std::intptr_t>(length))};
    return static_cast<unsigned char>(routine.call(2, argv) & 0xFF);
  }

  ProgramHandle upper_{"CBL_TOUPPER"};
  ProgramHandle lower_{"CBL_TOLOWER"};
};

}  // namespace veltrano::file_access

#endif  // VELTRANO_MODULE_FILE_ACCESS_HOST_RUNTIME_H_
