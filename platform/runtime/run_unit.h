// The run unit: the programs of one process that call each other by name.
//
// A run unit holds the program registry (registered programs, built-ins,
// located libraries, stand-ins), each program's working state, the clock, the
// path resolver and the library search path. The C interface in
// include/veltrano/runtime.h acts on the current run unit; a process gets a
// default one on first use, and a test builds its own and makes it current
// with a Scope, so that every test starts from a fresh world.
//
// Resolution of a name, first match wins:
//   1. programs registered with veltrano_register;
//   2. the run-time's built-ins (CBL_TOUPPER, CBL_TOLOWER, EXTFH);
//   3. exported symbols of the libraries located so far, in location order;
//   4. exported symbols of the process (the executable and every library it
//      loaded globally, the module library among them; on Windows, which
//      has no global symbol scope, the exports of the executable and of
//      every module loaded in the process);
//   5. stand-ins offered with veltrano_provide.
// Exported symbols take their arguments as fixed pointer parameters
// (int NAME(void*, void*, ...)); registered programs and stand-ins take
// (argc, argv).
//
// Thread safety: bookkeeping is guarded by a mutex, never held while a
// program runs, so programs may call and cancel freely.
#ifndef VELTRANO_PLATFORM_RUNTIME_RUN_UNIT_H_
#define VELTRANO_PLATFORM_RUNTIME_RUN_UNIT_H_

#include <array>
#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "platform/os/env.h"
#include "platform/runtime/path_resolver.h"
#include "veltrano/runtime.h"

struct veltrano_entry;

namespace veltrano::runtime {

// A reading of the clock, local time.
struct ClockReading {
  int year = 2000, month = 1, day = 1;
  int hour = 0, minute = 0, second = 0, hundredths = 0;
};
using Clock = std::function<ClockReading()>;
// The system clock in local time: one reading of the coarse real-time
// clock (when it ticks at least every hundredth of a second, else of the
// precise one), the broken-down local date and time kept, per thread, for
// the current second. The clock is env's.
ClockReading fast_clock_reading(os::Env& env);

// Normalises a program name: letters to upper case, trailing spaces and
// everything from the first NUL dropped.
std::string normalise_name(std::string_view name);

class RunUnit {
 public:
  // A run unit whose libraries, clock and start-up go through env.
  // REQUIRES: env outlives the run unit.
  explicit RunUnit(os::Env& env);
  // A run unit on the system's Env: for the callers at the run-time's outer
  // edge (the process's default run unit, a program's or a test's own).
  RunUnit();
  ~RunUnit();  // releases every program's working state, current meanwhile
  RunUnit(const RunUnit&) = delete;
  RunUnit& operator=(const RunUnit&) = delete;

  // The current run unit: the innermost Scope's, else the process default
  // (created on first use, with the installation's start-up run once).
  static RunUnit& current();

  // Makes a run unit current for its lifetime.
  class Scope {
   public:
    explicit Scope(RunUnit& unit);
    ~Scope();
    Scope(const Scope&) = delete;
    Scope& operator=(const Scope&) = delete;

   private:
    RunUnit* previous_;
  };

  int register_program(std::string_view name, veltrano_program program);
  int provide(std::string_view name, veltrano_program program);
  veltrano_entry* lookup(std::string_view name);
  int call(veltrano_entry* entry, int argc, void** argv);
  int call(std::string_view name, int argc, void** argv);
  int run(std::string_view name, int argc, void** argv);
  bool first_program() const { return started_by_run_ && depth_ == 1; }
  int cancel(std::string_view name);
  void* program_state(std::string_view name, veltrano_state_create create,
                      veltrano_state_destroy destroy);
  // program_state through memo (see veltrano_program_state_memo).
  void* program_state(veltrano_state_memo& memo, std::string_view name,
                      veltrano_state_create create, veltrano_state_destroy destroy);

  int locate_library(std::string_view suite_name);
  void set_library_path(std::string_view path);
  std::vector<std::filesystem::path> library_path() const;
  // What went wrong when a library the run-time loads by name (the suite
  // library of the start-up, a library located by suite name) was looked
  // for: "libveltrano-suite.dll is in none of C:\orva\lib", or "load <file>:
  // <the system's reason>". A program that is then not found names them in
  // the message of the end of the run.
  void note_library_problem(std::string problem);
  std::vector<std::string> library_problems() const;

