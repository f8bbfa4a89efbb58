#include "platform/runtime/run_unit.h"

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <thread>
#include <utility>

#include "platform/os/env.h"
#include "platform/os/path_text.h"
#include "platform/runtime/builtins.h"
#include "platform/runtime/symbol_call.h"

namespace veltrano::runtime {

namespace {

std::atomic<RunUnit*> current_unit{nullptr};
// The process's default run unit, once there is one.
std::atomic<RunUnit*> process_unit{nullptr};

// State epochs of every run unit of the process: each value is given once.
std::atomic<uint64_t> last_state_epoch{0};
uint64_t fresh_state_epoch() {
  return last_state_epoch.fetch_add(1, std::memory_order_acq_rel) + 1;
}

using os::path_of;
using os::utf8_of;

// The directory this library was loaded from: the default library search
// path, so an installation finds its libraries beside the run-time.
std::filesystem::path own_directory(os::Env& env) {
  std::string image;
  if (!env.image_path_of(reinterpret_cast<const void*>(&own_directory), &image).ok()) return {};
  std::error_code ec;
  auto path = std::filesystem::weakly_canonical(path_of(image), ec);
  return ec ? path_of(image).parent_path() : path.parent_path();
}

#ifdef _WIN32
constexpr char kSuiteLibrary[] = "libveltrano-suite.dll";
#else
constexpr char kSuiteLibrary[] = "libveltrano-suite.so";
#endif

// Candidate file names of a suite library name. On Windows the name itself
// ("Veltrano.dll"; file names there match regardless of letter case);
// elsewhere "Veltrano.dll" is looked for as "libveltrano.so", "Veltrano.so"
// and "libVeltrano.so".
std::vector<std::string> library_file_names(std::string_view suite_name) {
  std::string base(suite_name);
  while (!base.empty() && (base.back() == ' ' || base.back() == '\0')) base.pop_back();
  if (auto nul = base.find('\0'); nul != std::string::npos) base.resize(nul);
  std::string lower = base;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  if (lower.size() > 4 && lower.ends_with(".dll")) {
    base.resize(base.size() - 4);
    lower.resize(lower.size() - 4);
  }
  if (base.empty()) return {};
#ifdef _WIN32
  (void)lower;
  return {base + ".dll"};
#else
  return {"lib" + lower + ".so", base + ".so", "lib" + base + ".so"};
#endif
}

// The symbol of a name in one of the suite's three spellings, looked up by
// find (a library's exports, or the process's).
template <typename Find>
void* find_symbol(const std::string& normalised, Find&& find) {
  // Exported names are written in one of the suite's three spellings.
  std::string lower = normalised;
  std::transform(lower.begin(), lower.end(), lower.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  std::string capitalised = lower;
  if (!capitalised.empty())
    capitalised[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(capitalised[0])));
  for (const std::string* spelling : {&normalised, static_cast<const std::string*>(&capitalised),
                                      static_cast<const std::string*>(&lower)}) {
    if (void* symbol = find(*spelling)) return symbol;
  }
  return nullptr;
}

// The folders of a library path as a message names them.
std::string folders_text(const std::vector<std::filesystem::path>& path) {
  if (path.empty()) return "the library path (it is empty)";
  std::string out;
  for (const auto& dir : path) out += (out.empty() ? "" : ", ") + utf8_of(dir);
  return out;
}

// A reference that keeps the library holding code loaded while it lives.
// Null for code that no library of its own holds (the executable's).
std::unique_ptr<os::LibraryHold> hold_library_of(os::Env& env, const void* code) {
  std::unique_ptr<os::LibraryHold> hold;
  if (code == nullptr || !env.hold_library_of(code, &hold).ok()) return nullptr;
  return hold;
}

void run_installation_startup(RunUnit& unit) {
  os::Env& env = unit.env();
  if (auto off = env.environment_variable("VELTRANO_NO_STARTUP"); off && !off->empty()) return;
  // The installation's start-up lives in the suite library, when there is one.
  const std::vector<std::filesystem::path> path = unit.library_path();
  bool seen = false;
  for (const auto& dir : path) {
    auto file = dir / kSuiteLibrary;
    std::error_code ec;
    if (!std::filesystem::exists(file, ec)) continue;
    seen = true;
    std::unique_ptr<os::Library> library;
    if (os::Status s = env.load_library(utf8_of(file), &library); !s.ok()) {
      unit.note_library_problem(s.message());  // "load <file>: <the system's reason>"
      continue;
    }
    using Start = int (*)(void);
    if (auto start = reinterpret_cast<Start>(library->symbol("veltrano_suite_start"))) start();
    return;
  }
  if (!seen)
    unit.note_library_problem(std::string(kSuiteLibrary) + " is in none of " + folders_text(path));
}

}  // namespace

ClockReading fast_clock_reading(os::Env& env) {
  struct Kept {
    int64_t second = INT64_MIN;
    ClockReading reading;
  };
  thread_local Kept kept;
  const int64_t micros = env.now_micros();
  int64_t second = micros / 1'000'000;
  int64_t within = micros % 1'000'000;
  if (within < 0) {
    within += 1'000'000;
    second -= 1;
  }
  if (second != kept.second) {
    os::LocalTime local;
    // A moment the calendar cannot show keeps the last reading's date.
    if (env.local_time(second * 1'000'000, &local).ok()) {
      kept.reading = {local.year,   local.month,  local.day, local.hour,
                      local.minute, local.second, 0};
      kept.second = second;
    }
  }
  ClockReading reading = kept.reading;
  reading.hundredths = static_cast<int>(within / 10'000);
  return reading;
}

std::string normalise_name(std::string_view name) {
  if (auto nul = name.find('\0'); nul != std::string_view::npos) name = name.substr(0, nul);
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  std::string out(name);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

RunUnit::RunUnit() : RunUnit(*os::default_env()) {}

RunUnit::RunUnit(os::Env& env) : env_(&env), state_epoch_(fresh_state_epoch()) {
  if (auto dir = own_directory(env); !dir.empty()) library_path_.push_back(dir);
  if (auto path = env.environment_variable("VELTRANO_LIBRARY_PATH")) set_library_path(*path);
}

RunUnit::~RunUnit() {
  {
    // Programs may call others while they let go of their state: those
    // calls belong to this run unit, whichever is current otherwise.
    Scope scope(*this);
    release_all_states();
  }
  RunUnit* self = this;
  current_unit.compare_exchange_strong(self, nullptr);
}

namespace {

// The installation's start-up, run once by the first thread that needs the
// process's default run unit. The thread that runs it goes on through its
// calls back into the run-time; any other thread waits until it has run, so
// that no call of the process meets the installation half set up.
// (Never destroyed: a thread may still call while the process ends.)
enum : int { kNotStarted, kStarting, kStarted };
// Read by every call: an atomic of its own, set up before any code runs.
constinit std::atomic<int> startup_state{kNotStarted};
struct Startup {
  std::mutex mutex;
  std::condition_variable done;
  std::thread::id thread;
};
Startup& startup() {
  static Startup* s = new Startup();
  return *s;
}

void wait_for_startup() {
  if (startup_state.load(std::memory_order_acquire) != kStarting) return;
  Startup& s = startup();
  std::unique_lock lock(s.mutex);
  if (s.thread == std::this_thread::get_id()) return;
  s.done.wait(lock, [] { return startup_state.load(std::memory_order_relaxed) == kStarted; });
}

}  // namespace

RunUnit& RunUnit::current() {
  if (RunUnit* unit = current_unit.load(std::memory_order_acquire)) {
    wait_for_startup();
    RunUnit* now = current_unit.load(std::memory_order_acquire);
    return now != nullptr ? *now : *unit;
  }
  // The process default lives until the process ends; its states are released
  // at exit so that programs can close what they hold.
  static RunUnit* default_unit = nullptr;
  static std::once_flag created;
  std::call_once(created, [] {
    // The process's default run unit: the run-time's outer edge, on the
    // system's Env.
    default_unit = new RunUnit(*os::default_env());
    process_unit.store(default_unit, std::memory_order_release);
    std::atexit([] { default_unit->release_all_states_at_exit(); });
  });
  RunUnit* expected = nullptr;
  current_unit.compare_exchange_strong(expected, default_unit);
  // The start-up may call back into the run unit; it finds it current.
  if (startup_state.load(std::memory_order_acquire) == kNotStarted) {
    Startup& s = startup();
    std::unique_lock lock(s.mutex);
    if (startup_state.load(std::memory_order_relaxed) == kNotStarted) {
      startup_state.store(kStarting, std::memory_order_relaxed);
      s.thread = std::this_thread::get_id();
      lock.unlock();
      run_installation_startup(*default_unit);
      lock.lock();
      startup_state.store(kStarted, std::memory_order_release);
      s.done.notify_all();
    }
  }
  wait_for_startup();
  RunUnit* unit = current_unit.load(std::memory_order_acquire);
  return unit != nullptr ? *unit : *default_unit;
}

void RunUnit::process_ending() {
  RunUnit* unit = process_unit.load(std::memory_order_acquire);
  static std::atomic<bool> ended{false};
  if (unit == nullptr || ended.exchange(true)) return;
  // Calls made while the states are let go of belong to that run unit.
  Scope scope(*unit);
  unit->release_all_states_at_exit();
}

RunUnit::Scope::Scope(RunUnit& unit) : previous_(current_unit.exchange(&unit)) {}
RunUnit::Scope::~Scope() {
  current_unit.store(previous_);
}

int RunUnit::register_program(std::string_view name, veltrano_program program) {
  std::string key = normalise_name(name);
  if (key.empty()) return -1;
  std::lock_guard lock(mutex_);
  if (program == nullptr)
    registered_.erase(key);
  else
    registered_[key] = program;
  generation_.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

int RunUnit::provide(std::string_view name, veltrano_program program) {
  std::string key = normalise_name(name);
  if (key.empty()) return -1;
  std::lock_guard lock(mutex_);
  if (program == nullptr)
    provided_.erase(key);
  else
    provided_[key] = program;
  generation_.fetch_add(1, std::memory_order_acq_rel);
  return 0;
}

veltrano_entry* RunUnit::lookup_locked(const std::string& key) {
  auto& slot = entries_[key];
  if (!slot) {
    slot = std::make_unique<veltrano_entry>();
    slot->unit = this;
    slot->name = key;
  }
  return slot.get();
}

veltrano_entry* RunUnit::lookup(std::string_view name) {
  const bool kept = !name.empty() && name.size() <= kLastNameSize;
  {
    std::lock_guard lock(mutex_);
    if (kept && last_entry_ != nullptr && name.size() == last_name_size_ &&
        std::memcmp(name.data(), last_name_, name.size()) == 0)
      return last_entry_;
  }
  std::string key = normalise_name(name);
  std::lock_guard lock(mutex_);
  veltrano_entry* entry = lookup_locked(key);
  if (kept) {
    std::memcpy(last_name_, name.data(), name.size());
    last_name_size_ = name.size();
    last_entry_ = entry;
  }
  return entry;
}

void RunUnit::resolve(veltrano_entry* entry) {
  std::lock_guard lock(mutex_);
  uint64_t generation = generation_.load(std::memory_order_acquire);
  entry->program = nullptr;
  entry->symbol = nullptr;
  if (auto it = registered_.find(entry->name); it != registered_.end()) {
    entry->program = it->second;
  } else if (veltrano_program builtin = find_builtin(entry->name)) {
    entry->program = builtin;
  } else {
    for (const auto& loaded : libraries_) {
      // A named object, not a structured binding: clang before 16 cannot
      // capture those in a lambda.
      const auto& library = loaded.second;
      entry->symbol =
          find_symbol(entry->name, [&](const std::string& s) { return library->symbol(s); });
      if (entry->symbol != nullptr) break;
    }
    if (entry->symbol == nullptr) {
      entry->symbol = find_symbol(entry->name,
                                  [this](const std::string& s) { return env_->process_symbol(s); });
    }
    if (entry->symbol == nullptr) {
      if (auto it = provided_.find(entry->name); it != provided_.end()) entry->program = it->second;
    }
  }
  entry->generation.store(generation, std::memory_order_release);
}

int RunUnit::call(veltrano_entry* entry, int argc, void** argv) {
  if (entry->generation.load(std::memory_order_acquire) != generation()) resolve(entry);
  ++depth_;
  struct DepthGuard {
    int& depth;
    ~DepthGuard() { --depth; }
  } guard{depth_};
  if (entry->program != nullptr) return entry->program(argc, argv);
  if (entry->symbol != nullptr) return call_symbol(entry->symbol, argc, argv);
  std::string reason = "program '" + entry->name + "' not found";
  for (const std::string& problem : library_problems()) reason += "; " + problem;
  stop_run(1, reason);
}

int RunUnit::call(std::string_view name, int argc, void** argv) {
  return call(lookup(name), argc, argv);
}

int RunUnit::run(std::string_view name, int argc, void** argv) {
  bool was_started = started_by_run_;
  int was_depth = depth_;
  started_by_run_ = true;
  depth_ = 0;
  int result = call(name, argc, argv);
  started_by_run_ = was_started;
  depth_ = was_depth;
  return result;
}

int RunUnit::cancel(std::string_view name) {
  std::string key = normalise_name(name);
  State state{};
  {
    std::lock_guard lock(mutex_);
    auto it = states_.find(key);
    if (it == states_.end()) return 0;
    state = std::move(it->second);
    states_.erase(it);
    state_released();
  }
  let_go(std::move(state), true);
  return 0;
}

void* RunUnit::program_state(std::string_view name, veltrano_state_create create,
                             veltrano_state_destroy destroy) {
  std::string key = normalise_name(name);
  {
    std::lock_guard lock(mutex_);
    if (auto it = states_.find(key); it != states_.end()) return it->second.state;
  }
  if (create == nullptr) return nullptr;
  void* state = create();
  if (state == nullptr) return nullptr;
  State created{state, destroy, 0, hold_library_of(*env_, reinterpret_cast<const void*>(destroy))};
  void* kept = nullptr;
  {
    std::lock_guard lock(mutex_);
    created.order = ++state_order_;
    auto [it, inserted] = states_.try_emplace(key, std::move(created));
    kept = it->second.state;
    if (inserted) return kept;
  }
  // Created meanwhile by a call from create() itself: keep the first.
  let_go(std::move(created), true);
  return kept;
}

void* RunUnit::program_state(veltrano_state_memo& memo, std::string_view name,
                             veltrano_state_create create, veltrano_state_destroy destroy) {
  // Read before the lookup: a state released meanwhile moves the epoch on,
  // and the memo kept below is never trusted again.
  const uint64_t epoch = state_epoch();
  if (memo.state != nullptr && memo.epoch == epoch) return memo.state;
  void* state = program_state(name, create, destroy);
  if (state != nullptr) memo = {epoch, state};
  return state;
}

void RunUnit::let_go(State state, bool drop_library) {
  if (state.destroy != nullptr) state.destroy(state.state);
  // While the process ends, the reference is kept (and never given back).
  if (!drop_library) (void)state.library.release();
}

void RunUnit::release_all_states() {
  release_states(true);
}

void RunUnit::release_all_states_at_exit() {
  release_states(false);
}

void RunUnit::release_states(bool drop_libraries) {
  for (;;) {
    State state{};
    {
      std::lock_guard lock(mutex_);
      if (states_.empty()) return;
      auto newest = std::max_element(
          states_.begin(), states_.end(),
          [](const auto& a, const auto& b) { return a.second.order < b.second.order; });
      state = std::move(newest->second);
      states_.erase(newest);
      state_released();
    }
    let_go(std::move(state), drop_libraries);
  }
}

void RunUnit::state_released() {
  state_epoch_.store(fresh_state_epoch(), std::memory_order_release);
}

int RunUnit::locate_library(std::string_view suite_name) {
  std::string key = normalise_name(suite_name);
  if (key.empty()) return 1;
  std::vector<std::filesystem::path> path;
  {
    std::lock_guard lock(mutex_);
    for (const auto& [name, library] : libraries_) {
      if (name == key) return 0;
    }
    path = library_path_;
  }
  const std::vector<std::string> names = library_file_names(suite_name);
  bool seen = false;
  for (const auto& dir : path) {
    for (const auto& file_name : names) {
      auto file = dir / file_name;
      std::error_code ec;
      if (!std::filesystem::is_regular_file(file, ec)) continue;
      seen = true;
      std::unique_ptr<os::Library> library;
      if (os::Status s = env_->load_library(utf8_of(file), &library); !s.ok()) {
        note_library_problem(s.message());
        continue;
      }
      std::lock_guard lock(mutex_);
      libraries_.emplace_back(key, std::move(library));
      generation_.fetch_add(1, std::memory_order_acq_rel);
      return 0;
    }
  }
  if (!names.empty() && !seen)
    note_library_problem(names.front() + " is in none of " + folders_text(path));
  return 1;
}

void RunUnit::note_library_problem(std::string problem) {
  std::lock_guard lock(mutex_);
  for (const std::string& known : library_problems_) {
    if (known == problem) return;
  }
  // The latest few: a run unit that looks for many libraries keeps no list
  // without end.
  constexpr std::size_t kKept = 4;
  if (library_problems_.size() == kKept) library_problems_.erase(library_problems_.begin());
  library_problems_.push_back(std::move(problem));
}

std::vector<std::string> RunUnit::library_problems() const {
  std::lock_guard lock(mutex_);
  return library_problems_;
}

void RunUnit::set_library_path(std::string_view path) {
  const char separator = env_->path_list_separator();
  std::vector<std::filesystem::path> dirs;
  while (!path.empty()) {
    auto end = path.find(separator);
    auto part = path.substr(0, end);
    if (!part.empty()) dirs.push_back(path_of(part));
    if (end == std::string_view::npos) break;
    path.remove_prefix(end + 1);
  }
  std::lock_guard lock(mutex_);
  library_path_ = std::move(dirs);
}

std::vector<std::filesystem::path> RunUnit::library_path() const {
  std::lock_guard lock(mutex_);
  return library_path_;
}

bool RunUnit::set_suite_module(int position, std::string_view name) {
  if (position < 1 || position > kSuiteModules) return false;
  while (!name.empty() && (name.back() == ' ' || name.back() == '\0')) name.remove_suffix(1);
  std::lock_guard lock(mutex_);
  suite_modules_[static_cast<std::size_t>(position - 1)] = std::string(name);
  return true;
}

std::string RunUnit::suite_module(int position) const {
  if (position < 1 || position > kSuiteModules) return {};
  std::lock_guard lock(mutex_);
  return suite_modules_[static_cast<std::size_t>(position - 1)];
}

void RunUnit::set_clock(Clock clock) {
  std::lock_guard lock(mutex_);
  clock_ = std::move(clock);
}

void RunUnit::set_stop_handler(StopHandler handler) {
  std::lock_guard lock(mutex_);
  stop_handler_ = std::move(handler);
}

void RunUnit::stop_run(int exit_code, std::string_view reason) {
  if (exit_code == 0) exit_code = 1;
  if (stop_handler_) stop_handler_(exit_code, reason);
  release_all_states_at_exit();
  std::fprintf(stderr, "veltrano: run unit ended: %.*s\n", static_cast<int>(reason.size()),
               reason.data());
  std::exit(exit_code);
}

}  // namespace veltrano::runtime
