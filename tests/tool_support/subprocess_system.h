// The system's side of a Child (subprocess.h): POSIX in subprocess.cc,
// Windows in subprocess_windows.cc.
#ifndef VELTRANO_TESTS_TOOL_SUPPORT_SUBPROCESS_SYSTEM_H_
#define VELTRANO_TESTS_TOOL_SUPPORT_SUBPROCESS_SYSTEM_H_

#include <memory>
#include <string>
#include <vector>

#include "tests/tool_support/subprocess.h"

namespace veltrano::testing::system {

void write_input(Child::Process& process, const std::string& text);
// Appends what its output has next; false at the end of it.
bool read_output(Child::Process& process, std::string* into);
// Closes its input, appends the rest of its output and error, waits for its
// end: its exit status, or 128 + the signal that ended it.
int finish(Child::Process& process, std::string* out, std::string* err);
// Asks it to stop as an operator would: SIGTERM on POSIX; on Windows, where
// no signal reaches another console's process, it is ended (exit code 1).
void stop(Child::Process& process);

}  // namespace veltrano::testing::system

#endif  // VELTRANO_TESTS_TOOL_SUPPORT_SUBPROCESS_SYSTEM_H_
