#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_SESSION_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_SESSION_H_

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/server_bounds.h"
#include "platform/recman/status.h"
#include "platform/recman/store/pg/connect.h"
#include "platform/recman/store/pg/report_views.h"
#include "platform/recman/store/pg/server_support.h"
#include "platform/recman/store/pg/statement.h"

namespace veltrano::recman::store_pg {

// A connection of the store, in pipeline mode, with what this process
// holds on it.
class Session {
 public:
  // wanted_wait: the bound of a wait for a lock, as the store is told it.
  // Its waits for the server go through env. REQUIRES: env outlives it.
  Session(os::Env& env, PGconn* conn, const std::atomic<uint32_t>& wanted_wait)
      : env_(&env), conn_(conn), wanted_wait_(wanted_wait) {}
  ~Session() {
    if (conn_) PQfinish(conn_);
  }

  bool lost() const { return lost_; }

  // The session's own settings, then the schema and its two tables, made
  // one at a time by whoever comes first (the schema's name is a plain
  // one, connection_text.h): 0, 95 when the server cannot be reached, 91
  // for any other failure.
  Status set_up(const std::string& schema) {
    const ServerBounds bounds = server_bounds();
    const uint32_t lock_ms = std::max<uint32_t>(1, wanted_wait_.load());
    const uint32_t keepalive = bounds.keepalive_s;
    const uint32_t interval = std::max<uint32_t>(1, keepalive / 3);
    const std::string quoted = "\"" + schema + "\"";
    std::vector<Statement> batch;
    // A server session that a pooler hands on as its last client left it
    // (no reset query) starts clean: none of that client's locks is held
    // for this process, and its prepared statements make room for ours.
    batch.push_back(text_statement("SELECT pg_advisory_unlock_all()", Params()));
    batch.push_back(text_statement("DEALLOCATE ALL", Params()));
    // A machine that stops answering: the server gives its session up after
    // about twice the keepalive (keepalives from that idle time, three
    // missed, or data it sent unacknowledged as long); a transaction left
    // idle by its client ends its session at the bound. Its locks go with it.
    batch.push_back(
        text_statement("SELECT set_config('application_name', $1, false),"
                       " set_config('idle_in_transaction_session_timeout', $2, false),"
                       " set_config('tcp_keepalives_idle', $3, false),"
                       " set_config('tcp_keepalives_interval', $4, false),"
                       " set_config('tcp_keepalives_count', '3', false),"
                       " set_config('tcp_user_timeout', $5, false),"
                       " set_config('lock_timeout', $6, false),"
                       " set_config('statement_timeout', $7, false)",
                       Params()
                           .text(("veltrano record manager " + schema).substr(0, 63))
                           .text(std::to_string(bounds.idle_in_transaction_ms) + "ms")
                           .text(std::to_string(keepalive))
                           .text(std::to_string(interval))
                           .text(std::to_string((keepalive + 3 * interval) * 1000))
                           .text(std::to_string(lock_ms) + "ms")
                           .text(std::to_string(uint64_t{lock_ms} + bounds.answer_ms) + "ms")));
    batch.push_back(text_statement("BEGIN", Params()));
    batch.push_back(text_statement(schema_lock_statement().c_str(), Params()));
    batch.push_back(text_statement(("CREATE SCHEMA IF NOT EXISTS " + quoted).c_str(), Params()));
    batch.push_back(text_statement(("SET search_path TO " + quoted).c_str(), Params()));
    batch.push_back(
        text_statement("CREATE TABLE IF NOT EXISTS veltrano_files ("
                       " id bigint GENERATED ALWAYS AS IDENTITY PRIMARY KEY, path bytea NOT NULL,"
                       " path_key bytea NOT NULL UNIQUE,"
                       " spec bytea NOT NULL, indexes integer NOT NULL)",
                       Params()));
    batch.push_back(
        text_statement("CREATE TABLE IF NOT EXISTS veltrano_values ("
                       " file bigint NOT NULL REFERENCES veltrano_files (id) ON DELETE CASCADE,"
                       " name text NOT NULL, value bytea NOT NULL, PRIMARY KEY (file, name))",
                       Params()));
    batch.push_back(text_statement(kReportingRolesTable, Params()));
    batch.push_back(text_statement("COMMIT", Params()));
    const Status st = run(batch);
    if (st == Status::kSuccess) {
      lock_timeout_ms_ = lock_ms;
      answer_ms_ = bounds.answer_ms;
      return st;
    }
    return st == Status::kSessionNotValid ? st : Status::kServerError;
  }

