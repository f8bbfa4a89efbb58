#include "platform/runtime/run_unit.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/os/env.h"
#include "tests/os/test_system.h"
#include "veltrano/export.h"
#include "veltrano/runtime.h"

// A program exported by the test executable itself: found in the process's
// own symbols (on Windows, the executable's exports).
extern "C" VELTRANO_EXPORT int PROCESSPROG(void* a) {
  *static_cast<int*>(a) = 42;
  return 3;
}

namespace veltrano::runtime {
namespace {

class RunUnitTest : public ::testing::Test {
 protected:
  RunUnit unit;
  RunUnit::Scope scope{unit};
};

int answer_one(int, void**) {
  return 1;
}
int answer_two(int, void**) {
  return 2;
}
int count_arguments(int argc, void**) {
  return argc;
}

TEST_F(RunUnitTest, NamesMatchRegardlessOfCaseAndTrailingSpaces) {
  veltrano_register("Sconr995", answer_one);
  for (const char* name : {"Sconr995", "SCONR995", "sconr995", "sconr995   "}) {
    EXPECT_EQ(veltrano_call(name, 0, nullptr), 1) << name;
  }
}

TEST_F(RunUnitTest, ARegisteredProgramReplacesEveryOtherAnswer) {
  veltrano_provide("PROCESSPROG", answer_one);
  int value = 0;
  void* argv[] = {&value};
  // The process's own symbol answers before a stand-in.
  EXPECT_EQ(veltrano_call("processprog", 1, argv), 3);
  EXPECT_EQ(value, 42);
  veltrano_entry* entry = veltrano_lookup("PROCESSPROG");
  veltrano_register("PROCESSPROG", answer_two);
  EXPECT_EQ(veltrano_call_entry(entry, 1, argv), 2) << "a handle follows a later registration";
  veltrano_register("PROCESSPROG", nullptr);
  EXPECT_EQ(veltrano_call_entry(entry, 1, argv), 3);
  // A registration also beats the run-time's built-ins.
  veltrano_register("CBL_TOUPPER", answer_two);
  EXPECT_EQ(veltrano_call("CBL_TOUPPER", 2, argv), 2);
}

TEST_F(RunUnitTest, AStandInAnswersOnlyWhenNothingElseDoes) {
  veltrano_provide("SCONR31", count_arguments);
  void* argv[4] = {};
  EXPECT_EQ(veltrano_call("SCONR31", 4, argv), 4);
  veltrano_register("SCONR31", answer_two);
  EXPECT_EQ(veltrano_call("SCONR31", 4, argv), 2);
}

TEST_F(RunUnitTest, LocatesALibraryBySuiteNameAndCallsItsPrograms) {
  unit.set_library_path(std::string("/nonexistent-dir") + os::testing::kExpectedPathListSeparator +
                        VELTRANO_TEST_LIBRARY_DIR);
  EXPECT_EQ(veltrano_locate_library("Missing.dll"), 1);
  EXPECT_EQ(veltrano_locate_library("VeltranoTestLib.dll"), 0);
  EXPECT_EQ(veltrano_locate_library("VELTRANOTESTLIB.DLL  "), 0);
  int a = 1, b = 2;
  void* argv[] = {&a, &b};
  EXPECT_EQ(veltrano_call("libprog", 2, argv), 7);
  EXPECT_EQ(a, 101);
  EXPECT_EQ(b, 202);
}

// A program of a library called with fewer arguments than it takes finds
// null in each missing one, whatever the caller's list holds past its count:
// up to 16 arguments always, and up to 32 when the call passes more than 16.
TEST_F(RunUnitTest, ALibraryProgramFindsNullInTheArgumentsNotPassed) {
  unit.set_library_path(VELTRANO_TEST_LIBRARY_DIR);
  ASSERT_EQ(veltrano_locate_library("VeltranoTestLib.dll"), 0);
  const std::pair<const char*, std::vector<int>> cases[] = {
      {"LIBARGS16", {1, 2, 5, 15, 16, 17, 20}},
      {"LIBARGS24", {17, 19, 23, 24}},
  };
  for (const auto& [program, counts] : cases) {
    for (int argc : counts) {
      int count = -1;
      unsigned bits = 0;
      static int junk;
      void* argv[32];
      for (void*& arg : argv) arg = &junk;  // what a caller's list may hold past its count
      argv[0] = &count;
      argv[1] = &bits;
      const int parameters = program == std::string("LIBARGS16") ? 16 : 24;
      const int passed = std::min(argc, parameters) - 1;  // of the arguments after the first
      ASSERT_EQ(veltrano_call(program, argc, argv), 0) << program << " " << argc;
      EXPECT_EQ(count, passed) << program << " " << argc;
      if (argc >= 2) {
        EXPECT_EQ(bits, (1u << passed) - 1) << program << " " << argc;
      }
    }
  }
}

struct Counter {
  int calls = 0;
  static inline int destroyed = 0;
};

void* make_counter() {
  return new Counter();
}
void drop_counter(void* state) {
  ++Counter::destroyed;
  delete static_cast<Counter*>(state);
}

TEST_F(RunUnitTest, CancelGivesAProgramFreshWorkingState) {
  Counter::destroyed = 0;
  auto* first =
      static_cast<Counter*>(veltrano_program_state("KOVIR01", make_counter, drop_counter));
  first->calls = 5;
  EXPECT_EQ(veltrano_program_state("kovir01 ", make_counter, drop_counter), first);
  veltrano_cancel("Kovir01");
  EXPECT_EQ(Counter::destroyed, 1);
  auto* fresh =
      static_cast<Counter*>(veltrano_program_state("KOVIR01", make_counter, drop_counter));
  EXPECT_EQ(fresh->calls, 0);
  veltrano_cancel("NOSTATE");
  EXPECT_EQ(Counter::destroyed, 1);
}

Counter* counter_through(veltrano_state_memo& memo) {
  return static_cast<Counter*>(
      veltrano_program_state_memo(&memo, "KOVIA03", make_counter, drop_counter));
}

TEST_F(RunUnitTest, AStateMemoHoldsUntilAStateIsReleased) {
  veltrano_state_memo memo{};
  Counter* state = counter_through(memo);
  ASSERT_NE(state, nullptr);
  state->calls = 7;
  EXPECT_EQ(counter_through(memo), state);
  EXPECT_EQ(veltrano_program_state("kovia03", make_counter, drop_counter), state);
  veltrano_program_state("OTHER", make_counter, drop_counter);
  veltrano_cancel("OTHER");
  EXPECT_EQ(counter_through(memo), state) << "another program's state went";
  veltrano_cancel("KOVIA03");
  Counter* fresh = counter_through(memo);
  EXPECT_EQ(fresh->calls, 0) << "after a cancel";
  fresh->calls = 9;
  unit.release_all_states();
  EXPECT_EQ(counter_through(memo)->calls, 0) << "after every state was released";
}

TEST(RunUnit, AStateMemoIsNeverTrustedInAnotherRunUnit) {
  veltrano_state_memo memo{};
  // One run unit after the other, likely at the same address, as one test
  // after another builds them.
  for (int round = 0; round < 2; ++round) {
    RunUnit unit;
    RunUnit::Scope scope(unit);
    Counter* state = counter_through(memo);
    ASSERT_NE(state, nullptr);
    EXPECT_EQ(state->calls, 0) << "round " << round << ": a state of an earlier run unit";
    state->calls = 7;
    EXPECT_EQ(veltrano_program_state("KOVIA03", make_counter, drop_counter), state);
  }
}

TEST(RunUnit, EndingARunUnitReleasesEveryState) {
  Counter::destroyed = 0;
  {
    RunUnit unit;
    RunUnit::Scope scope(unit);
    veltrano_program_state("A", make_counter, drop_counter);
    veltrano_program_state("B", make_counter, drop_counter);
  }
  EXPECT_EQ(Counter::destroyed, 2);
}

// Whether the library of file is loaded, without loading it.
bool loaded(const char* file) {
  return os::testing::library_loaded(file);
}

TEST(RunUnit, AStateKeepsTheLibraryOfItsCodeLoadedUntilItIsReleased) {
  // The caller loads a library, calls a program of it that keeps a working
  // state, and unloads the library again, as a C caller does with dlclose or
  // a COBOL run-time at STOP RUN. The state's release, later, still runs the
  // library's code: until then the library stays loaded.
  using Program = int (*)(void*, void*);
  for (bool by_cancel : {true, false}) {
    SCOPED_TRACE(by_cancel ? "cancel" : "end of the run unit");
    ASSERT_FALSE(loaded(VELTRANO_STATE_LIBRARY));
    int released = 0;
    {
      RunUnit unit;
      RunUnit::Scope scope(unit);
      void* library = os::testing::load_library_directly(VELTRANO_STATE_LIBRARY);
      ASSERT_NE(library, nullptr);
      auto program = reinterpret_cast<Program>(os::testing::symbol_directly(library, "LIBSTATE"));
      ASSERT_NE(program, nullptr);
      int calls = 0;
      program(&calls, &released);
      program(&calls, &released);
      EXPECT_EQ(calls, 2);
      os::testing::unload_library_directly(library);
      EXPECT_TRUE(loaded(VELTRANO_STATE_LIBRARY)) << "held by the state";
      if (by_cancel) {
        veltrano_cancel("LIBSTATE");
        EXPECT_EQ(released, 1);
        EXPECT_FALSE(loaded(VELTRANO_STATE_LIBRARY)) << "let go with the state";
      }
    }
    EXPECT_EQ(released, 1);
    EXPECT_FALSE(loaded(VELTRANO_STATE_LIBRARY));
  }
}

TEST_F(RunUnitTest, TheClockIsReplaceable) {
  unit.set_clock([] { return ClockReading{2026, 12, 22, 9, 5, 7, 3}; });
  char date[8], time[8];
  veltrano_current_date(date);
  veltrano_current_time(time);
  EXPECT_EQ(std::string(date, 8), "20261222");
  EXPECT_EQ(std::string(time, 8), "09050703");
}

TEST_F(RunUnitTest, AClockThatFailsReadsAsZeros) {
  unit.set_clock([]() -> ClockReading { throw std::runtime_error("clock unreadable"); });
  char date[8], time[8];
  std::memset(date, '#', sizeof date);
  std::memset(time, '#', sizeof time);
  ::testing::internal::CaptureStderr();
  EXPECT_NO_THROW(veltrano_current_date(date));
  EXPECT_NO_THROW(veltrano_current_time(time));
  EXPECT_NE(::testing::internal::GetCapturedStderr().find("clock unreadable"), std::string::npos);
  EXPECT_EQ(std::string(date, 8), "00000000");
  EXPECT_EQ(std::string(time, 8), "00000000");
}

TEST_F(RunUnitTest, DateAndTimeTogetherComeFromOneReading) {
  // A clock that moves on at every reading, across midnight: the date of
  // one reading and the time of the next would name a moment a day off.
  int readings = 0;
  unit.set_clock([&readings] {
    return readings++ == 0 ? ClockReading{2026, 12, 22, 23, 59, 59, 99}
                           : ClockReading{2026, 12, 23, 0, 0, 0, 0};
  });
  char date[8], time[8];
  veltrano_current_date_time(date, time);
  EXPECT_EQ(readings, 1);
  EXPECT_EQ(std::string(date, 8), "20261222");
  EXPECT_EQ(std::string(time, 8), "23595999");
  // And a clock that fails: both read as zeros.
  unit.set_clock([]() -> ClockReading { throw std::runtime_error("clock unreadable"); });
  ::testing::internal::CaptureStderr();
  veltrano_current_date_time(date, time);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(std::string(date, 8) + std::string(time, 8), std::string(16, '0'));
  // An empty clock is the system clock again.
  unit.set_clock(nullptr);
  veltrano_current_date_time(date, time);
  EXPECT_NE(std::string(date, 8), "00000000");
}

// The text of a second is kept between readings: each reading still shows
// its own moment, whichever field moved since the last one.
TEST_F(RunUnitTest, DateAndTimeFollowEveryFieldOfTheClock) {
  const struct {
    ClockReading reading;
    const char* text;
  } cases[] = {
      {{2026, 12, 22, 23, 59, 58, 10}, "2026122223595810"},
      {{2026, 12, 22, 23, 59, 58, 11}, "2026122223595811"},  // the hundredths alone
      {{2026, 12, 22, 23, 59, 59, 11}, "2026122223595911"},  // the second
      {{2026, 12, 22, 23, 58, 59, 11}, "2026122223585911"},  // the minute
      {{2026, 12, 22, 22, 58, 59, 11}, "2026122222585911"},  // the hour
      {{2026, 12, 21, 22, 58, 59, 11}, "2026122122585911"},  // the day
      {{2026, 11, 21, 22, 58, 59, 11}, "2026112122585911"},  // the month
      {{2025, 11, 21, 22, 58, 59, 11}, "2025112122585911"},  // the year
  };
  for (const auto& c : cases) {
    unit.set_clock([&c] { return c.reading; });
    char both[16];
    veltrano_current_date_time(both, both + 8);
    EXPECT_EQ(std::string(both, 16), c.text);
  }
  unit.set_clock(nullptr);
}

TEST(RunUnit, SystemClockGivesDigitsOnly) {
  RunUnit unit;
  RunUnit::Scope scope(unit);
  char both[16];
  veltrano_current_date(both);
  veltrano_current_time(both + 8);
  for (char c : both) EXPECT_TRUE(c >= '0' && c <= '9');
}

// The system clock keeps the broken-down date for the current second; what
// it answers is the local time of one of the seconds around the reading,
// in every thread, with hundredths 0 to 99.
TEST(RunUnit, TheSystemClockIsTheLocalTimeOfTheSecond) {
  auto local = [](time_t t) {
#ifdef _WIN32
    // (The C library's own local time follows rules of its own there; the
    // system's Env is checked against the system in the tests of that layer.)
    os::LocalTime lt;
    if (!os::default_env()->local_time(int64_t{t} * 1'000'000, &lt).ok()) return ClockReading{};
    return ClockReading{lt.year, lt.month, lt.day, lt.hour, lt.minute, lt.second, 0};
#else
    std::tm tm{};
    localtime_r(&t, &tm);
    return ClockReading{tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday, tm.tm_hour,
                        tm.tm_min,         tm.tm_sec,     0};
#endif
  };
  auto same_second = [](const ClockReading& a, const ClockReading& b) {
    return a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second;
  };
  auto check = [&] {
    for (int i = 0; i < 1000; ++i) {
      const time_t before = ::time(nullptr);
      const ClockReading reading = veltrano::runtime::fast_clock_reading(*os::default_env());
      const time_t after = ::time(nullptr);
      bool matched = false;
      // The coarse clock may lag the precise one by one tick.
      for (time_t t = before - 1; t <= after && !matched; ++t)
        matched = same_second(reading, local(t));
      EXPECT_TRUE(matched) << i;
      EXPECT_GE(reading.hundredths, 0);
      EXPECT_LE(reading.hundredths, 99);
    }
  };
  check();
  std::thread other(check);
  other.join();
}

int ask_first(int argc, void** argv) {
  auto* seen = static_cast<std::vector<int>*>(argv[0]);
  seen->push_back(veltrano_first_program());
  if (argc > 1) veltrano_call("ASKFIRST", 1, argv);
  return 0;
}

TEST_F(RunUnitTest, KnowsWhetherAProgramRunsFirstOrWasCalled) {
  veltrano_register("ASKFIRST", ask_first);
  std::vector<int> seen;
  void* argv[] = {&seen, nullptr};
  veltrano_run("ASKFIRST", 2, argv);
  veltrano_call("ASKFIRST", 1, argv);
  EXPECT_EQ(seen, (std::vector<int>{1, 0, 0}));
}

TEST(RunUnitDeathTest, ACallOfANameThatNothingAnswersEndsTheRunUnit) {
  EXPECT_EXIT(
      {
        RunUnit unit;
        RunUnit::Scope scope(unit);
        veltrano_call("NOSUCHPROGRAM", 0, nullptr);
      },
      ::testing::ExitedWithCode(1), "run unit ended: program 'NOSUCHPROGRAM' not found");
}

TEST(RunUnitDeathTest, StopRunReleasesStatesAndEndsTheProcess) {
  EXPECT_EXIT(
      {
        RunUnit unit;
        RunUnit::Scope scope(unit);
        veltrano_program_state("A", make_counter, [](void* s) {
          std::fputs("state released\n", stderr);
          drop_counter(s);
        });
        veltrano_stop_run(4, "file catalogue lookup failed");
      },
      ::testing::ExitedWithCode(4),
      "state released\n.*run unit ended: file catalogue lookup failed");
}

TEST(RunUnitDeathTest, TheProcessEndingReleasesTheDefaultRunUnitsStatesOnce) {
  // As the first library to go at the end of a Windows process asks: the
  // states of the process's run unit, newest first, while every library is
  // there; a second library's ask, and the exit handler after it, find
  // nothing left. A run unit of a program's own is left to its owner.
  EXPECT_EXIT(
      {
        RunUnit& own = *new RunUnit();  // never destroyed
        RunUnit::Scope scope(RunUnit::current());
        veltrano_program_state("OLDER", make_counter, [](void* s) {
          std::fputs("older released\n", stderr);
          drop_counter(s);
        });
        veltrano_program_state("NEWER", make_counter, [](void* s) {
          std::fputs("newer released\n", stderr);
          drop_counter(s);
        });
        {
          RunUnit::Scope inner(own);
          veltrano_program_state("OWN", make_counter, [](void* s) {
            std::fputs("own released\n", stderr);
            drop_counter(s);
          });
        }
        veltrano_process_ending();
        std::fputs("ended\n", stderr);
        veltrano_process_ending();
        std::exit(0);
      },
      ::testing::ExitedWithCode(0), "^newer released\nolder released\nended\n$");
}

TEST_F(RunUnitTest, AStopHandlerObservesTheEnd) {
  struct Ended {
    int code;
  };
  unit.set_stop_handler([](int code, std::string_view) { throw Ended{code}; });
  try {
    veltrano_stop_run(0, "x");
    FAIL();
  } catch (const Ended& e) {
    EXPECT_EQ(e.code, 1);
  }
}

TEST_F(RunUnitTest, CallsAProcessSymbolWithManyArguments) {
  // Arity dispatch: every count up to the maximum reaches the symbol.
  int value = 0;
  std::vector<void*> argv(20, &value);
  EXPECT_EQ(veltrano_call("PROCESSPROG", 20, argv.data()), 3);
  EXPECT_EQ(value, 42);
}

}  // namespace
}  // namespace veltrano::runtime

