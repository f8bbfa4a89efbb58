// A program of a library that a test loads and unloads itself, whose
// working state the run-time keeps.
#include "veltrano/runtime.h"

namespace {

// LIBSTATE's working state: its calls, and a counter of the caller's that
// the state's release adds 1 to.
struct LibState {
  int calls = 0;
  int* released = nullptr;
};

}  // namespace

// LIBSTATE(calls, released): counts its calls in a working state kept by the
// run-time, whose destroy function is this library's code.
extern "C" int LIBSTATE(void* calls, void* released) {
  auto* state = static_cast<LibState*>(veltrano_program_state(
      "LIBSTATE", []() -> void* { return new LibState(); },
      [](void* p) {
        auto* s = static_cast<LibState*>(p);
        if (s->released != nullptr) ++*s->released;
        delete s;
      }));
  if (state == nullptr) return 1;
  state->released = static_cast<int*>(released);
  *static_cast<int*>(calls) = ++state->calls;
  return 0;
}
