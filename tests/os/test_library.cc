// A library for the tests of library loading: one exported function.
#include "veltrano/export.h"

extern "C" VELTRANO_EXPORT int veltrano_os_test_answer(void) {
  return 42;
}
