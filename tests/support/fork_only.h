// Tests whose child process goes on from fork() with a copy of its parent's
// memory: the parent's open log or run unit, a counter in memory both share,
// a limit set in the child alone. Windows has no fork; there each such test
// is still listed, and skipped with the reason, in place of its body:
//
//   #if VELTRANO_TESTS_HAVE_FORK
//   TEST_F(LogTest, AChildAppendsThroughItsParentsLog) { ... }
//   #else
//   VELTRANO_SKIPPED_WITHOUT_FORK(LogTest, AChildAppendsThroughItsParentsLog)
//   #endif
#ifndef VELTRANO_TESTS_SUPPORT_FORK_ONLY_H_
#define VELTRANO_TESTS_SUPPORT_FORK_ONLY_H_

#include <gtest/gtest.h>

#ifdef _WIN32
#define VELTRANO_TESTS_HAVE_FORK 0
#else
#define VELTRANO_TESTS_HAVE_FORK 1
#endif

#define VELTRANO_SKIPPED_WITHOUT_FORK_REASON                                                   \
  "its child process goes on from fork() with a copy of the parent's memory; this system has " \
  "no fork()"

#define VELTRANO_SKIPPED_WITHOUT_FORK(fixture, name)      \
  TEST_F(fixture, name) {                                 \
    GTEST_SKIP() << VELTRANO_SKIPPED_WITHOUT_FORK_REASON; \
  }

#endif  // VELTRANO_TESTS_SUPPORT_FORK_ONLY_H_
