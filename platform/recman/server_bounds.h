// The bounds of the server store's sessions, one set for the process: the
// installation's start-up sets them from its settings
// (veltrano_recman_set_server_bounds), the server store reads them.
//
// Why each bound is what it is: docs/architecture.md, "Decisions of the
// record manager".
#ifndef VELTRANO_PLATFORM_RECMAN_SERVER_BOUNDS_H_
#define VELTRANO_PLATFORM_RECMAN_SERVER_BOUNDS_H_

#include <cstdint>

namespace veltrano::recman {

struct ServerBounds {
  uint32_t answer_ms = 30000;
  uint32_t idle_in_transaction_ms = 60000;
  uint32_t keepalive_s = 60;
  uint32_t record_locks = 1000;
};

// What the process's sessions take: answer_ms and record_locks from the
// next call on, the others from the next session on.
ServerBounds server_bounds();
void set_server_bounds(const ServerBounds& bounds);

// How long a connect of a server store tries again (reconnect_ms in the
// guide's decisions): 0, once, until the installation's start-up sets it;
// from the next connect on.
uint32_t server_reconnect_ms();
void set_server_reconnect_ms(uint32_t ms);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_SERVER_BOUNDS_H_
