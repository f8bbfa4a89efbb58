// The operation log on a PostgreSQL server: the table and the statements of
// server_operation_log.h.
#include "suite/server_operation_log.h"

#include <unistd.h>

#include <chrono>
#include <cstring>
#include <thread>

#include "platform/os/env.h"
#include "platform/recman/connection_text.h"
#include "suite/server_connection.h"
#include "veltrano/recman.h"

namespace veltrano::suite {

namespace {

using pg::Connection;
using pg::Params;
using pg::Result;

constexpr int kSuccess = VELTRANO_RECMAN_SUCCESS;
constexpr int kInvalidName = VELTRANO_RECMAN_INVALID_FILE_NAME;

// The transaction-level lock under which a schema's tables are made, one
// session at a time (the record manager's store takes the same one).
// Records a read fetches at once.
constexpr int kChunk = 512;
// How long an append whose session broke waits for a session to come back
// (a server's restart) when the record manager's connects do not wait
// (server_reconnect_ms 0), and how often it tries.
constexpr auto kSessionBack = std::chrono::seconds(8);
constexpr auto kSessionTry = std::chrono::milliseconds(200);

// How long a connect of the log tries again: as the record manager's.
uint32_t reconnect_ms() {
  return veltrano_recman_get_server_reconnect_ms();
}

int status_int(recman::Status status) {
  return static_cast<int>(status);
}

}  // namespace

ServerOperationLog::ServerOperationLog(std::string connection, std::string schema,
                                       std::string log_name, Durability durability, os::Env& env)
    : connection_string_(std::move(connection)),
      schema_(std::move(schema)),
      table_("\"" + schema_ + "\".veltrano_operation_log"),
      log_name_(std::move(log_name)),
      durability_(durability),
      env_(&env) {}

ServerOperationLog::~ServerOperationLog() {
  close();
}

void ServerOperationLog::close() {
  // A child of the process that connected shares its socket: finishing the
  // session from here would end the parent's. The child lets go of it.
  if (conn_ && owner_pid_ != static_cast<int>(::getpid())) (void)conn_.release();
  conn_.reset();
  table_ready_ = false;
}

std::string ServerOperationLog::where() const {
  return "table " + table_ + " on the server, log " + log_name_;
}

int ServerOperationLog::fail(int status) {
  if (conn_) {
    message_ = conn_->message();
    // The next use connects again.
    if (conn_->broken()) close();
  }
  return status;
}

int ServerOperationLog::ensure_open(bool create_when_missing) {
  if (conn_ && owner_pid_ != static_cast<int>(::getpid())) close();
  if (conn_ && table_ready_) return kSuccess;
  if (!recman::plain_schema_name(schema_)) {
    message_ = "the schema's name is not a plain identifier";
    return kInvalidName;
  }
  if (!conn_) {
    message_.clear();
    std::unique_ptr<Connection> conn;
    if (recman::Status st =
            Connection::open(*env_, connection_string_, &conn, &message_, reconnect_ms());
        st != recman::Status::kSuccess)
      return status_int(st);
    conn_ = std::move(conn);
    owner_pid_ = static_cast<int>(::getpid());
    // The log's session: each append commits on its own; with the
    // process durability the commit does not wait for the disk.
    const char* commit = durability_ == Durability::kSync ? "on" : "off";
    if (recman::Status st =
            conn_->exec("SELECT set_config('synchronous_commit', $1, false),"
                        " set_config('application_name', 'veltrano operation log', false)",
                        Params().text(commit));
        st != recman::Status::kSuccess)
      return fail(status_int(st));
  }
  Connection& c = *conn_;
  Result r;
  if (recman::Status st = c.exec("SELECT to_regclass($1) IS NOT NULL", Params().text(table_), &r);
      st != recman::Status::kSuccess)
    return fail(status_int(st));
  if (!pg::bool_at(r.get(), 0, 0)) {
    if (!create_when_missing) return VELTRANO_RECMAN_FILE_NOT_FOUND;
    const std::string quoted = "\"" + schema_ + "\"";
    recman::Status st = c.exec("BEGIN");
    if (st == recman::Status::kSuccess)
      st = c.exec("SELECT pg_advisory_xact_lock($1)", Params().int8(pg::kSchemaLock));
    if (st == recman::Status::kSuccess) st = c.exec("CREATE SCHEMA IF NOT EXISTS " + quoted);
    if (st == recman::Status::kSuccess)
      st = c.exec("CREATE TABLE IF NOT EXISTS " + table_ +
                  " (log text NOT NULL, seq bigint GENERATED ALWAYS AS IDENTITY,"
                  " started text NOT NULL, record bytea NOT NULL,"
                  " PRIMARY KEY (log, seq))");
    if (st == recman::Status::kSuccess) st = c.exec("COMMIT");
    if (st != recman::Status::kSuccess) {
      const int status = fail(status_int(st));
      if (conn_ && conn_->in_transaction()) conn_->exec("ROLLBACK");
      return status;
    }
  }
  if (int status = add_identity(); status != kSuccess) return status;
  const std::string t = table_;
  recman::Status st = c.prepare(
      "log_append", "INSERT INTO " + t +
                        " (log, started, record, writer, wseq) VALUES ($1, $2, $3, $4, $5)"
                        " ON CONFLICT (log, writer, wseq) DO NOTHING");
  if (st == recman::Status::kSuccess)
    st = c.prepare("log_oldest", "SELECT seq, record FROM " + t +
                                     " WHERE log = $1 AND seq > $2 ORDER BY seq LIMIT $3");
  if (st == recman::Status::kSuccess)
    st = c.prepare("log_newest", "SELECT seq, record FROM " + t +
                                     " WHERE log = $1 AND seq < $2 ORDER BY seq DESC LIMIT $3");
  // The log stays the tail of what was appended: everything before the
  // first record that started at or after the stamp.
  if (st == recman::Status::kSuccess)
    st = c.prepare("log_prune", "DELETE FROM " + t +
                                    " WHERE log = $1 AND seq < coalesce((SELECT seq FROM " + t +
                                    " WHERE log = $1 AND started >= $2 ORDER BY seq LIMIT 1),"
                                    " 9223372036854775807)");
  if (st != recman::Status::kSuccess) {
    const int failed = fail(status_int(st));
    close();  // the statements are prepared again on a new session
    return failed;
  }
  table_ready_ = true;
  return kSuccess;
}

int ServerOperationLog::add_identity() {
  Connection& c = *conn_;
  Result r;
  if (recman::Status st =
          c.exec("SELECT EXISTS (SELECT 1 FROM pg_attribute WHERE attrelid = $1::regclass"
                 " AND attname = 'wseq' AND NOT attisdropped)",
                 Params().text(table_), &r);
      st != recman::Status::kSuccess)
    return fail(status_int(st));
  if (pg::bool_at(r.get(), 0, 0)) return kSuccess;
  recman::Status st = c.exec("BEGIN");
  if (st == recman::Status::kSuccess)
    st = c.exec("SELECT pg_advisory_xact_lock($1)", Params().int8(pg::kSchemaLock));
  if (st == recman::Status::kSuccess)
    st = c.exec("ALTER TABLE " + table_ +
                " ADD COLUMN IF NOT EXISTS writer text, ADD COLUMN IF NOT EXISTS wseq bigint");
  if (st == recman::Status::kSuccess)
    st = c.exec("CREATE UNIQUE INDEX IF NOT EXISTS veltrano_operation_log_identity ON " + table_ +
                " (log, writer, wseq)");
  if (st == recman::Status::kSuccess) st = c.exec("COMMIT");
  if (st != recman::Status::kSuccess) {
    const int status = fail(status_int(st));
    if (conn_ && conn_->in_transaction()) conn_->exec("ROLLBACK");
    return status;
  }
  return kSuccess;
}

RecmanStatus ServerOperationLog::create() {
  return ensure_open(true);
}

RecmanStatus ServerOperationLog::append(const unsigned char* record) {
  // The writer's identity is its process's: a child of a fork makes its own.
  const int pid = static_cast<int>(::getpid());
  if (writer_.empty() || writer_pid_ != pid) {
    unsigned char random[12];
    if (!env_->random_bytes(random, sizeof random).ok()) return VELTRANO_RECMAN_IO_ERROR;
    writer_.clear();
    for (unsigned char b : random) {
      writer_ += "0123456789abcdef"[b >> 4];
      writer_ += "0123456789abcdef"[b & 15];
    }
    writer_pid_ = pid;
    written_ = 0;
  }
  const int64_t number = ++written_;
  const std::string started = start_stamp(record);
  // A record whose session broke under it is sent again on a new one; the
  // server keeps one row per (writer, number), so it is kept once whether
  // the first one's commit made it or not.
  const uint32_t back_ms = reconnect_ms();
  const auto give_up =
      std::chrono::steady_clock::now() +
      (back_ms != 0 ? std::chrono::milliseconds(back_ms)
                    : std::chrono::duration_cast<std::chrono::milliseconds>(kSessionBack));
  bool broke = false;
  for (;;) {
    int status = ensure_open(true);
    if (status == kSuccess) {
      recman::Status st = conn_->exec_prepared("log_append", Params()
                                                                 .text(log_name_)
                                                                 .text(started)
                                                                 .bytes(record, kLogRecordSize)
                                                                 .text(writer_)
                                                                 .int8(number));
      if (st == recman::Status::kSuccess) return kSuccess;
      status = fail(status_int(st));
      if (status != VELTRANO_RECMAN_SESSION_NOT_VALID) return status;
      // The session broke under the record: it may have been kept or not.
      close();
      broke = true;
    } else if (!broke) {
      return status;  // no session to be had: a refusal is not waited out
    }
    if (std::chrono::steady_clock::now() + kSessionTry > give_up) return status;
    std::this_thread::sleep_for(kSessionTry);
  }
}

RecmanStatus ServerOperationLog::for_each(bool newest_first,
                                          const std::function<bool(const Entry&)>& visit,
                                          Skipped* skipped) {
  Skipped local;
  Skipped& counts = skipped != nullptr ? *skipped : local;
  counts = {};
  int status = ensure_open(false);
  if (status == VELTRANO_RECMAN_FILE_NOT_FOUND) return kSuccess;
  if (status != kSuccess) return status;
  // Pages of the log along its sequence, each from where the last ended.
  int64_t from = newest_first ? INT64_MAX : 0;
  Entry entry;
  for (;;) {
    Result r;
    recman::Status st = conn_->exec_prepared(newest_first ? "log_newest" : "log_oldest",
                                             Params().text(log_name_).int8(from).int8(kChunk), &r);
    if (st != recman::Status::kSuccess) return fail(status_int(st));
    const int rows = PQntuples(r.get());
    for (int row = 0; row < rows; ++row) {
      from = pg::int8_at(r.get(), row, 0);
      if (PQgetlength(r.get(), row, 1) != static_cast<int>(kLogRecordSize)) {
        ++counts.damaged;
        continue;
      }
      entry.sequence = static_cast<uint64_t>(from);
      std::memcpy(entry.record.data(), PQgetvalue(r.get(), row, 1), kLogRecordSize);
      if (!visit(entry)) return kSuccess;
    }
    if (rows < kChunk) return kSuccess;
  }
}

RecmanStatus ServerOperationLog::prune_before(const std::string& stamp, Pruned* pruned) {
  *pruned = {};
  int status = ensure_open(false);
  if (status == VELTRANO_RECMAN_FILE_NOT_FOUND) return kSuccess;
  if (status != kSuccess) return status;
  Result r;
  recman::Status st = conn_->exec_prepared("log_prune", Params().text(log_name_).text(stamp), &r);
  if (st != recman::Status::kSuccess) return fail(status_int(st));
  pruned->records = std::strtoull(PQcmdTuples(r.get()), nullptr, 10);
  return kSuccess;
}

}  // namespace veltrano::suite
