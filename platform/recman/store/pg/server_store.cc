// The store on a PostgreSQL server: sessions and their pipelined batches,
// the files' tables and prepared statements, transactions, and the locks.
#include "platform/recman/store/pg/server_store.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/data_file.h"
#include "platform/recman/forks.h"
#include "platform/recman/server_bounds.h"
#include "platform/recman/store.h"
#include "platform/recman/store/pg/connect.h"
#include "platform/recman/store/pg/report_views.h"
#include "platform/recman/store/pg/server_file.h"
#include "platform/recman/store/pg/session.h"
#include "platform/recman/store/pg/statement_texts.h"

namespace veltrano::recman::store_pg {

namespace {

// Between two tries of a connect that found no server.
constexpr auto kReconnectPause = std::chrono::milliseconds(200);

class ServerStore : public Store {
 public:
  ServerStore(os::Env& env, std::string connection, std::string schema)
      : env_(&env), connection_(std::move(connection)), schema_(std::move(schema)) {
    count_forks(env);
    uint64_t h = 1469598103934665603ull;  // the store's own device number
    for (char c : connection_ + '\0' + schema_)
      h = (h ^ static_cast<uint8_t>(c)) * 1099511628211ull;
    device_ = h | 1;
  }

  Status identify(const std::string& path, os::FileIdentity* out) override {
    const std::lock_guard lock(mutex_);
    int64_t id = 0;
    const Status st = find(path, &id, nullptr, nullptr, nullptr, nullptr);
    if (st == Status::kSuccess) *out = os::FileIdentity{device_, static_cast<uint64_t>(id)};
    return st;
  }

  Status open(const std::string& path, std::unique_ptr<StoredFile>* out) override {
    const std::lock_guard lock(mutex_);
    int64_t id = 0, oid = 0;
    std::vector<uint8_t> spec;
    std::size_t indexes = 0;
    bool numbered = false;
    if (Status st = find(path, &id, &oid, &spec, &indexes, &numbered); st != Status::kSuccess)
      return st;
    if (!numbered) {
      if (Status st = number_file(id); st != Status::kSuccess) return st;
    }
    *out = std::make_unique<ServerFile>(session_, mutex_, path,
                                        os::FileIdentity{device_, static_cast<uint64_t>(id)}, id,
                                        oid, std::move(spec), indexes);
    return Status::kSuccess;
  }

  Status create(const std::string& path, Bytes spec, std::size_t indexes, const NamedValues& values,
                bool sync) override;

  Status begin_transaction(const void* owner, bool concurrent) override;
  Status end_transaction(const void* owner) override;
  Status abort_transaction(const void* owner) override;
  const void* transaction_owner() const override {
    // A child of a fork has no part in its parent's transaction.
    return forks_so_far() == forks_seen_ ? owner_.load() : nullptr;
  }
  void set_lock_wait_ms(uint32_t ms) override { lock_wait_ms_ = ms; }

 private:
  // A session that is not lost, connecting when there is none (trying
  // again within server_reconnect_ms while no server takes the connection);
  // none while the run unit's transaction is on a session that was lost
  // (until its end or abort).
  Status connect();
  // One try; *refused when trying again cannot help.
  Status connect_once(bool* refused);
  // Connects (connect()) and runs what sends a batch that changes nothing
  // the server keeps before its end (a lookup, the start of a create): once
  // more on a new session when the one it met had been lost by the server
  // since its last use (a restart, a failover), which only the batch finds.
  template <typename Batch>
  Status run_on_live_session(Batch&& batch) {
    const bool had_session = session_ && !session_->lost() && forks_so_far() == forks_seen_;
    if (Status st = connect(); st != Status::kSuccess) return st;
    const Status st = batch();
    if (st != Status::kSessionNotValid || !had_session || owner_ != nullptr) return st;
    if (Status again = connect(); again != Status::kSuccess) return again;
    return batch();
  }
  // After a fork: the parent's session and transaction are left to it.
  void leave_parent();
  // Ends the run unit's transaction: its session, the owner none.
  std::shared_ptr<Session> take_transaction();
  // The start of an end or an abort of owner's transaction: false when owner
  // has none (after a fork, the parent's is none of the child's), else the
  // transaction taken (take_transaction) and its session in *session.
  // REQUIRES: mutex_ held.
  bool take_transaction_of(const void* owner, std::shared_ptr<Session>* session);
  // *numbered: whether the file has its sequences.
  Status find(const std::string& path, int64_t* id, int64_t* oid, std::vector<uint8_t>* spec,
              std::size_t* indexes, bool* numbered);
  // Gives the sequences to a file that was made without them, taking up
  // from its records and its counters.
  Status number_file(int64_t id);

