#include "suite/service_context.h"

#include <mutex>
#include <unordered_map>

namespace veltrano::suite {

namespace {

struct Bindings {
  std::mutex mutex;
  std::unordered_map<const runtime::RunUnit*, ServiceContext*> contexts;
};

// Leaked on purpose: programs may still run while static objects are
// destroyed at exit.
Bindings& bindings() {
  static Bindings* b = new Bindings;
  return *b;
}

// The context of a service called in a run unit that no installation
// started (no start-up in the process): the system's Env, at this outer edge.
ServiceContext& fallback() {
  static ServiceContext* context = [] {
    os::Env& env = *os::default_env();
    Settings settings = Settings::defaults(default_data_directory(env));
    settings.journal.clear();
    settings.error_log.clear();
    return new ServiceContext(std::move(settings), env);
  }();
  return *context;
}

}  // namespace

void bind_context(runtime::RunUnit& unit, ServiceContext* context) {
  std::lock_guard lock(bindings().mutex);
  if (context == nullptr)
    bindings().contexts.erase(&unit);
  else
    bindings().contexts[&unit] = context;
}

ServiceContext& context_of(runtime::RunUnit& unit) {
  {
    std::lock_guard lock(bindings().mutex);
    if (auto it = bindings().contexts.find(&unit); it != bindings().contexts.end())
      return *it->second;
  }
  return fallback();
}

}  // namespace veltrano::suite
