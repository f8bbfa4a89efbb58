// The number of threads the running process has (Windows only).
#ifndef VELTRANO_TESTS_SUPPORT_PROCESS_THREADS_H_
#define VELTRANO_TESTS_SUPPORT_PROCESS_THREADS_H_

#include "platform/os/windows_system.h"
// After windows.h:
#include <tlhelp32.h>

namespace veltrano::testing {

// -1 when the system's list of threads cannot be read.
inline int threads_of_this_process() {
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPTHREAD, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return -1;
  const DWORD self = GetCurrentProcessId();
  int count = 0;
  THREADENTRY32 entry{};
  entry.dwSize = sizeof entry;
  for (BOOL more = Thread32First(snapshot, &entry); more; more = Thread32Next(snapshot, &entry)) {
    if (entry.th32OwnerProcessID == self) ++count;
  }
  CloseHandle(snapshot);
  return count;
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_PROCESS_THREADS_H_
