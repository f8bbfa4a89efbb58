// ProgramHandle: a program of another module (or of the run-time), called by
// name through the host run-time with every argument by reference.
//
// The name is resolved to a run-time handle on the first call and kept, so
// later calls skip the name lookup; the handle follows later registrations
// and library locations. A handle belongs to the run unit that was current at
// its first call: keep ProgramHandles in a program's working state, which the
// run unit owns, and never across run units.
//
// Return code. A program of the module sets no return code of its own: like
// a program of the host run-time, it hands back what its last outward call
// returned. Every call through a ProgramHandle keeps its callee's return
// value in the thread's return-code register (return_code_register()); the
// entry guard starts each call with it at 0 and returns what it holds at the
// end.
#ifndef VELTRANO_MODULE_FILE_ACCESS_PROGRAM_HANDLE_H_
#define VELTRANO_MODULE_FILE_ACCESS_PROGRAM_HANDLE_H_

#include "veltrano/runtime.h"

namespace veltrano::file_access {

// The return value of the last program called through a ProgramHandle on
// this thread.
inline int& return_code_register() {
  thread_local int value = 0;
  return value;
}

class ProgramHandle {
 public:
  // name: a string literal or other storage that outlives the handle.
  explicit ProgramHandle(const char* name) : name_(name) {}

  const char* name() const { return name_; }

  // Calls the program; its return value is the run-time's return-code
  // register. A name that nothing answers to ends the run unit.
  int call(int argc, void** argv) {
    if (entry_ == nullptr) entry_ = veltrano_lookup(name_);
    const int returned = entry_ == nullptr ? veltrano_call(name_, argc, argv)
                                           : veltrano_call_entry(entry_, argc, argv);
    return_code_register() = returned;
    return returned;
  }

  template <typename... Args>
  int operator()(Args*... args) {
    void* argv[] = {static_cast<void*>(args)...};
    return call(static_cast<int>(sizeof...(Args)), argv);
  }

  // Discards the program's working state, so that its next call starts
  // afresh.
  void cancel() const { veltrano_cancel(name_); }

 private:
  const char* name_;
  veltrano_entry* entry_ = nullptr;
};

}  // namespace veltrano::file_access

#endif  // VELTRANO_MODULE_FILE_ACCESS_PROGRAM_HANDLE_H_
