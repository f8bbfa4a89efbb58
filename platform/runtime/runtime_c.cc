// The C interface of the host run-time: every function forwards to the
// current run unit. No exception leaves this file, except through the calls
// of programs (veltrano_call, veltrano_call_entry, veltrano_run) and
// veltrano_stop_run, by which a test's stop handler may unwind on purpose.
#include <cstdio>
#include <cstring>
#include <exception>
#include <string>

#include "platform/runtime/run_unit.h"
#include "veltrano/runtime.h"

using veltrano::runtime::ClockReading;
using veltrano::runtime::PathResolver;
using veltrano::runtime::RunUnit;

namespace {

// A null C string becomes an empty view, because building a string_view from a null pointer is
// undefined. The run unit is thus handed an empty name in place of a null one.
std::string_view name_of(const char* name) {
  return name == nullptr ? std::string_view() : name;
}

// Fills exactly width characters from the right, zero-padded and without a terminator: 7 in width
// 2 gives "07". Digits that do not fit are lost from the left, so 123 in width 2 gives "23". The
// value must not be negative, since its remainders would then give characters below '0'.
void write_digits(char* out, int value, int width) {
  for (int i = width - 1; i >= 0; --i) {
    out[i] = static_cast<char>('0' + value % 10);
    value /= 10;
  }
}

// Runs f and passes its result on. An exception is reported on stderr and turned into on_error,
// which each caller picks to suit its own result. C callers cannot handle a C++ exception, and
// noexcept makes certain that none gets past this point.
template <typename F>
int guarded(F&& f, int on_error) noexcept {
  try {
    return f();
  } catch (const std::exception& e) {
    std::fprintf(stderr, "veltrano: run-time error: %s\n", e.what());
  } catch (...) {
    std::fprintf(stderr, "veltrano: run-time error\n");
  }
  return on_error;
}

// Eight characters, year first: 5 March 2024 gives "20240305".
void write_date(char* out, const ClockReading& now) {
  write_digits(out, now.year, 4);
  write_digits(out + 4, now.month, 2);
  write_digits(out + 6, now.day, 2);
}

// Eight characters down to the hundredths: 9:05:07.04 gives "09050704".
void write_time(char* out, const ClockReading& now) {
  write_digits(out, now.hour, 2);
  write_digits(out + 2, now.minute, 2);
  write_digits(out + 4, now.second, 2);
  write_digits(out + 6, now.hundredths, 2);
}

// Writes the current run unit's clock reading through write; a clock that
// fails (an injected one may throw) reads as zeros in every field in outs.
template <typename Write, typename... Out>
void write_stamp(Write write, Out*... outs) noexcept {
  // The reading and the writing share one guard, so a failure in either leads to the zeros below.
  const int failed = guarded(
      [&] {
        write(RunUnit::current().now());
        return 0;
      },
      1);
  // Every field is overwritten in full with the character '0', not with NUL bytes. Each pointer in
  // outs must therefore have room for 8 characters.
  if (failed != 0) (std::memset(outs, '0', 8), ...);
}

}  // namespace