  os::Env* env_;
  std::string connection_;
  std::string schema_;
  uint64_t device_;
  std::recursive_mutex mutex_;
  std::shared_ptr<Session> session_;
  std::atomic<uint64_t> forks_seen_ = forks_so_far();
  std::atomic<uint32_t> lock_wait_ms_{2000};
  std::atomic<const void*> owner_{nullptr};  // the run unit in a transaction
};

void ServerStore::leave_parent() {
  if (forks_so_far() == forks_seen_) return;
  // A child of a fork: the session's socket is the parent's. It is left
  // as it is, never closed (that would end the parent's session).
  forks_seen_ = forks_so_far();
  if (session_) new std::shared_ptr<Session>(std::move(session_));
  owner_ = nullptr;
}

Status ServerStore::connect() {
  leave_parent();
  if (session_ && !session_->lost()) return Status::kSuccess;
  if (owner_ != nullptr) return Status::kSessionNotValid;
  session_.reset();
  // A server that restarts, or a standby taking over, is away for seconds:
  // the connect tries again within the bound (server_bounds.h). Nothing has
  // been sent yet, so trying again repeats nothing.
  const auto give_up =
      std::chrono::steady_clock::now() + std::chrono::milliseconds(server_reconnect_ms());
  for (;;) {
    bool refused = false;
    const Status st = connect_once(&refused);
    if (st != Status::kSessionNotValid || refused) return st;
    const auto next = std::chrono::steady_clock::now() + kReconnectPause;
    if (next > give_up) return st;
    std::this_thread::sleep_until(next);
  }
}

Status ServerStore::connect_once(bool* refused) {
  PGconn* conn = pg::connect_bounded(connection_);
  if (conn == nullptr) return Status::kSessionNotValid;
  if (PQstatus(conn) != CONNECTION_OK) {
    // A password that libpq has not got is not found by waiting.
    *refused = PQconnectionNeedsPassword(conn) != 0;
    PQfinish(conn);
    return Status::kSessionNotValid;
  }
  PQsetNoticeProcessor(
      conn, [](void*, const char*) {}, nullptr);
  // A connection that never blocks, so that every wait for the server is
  // one of the session's own, bounded.
  if (PQsetnonblocking(conn, 1) != 0 || !PQenterPipelineMode(conn)) {
    PQfinish(conn);
    return Status::kServerError;
  }
  auto session = std::make_shared<Session>(*env_, conn, lock_wait_ms_);
  if (Status st = session->set_up(schema_); st != Status::kSuccess) return st;
  session_ = std::move(session);
  return Status::kSuccess;
}

// The run unit's transaction is the session's: every file of the store
// is on it. READ COMMITTED: each operation sees what others committed
// before it, and the writer locks keep others' changes out of the files
// the transaction holds.
Status ServerStore::begin_transaction(const void* owner, bool concurrent) {
  const std::lock_guard lock(mutex_);
  leave_parent();
  if (owner_ != nullptr) return Status::kTransactionActive;
  if (Status st = connect(); st != Status::kSuccess) return st;
  if (Status st = session_->bound_lock_waits(); st != Status::kSuccess) return st;
  std::vector<Statement> batch;
  batch.push_back(text("BEGIN ISOLATION LEVEL READ COMMITTED"));
  if (Status st = session_->run(batch); st != Status::kSuccess)
    return session_->roll_back_later(st);
  session_->run_unit = Session::RunUnit{true, !concurrent, {}};
  owner_ = owner;
  return Status::kSuccess;
}

std::shared_ptr<Session> ServerStore::take_transaction() {
  owner_ = nullptr;
  if (session_) session_->run_unit = Session::RunUnit{};
  return session_;
}

bool ServerStore::take_transaction_of(const void* owner, std::shared_ptr<Session>* session) {
  leave_parent();
  if (owner == nullptr || owner_ != owner) return false;
  *session = take_transaction();
  return true;
}

Status ServerStore::end_transaction(const void* owner) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<Session> session;
  if (!take_transaction_of(owner, &session)) return Status::kNoTransaction;
  // The server rolled back what the session had not committed.
  if (!session || session->lost()) return Status::kSessionNotValid;
  std::vector<Statement> batch;
  batch.push_back(text("COMMIT"));
  const Status st = session->run(batch);
  if (st == Status::kSessionNotValid) return st;
  // A COMMIT that failed leaves the session in a state of its own: it goes,
  // and with it whatever the server still held of the transaction.
  if (st != Status::kSuccess) {
    session->lose();
    return Status::kTransactionError;
  }
  // A transaction that failed on the server ends in a rollback.
  if (std::strcmp(PQcmdStatus(batch.back().result.get()), "COMMIT") != 0)
    return Status::kTransactionError;
  return Status::kSuccess;
}

Status ServerStore::abort_transaction(const void* owner) {
  const std::lock_guard lock(mutex_);
  std::shared_ptr<Session> session;
  if (!take_transaction_of(owner, &session)) return Status::kNoTransaction;
  // A lost session's transaction went with it: nothing of it is applied.
  if (!session || session->lost()) return Status::kSuccess;
  std::vector<Statement> batch;
  batch.push_back(text("ROLLBACK"));
  // A ROLLBACK that failed: the session goes, and the transaction with it.
  if (session->run(batch) != Status::kSuccess) session->lose();
  return Status::kSuccess;
}

Status ServerStore::find(const std::string& path, int64_t* id, int64_t* oid,
                         std::vector<uint8_t>* spec, std::size_t* indexes, bool* numbered) {
  std::vector<Statement> batch;
  if (Status st = run_on_live_session([&] {
        batch.clear();
        session_->prepare(
            batch, "file_find",
            "SELECT f.id, f.spec, f.indexes, c.oid::bigint,"
            " to_regclass('veltrano_file_' || f.id || '_stamp') IS NOT NULL"
            " FROM veltrano_files f"
            " LEFT JOIN pg_class c ON c.relname = 'veltrano_file_' || f.id"
            " AND c.relnamespace = current_schema()::regnamespace WHERE f.path_key = $1");
        batch.push_back(prepared("file_find", Params().bytes(path_key(path))));
        const Status ran = session_->run(batch);
        session_->note_prepared(batch);
        return ran;
      });
      st != Status::kSuccess)
    return st;
  const PGresult* r = batch.back().result.get();
  if (PQntuples(r) != 1) return Status::kFileNotFound;
  *id = static_cast<int64_t>(from_network(PQgetvalue(r, 0, 0), 8));
  if (PQgetisnull(r, 0, 3)) return Status::kNotOurFile;  // the file's table is gone
  if (oid) *oid = static_cast<int64_t>(from_network(PQgetvalue(r, 0, 3), 8));
  if (spec) {
    const auto* p = reinterpret_cast<const uint8_t*>(PQgetvalue(r, 0, 1));
    spec->assign(p, p + PQgetlength(r, 0, 1));
  }
  if (indexes) *indexes = static_cast<std::size_t>(from_network(PQgetvalue(r, 0, 2), 4));
  if (numbered) *numbered = PQgetvalue(r, 0, 4)[0] != 0;
  return Status::kSuccess;
}

Status ServerStore::number_file(int64_t id) {
  const std::string t = "veltrano_file_" + std::to_string(id);
  // One at a time, and only by the first: the sequences of a file that has
  // them are never set again.
  std::vector<Statement> look;
  look.push_back(text("BEGIN ISOLATION LEVEL READ COMMITTED"));
  look.push_back(text(schema_lock_statement()));
  look.push_back(
      text("SELECT to_regclass('" + t +
               "_stamp') IS NOT NULL,"
               " (SELECT max(addr) FROM " +
               t +
               "),"
               " (SELECT value FROM veltrano_values WHERE file = $1 AND name = 'counters')",
           Params().int8(id)));
  Status st = session_->run(look);
  if (st != Status::kSuccess) return session_->roll_back_later(st);
  const PGresult* r = look.back().result.get();
  if (PQgetvalue(r, 0, 0)[0] != 0) return session_->roll_back_later(Status::kSuccess);
  // The lowest next address and the next stamp, as the engine kept them
  // (data_file.h): past the highest address, and never one given before.
  Counters counters;
  if (!PQgetisnull(r, 0, 2) && PQgetlength(r, 0, 2) >= static_cast<int>(CountersReader::kSize))
    counters = CountersReader(reinterpret_cast<const uint8_t*>(PQgetvalue(r, 0, 2))).read();
  constexpr uint64_t kLastAddress = 0xffffffffu;
  const uint64_t highest = PQgetisnull(r, 0, 1) ? 0 : from_network(PQgetvalue(r, 0, 1), 8);
  const uint64_t next = counters.next_address == 0
                            ? kLastAddress + 1
                            : std::max<uint64_t>(highest + 1, counters.next_address);
  std::vector<Statement> make;
  for (std::string& sequence : sequences_of(t)) make.push_back(text(std::move(sequence)));
  // setval(s, n, false): n comes next; setval(s, last, true): none comes.
  const bool spent = next > kLastAddress;
  make.push_back(text("SELECT setval('" + t + "_addr'::regclass, $1::int8, $2::bool)",
                      Params()
                          .int8(static_cast<int64_t>(spent ? kLastAddress : next))
                          .text(spent ? "true" : "false")));
  make.push_back(
      text("SELECT setval('" + t + "_stamp'::regclass, $1::int8, false)",
           Params().int8(static_cast<int64_t>(std::max<uint64_t>(1, counters.next_stamp)))));
  make.push_back(text("COMMIT"));
  st = session_->run(make);
  return st == Status::kSuccess ? st : session_->roll_back_later(st);
}

// The first column of each row of a result, as text.
std::vector<std::string> texts_of(const PGresult* r) {
  std::vector<std::string> out;
  for (int i = 0; r && i < PQntuples(r); ++i)
    out.emplace_back(PQgetvalue(r, i, 0), static_cast<std::size_t>(PQgetlength(r, i, 0)));
  return out;
}

// Whether the first statement of a batch that failed is at `from` or later
// (the ones after a failure are aborted, not failed).
bool failed_after(const std::vector<Statement>& batch, std::size_t from) {
  for (std::size_t i = 0; i < batch.size(); ++i) {
    const PGresult* r = batch[i].result.get();
    const ExecStatusType t = r ? PQresultStatus(r) : PGRES_FATAL_ERROR;
    if (t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK) continue;
    return i >= from && t != PGRES_PIPELINE_ABORTED;
  }
  return false;
}

Status ServerStore::create(const std::string& path, Bytes spec, std::size_t indexes,
                           const NamedValues& values, bool sync) {
  const std::lock_guard lock(mutex_);
  // Its own transaction would end the run unit's.
  if (transaction_owner() != nullptr) return Status::kOperationNotAllowed;
  std::vector<Statement> batch;
  // Nothing is committed before the second batch: the first may meet a
  // session that the server lost and go again on a new one. One create at
  // a time in the schema: its view's name is chosen from the names there.
  std::size_t inserted = 0;
  Status st = run_on_live_session([&] {
    batch.clear();
    batch.push_back(text("BEGIN ISOLATION LEVEL READ COMMITTED"));
    if (sync) batch.push_back(text("SET LOCAL synchronous_commit TO on"));
    batch.push_back(text(schema_lock_statement()));
    batch.push_back(
        text("INSERT INTO veltrano_files (path, path_key, spec, indexes) VALUES ($1, $2, $3, $4)"
             " ON CONFLICT (path_key) DO NOTHING RETURNING id",
             Params()
                 .bytes(path)
                 .bytes(path_key(path))
                 .bytes(spec.data, spec.size)
                 .int4(static_cast<int32_t>(indexes))));
    inserted = batch.size() - 1;
    batch.push_back(text(kRelationOfName, Params().text(view_name_of(path))));
    batch.push_back(text(kReportingRoles));
    return session_->run(batch);
  });
  // No session to be had: nothing was sent.
  if (!session_) return st;
  if (st != Status::kSuccess)
    return session_->roll_back_later(st == Status::kSessionNotValid ? st : Status::kCannotCreate);
  const PGresult* row = batch[inserted].result.get();
  if (PQntuples(row) != 1) return session_->roll_back_later(Status::kFileExists);
  const int64_t id = static_cast<int64_t>(from_network(PQgetvalue(row, 0, 0), 8));
  const std::string view = view_name_for(path, id, batch[inserted + 1].result.get());
  const std::vector<std::string> roles = texts_of(batch.back().result.get());
  // Every identifier is made of the generated id and this file's words.
  const std::string t = "veltrano_file_" + std::to_string(id);
  std::string ddl = "CREATE TABLE " + t +
                    " (addr bigint PRIMARY KEY CHECK (addr BETWEEN 1 AND 4294967295),"
                    " record bytea NOT NULL";
  for (std::size_t i = 0; i < indexes; ++i) ddl += ", " + key_column(i) + " bytea";
  ddl += ")";
  std::vector<Statement> make;
  make.push_back(text(ddl));
  for (std::size_t i = 0; i < indexes; ++i) {
    const std::string k = key_column(i);
    make.push_back(text("CREATE UNIQUE INDEX " + t + "_" + k + " ON " + t + " (" + k + ") WHERE " +
                        k + " IS NOT NULL"));
  }
  for (std::string& sequence : sequences_of(t)) make.push_back(text(std::move(sequence)));
  for (const auto& [name, value] : values) {
    make.push_back(text(kValuePut, Params().int8(id).text(name).bytes(value.data(), value.size())));
  }
  // The file's reporting view, in a savepoint of its own: a view that cannot
  // be made leaves the file made (veltrano init makes it again).
  const std::size_t file_made = make.size();
  std::vector<std::string> view_ddl;
  if (view_statements(id, view, spec.data, spec.size, roles, &view_ddl)) {
    make.push_back(text("SAVEPOINT veltrano_view"));
    for (std::string& statement : view_ddl) make.push_back(text(std::move(statement)));
    make.push_back(text("RELEASE SAVEPOINT veltrano_view"));
  }
  make.push_back(text("COMMIT"));
  st = session_->run(make);
  if (st != Status::kSuccess && st != Status::kSessionNotValid && st != Status::kDiskFull &&
      failed_after(make, file_made)) {
    std::vector<Statement> without_view;
    without_view.push_back(text("ROLLBACK TO SAVEPOINT veltrano_view"));
    without_view.push_back(text("COMMIT"));
    st = session_->run(without_view);
  }
  if (st != Status::kSuccess)
    return session_->roll_back_later(
        st == Status::kSessionNotValid || st == Status::kDiskFull ? st : Status::kCannotCreate);
  return Status::kSuccess;
}

}  // namespace

}  // namespace veltrano::recman::store_pg

namespace veltrano::recman {

std::string server_statement(int64_t file_id, std::size_t indexes, const std::string& tag) {
  return store_pg::statement_text(file_id, indexes, tag);
}

std::unique_ptr<Store> make_server_store(os::Env& env, const std::string& connection,
                                         const std::string& schema) {
  return std::make_unique<store_pg::ServerStore>(env, connection, schema);
}

}  // namespace veltrano::recman