  // Runs the statements in one round trip: 0, or the status of the first
  // that failed (the rest did not run). last_sqlstate() tells its SQLSTATE.
  // The answer is waited for within the round trip's bound: past it, 95
  // and the session is lost.
  Status run(std::vector<Statement>& batch) {
    if (lost_) return Status::kSessionNotValid;
    start_round_trip();
    if (Status st = drain(); st != Status::kSuccess) return st;
    if (Status st = send(batch); st != Status::kSuccess) return st;
    sqlstate_.clear();
    Status first = Status::kSuccess;
    for (Statement& s : batch) {
      PGresult* r = next_result();
      if (r == nullptr) return lose();
      s.result.reset(r);
      const ExecStatusType t = PQresultStatus(r);
      if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK && first == Status::kSuccess) {
        const char* state = PQresultErrorField(r, PG_DIAG_SQLSTATE);
        sqlstate_ = state ? state : "";
        first = t == PGRES_PIPELINE_ABORTED ? Status::kServerError : status_of(sqlstate_);
      }
      // The end of this statement's results.
      if (!skip_to_end()) return lose();
    }
    if (Status st = await_sync(); st != Status::kSuccess) return st;
    if (first == Status::kSessionNotValid || PQstatus(conn_) == CONNECTION_BAD) return lose();
    return first;
  }

  // Sends the statements and reads their results only before the next
  // batch (a read's COMMIT, a failed write's ROLLBACK).
  void send_later(std::vector<Statement>& batch) {
    if (lost_) return;
    start_round_trip();
    if (drain() != Status::kSuccess) return;
    if (send(batch) == Status::kSuccess) unread_.push_back(static_cast<int>(batch.size()));
  }

  // Ends the session's transaction with a ROLLBACK sent for later; st.
  Status roll_back_later(Status st = Status::kSuccess) {
    std::vector<Statement> batch;
    batch.push_back(text_statement("ROLLBACK", Params()));
    send_later(batch);
    return st;
  }

  const std::string& last_sqlstate() const { return sqlstate_; }

  // Prepares name (once per session) in the batch before its use.
  void prepare(std::vector<Statement>& batch, const std::string& name, const std::string& sql) {
    if (prepared_.count(name)) return;
    Statement& s = batch.emplace_back();
    s.kind = Statement::kPrepare;
    s.name = name;
    s.sql = sql;
  }
  // After a batch that prepared: the names whose preparation succeeded.
  void note_prepared(const std::vector<Statement>& batch) {
    for (const Statement& s : batch) {
      if (s.kind == Statement::kPrepare && s.result &&
          PQresultStatus(s.result.get()) == PGRES_COMMAND_OK)
        prepared_.insert(s.name);
    }
  }

  // The in-process table of this session's advisory locks: who holds each.
  struct FileShare {
    int shared = 0;
    const void* owner = nullptr;
  };
  std::map<int64_t, FileShare> files;
  std::map<std::pair<int64_t, uint32_t>, const void*> records;

  // The run unit's transaction on this session, while one is active: its
  // kind, and the files whose writer lock it holds (until its end).
  struct RunUnit {
    bool active = false;
    bool exclusive = false;
    std::set<int64_t> held;
  };
  RunUnit run_unit;

  // Sets the server's bound of a lock wait (lock_timeout) and of a
  // statement (statement_timeout: the answer bound past the lock wait) when
  // they are not the ones wanted, outside any transaction.
  Status bound_lock_waits() {
    const uint32_t wanted = std::max<uint32_t>(1, wanted_wait_.load());
    const uint32_t answer = server_bounds().answer_ms;
    if (wanted == lock_timeout_ms_ && answer == answer_ms_) return Status::kSuccess;
    std::vector<Statement> batch;
    batch.push_back(text_statement(
        "SELECT set_config('lock_timeout', $1, false), set_config('statement_timeout', $2, false)",
        Params()
            .text(std::to_string(wanted) + "ms")
            .text(std::to_string(uint64_t{wanted} + answer) + "ms")));
    const Status st = run(batch);
    if (st == Status::kSuccess) {
      lock_timeout_ms_ = wanted;
      answer_ms_ = answer;
    }
    return st;
  }

