// Forks, as the record manager notes them: a child of a fork must not touch
// what its parent opened (LMDB environments, lock files), so the engine and
// the store compare the count they saw with the process's.
#ifndef VELTRANO_PLATFORM_RECMAN_FORKS_H_
#define VELTRANO_PLATFORM_RECMAN_FORKS_H_

#include <cstdint>

#include "platform/os/env.h"

namespace veltrano::recman {

// How many forks this process came out of as the child (0 in a process that
// was not forked, and where the system has no fork). Cheap: a load, no
// system call. REQUIRES: count_forks() called before the first fork that
// should count (the engine and each store call it when they are made).
uint64_t forks_so_far();

// Has env count this process's forks from now on (once per process; later
// calls do nothing).
void count_forks(os::Env& env);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_FORKS_H_