extern "C" {

int veltrano_register(const char* name, veltrano_program program) {
  return guarded([&] { return RunUnit::current().register_program(name_of(name), program); }, -1);
}

int veltrano_provide(const char* name, veltrano_program program) {
  return guarded([&] { return RunUnit::current().provide(name_of(name), program); }, -1);
}

// Calls run the program outside any guard: a test's stop handler may unwind
// through them, and programs themselves never throw.
int veltrano_call(const char* name, int argc, void** argv) {
  return RunUnit::current().call(name_of(name), argc, argv);
}

// A failed lookup answers null without a message. Passing that null on to veltrano_call_entry ends
// the run there.
veltrano_entry* veltrano_lookup(const char* name) {
  try {
    return RunUnit::current().lookup(name_of(name));
  } catch (...) {
    return nullptr;
  }
}

int veltrano_call_entry(veltrano_entry* entry, int argc, void** argv) {
  // stop_run does not return: it ends the process or unwinds by a throw, so the null entry is not
  // dereferenced below.
  if (entry == nullptr) RunUnit::current().stop_run(1, "call through an empty program handle");
  // The call goes to the run unit that owns the entry, not to the current one, so a handle kept
  // across a Scope still runs where it was looked up.
  return entry->unit->call(entry, argc, argv);
}

int veltrano_cancel(const char* name) {
  return guarded([&] { return RunUnit::current().cancel(name_of(name)); }, 0);
}

void* veltrano_program_state(const char* name, veltrano_state_create create,
                             veltrano_state_destroy destroy) {
  try {
    return RunUnit::current().program_state(name_of(name), create, destroy);
  } catch (...) {
    return nullptr;
  }
}

void* veltrano_program_state_memo(veltrano_state_memo* memo, const char* name,
                                  veltrano_state_create create, veltrano_state_destroy destroy) {
  try {
    RunUnit& unit = RunUnit::current();
    // The memo is optional; without one the state is looked up by name on each call.
    if (memo == nullptr) return unit.program_state(name_of(name), create, destroy);
    return unit.program_state(*memo, name_of(name), create, destroy);
  } catch (...) {
    return nullptr;
  }
}

int veltrano_locate_library(const char* suite_name) {
  return guarded([&] { return RunUnit::current().locate_library(name_of(suite_name)); }, 1);
}

int veltrano_run(const char* name, int argc, void** argv) {
  return RunUnit::current().run(name_of(name), argc, argv);
}

int veltrano_first_program(void) {
  return guarded([] { return RunUnit::current().first_program() ? 1 : 0; }, 0);
}

void veltrano_current_date(char out[8]) {
  write_stamp([&](const ClockReading& now) { write_date(out, now); }, out);
}

void veltrano_current_time(char out[8]) {
  write_stamp([&](const ClockReading& now) { write_time(out, now); }, out);
}

// Date and time come from a single reading. Two separate calls around midnight could pair the old
// day's date with the new day's time.
void veltrano_current_date_time(char date[8], char time[8]) {
  // The text of the date and of the time up to the second, made once a
  // second: a call writes the hundredths alone.
  struct Kept {
    // Hour, minute and second of -1 match no real reading, so a thread's first call always builds
    // the text.
    ClockReading second{0, 0, 0, -1, -1, -1, 0};
    char date[8];
    char time[8];
  };
  thread_local Kept kept;
  write_stamp(
      [&](const ClockReading& now) {
        const ClockReading& k = kept.second;
        // The seconds are compared first because they change most often. The whole date is
        // compared too, since another run unit or a newly set clock may show the same time on
        // another day. The kept text depends on these six fields alone, so it can be shared
        // between run units.
        if (now.second != k.second || now.minute != k.minute || now.hour != k.hour ||
            now.day != k.day || now.month != k.month || now.year != k.year) {
          write_date(kept.date, now);
          write_time(kept.time, now);
          kept.second = now;
        }
        std::memcpy(date, kept.date, 8);
        // Only the six characters up to the second are reused; the kept hundredths belong to an
        // older reading. After a call at 12:30:15.20, one at 12:30:15.87 copies "123015" and
        // writes "87".
        std::memcpy(time, kept.time, 6);
        write_digits(time + 6, now.hundredths, 2);
      },
      date, time);
}

void veltrano_stop_run(int exit_code, const char* reason) {
  RunUnit::current().stop_run(exit_code, reason == nullptr ? "stop run" : reason);
}

void veltrano_process_ending(void) {
  guarded(
      [] {
        RunUnit::process_ending();
        return 0;
      },
      0);
}

// suite_path is taken by its length and needs no terminator, while the result in out is
// terminated. On any failure out is left untouched.
int veltrano_resolve_path(const char* suite_path, size_t length, char* out, size_t out_size) {
  return guarded(
      [&] {
        if (suite_path == nullptr || out == nullptr || out_size == 0)
          return PathResolver::kInvalidFileName;
        std::filesystem::path resolved;
        int status =
            RunUnit::current().paths().resolve(std::string_view(suite_path, length), &resolved);
        if (status != 0) return status;
        // UTF-8 on Windows; on POSIX the path's own bytes.
        const std::u8string text = resolved.u8string();
        // The terminator counts: a path of 20 bytes needs an out_size of at least 21. A path that
        // does not fit is refused rather than cut short, as a shortened path could name another
        // file.
        if (text.size() + 1 > out_size) return PathResolver::kInvalidFileName;
        std::memcpy(out, text.c_str(), text.size() + 1);
        return PathResolver::kOk;
      },
      PathResolver::kInvalidFileName);
}

int veltrano_set_data_root(const char* directory) {
  return guarded(
      [&] {
        // A null directory is passed on as an empty one, because a path or string cannot be built
        // from a null pointer.
        RunUnit::current().paths().set_data_root(directory == nullptr ? "" : directory);
        return 0;
      },
      -1);
}

int veltrano_map_drive(char letter, const char* directory) {
  return guarded(
      [&] {
        RunUnit::current().paths().map_drive(letter, directory == nullptr ? "" : directory);
        return 0;
      },
      -1);
}

int veltrano_set_suite_module(int position, const char* name) {
  return guarded(
      [&] { return RunUnit::current().set_suite_module(position, name_of(name)) ? 0 : -1; }, -1);
}

int veltrano_suite_module(int position, char* out, size_t out_size) {
  return guarded(
      [&] {
        std::string name = RunUnit::current().suite_module(position);
        // An empty name and a buffer that is too small both answer 1 and leave out unchanged. A
        // name of 8 characters needs an out_size of 9.
        if (name.empty() || out == nullptr || name.size() + 1 > out_size) return 1;
        std::memcpy(out, name.c_str(), name.size() + 1);
        return 0;
      },
      1);
}

int veltrano_set_library_path(const char* path) {
  return guarded(
      [&] {
        RunUnit::current().set_library_path(name_of(path));
        return 0;
      },
      -1);
}

}  // extern "C"
