// The guard around every exported entry point: no exception leaves a program.
// A program has no return code of its own, so the entry returns 0 whatever
// happens; an unexpected failure inside is written to standard error.
#ifndef VELTRANO_MODULE_FRAME_ENTRY_GUARD_H_
#define VELTRANO_MODULE_FRAME_ENTRY_GUARD_H_

#include <cstdio>
#include <exception>

namespace veltrano::frame {

template <typename Body>
int guarded_entry(const char* program, Body&& body) noexcept {
  try {
    body();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano: %s: internal error: %s\n", program, e.what());
  } catch (...) {
    std::fprintf(stderr, "veltrano: %s: internal error\n", program);
  }
  return 0;
}

}  // namespace veltrano::frame

#endif  // VELTRANO_MODULE_FRAME_ENTRY_GUARD_H_
