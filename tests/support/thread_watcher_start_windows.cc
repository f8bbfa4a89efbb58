// Part of every test program of the Windows build: GoogleTest's watcher of the main thread is
// started before main() and has begun to run before the first test does.
//
// On Windows GoogleTest keeps its per-thread values (the traces of SCOPED_TRACE, the reporter of a
// thread's results) in a registry that, the first time a thread uses one, starts a thread of its
// own that waits for that thread to end. For the main thread that first time is its first trace,
// skip or failure, which is often the last thing a test does before the program ends. Wine ends a
// process by signalling each of its other threads, and a thread it is still starting has not yet
// set up what wine's signal handler needs: the handler faults and the whole process dies of
// SIGSEGV, after every test has passed (wine 8.0; a C program that starts a thread just before
// it returns from main() does the same about once in a hundred runs on a busy machine). A thread
// that runs the program's thread start-up callbacks is past that point, so the main thread starts
// the watcher here and waits until it has got that far.
#include <gtest/gtest.h>

#include "platform/os/windows_system.h"
#include "tests/support/process_threads.h"

namespace {

HANDLE thread_started = nullptr;

void NTAPI on_thread_event(PVOID, DWORD reason, PVOID) {
  if (reason == DLL_THREAD_ATTACH && thread_started != nullptr) SetEvent(thread_started);
}

// The program's thread callbacks (its TLS directory): each thread runs them as it starts, before
// its own code.
__attribute__((section(".CRT$XLV"), used)) const PIMAGE_TLS_CALLBACK thread_start_callback =
    on_thread_event;

struct WatcherOfTheMainThread {
  WatcherOfTheMainThread() {
    thread_started = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    const int before = veltrano::testing::threads_of_this_process();
    // The first per-thread value of this thread: GoogleTest starts its watcher.
    { ::testing::ScopedTrace trace(__FILE__, __LINE__, "starting the thread watcher"); }
    if (thread_started != nullptr && before >= 0 &&
        veltrano::testing::threads_of_this_process() > before) {
      WaitForSingleObject(thread_started, INFINITE);
    }
  }
} watcher_of_the_main_thread;

}  // namespace
