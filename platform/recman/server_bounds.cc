// The process's server bounds (server_bounds.h).
#include "platform/recman/server_bounds.h"

#include <atomic>

namespace veltrano::recman {
namespace {

// Each bound is atomic on its own, not the set: a read during set_server_bounds may see new values
// beside old ones.
struct Bounds {
  std::atomic<uint32_t> answer_ms{ServerBounds{}.answer_ms};
  std::atomic<uint32_t> idle_in_transaction_ms{ServerBounds{}.idle_in_transaction_ms};
  std::atomic<uint32_t> keepalive_s{ServerBounds{}.keepalive_s};
  std::atomic<uint32_t> record_locks{ServerBounds{}.record_locks};
  std::atomic<uint32_t> reconnect_ms{0};
};

Bounds& bounds() {
  static Bounds* b = new Bounds();  // never destroyed
  return *b;
}

}  // namespace

ServerBounds server_bounds() {
  const Bounds& b = bounds();
  return ServerBounds{b.answer_ms.load(), b.idle_in_transaction_ms.load(), b.keepalive_s.load(),
                      b.record_locks.load()};
}

// A zero field leaves its bound as it was: {0, 0, 120, 0} changes keepalive_s alone, and no bound
// can be set to 0 here.
void set_server_bounds(const ServerBounds& wanted) {
  Bounds& b = bounds();
  if (wanted.answer_ms) b.answer_ms = wanted.answer_ms;
  if (wanted.idle_in_transaction_ms) b.idle_in_transaction_ms = wanted.idle_in_transaction_ms;
  if (wanted.keepalive_s) b.keepalive_s = wanted.keepalive_s;
  if (wanted.record_locks) b.record_locks = wanted.record_locks;
}

uint32_t server_reconnect_ms() {
  return bounds().reconnect_ms.load();
}

// Stored as given, 0 included: unlike in set_server_bounds, 0 is a value of its own here.
void set_server_reconnect_ms(uint32_t ms) {
  bounds().reconnect_ms = ms;
}

}  // namespace veltrano::recman
