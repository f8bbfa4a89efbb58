// A library of the suite's kind whose program keeps a working state in the
// process's run unit until the process ends, and whose state's release says
// in a file whether the library was still whole then (its static objects not
// yet destroyed): what a program state of Veltrano.dll, or of a library of
// the suite, meets at the end of a Windows process.
#include <cstdio>
#include <cstring>

#include "veltrano/export.h"
#include "veltrano/runtime.h"

namespace {

// True from the library's start until its static destructors run. (Read
// after that only by a release that comes too late: the bytes stay, the
// object's life is over, and that is what the file then tells.)
struct Whole {
  volatile bool whole = true;
  ~Whole() { whole = false; }
};
Whole library;

// Where the release tells; plain bytes, which no destructor touches.
char marker[1024];

void release(void*) {
  std::FILE* file = std::fopen(marker, "wb");
  if (file == nullptr) return;
  std::fputs(library.whole ? "released while its library was whole\n"
                           : "released after its library's static destructors\n",
             file);
  std::fclose(file);
}

}  // namespace

// ENDSTATE(path): keeps a working state in the current run unit, whose
// release writes to the file at path (NUL-terminated). 0 when kept.
extern "C" VELTRANO_EXPORT int ENDSTATE(const char* path) {
  if (std::strlen(path) >= sizeof marker) return 1;
  std::strcpy(marker, path);
  static int state = 0;
  return veltrano_program_state(
             "ENDSTATE", [] { return static_cast<void*>(&state); }, release) != nullptr
             ? 0
             : 1;
}