  // Marks the session lost: the server ends it and its locks go.
  Status lose() {
    lost_ = true;
    if (conn_) PQfinish(conn_);
    conn_ = nullptr;
    return Status::kSessionNotValid;
  }

 private:
  Status send(std::vector<Statement>& batch) {
    for (Statement& s : batch) {
      int ok = 0;
      const Params::Arrays a = s.params.arrays();
      const int n = s.params.count();
      switch (s.kind) {
        case Statement::kPrepare:
          ok = PQsendPrepare(conn_, s.name.c_str(), s.sql.c_str(), 0, nullptr);
          break;
        case Statement::kPrepared:
          ok = PQsendQueryPrepared(conn_, s.name.c_str(), n, a.values.data(), a.lengths.data(),
                                   a.formats.data(), kBinary);
          break;
        case Statement::kText:
          ok = PQsendQueryParams(conn_, s.sql.c_str(), n, nullptr, a.values.data(),
                                 a.lengths.data(), a.formats.data(), kBinary);
          break;
      }
      if (!ok) return lose();
    }
    if (!PQpipelineSync(conn_)) return lose();
    // The connection does not block: what does not fit the socket waits for
    // room, within the bound, reading what the server sends meanwhile.
    for (;;) {
      const int flushed = PQflush(conn_);
      if (flushed == 0) return Status::kSuccess;
      if (flushed < 0 || !wait(true) || !PQconsumeInput(conn_)) return lose();
    }
  }

  // The bound of the round trip that starts: the answer bound past the
  // session's lock wait.
  void start_round_trip() {
    const uint64_t ms = uint64_t{server_bounds().answer_ms} +
                        std::max<uint32_t>(lock_timeout_ms_, wanted_wait_.load());
    deadline_ = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
  }

  // Waits for the socket until the round trip's deadline: false past it (or
  // when the wait itself fails).
  bool wait(bool for_writing) { return pg::wait_for_socket(*env_, conn_, for_writing, deadline_); }

  // The next result, null at the end of a statement's results; false when
  // none came within the bound or the connection broke.
  bool get(PGresult** out) {
    *out = nullptr;
    while (PQisBusy(conn_)) {
      if (!wait(false) || !PQconsumeInput(conn_)) return false;
    }
    *out = PQgetResult(conn_);
    return true;
  }

  // Past the rest of a statement's results, to their end.
  bool skip_to_end() {
    for (;;) {
      PGresult* extra = nullptr;
      if (!get(&extra)) return false;
      if (extra == nullptr) return true;
      PQclear(extra);
    }
  }

  PGresult* next_result() {
    PGresult* r = nullptr;
    if (!get(&r)) return nullptr;
    if (r == nullptr && PQstatus(conn_) == CONNECTION_BAD) return nullptr;
    return r;
  }

  Status await_sync() {
    for (;;) {
      PGresult* r = nullptr;
      if (!get(&r)) return lose();
      if (r == nullptr) {
        if (PQstatus(conn_) == CONNECTION_BAD) return lose();
        continue;
      }
      const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      PQclear(r);
      if (sync) return Status::kSuccess;
    }
  }

  // Reads what send_later left unread.
  Status drain() {
    for (int count : unread_) {
      for (int i = 0; i < count; ++i) {
        PGresult* r = next_result();
        if (r == nullptr) return lose();
        PQclear(r);
        if (!skip_to_end()) return lose();
      }
      if (Status st = await_sync(); st != Status::kSuccess) return st;
    }
    unread_.clear();
    return Status::kSuccess;
  }

  static Statement text_statement(const char* sql, Params p) {
    Statement s;
    s.kind = Statement::kText;
    s.sql = sql;
    s.params = std::move(p);
    return s;
  }

  os::Env* env_;
  PGconn* conn_;
  const std::atomic<uint32_t>& wanted_wait_;
  uint32_t lock_timeout_ms_ = 0;                    // 0: the server's own (no bound)
  uint32_t answer_ms_ = 0;                          // the answer bound in statement_timeout
  std::chrono::steady_clock::time_point deadline_;  // of the round trip under way
  bool lost_ = false;
  std::vector<int> unread_;  // statements of each batch sent for later
  std::string sqlstate_;
  std::set<std::string> prepared_;
};

}  // namespace veltrano::recman::store_pg

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_SESSION_H_
