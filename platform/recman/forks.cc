#include "platform/recman/forks.h"

#include <atomic>

#include "platform/os/env.h"

namespace veltrano::recman {
namespace {
std::atomic<uint64_t> forks{0};
}  // namespace

uint64_t forks_so_far() {
  return forks.load(std::memory_order_relaxed);
}

void count_forks(os::Env& env) {
  // getpid() at every look would cost a system call; a fork is counted as
  // it happens instead (never, where the system has no fork).
  [[maybe_unused]] static const bool registered = [&env] {
    env.at_fork_child([] { ++forks; });
    return true;
  }();
}

}  // namespace veltrano::recman
