// Connecting to a PostgreSQL server, bounded.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_CONNECT_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_CONNECT_H_

#include <libpq-fe.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>

#include "platform/os/env.h"

namespace veltrano::recman::pg {

// Connects to what conninfo names (a libpq connection string or
// "service=name"), with bounds of our own where conninfo sets none, so that a
// server machine that vanishes or a network that is cut ends a call with a
// status instead of waiting out the system's TCP timeout (minutes): a connect
// gives up after 10 s; a session whose server stops answering is given up
// after about 25 s (TCP keepalives from 10 s idle, every 5 s, 3 missed), or
// when what was sent stays unacknowledged for 30 s. What conninfo says wins.
// Null only when libpq is out of memory; otherwise PQstatus tells.
inline PGconn* connect_bounded(const std::string& conninfo) {
  // libpq takes the keywords in order and keeps the last of a kind, so the
  // connection text, expanded from dbname, overrides the bounds before it.
  const char* const keywords[] = {
      "connect_timeout",  "keepalives",       "keepalives_idle", "keepalives_interval",
      "keepalives_count", "tcp_user_timeout", "dbname",          nullptr};
  const char* const values[] = {"10", "1", "10", "5", "3", "30000", conninfo.c_str(), nullptr};
  return PQconnectdbParams(keywords, values, /*expand_dbname=*/1);
}

// Waits until the connection's socket is ready for reading (or writing) or
// the deadline passes: false past it, or when the wait itself fails. For a
// connection that never blocks, whose every wait for the server is bounded.
// The wait goes through env.
inline bool wait_for_socket(os::Env& env, PGconn* conn, bool for_writing,
                            std::chrono::steady_clock::time_point deadline) {
  const auto left =
      std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
  if (left.count() <= 0) return false;
  bool ready = false;
  const int ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
  return env.wait_socket(PQsocket(conn), for_writing, ms, &ready).ok() && ready;
}

}  // namespace veltrano::recman::pg

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_CONNECT_H_
