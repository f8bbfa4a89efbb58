#include "platform/recman/forks.h"

#include <atomic>

#include "platform/os/env.h"

namespace veltrano::recman {
namespace {
std::atomic<uint64_t> forks{0};
}  // namespace

uint64_t forks_so_far() {
  // getpid() at every call would cost a system call; a fork is counted as
  // it happens instead (never, where the system has no fork).
  [[maybe_unused]] static const bool registered = [] {
    os::default_env()->at_fork_child([] { ++forks; });
    return true;
  }();
  return forks.load(std::memory_order_relaxed);
}

}  // namespace veltrano::recman
