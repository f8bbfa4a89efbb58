/*
 * Makes the embedded store and the engine on first use, as heap objects that live until the
 * process ends; one mutex settles which caller's store the engine is built on.
 */
#include "platform/recman/process_engine.h"

#include <cstddef>
#include <memory>
#include <mutex>

#include "platform/recman/store/lmdb/lmdb_store.h"
#include "veltrano/runtime.h"

namespace veltrano::recman {
namespace {

// Paths of key buffers go through the host run-time's resolver.
int resolve_through_runtime(const char* suite_path, std::size_t length, char* out,
                            std::size_t out_size) {
  return veltrano_resolve_path(suite_path, length, out, out_size);
}

struct Built {
  std::mutex mutex;
  Engine* engine = nullptr;  // never destroyed
};

Built& built_engine() {
  static Built* built = new Built();  // never destroyed
  return *built;
}

}  // namespace

os::Env& process_env() {
  return *os::default_env();
}

Store& process_lmdb_store() {
  static Store* store = make_lmdb_store(process_env()).release();  // never destroyed
  return *store;
}

Engine& process_engine_on(Store& store, bool* built) {
  Built& b = built_engine();
  const std::lock_guard lock(b.mutex);
  *built = b.engine == nullptr;
  if (*built) b.engine = new Engine(store, process_env(), &resolve_through_runtime);
  return *b.engine;
}

Engine& process_engine() {
  Built& b = built_engine();
  {
    // The lock is dropped before process_engine_on, which takes the same non-recursive mutex. If
    // another thread builds the engine in between, that one is returned.
    const std::lock_guard lock(b.mutex);
    // Returning here keeps the LMDB store from being made when the engine was already built on
    // another store.
    if (b.engine != nullptr) return *b.engine;
  }
  bool built = false;
  return process_engine_on(process_lmdb_store(), &built);
}

}  // namespace veltrano::recman
