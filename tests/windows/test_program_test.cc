// The test programs of the Windows build themselves. A thread started just before a program ends
// can take the whole process down under wine (tests/support/thread_watcher_start_windows.cc), so
// what GoogleTest does in a test, however late, starts no thread.
#include <gtest/gtest.h>

#include "tests/support/process_threads.h"

namespace veltrano::testing {
namespace {

TEST(TestProgramTest, ATraceOfTheMainThreadStartsNoThread) {
  const int before = threads_of_this_process();
  ASSERT_GT(before, 0);
  // GoogleTest's first per-thread value of this thread, unless one was made before main().
  { SCOPED_TRACE("a trace at the end of a test"); }
  EXPECT_EQ(threads_of_this_process(), before);
}

}  // namespace
}  // namespace veltrano::testing
