#include "platform/recman/forks.h"

#include <atomic>

#ifndef _WIN32
#include <pthread.h>
#endif

namespace veltrano::recman {
namespace {
std::atomic<uint64_t> forks{0};
}  // namespace

uint64_t forks_so_far() {
#ifndef _WIN32
  // getpid() at every call would cost a system call; a fork is counted as
  // it happens instead.
  [[maybe_unused]] static const bool registered =
      pthread_atfork(nullptr, nullptr, [] { ++forks; }) == 0;
#endif
  return forks.load(std::memory_order_relaxed);
}

}  // namespace veltrano::recman
