// Working state of a program, kept by the host run-time between calls.
//
// program_state<State>(name, memo) gives the state of the named program in
// the current run unit, creating it with State's default constructor on the
// program's first call. When the run-time discards the program (a cancel, or
// the end of the run unit) it calls State::discard() if State has one, then
// deletes the state. Returns null only when the state cannot be created.
//
// memo is the program's own, one per name and zero-initialised (a static of
// the exported entry point): through it the calls after the first find the
// state without a lookup by name.
#ifndef VELTRANO_MODULE_FILE_ACCESS_PROGRAM_STATE_H_
#define VELTRANO_MODULE_FILE_ACCESS_PROGRAM_STATE_H_

#include <new>

#include "veltrano/runtime.h"

namespace veltrano::file_access {

template <typename State>
State* program_state(const char* name, veltrano_state_memo& memo) {
  veltrano_state_create create = []() -> void* { return new (std::nothrow) State(); };
  veltrano_state_destroy destroy = [](void* state) {
    auto* typed = static_cast<State*>(state);
    if constexpr (requires { typed->discard(); }) {
      try {
        typed->discard();
      } catch (...) {
        // The state goes regardless; nothing may unwind into the run-time.
      }
    }
    delete typed;
  };
  return static_cast<State*>(veltrano_program_state_memo(&memo, name, create, destroy));
}

}  // namespace veltrano::file_access

#endif  // VELTRANO_MODULE_FILE_ACCESS_PROGRAM_STATE_H_
