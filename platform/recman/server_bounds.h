// The bounds of the server store's sessions, one set for the process: the
// installation's start-up sets them from its settings
// (veltrano_recman_set_server_bounds), the server store reads them.
//
// Why each one:
//   answer_ms      A server that stops answering (its process frozen, the
//                  path to it frozen) would hold a call without limit, and
//                  with it the engine's lock and the whole process: TCP
//                  keepalives and the bound on unacknowledged data catch
//                  lost packets only, never a peer whose kernel still
//                  acknowledges. Every round trip waits for its answer at
//                  most this long past the session's lock wait, on the
//                  client (a wait on the socket) and on the server
//                  (statement_timeout); past it the call answers 95 and the
//                  session goes.
//   idle_in_transaction_ms, keepalive_s
//                  A machine cut off from the server leaves its session
//                  there, with its record locks and its transaction's
//                  locks, for as long as the server believes in it: with the
//                  server's defaults about two hours (the kernel's 7,200 s
//                  keepalive, no bound on an idle transaction). Each session
//                  sets the server's keepalives and a bound on a
//                  transaction left idle, so a dead machine's locks go
//                  within a bound.
//   record_locks   The server's lock table is one for all its sessions
//                  (max_locks_per_transaction x (max_connections +
//                  max_prepared_transactions) entries): one session that
//                  fills it with record locks denies every other session on
//                  the server, of any installation, the locks its inserts,
//                  creates and connects need. One session holds at most
//                  this many record locks; past it the lock request
//                  answers 81.
//   reconnect_ms   A server that restarts, or a standby that takes over from
//                  a primary that died, is away for seconds: a run unit that
//                  must open its file (its catalogue lookup among them) in
//                  that time would answer 95 and end. A connect that finds
//                  no server (or only one that takes no writes yet) tries
//                  again for up to this long before it answers 95; 0 tries
//                  once. Only a connect waits: nothing sent on a session
//                  that was lost is sent again.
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

// How long a connect of a server store tries again (reconnect_ms above):
// 0, once, until the installation's start-up sets it; from the next connect on.
uint32_t server_reconnect_ms();
void set_server_reconnect_ms(uint32_t ms);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_SERVER_BOUNDS_H_
