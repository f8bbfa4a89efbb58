/*
 * Blocks SIGXFSZ in the calling thread from constructor to destructor, which takes off a pending
 * one before unblocking.
 */
#include <pthread.h>
#include <signal.h>

#include <cerrno>

#include "platform/recman/file_size_signal.h"

namespace veltrano::recman {
namespace {
sigset_t file_size_signal() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGXFSZ);
  return set;
}
}  // namespace

FileSizeSignalHeld::FileSizeSignalHeld() {
  const sigset_t signal = file_size_signal();
  sigset_t before;
  // True only if this object did the blocking, so a nested one leaves the mask alone.
  held_ = pthread_sigmask(SIG_BLOCK, &signal, &before) == 0 && !sigismember(&before, SIGXFSZ);
}

FileSizeSignalHeld::~FileSizeSignalHeld() {
  if (!held_) return;  // the caller holds it back already: left to the caller
  const sigset_t signal = file_size_signal();
  sigset_t pending;
  if (may_have_raised_ && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
    const struct timespec now = {0, 0};
    // Unblocking with the signal still pending would deliver it. The zero timeout never waits.
    while (sigtimedwait(&signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  pthread_sigmask(SIG_UNBLOCK, &signal, nullptr);
}

}  // namespace veltrano::recman