namespace veltrano::runtime {
namespace {

TEST_F(RunUnitTest, KeepsTheInstallationsSuiteModuleNamesByPosition) {
  EXPECT_EQ(veltrano_set_suite_module(1, "Sconr.dll  "), 0);
  EXPECT_EQ(veltrano_set_suite_module(0, "x"), -1);
  EXPECT_EQ(veltrano_set_suite_module(54, "x"), -1);
  char out[16];
  EXPECT_EQ(veltrano_suite_module(1, out, sizeof out), 0);
  EXPECT_STREQ(out, "Sconr.dll");
  EXPECT_EQ(veltrano_suite_module(1, out, 5), 1) << "does not fit";
  EXPECT_EQ(veltrano_suite_module(2, out, sizeof out), 1) << "blank";
  EXPECT_EQ(veltrano_suite_module(99, out, sizeof out), 1);
}

}  // namespace
}  // namespace veltrano::runtime

namespace veltrano::runtime {
namespace {

int count_release_calls(int, void**) {
  static int calls = 0;
  return ++calls;
}

TEST(RunUnit, ProgramsLettingGoOfTheirStateCallIntoTheirOwnRunUnit) {
  RunUnit outer;
  RunUnit::Scope outer_scope(outer);
  veltrano_register("RELEASED", answer_one);
  static int answer = 0;
  {
    auto inner = std::make_unique<RunUnit>();
    {
      RunUnit::Scope inner_scope(*inner);
      veltrano_register("RELEASED", count_release_calls);
      veltrano_program_state("HOLDER", make_counter, [](void* state) {
        answer = veltrano_call("RELEASED", 0, nullptr);
        drop_counter(state);
      });
    }
    inner.reset();  // the outer unit is current now
  }
  EXPECT_EQ(answer, 1) << "the call went to the released unit's own program";
  EXPECT_EQ(&RunUnit::current(), &outer);
}

}  // namespace
}  // namespace veltrano::runtime

extern "C" VELTRANO_EXPORT int NULLCHECK(void* a, void* b, void* c, void* d, void* e, void* f,
                                         void* g, void* h, void* i) {
  void* all[] = {a, b, c, d, e, f, g, h, i};
  int missing = 0;
  for (void* p : all) missing += p == nullptr;
  return missing;
}

namespace veltrano::runtime {
namespace {

TEST_F(RunUnitTest, ArgumentsACallerLeftOutArriveAsNull) {
  int x = 0;
  std::vector<void*> argv(9, &x);
  EXPECT_EQ(veltrano_call("NULLCHECK", 9, argv.data()), 0);
  EXPECT_EQ(veltrano_call("NULLCHECK", 3, argv.data()), 6);
  EXPECT_EQ(veltrano_call("NULLCHECK", 0, nullptr), 9);
}

}  // namespace
}  // namespace veltrano::runtime
