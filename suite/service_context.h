// What the stand-in services of one run unit work with: the settings, the
// journal and the error log.
//
// The stand-ins are plain programs of the host run-time, called with their
// arguments only; they find their context through the run unit they run in.
// An Installation binds its context to the run unit it starts; a run unit
// with none bound gets a fallback with the defaults and no journal or error
// log file, so a stand-in never runs without settings.
//
// Thread safety: binding and lookup may be called from any thread.
#ifndef VELTRANO_SUITE_SERVICE_CONTEXT_H_
#define VELTRANO_SUITE_SERVICE_CONTEXT_H_

#include <atomic>
#include <cstdint>

#include "platform/runtime/run_unit.h"
#include "suite/error_log.h"
#include "suite/journal.h"
#include "suite/settings.h"

namespace veltrano::suite {

class ServiceContext {
 public:
  // The services' files go through env. REQUIRES: env outlives the context.
  ServiceContext(Settings settings, os::Env& env)
      : settings_(std::move(settings)),
        env_(&env),
        journal_(settings_.journal, env),
        error_log_(settings_.error_log, env) {}

  const Settings& settings() const { return settings_; }
  os::Env& env() const { return *env_; }
  Journal& journal() { return journal_; }
  ErrorLog& error_log() { return error_log_; }

  // Operation log records that Smena04 was handed and could not keep (a
  // full disk, a log that cannot be opened), counted over the context's
  // life. Whoever makes a call reads it before and after: a call that moved
  // it lost its log record, and that is a failure of the call. Smena04
  // counts whatever its storage is; nothing else counts.
  void count_lost_log_record() { lost_log_records_.fetch_add(1, std::memory_order_relaxed); }
  uint64_t lost_log_records() const { return lost_log_records_.load(std::memory_order_relaxed); }

  // The run unit whose end flushes the journal, once Sconr974 has arranged
  // it there (see services/sconr974.cc).
  const runtime::RunUnit* journal_bound_to() const { return journal_bound_to_; }
  void set_journal_bound_to(const runtime::RunUnit* unit) { journal_bound_to_ = unit; }

 private:
  Settings settings_;
  os::Env* env_;
  Journal journal_;
  ErrorLog error_log_;
  std::atomic<const runtime::RunUnit*> journal_bound_to_{nullptr};
  std::atomic<uint64_t> lost_log_records_{0};
};

// Binds context to unit (replacing any binding); a null context unbinds.
// REQUIRES: context outlives the binding.
void bind_context(runtime::RunUnit& unit, ServiceContext* context);

// The context bound to unit, or the fallback.
ServiceContext& context_of(runtime::RunUnit& unit);

// The working state of a stand-in in unit, kept under name until the program
// is cancelled or the run unit ends (then deleted). make() builds it on first
// use. Null only when make() answers null.
template <typename T, typename Make>
T* stand_in_state(runtime::RunUnit& unit, std::string_view name, Make make) {
  // The run unit's create callback takes no argument: the maker is handed
  // over through a variable of this thread while the state is created.
  static thread_local Make* making = nullptr;
  // The calls after the first find the state without the lookup by name:
  // Make is a lambda of its own at each use, so each use, which has one
  // name, has its own memo.
  static veltrano_state_memo memo{};
  Make* previous = making;
  making = &make;
  void* state = unit.program_state(
      memo, name, [] { return static_cast<void*>((*making)()); },
      [](void* s) { delete static_cast<T*>(s); });
  making = previous;
  return static_cast<T*>(state);
}

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_SERVICE_CONTEXT_H_