  // An empty clock restores the system clock (fast_clock_reading).
  void set_clock(Clock clock);
  ClockReading now() const { return clock_ ? clock_() : fast_clock_reading(*env_); }
  os::Env& env() const { return *env_; }

  PathResolver& paths() { return paths_; }

  // The installation's suite module table, positions 1 to 53.
  static constexpr int kSuiteModules = 53;
  bool set_suite_module(int position, std::string_view name);
  std::string suite_module(int position) const;

  // Called by stop_run before the process ends: a test may record the end,
  // or throw to unwind instead of ending the process.
  using StopHandler = std::function<void(int exit_code, std::string_view reason)>;
  void set_stop_handler(StopHandler handler);
  [[noreturn]] void stop_run(int exit_code, std::string_view reason);

  // Releases every program's working state (newest first).
  void release_all_states();
  // The same while the process ends (from an exit handler, or before the
  // exit of stop_run): the libraries that held the states stay loaded, so
  // that nothing is unloaded under the exit handlers still to run.
  void release_all_states_at_exit();
  // The process is ending before the run-time's exit handler runs (a
  // library of the run unit goes first: veltrano_process_ending): releases
  // the states of the process's default run unit now, as at exit, once.
  // Does nothing when the process has no default run unit.
  static void process_ending();

  // Number of the run unit's working states: it moves on, to a number no run
  // unit of the process has had, whenever a state is released, so an answer
  // of program_state kept with its epoch holds while the epoch is the same.
  uint64_t state_epoch() const { return state_epoch_.load(std::memory_order_acquire); }

  // Number of the library generation: grows whenever a registration, a
  // stand-in or a library changes what a name may resolve to.
  uint64_t generation() const { return generation_.load(std::memory_order_acquire); }

 private:
  // A working state and what lets it go. A state whose destroy function
  // lives in a library holds a reference to that library, so the library
  // stays loaded while the state lives, whoever else unloads it (a caller's
  // dlclose or FreeLibrary, a COBOL run-time's unload at STOP RUN): the
  // state's release never calls into unloaded code.
  struct State {
    void* state = nullptr;
    veltrano_state_destroy destroy = nullptr;
    uint64_t order = 0;
    std::unique_ptr<os::LibraryHold> library;  // null for code of the executable
  };
  // Destroys a state taken out of states_, then drops its library
  // reference unless the process is ending.
  static void let_go(State state, bool drop_library);
  void release_states(bool drop_libraries);
  void resolve(veltrano_entry* entry);
  veltrano_entry* lookup_locked(const std::string& key);

  os::Env* env_;
  mutable std::mutex mutex_;
  std::unordered_map<std::string, std::unique_ptr<veltrano_entry>> entries_;
  // The name of the last lookup as it was given, and its entry (entries are
  // never dropped): a caller that calls one program by name again and again
  // finds it without normalising and hashing the name.
  static constexpr std::size_t kLastNameSize = 32;
  char last_name_[kLastNameSize] = {};
  std::size_t last_name_size_ = 0;
  veltrano_entry* last_entry_ = nullptr;
  std::unordered_map<std::string, veltrano_program> registered_;
  std::unordered_map<std::string, veltrano_program> provided_;
  void state_released();  // with mutex_ held

  std::unordered_map<std::string, State> states_;
  uint64_t state_order_ = 0;
  std::atomic<uint64_t> state_epoch_;
  // Normalised suite name and the library located under it.
  std::vector<std::pair<std::string, std::unique_ptr<os::Library>>> libraries_;
  std::vector<std::filesystem::path> library_path_;
  std::vector<std::string> library_problems_;
  std::array<std::string, kSuiteModules> suite_modules_;
  std::atomic<uint64_t> generation_{1};
  Clock clock_;  // empty: the system clock
  PathResolver paths_;
  StopHandler stop_handler_;
  bool started_by_run_ = false;
  int depth_ = 0;
};

}  // namespace veltrano::runtime

// A resolved name. Its target is refreshed whenever the run unit's
// generation moves on.
struct veltrano_entry {
  veltrano::runtime::RunUnit* unit = nullptr;  // the run unit it belongs to
  std::string name;                            // normalised
  std::atomic<uint64_t> generation{0};
  veltrano_program program = nullptr;  // (argc, argv) form
  void* symbol = nullptr;              // fixed pointer parameters form
};

#endif  // VELTRANO_PLATFORM_RUNTIME_RUN_UNIT_H_
