// What the tool does on the server of an installation, outside the store's
// sessions: it checks how a connection reaches the server, and makes the
// reporting views of the files there and grants a reporting role.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_TOOLS_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_TOOLS_H_

#include <cstdint>
#include <string>

#include "platform/recman/status.h"

namespace veltrano::recman::store_pg {

// How a connection reaches the server.
struct ServerReach {
  bool tcp = false;          // over TCP (else a Unix socket of this machine)
  bool verify_full = false;  // libpq's sslmode, as it took it: verify-full
  bool tls = false;          // the connection is encrypted
  // Two connections met one server session: a pooler between them and the
  // server that hands a session to another client between transactions
  // (PgBouncer's transaction or statement pooling). The store's record
  // locks, exclusive opens, prepared statements and schema are a session's.
  bool shared_sessions = false;
};

// Connects twice through connection and compares the server sessions the
// two meet, twice on each in turn, three times over. 0, or 95 when the
// server cannot be reached (*reason: libpq's message).
Status check_reach(const std::string& connection, ServerReach* out, std::string* reason);

// Makes (again) the reporting view of every data file of schema, and, with
// a role, grants it USAGE on the schema and SELECT on the views, and keeps it
// among the reporting roles, whose grants every view gets. *views: the views
// made. 0; 95 (the server cannot be reached); 11 a role name that is none;
// 94 a role that is not on the server, or that may read more than the views
// (a superuser, the installation's own role or one of its members); 91 any
// other failure of the server (*reason says).
Status make_report_views(const std::string& connection, const std::string& schema,
                         const std::string* role, uint32_t* views, std::string* reason);

}  // namespace veltrano::recman::store_pg

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_TOOLS_H_
