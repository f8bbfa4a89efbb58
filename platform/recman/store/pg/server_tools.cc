// The tool's connections are its own and plain (blocking): each waits at
// most the connect bound, and a server that stops answering is given up
// after the bounds of connect_bounded.
#include "platform/recman/store/pg/server_tools.h"

#include <libpq-fe.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "platform/recman/store/pg/connect.h"
#include "platform/recman/store/pg/report_views.h"
#include "platform/recman/store/pg/server_support.h"

namespace veltrano::recman::store_pg {

namespace {

struct ConnectionEnd {
  void operator()(PGconn* c) const { PQfinish(c); }
};
using Connection = std::unique_ptr<PGconn, ConnectionEnd>;

std::string trimmed(const char* message) {
  std::string s = message ? message : "";
  while (!s.empty() && (s.back() == '\n' || s.back() == ' ')) s.pop_back();
  return s;
}

// A connection that answers, or null with libpq's reason.
Connection open(const std::string& connection, std::string* reason) {
  Connection c(pg::connect_bounded(connection));
  if (c && PQstatus(c.get()) == CONNECTION_OK) {
    PQsetNoticeProcessor(
        c.get(), [](void*, const char*) {}, nullptr);
    return c;
  }
  *reason = c ? trimmed(PQerrorMessage(c.get())) : "out of memory";
  return nullptr;
}

// One statement with text parameters; its result, null with *reason set
// when it failed.
Result exec(PGconn* c, const std::string& sql, const std::vector<std::string>& params,
            std::string* reason, int result_format = 0) {
  std::vector<const char*> values;
  for (const std::string& p : params) values.push_back(p.c_str());
  Result r(PQexecParams(c, sql.c_str(), static_cast<int>(values.size()), nullptr, values.data(),
                        nullptr, nullptr, result_format));
  const ExecStatusType t = r ? PQresultStatus(r.get()) : PGRES_FATAL_ERROR;
  if (t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK) return r;
  *reason = trimmed(r ? PQresultErrorMessage(r.get()) : PQerrorMessage(c));
  return nullptr;
}

// The status of a statement that failed on c: 95 when the connection went.
Status failure(PGconn* c) {
  return PQstatus(c) == CONNECTION_BAD ? Status::kSessionNotValid : Status::kServerError;
}

}  // namespace

Status check_reach(const std::string& connection, ServerReach* out, std::string* reason) {
  *out = ServerReach{};
  Connection a = open(connection, reason);
  if (!a) return Status::kSessionNotValid;
  Connection b = open(connection, reason);
  if (!b) return Status::kSessionNotValid;
  const char* host = PQhost(a.get());
  out->tcp = host == nullptr || (host[0] != '/' && host[0] != '@');
  out->tls = PQsslInUse(a.get()) != 0;
  if (PQconninfoOption* options = PQconninfo(a.get())) {
    for (PQconninfoOption* o = options; o->keyword; ++o) {
      if (std::strcmp(o->keyword, "sslmode") == 0 && o->val)
        out->verify_full = std::strcmp(o->val, "verify-full") == 0;
    }
    PQconninfoFree(options);
  }
  // Twice on each in turn, each statement its own transaction: a pooler that
  // shares sessions and hands out the one last left gives the second
  // connection the session the first has just left; one that hands out the
  // one left longest ago gives the first another one for its second
  // statement.
  std::string first_a, first_b;
  for (int round = 0; round < 3; ++round) {
    for (PGconn* c : {a.get(), a.get(), b.get(), b.get()}) {
      Result r = exec(c, "SELECT pg_backend_pid()", {}, reason);
      if (!r) return failure(c);
      const std::string pid = PQgetvalue(r.get(), 0, 0);
      std::string& first = c == a.get() ? first_a : first_b;
      if (first.empty()) first = pid;
      if (pid != first) out->shared_sessions = true;
    }
    if (first_a == first_b) out->shared_sessions = true;
  }
  return Status::kSuccess;
}

Status make_report_views(const std::string& connection, const std::string& schema,
                         const std::string* role, uint32_t* views, std::string* reason) {
  *views = 0;
  if (role && !role_name_fits(*role)) {
    *reason = "a role's name has 1 to 63 characters, none of them a control character";
    return Status::kInvalidFileName;
  }
  Connection conn = open(connection, reason);
  if (!conn) return Status::kSessionNotValid;
  PGconn* c = conn.get();
  const std::string schema_id = quoted_identifier(schema);
  auto fail = [&]() {
    const Status st = failure(c);
    if (st != Status::kSessionNotValid) Result(PQexec(c, "ROLLBACK"));
    return st;
  };
  if (!exec(c, "BEGIN", {}, reason) ||
      !exec(c, "SELECT set_config('search_path', $1, true)", {schema_id}, reason) ||
      !exec(c, schema_lock_statement(), {}, reason))
    return fail();
  Result there = exec(c, "SELECT 1 FROM pg_namespace WHERE nspname = $1", {schema}, reason);
  if (!there) return fail();
  if (PQntuples(there.get()) != 1) {
    Result(PQexec(c, "ROLLBACK"));
    *reason = "no schema " + schema + " on the server (veltrano init makes it)";
    return Status::kServerError;
  }
  if (!exec(c, kReportingRolesTable, {}, reason)) return fail();
  if (role) {
    // A role that reads more than the views already is no reporting role.
    Result r = exec(c,
                    "SELECT rolsuper OR pg_has_role($1, current_user, 'MEMBER')"
                    " OR pg_has_role($1, (SELECT nspowner FROM pg_namespace WHERE nspname = $2),"
                    " 'MEMBER') OR pg_has_role($1, 'pg_read_all_data', 'MEMBER')"
                    " OR pg_has_role($1, 'pg_write_all_data', 'MEMBER')"
                    " FROM pg_roles WHERE rolname = $1",
                    {*role, schema}, reason);
    if (!r) return fail();
    if (PQntuples(r.get()) != 1 || PQgetvalue(r.get(), 0, 0)[0] == 't') {
      Result(PQexec(c, "ROLLBACK"));
      *reason = PQntuples(r.get()) != 1
                    ? "no role " + quoted_identifier(*role) +
                          " on the server (its administrator makes it, with its login)"
                    : "the role " + quoted_identifier(*role) +
                          " may read more than the views (a superuser, the installation's own"
                          " role or one of its members, or a reader of all data): choose a role"
                          " of its own for reporting";
      return Status::kPermissionError;
    }
    if (!exec(c, "INSERT INTO veltrano_reporting_roles (role) VALUES ($1) ON CONFLICT DO NOTHING",
              {*role}, reason) ||
        !exec(c, "GRANT USAGE ON SCHEMA " + schema_id + " TO " + quoted_identifier(*role), {},
              reason))
      return fail();
  }
  Result listed = exec(c, kReportingRoles, {}, reason);
  if (!listed) return fail();
  std::vector<std::string> roles;
  for (int i = 0; i < PQntuples(listed.get()); ++i)
    roles.emplace_back(PQgetvalue(listed.get(), i, 0));
  // Every file whose table is there, its numbers and bytes in binary.
  Result files = exec(c,
                      "SELECT f.id, f.path, f.spec FROM veltrano_files f"
                      " WHERE to_regclass('veltrano_file_' || f.id) IS NOT NULL ORDER BY f.id",
                      {}, reason, kBinary);
  if (!files) return fail();
  for (int i = 0; i < PQntuples(files.get()); ++i) {
    const auto id = static_cast<int64_t>(from_network(PQgetvalue(files.get(), i, 0), 8));
    const std::string path(PQgetvalue(files.get(), i, 1),
                           static_cast<std::size_t>(PQgetlength(files.get(), i, 1)));
    const auto* spec = reinterpret_cast<const uint8_t*>(PQgetvalue(files.get(), i, 2));
    const auto spec_size = static_cast<std::size_t>(PQgetlength(files.get(), i, 2));
    Result relation = exec(c, kRelationOfName, {view_name_of(path)}, reason);
    if (!relation) return fail();
    const std::string view = view_name_for(path, id, relation.get());
    std::vector<std::string> statements;
    if (!view_statements(id, view, spec, spec_size, roles, &statements)) continue;
    for (const std::string& statement : statements) {
      if (!exec(c, statement, {}, reason)) return fail();
    }
    ++*views;
  }
  if (!exec(c, "COMMIT", {}, reason)) return fail();
  return Status::kSuccess;
}

}  // namespace veltrano::recman::store_pg
