#include "platform/recman/forks.h"

#include <atomic>
#include <mutex>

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
  static std::once_flag once;
  std::call_once(once, [] { pthread_atfork(nullptr, nullptr, [] { ++forks; }); });
#endif
  return forks.load(std::memory_order_relaxed);
}

}  // namespace veltrano::recman
