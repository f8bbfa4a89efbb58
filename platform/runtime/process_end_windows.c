/* The end of a Windows process as a library of the run unit meets it.
 *
 * Windows lets go of a process's DLLs at its end in the reverse order of
 * their loading, whatever they call of each other by name: a library loaded
 * after Veltrano.dll (the suite's, the record manager's, loaded by the
 * run-time on the way) goes before it, and the run-time, which every one of
 * them imports, goes last, its exit handlers with it. Were the process's run
 * unit released there, a program state would be let go of by code whose
 * library had already run its static destructors. So each library that
 * holds programs' state code or serves them (the module, the suite's
 * services, the record manager) has this DllMain: the first of them to go at
 * the process's end asks the run-time to release the run unit's states then,
 * while every library is still whole. (A DLL unloaded while the process goes
 * on is no end: the states hold a counted reference on their library.) The C
 * run-time calls this before the library's own exit handlers and static
 * destructors. */
#include <windows.h>

#include "veltrano/runtime.h"

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID reserved) {
  (void)instance;
  /* At the process's end the system passes a non-null reserved. */
  if (reason == DLL_PROCESS_DETACH && reserved != NULL) veltrano_process_ending();
  return TRUE;
}
