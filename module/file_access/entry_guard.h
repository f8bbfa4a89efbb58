// The guard around every exported entry point: no exception leaves a program.
// A program has no return code of its own, so the entry returns what its last
// outward call returned (the return-code register of program_handle.h; 0 when
// the call made none), whatever happens; an unexpected failure inside is
// written to standard error.
#ifndef VELTRANO_MODULE_FILE_ACCESS_ENTRY_GUARD_H_
#define VELTRANO_MODULE_FILE_ACCESS_ENTRY_GUARD_H_

#include <cstdio>
#include <exception>

#include "module/file_access/program_handle.h"

namespace veltrano::file_access {

template <typename Body>
int guarded_entry(const char* program, Body&& body) noexcept {
  return_code_register() = 0;
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano: %s: internal error: %s\n", program, e.what());
  } catch (...) {
    std::fprintf(stderr, "veltrano: %s: internal error\n", program);
  }
  return return_code_register();
}

}  // namespace veltrano::file_access

#endif  // VELTRANO_MODULE_FILE_ACCESS_ENTRY_GUARD_H_
