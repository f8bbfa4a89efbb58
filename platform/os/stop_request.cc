#include "platform/os/stop_request.h"

#include <atomic>
#include <chrono>
#include <csignal>
#include <thread>

namespace veltrano::os {

namespace {

// Written by the handlers: lock-free, as a signal handler may touch only such.
std::atomic<bool> stop_asked{false};
static_assert(std::atomic<bool>::is_always_lock_free);

extern "C" void mark_stop(int) {
  stop_asked.store(true);
}

using Handler = void (*)(int);
Handler previous_interrupt = SIG_DFL;
Handler previous_terminate = SIG_DFL;

}  // namespace

StopRequest::StopRequest() {
  stop_asked.store(false);
  // std::signal is the one way both systems share: the C run-time of
  // Windows calls a SIGINT handler for Ctrl-C and Ctrl-Break.
  previous_interrupt = std::signal(SIGINT, mark_stop);
  previous_terminate = std::signal(SIGTERM, mark_stop);
}

StopRequest::~StopRequest() {
  std::signal(SIGINT, previous_interrupt == SIG_ERR ? SIG_DFL : previous_interrupt);
  std::signal(SIGTERM, previous_terminate == SIG_ERR ? SIG_DFL : previous_terminate);
}

bool StopRequest::requested() const {
  return stop_asked.load();
}

bool StopRequest::wait(int milliseconds) const {
  // In short steps: a signal does not end a sleep of the C++ library.
  constexpr int kStep = 20;
  for (int waited = 0; waited < milliseconds && !requested(); waited += kStep)
    std::this_thread::sleep_for(std::chrono::milliseconds(kStep));
  return requested();
}

}  // namespace veltrano::os
