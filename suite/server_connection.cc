// The operation log's libpq connection and the statuses of the server's
// failures.
#include "suite/server_connection.h"

#include <algorithm>
#include <chrono>
#include <thread>

#include "platform/os/env.h"
#include "platform/recman/store/pg/connect.h"
#include "veltrano/recman.h"

namespace veltrano::suite::pg {
namespace {

constexpr int kBinary = 1;

// Between two tries of a connect that found no server.
constexpr auto kRetryPause = std::chrono::milliseconds(200);

void to_network(uint64_t v, int bytes, char* out) {
  for (int i = 0; i < bytes; ++i) out[i] = static_cast<char>(v >> (8 * (bytes - 1 - i)));
}

uint64_t from_network(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// The status of a failed statement by its SQLSTATE.
Status status_of_sqlstate(const std::string& s) {
  if (s == "23505") return Status::kDuplicateKey;                  // unique violation
  if (s == "55P03" || s == "57014") return Status::kRecordLocked;  // lock wait bound, timeout
  if (s == "40P01") return Status::kDeadlock;
  if (s == "40001") return Status::kConflict;                  // serialization failure
  if (s == "2200H" || s == "53100") return Status::kDiskFull;  // sequence at its end, disk full
  if (s == "42P01") return Status::kFileNotFound;              // the table is gone
  if (s == "25P02") return Status::kTransactionError;          // the transaction has failed
  if (s.rfind("08", 0) == 0 || s == "57P01" || s == "57P02" || s == "57P03")
    return Status::kSessionNotValid;  // connection lost, server shutting down
  return Status::kServerError;
}

}  // namespace

Params& Params::bytes(const void* data, std::size_t length) {
  // A zero-length value must not read as SQL NULL: any non-null pointer does.
  values_.push_back(length ? static_cast<const char*>(data) : "");
  lengths_.push_back(static_cast<int>(length));
  formats_.push_back(kBinary);
  return *this;
}

Params& Params::int8(int64_t v) {
  std::array<char, 8>& b = numbers_.emplace_back();
  to_network(static_cast<uint64_t>(v), 8, b.data());
  values_.push_back(b.data());
  lengths_.push_back(8);
  formats_.push_back(kBinary);
  return *this;
}

Params& Params::text(std::string s) {
  const std::string& kept = texts_.emplace_back(std::move(s));
  values_.push_back(kept.c_str());
  lengths_.push_back(0);
  formats_.push_back(0);
  return *this;
}

int64_t int8_at(const PGresult* r, int row, int column) {
  return static_cast<int64_t>(from_network(PQgetvalue(r, row, column), 8));
}
bool bool_at(const PGresult* r, int row, int column) {
  return PQgetvalue(r, row, column)[0] != 0;
}

Status Connection::open(os::Env& env, const std::string& conninfo, std::unique_ptr<Connection>* out,
                        std::string* message, uint32_t retry_ms) {
  const auto give_up = std::chrono::steady_clock::now() + std::chrono::milliseconds(retry_ms);
  PGconn* conn = nullptr;
  for (;;) {
    conn = recman::pg::connect_bounded(conninfo);
    if (!conn) return Status::kSessionNotValid;
    if (PQstatus(conn) == CONNECTION_OK) break;
    if (message) *message = PQerrorMessage(conn);
    const bool refused = PQconnectionNeedsPassword(conn) != 0;
    PQfinish(conn);
    const auto next = std::chrono::steady_clock::now() + kRetryPause;
    if (refused || next > give_up) return Status::kSessionNotValid;
    std::this_thread::sleep_until(next);
  }
  // A connection that never blocks: every wait for the server is one of
  // round_trip()'s, bounded.
  if (PQsetnonblocking(conn, 1) != 0) {
    if (message) *message = PQerrorMessage(conn);
    PQfinish(conn);
    return Status::kServerError;
  }
  std::unique_ptr<Connection> connection(new Connection(env, conn));
  // Notices (a table that exists already) are of no interest to callers.
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // The server's own bound on a statement, as the client's on its answer.
  if (Status st = connection->exec("SET statement_timeout = " + std::to_string(answer_bound_ms()));
      st != Status::kSuccess) {
    if (message) *message = connection->message();
    return st;
  }
  // A server session that a pooler hands on as its last client left it (no
  // reset query) makes room for this one's prepared statements.
  if (Status st = connection->exec("DEALLOCATE ALL"); st != Status::kSuccess) {
    if (message) *message = connection->message();
    return st;
  }
  *out = std::move(connection);
  return Status::kSuccess;
}

uint32_t Connection::answer_bound_ms() {
  veltrano_recman_server_bounds bounds{};
  veltrano_recman_get_server_bounds(&bounds);
  return bounds.answer_ms != 0 ? bounds.answer_ms : 30000;
}

Status Connection::lose(const char* why) {
  lost_ = true;
  message_ = why;
  return Status::kSessionNotValid;
}

bool Connection::wait(bool for_writing, std::chrono::steady_clock::time_point deadline) {
  return recman::pg::wait_for_socket(*env_, conn_, for_writing, deadline);
}

Status Connection::round_trip(int sent, Result* out) {
  if (lost_) return Status::kSessionNotValid;
  if (!sent) {
    lost_ = true;
    message_ = PQerrorMessage(conn_);
    return Status::kSessionNotValid;
  }
  const auto deadline =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(answer_bound_ms());
  // What does not fit the socket waits for room, reading what the server
  // sends meanwhile.
  for (;;) {
    const int flushed = PQflush(conn_);
    if (flushed == 0) break;
    if (flushed < 0 || !wait(true, deadline) || !PQconsumeInput(conn_))
      return lose("the server did not take the statement within its bound");
  }
  // Every result of the statement, to its end: the first failure is the
  // statement's answer, else the last result.
  Result answer;
  for (;;) {
    while (PQisBusy(conn_)) {
      if (!wait(false, deadline) || !PQconsumeInput(conn_))
        return lose("the server did not answer within its bound");
    }
    PGresult* r = PQgetResult(conn_);
    if (r == nullptr) break;
    const ExecStatusType kept = answer ? PQresultStatus(answer.get()) : PGRES_COMMAND_OK;
    if (kept == PGRES_COMMAND_OK || kept == PGRES_TUPLES_OK) {
      answer.reset(r);
    } else {
      PQclear(r);
    }
  }
  return finish(answer.release(), out);
}

Connection::~Connection() {
  PQfinish(conn_);
}

Status Connection::finish(PGresult* r, Result* out) {
  Result result(r);
  const ExecStatusType st = result ? PQresultStatus(result.get()) : PGRES_FATAL_ERROR;
  if (st == PGRES_COMMAND_OK || st == PGRES_TUPLES_OK) {
    message_.clear();
    if (out) *out = std::move(result);
    return Status::kSuccess;
  }
  const char* state = result ? PQresultErrorField(result.get(), PG_DIAG_SQLSTATE) : nullptr;
  message_ = PQerrorMessage(conn_);
  // A failure without a SQLSTATE is libpq's own: the server went away
  // (closed the connection at an immediate shutdown, a crash) before libpq
  // marks the connection bad. The session is not to be used again.
  if (!state || !*state) lost_ = true;
  if (broken()) return Status::kSessionNotValid;
  return status_of_sqlstate(state ? state : "");
}

Status Connection::exec(const std::string& sql, Result* out) {
  return exec(sql, Params{}, out);
}

Status Connection::exec(const std::string& sql, const Params& p, Result* out) {
  return round_trip(PQsendQueryParams(conn_, sql.c_str(), p.count(), nullptr, p.values(),
                                      p.lengths(), p.formats(), kBinary),
                    out);
}

Status Connection::prepare(const std::string& name, const std::string& sql) {
  return round_trip(PQsendPrepare(conn_, name.c_str(), sql.c_str(), 0, nullptr), nullptr);
}

Status Connection::exec_prepared(const std::string& name, const Params& p, Result* out) {
  return round_trip(PQsendQueryPrepared(conn_, name.c_str(), p.count(), p.values(), p.lengths(),
                                        p.formats(), kBinary),
                    out);
}

bool Connection::in_transaction() const {
  const PGTransactionStatusType t = PQtransactionStatus(conn_);
  return t == PQTRANS_INTRANS || t == PQTRANS_INERROR;
}

}  // namespace veltrano::suite::pg
