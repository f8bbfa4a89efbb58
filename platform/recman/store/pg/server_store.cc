// The store on a PostgreSQL server: sessions and their pipelined batches,
// the files' tables and prepared statements, transactions, and the locks.
#include "platform/recman/store/pg/server_store.h"

#include "platform/os/env.h"
#include "platform/recman/data_file.h"
#include "platform/recman/forks.h"
#include "platform/recman/store/pg/connect.h"
#include "platform/recman/server_bounds.h"

#include <libpq-fe.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <map>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

namespace veltrano::recman {
namespace {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The parameters of one statement, each its own copy: binary numbers in
// network order, bytes, or text; the server infers each one's type.
class Params {
 public:
  Params& int8(int64_t v) { return number(static_cast<uint64_t>(v), 8); }
  Params& int4(int32_t v) { return number(static_cast<uint32_t>(v), 4); }
  Params& bytes(const void* data, std::size_t size) {
    values_.emplace_back(static_cast<const char*>(data), size);
    kinds_.push_back(kBinaryValue);
    return *this;
  }
  Params& bytes(const std::string& s) { return bytes(s.data(), s.size()); }
  Params& text(std::string s) {
    values_.push_back(std::move(s));
    kinds_.push_back(kTextValue);
    return *this;
  }
  Params& null() {
    values_.emplace_back();
    kinds_.push_back(kNull);
    return *this;
  }

  // The arrays libpq takes, valid while this object is unchanged.
  struct Arrays {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
  };
  Arrays arrays() const {
    Arrays a;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      // A zero-length value must not read as NULL: any non-null pointer does.
      a.values.push_back(kinds_[i] == kNull ? nullptr : values_[i].c_str());
      a.lengths.push_back(static_cast<int>(values_[i].size()));
      a.formats.push_back(kinds_[i] == kTextValue ? 0 : 1);
    }
    return a;
  }
  int count() const { return static_cast<int>(values_.size()); }

 private:
  enum Kind : uint8_t { kBinaryValue, kTextValue, kNull };
  Params& number(uint64_t v, int size) {
    std::string b(static_cast<std::size_t>(size), '\0');
    for (int i = 0; i < size; ++i)
      b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * (size - 1 - i)));
    values_.push_back(std::move(b));
    kinds_.push_back(kBinaryValue);
    return *this;
  }
  std::vector<std::string> values_;
  std::vector<Kind> kinds_;
};

constexpr int kBinary = 1;
// The transaction-level lock that makes one schema's tables one at a time.
constexpr int64_t kSchemaLock = 0x76656c7472616e6f;  // "veltrano"
// Takes the schema's lock, to the end of the transaction.
std::string schema_lock_statement() {
  return "SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")";
}
constexpr int64_t kWriterLockBase = int64_t{1} << 32;
constexpr int kWriteAttempts = 5;

uint64_t from_network(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// One statement of a batch: a prepared one by name, a text, or the
// preparation of a name.
struct Statement {
  enum Kind { kPrepared, kText, kPrepare } kind = kText;
  std::string name;
  std::string sql;
  Params params;
  Result result;
};

// The status of a failed statement: 5 (unique), 18 (no room), 95 (the
// session is gone), 91 for any other failure of the server, and the
// failures that a write runs again after.
Status status_of(const std::string& sqlstate) {
  if (sqlstate == "23505") return Status::kDuplicateKey;
  // A lock another session holds past the bound: a file another's
  // transaction writes.
  if (sqlstate == "55P03") return Status::kRecordLocked;
  if (sqlstate == "53100" || sqlstate == "53200") return Status::kDiskFull;
  // A sequence of the file at its end: every address has been given.
  if (sqlstate == "2200H") return Status::kDiskFull;
  // A deadlock between sessions, met by a write or by a read that takes a
  // lock (an exclusive transaction's first read of a file): a write outside
  // a run unit's transaction is run again first.
  if (sqlstate == "40P01") return Status::kDeadlock;
  // The server's bound on a statement (statement_timeout): the session is
  // given up as a silent one is.
  if (sqlstate == "57014") return Status::kSessionNotValid;
  if (sqlstate.rfind("08", 0) == 0 || sqlstate.rfind("57P", 0) == 0)
    return Status::kSessionNotValid;
  return Status::kServerError;
}

bool worth_again(const std::string& sqlstate) {
  return sqlstate == "40001" || sqlstate == "40P01";
}

// What a write that met a conflict with another session answers inside a
// run unit's transaction, where it is not run again.
Status conflict_status(const std::string& sqlstate, Status st) {
  if (sqlstate == "40P01") return Status::kDeadlock;
  if (sqlstate == "40001") return Status::kTransactionError;
  return st;
}

// Inside a run unit's transaction every operation is a subtransaction.
constexpr const char* kOperationBegin = "SAVEPOINT veltrano_operation";
constexpr const char* kOperationEnd = "RELEASE SAVEPOINT veltrano_operation";
constexpr const char* kOperationUndo = "ROLLBACK TO SAVEPOINT veltrano_operation";

// A connection of the store, in pipeline mode, with what this process
// holds on it.
class Session {
 public:
  // wanted_wait: the bound of a wait for a lock, as the store is told it.
  Session(PGconn* conn, const std::atomic<uint32_t>& wanted_wait)
      : conn_(conn), wanted_wait_(wanted_wait) {}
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
  bool wait(bool for_writing) {
    const auto left =
        std::chrono::ceil<std::chrono::milliseconds>(deadline_ - std::chrono::steady_clock::now());
    if (left.count() <= 0) return false;
    bool ready = false;
    const int ms = static_cast<int>(std::min<int64_t>(left.count(), 1 << 30));
    return os::default_env()->wait_socket(PQsocket(conn_), for_writing, ms, &ready).ok() && ready;
  }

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

Statement text(std::string sql, Params p = Params()) {
  Statement s;
  s.kind = Statement::kText;
  s.sql = std::move(sql);
  s.params = std::move(p);
  return s;
}

Statement prepared(std::string name, Params p = Params()) {
  Statement s;
  s.kind = Statement::kPrepared;
  s.name = std::move(name);
  s.params = std::move(p);
  return s;
}

// What tells files apart: the path in ASCII lower case, as the suite's
// paths are told apart (on a disk the resolver finds a file in any case).
std::string path_key(const std::string& path) {
  std::string key = path;
  for (char& c : key) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return key;
}

std::string key_column(std::size_t i) {
  return "k" + std::to_string(i);
}

// The sequences of the file of table t, which give its new addresses (1 to
// 2^32-1, each once) and duplicate stamps outside any transaction, so that
// its writers never wait for each other's numbers; they go with its table.
std::vector<std::string> sequences_of(const std::string& t) {
  return {"CREATE SEQUENCE " + t + "_addr AS bigint MINVALUE 1 MAXVALUE 4294967295 OWNED BY " + t +
              ".addr",
          "CREATE SEQUENCE " + t + "_stamp AS bigint MINVALUE 1 OWNED BY " + t + ".addr"};
}

// Value statements, the same for every file.
constexpr const char* kValueGet = "SELECT value FROM veltrano_values WHERE file = $1 AND name = $2";
constexpr const char* kValuePut =
    "INSERT INTO veltrano_values (file, name, value) VALUES ($1, $2, $3)"
    " ON CONFLICT (file, name) DO UPDATE SET value = EXCLUDED.value";
// A write's read of a value holds it until the write ends.
constexpr const char* kValueLock =
    "SELECT value FROM veltrano_values WHERE file = $1 AND name = $2 FOR UPDATE";
constexpr const char* kValueDelete =
    "DELETE FROM veltrano_values WHERE file = $1 AND name = $2 RETURNING 1";

// The file's writer lock: shared by the writers of the file, exclusive for
// a run unit's exclusive transaction.
constexpr const char* kWriterLock = "SELECT pg_advisory_xact_lock_shared($1::int8)";
constexpr const char* kWriterLockExclusive = "SELECT pg_advisory_xact_lock($1::int8)";
// Another session's granted lock on a record: the server keeps a two-key
// lock's keys as its int4s' bits, read as oids.
constexpr const char* kHeldElsewhere =
    "SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory'"
    " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())"
    " AND classid = $1::int8::oid AND objid = $2::int8::oid AND objsubid = 2"
    " AND granted AND pid <> pg_backend_pid())";

// The text of a statement by its tag:
//   r<how>          a record by address (how: = > >= < <= f(irst) l(ast))
//   rlock           a record by address, held until the write ends
//   e<how>.<n>      an entry of index n
//   nr, ne.<n>      counts;  sr, se.<n>  scans
//   ins             a new row;  del  a row deleted
//   upd.<mask>      a row's record (bit 0) and keys (bit 1 + n) changed
//   addr.<n>        the address of an entry
//   na, ns          a new address, new stamps (from the file's sequences)
//   vget, vlock     a named value, held until the write ends (vlock)
//   wlock, wlockx   the writer lock, shared or exclusive
//   held            whether another session holds a record's lock
std::string statement_text(int64_t id, std::size_t indexes_, const std::string& tag) {
  if (tag == "vget") return kValueGet;
  if (tag == "vlock") return kValueLock;
  if (tag == "wlock") return kWriterLock;
  if (tag == "wlockx") return kWriterLockExclusive;
  if (tag == "held") return kHeldElsewhere;
  const std::string t = "veltrano_file_" + std::to_string(id);
  std::string columns = "addr, record";
  for (std::size_t i = 0; i < indexes_; ++i) columns += ", " + key_column(i);
  const std::string select = "SELECT " + columns + " FROM " + t;
  if (tag == "rlock") return select + " WHERE addr = $1 FOR UPDATE";
  if (tag == "na") return "SELECT nextval('" + t + "_addr'::regclass)";
  if (tag == "ns")
    return "SELECT nextval('" + t + "_stamp'::regclass) FROM generate_series(1, $1::int4)";
  auto ordered = [&](const std::string& column, const std::string& how) {
    if (how == "f")
      return select + " WHERE " + column + " IS NOT NULL ORDER BY " + column + " LIMIT 1";
    if (how == "l")
      return select + " WHERE " + column + " IS NOT NULL ORDER BY " + column + " DESC LIMIT 1";
    const bool down = how[0] == '<';
    return select + " WHERE " + column + " " + how + " $1 ORDER BY " + column +
           (down ? " DESC" : "") + " LIMIT 1";
  };
  const std::size_t dot = tag.find('.');
  const std::string head = tag.substr(0, dot);
  const std::size_t n = dot == std::string::npos ? 0 : std::stoul(tag.substr(dot + 1));
  if (head[0] == 'r' && head.size() > 1 && head != "rr") {
    const std::string how = head.substr(1);
    if (how == "=") return select + " WHERE addr = $1";
    return ordered("addr", how);
  }
  if (head[0] == 'e' && head.size() > 1) {
    const std::string how = head.substr(1);
    if (how == "=") return select + " WHERE " + key_column(n) + " = $1";
    return ordered(key_column(n), how);
  }
  if (head == "nr") return "SELECT count(*) FROM " + t;
  if (head == "ne") return "SELECT count(" + key_column(n) + ") FROM " + t;
  if (head == "sr") return select + " ORDER BY addr";
  if (head == "se")
    return select + " WHERE " + key_column(n) + " IS NOT NULL ORDER BY " + key_column(n);
  if (head == "addr") return "SELECT addr FROM " + t + " WHERE " + key_column(n) + " = $1";
  if (head == "del") return "DELETE FROM " + t + " WHERE addr = $1";
  if (head == "ins") {
    std::string values = "$1, $2";
    for (std::size_t i = 0; i < indexes_; ++i) values += ", $" + std::to_string(i + 3);
    return "INSERT INTO " + t + " (" + columns + ") VALUES (" + values + ")";
  }
  // upd.<mask>
  std::string set;
  int param = 2;
  if (n & 1) set = "record = $" + std::to_string(param++);
  for (std::size_t i = 0; i < indexes_; ++i) {
    if (!(n & (std::size_t{1} << (i + 1)))) continue;
    if (!set.empty()) set += ", ";
    set += key_column(i) + " = $" + std::to_string(param++);
  }
  return "UPDATE " + t + " SET " + set + " WHERE addr = $1";
}

class ServerFile;

// A file's locks: advisory locks of its session, and the session's table.
class ServerLocks : public FileLocks {
 public:
  ServerLocks(std::shared_ptr<Session> session, std::recursive_mutex& mutex, int64_t oid)
      : session_(std::move(session)), mutex_(mutex), oid_(oid) {}
  ~ServerLocks() override {
    const std::lock_guard lock(mutex_);
    std::vector<uint32_t> held;
    for (const auto& [key, holder] : session_->records)
      if (key.first == oid_ && holder == this) held.push_back(key.second);
    for (uint32_t address : held) release_record(address);
    release();
  }

  bool share_file() override {
    const std::lock_guard lock(mutex_);
    Session::FileShare& f = session_->files[oid_];
    if (shared_ || f.owner == this) return true;
    if (f.owner != nullptr) return false;
    if (f.shared == 0 && !ask("SELECT pg_try_advisory_lock_shared($1::int8)", Params().int8(oid_)))
      return false;
    ++f.shared;
    shared_ = true;
    return true;
  }
  bool own_file() override {
    const std::lock_guard lock(mutex_);
    Session::FileShare& f = session_->files[oid_];
    if (f.owner == this) return true;
    if (f.owner != nullptr || f.shared > (shared_ ? 1 : 0)) return false;
    if (!ask("SELECT pg_try_advisory_lock($1::int8)", Params().int8(oid_))) return false;
    f.owner = this;
    return true;
  }
  void release_file() override {
    const std::lock_guard lock(mutex_);
    release();
  }
  bool may_lock_another_record() override {
    const std::lock_guard lock(mutex_);
    return session_->records.size() < server_bounds().record_locks;
  }
  bool lock_record(uint32_t address) override {
    const std::lock_guard lock(mutex_);
    auto it = session_->records.find({oid_, address});
    if (it != session_->records.end()) return it->second == this;
    if (!ask("SELECT pg_try_advisory_lock($1::int4, $2::int4)", record_key(address))) return false;
    session_->records[{oid_, address}] = this;
    return true;
  }
  void unlock_record(uint32_t address) override {
    const std::lock_guard lock(mutex_);
    auto it = session_->records.find({oid_, address});
    if (it != session_->records.end() && it->second == this) release_record(address);
  }
  bool locked_elsewhere(uint32_t address) override {
    const std::lock_guard lock(mutex_);
    auto it = session_->records.find({oid_, address});
    if (it != session_->records.end()) return it->second != this;
    // A failed question answers true (cannot be told).
    if (session_->lost()) return true;
    std::vector<Statement> batch;
    session_->prepare(batch, "held", kHeldElsewhere);
    batch.push_back(prepared("held", Params().int8(oid_ & 0xffffffff).int8(address)));
    const Status st = session_->run(batch);
    session_->note_prepared(batch);
    const PGresult* r = batch.back().result.get();
    return st != Status::kSuccess || PQntuples(r) != 1 || PQgetvalue(r, 0, 0)[0] != 0;
  }

 private:
  Params record_key(uint32_t address) const {
    Params p;
    p.int4(static_cast<int32_t>(oid_)).int4(static_cast<int32_t>(address));
    return p;
  }
  // The one boolean a statement answers; false when it cannot be had.
  bool ask(const char* sql, Params p) {
    if (session_->lost()) return false;
    std::vector<Statement> batch;
    batch.push_back(text(sql, std::move(p)));
    if (session_->run(batch) != Status::kSuccess) return false;
    const PGresult* r = batch[0].result.get();
    return PQntuples(r) == 1 && PQgetvalue(r, 0, 0)[0] != 0;
  }
  void release_record(uint32_t address) {
    session_->records.erase({oid_, address});
    ask("SELECT pg_advisory_unlock($1::int4, $2::int4)", record_key(address));
  }
  void release() {
    Session::FileShare& f = session_->files[oid_];
    if (shared_) {
      shared_ = false;
      if (--f.shared == 0) ask("SELECT pg_advisory_unlock_shared($1::int8)", Params().int8(oid_));
    }
    if (f.owner == this) {
      f.owner = nullptr;
      ask("SELECT pg_advisory_unlock($1::int8)", Params().int8(oid_));
    }
  }

  std::shared_ptr<Session> session_;
  std::recursive_mutex& mutex_;
  int64_t oid_;
  bool shared_ = false;
};

// A change to one row kept until it is sent: an entry and its record are
// one row, which the engine may put in either order.
struct PendingRow {
  enum Kind { kUnknown, kNew, kExisting, kDeleted } kind = kUnknown;
  bool record_set = false;
  std::string record;
  std::vector<uint8_t> key_state;  // 0 as it was, 1 set, 2 cleared
  std::vector<std::string> keys;
};

// A row a query brought, its bytes in the query's result.
struct Row {
  const PGresult* result = nullptr;
  int row = 0;
  Bytes record() const { return field(1); }
  Bytes key(std::size_t index) const { return field(2 + static_cast<int>(index)); }
  bool has_key(std::size_t index) const {
    return !PQgetisnull(result, row, 2 + static_cast<int>(index));
  }
  uint32_t address() const {
    return static_cast<uint32_t>(from_network(PQgetvalue(result, row, 0), 8));
  }
  Bytes field(int column) const {
    return Bytes(PQgetvalue(result, row, column),
                 static_cast<std::size_t>(PQgetlength(result, row, column)));
  }
};

class ServerTransaction : public Transaction {
 public:
  explicit ServerTransaction(ServerFile& file) : file_(file) {}

  void start(bool write, bool sync) {
    sqlstate_.clear();
    write_ = write;
    sync_ = sync;
    begun_ = false;
    failed_ = false;
    takes_writer_lock_ = false;
    rows_.clear();
    held_.clear();
    results_.clear();
    pending_.clear();
    unique_puts_.clear();
    changed_ = false;
  }
  // Ends a read: its COMMIT goes without waiting.
  void end_read();
  // Inside a run unit's transaction: an operation is a subtransaction of it.
  bool in_run_unit() const;
  // Ends a write: its changes and COMMIT in one round trip.
  Status commit();
  void roll_back();
  // After a body that failed: 5 when a put it made without overwrite met
  // an entry already there (as it would have answered at once), else st.
  Status first_failure(Status st);
  const std::string& last_sqlstate() const;

  Status get_record(uint32_t address, Bytes* value) override;
  Status seek_record(Seek how, uint32_t address, RecordEntry* out) override;
  Status put_record(uint32_t address, Bytes value, bool last) override;
  Status delete_record(uint32_t address) override;
  Status count_records(uint64_t* out) override;
  Status scan_records(FunctionRef<bool(const RecordEntry&)> visit) override;
  Status seek_entry(std::size_t index, Seek how, Bytes key, IndexEntry* out) override;
  Status find_entry(std::size_t index, Bytes key, IndexEntry* out) override;
  Status put_entry(std::size_t index, Bytes key, uint32_t address, bool overwrite) override;
  Status delete_entry(std::size_t index, Bytes key) override;
  Status count_entries(std::size_t index, uint64_t* out) override;
  Status scan_entries(std::size_t index, FunctionRef<bool(const IndexEntry&)> visit) override;
  Status get_value(std::string_view name, Bytes* value) override;
  Status put_value(std::string_view name, Bytes value) override;
  Status delete_value(std::string_view name) override;
  Status new_numbers(uint32_t* address, uint64_t* stamps, std::size_t count) override;

 private:
  // Runs one query of this transaction (BEGIN and the pending changes
  // before it when due); *out the result, kept until the transaction ends.
  Status query(const std::string& name, Params p, const PGresult** out);
  // Several queries (a tag and its parameters each) in one round trip:
  // out[i] the result of queries[i]; at most kMostAtOnce.
  using Query = std::pair<std::string, Params>;
  static constexpr std::size_t kMostAtOnce = 2;
  Status queries_at_once(Query* queries, std::size_t count, const PGresult** out);
  void add_begin(std::vector<Statement>& batch);
  void add_writer_lock(std::vector<Statement>& batch, bool exclusive);
  // Sends what ends the operation's subtransaction in a run unit's
  // transaction, without waiting: released, or undone after a failure.
  void end_operation_later(bool undo);
  void add_pending(std::vector<Statement>& batch);
  Status finish_batch(std::vector<Statement>& batch, Status st);
  // The row of the result's first line, kept for get_record.
  Row keep(const PGresult* r, int line);
  PendingRow& pending(uint32_t address);
  Status rows_query(const std::string& name, Params p, Row* out);

  ServerFile& file_;
  bool write_ = false;
  bool sync_ = false;
  bool begun_ = false;
  bool failed_ = false;             // a batch of this transaction failed
  bool takes_writer_lock_ = false;  // its first batch takes the file's writer lock
  std::map<uint32_t, Row> rows_;
  std::set<uint32_t> held_;  // records this write holds (read by address)
  std::vector<Result> results_;
  std::map<uint32_t, PendingRow> pending_;
  struct UniquePut {
    std::size_t index;
    std::string key;
    uint32_t address;
  };
  std::vector<UniquePut> unique_puts_;
  std::string sqlstate_;
  bool changed_ = false;  // the body changed something
};

class ServerFile : public StoredFile {
 public:
  ServerFile(std::shared_ptr<Session> session, std::recursive_mutex& mutex, std::string path,
             os::FileIdentity identity, int64_t id, int64_t oid, std::vector<uint8_t> spec,
             std::size_t indexes)
      : session_(std::move(session)),
        mutex_(mutex),
        path_(std::move(path)),
        identity_(identity),
        id_(id),
        oid_(oid),
        spec_(std::move(spec)),
        indexes_(indexes),
        table_("veltrano_file_" + std::to_string(id)),
        locks_(session_, mutex, oid),
        txn_(*this) {}

  const std::string& path() const override { return path_; }
  os::FileIdentity identity() const override { return identity_; }
  bool writable() const override { return true; }
  const std::vector<uint8_t>& spec() const override { return spec_; }
  bool lost() const override { return session_->lost(); }
  bool gives_numbers() const override { return true; }
  Status open_indexes(std::size_t count) override {
    return count == indexes_ ? Status::kSuccess : Status::kIoError;
  }

  Status begin_read(Transaction** out) override {
    mutex_.lock();
    if (session_->lost()) {
      mutex_.unlock();
      return Status::kConnectionLost;
    }
    txn_.start(false, false);
    *out = &txn_;
    return Status::kSuccess;
  }
  void end_read() override {
    txn_.end_read();
    mutex_.unlock();
  }
  Status write(bool sync, FunctionRef<Status(Transaction&)> body) override {
    const std::lock_guard lock(mutex_);
    if (session_->lost()) return Status::kConnectionLost;
    if (session_->run_unit.active) return write_in_run_unit(sync, body);
    if (Status bound = session_->bound_lock_waits(); bound != Status::kSuccess) return bound;
    Status st = Status::kSuccess;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
      txn_.start(true, sync);
      st = body(txn_);
      if (st != Status::kSuccess) {
        const std::string sqlstate = txn_.last_sqlstate();  // before any question after it
        st = txn_.first_failure(st);
        txn_.roll_back();
        if (worth_again(sqlstate)) continue;
        return st;
      }
      st = txn_.commit();
      if (st == Status::kSuccess || !worth_again(txn_.last_sqlstate())) return st;
    }
    return st;
  }
  FileLocks& locks() override { return locks_; }
  Status copy_to(const std::string& target) override;
  Status check_storage(Transaction&, const ProblemReport&, uint64_t* units, bool* sound) override {
    // No pages of its own to walk: the server keeps them.
    *units = 0;
    *sound = true;
    return Status::kSuccess;
  }

  Session& session() { return *session_; }
  const Session& session() const { return *session_; }
  int64_t id() const { return id_; }
  int64_t writer_lock() const { return kWriterLockBase + oid_; }
  std::size_t indexes() const { return indexes_; }

  // The name of one of the file's statements, prepared in the batch when
  // this session has not yet prepared it.
  std::string statement(std::vector<Statement>& batch, const std::string& tag);

 private:
  // A write inside the run unit's transaction: its body runs once, in a
  // subtransaction; a conflict with another session is the caller's to
  // answer (with an abort), since what the transaction did before it is
  // not this write's to do again.
  Status write_in_run_unit(bool sync, FunctionRef<Status(Transaction&)> body) {
    txn_.start(true, sync);
    Status st = body(txn_);
    std::string sqlstate;
    if (st != Status::kSuccess) {
      sqlstate = txn_.last_sqlstate();  // what failed, before any question after it
      st = txn_.first_failure(st);
      txn_.roll_back();
    } else {
      st = txn_.commit();
      sqlstate = txn_.last_sqlstate();
    }
    return st == Status::kSuccess ? st : conflict_status(sqlstate, st);
  }

  std::shared_ptr<Session> session_;
  std::recursive_mutex& mutex_;
  std::string path_;
  os::FileIdentity identity_;
  int64_t id_;
  int64_t oid_;
  std::vector<uint8_t> spec_;
  std::size_t indexes_;
  std::string table_;
  ServerLocks locks_;
  ServerTransaction txn_;
};

std::string ServerFile::statement(std::vector<Statement>& batch, const std::string& tag) {
  std::string name = "f" + std::to_string(id_) + "_" + tag;
  session_->prepare(batch, name, statement_text(id_, indexes_, tag));
  return name;
}

const char* seek_how(Seek how) {
  switch (how) {
    case Seek::kFirst:
      return "f";
    case Seek::kLast:
      return "l";
    case Seek::kAtOrAfter:
      return ">=";
    case Seek::kAfter:
      return ">";
    case Seek::kBefore:
      return "<";
    case Seek::kAtOrBefore:
      return "<=";
  }
  return "f";
}

bool seek_uses_value(Seek how) {
  return how != Seek::kFirst && how != Seek::kLast;
}

// --- ServerTransaction ---

const std::string& ServerTransaction::last_sqlstate() const {
  return sqlstate_;
}

bool ServerTransaction::in_run_unit() const {
  return file_.session().run_unit.active;
}

void ServerTransaction::add_begin(std::vector<Statement>& batch) {
  if (begun_) return;
  begun_ = true;
  if (in_run_unit()) {
    // The run unit's transaction holds a file's writer lock to its end:
    // an exclusive one, exclusive from its first use of the file; a
    // concurrent one, shared from its first change (as every writer's).
    const Session::RunUnit& unit = file_.session().run_unit;
    batch.push_back(text(kOperationBegin));
    if ((write_ || unit.exclusive) && !unit.held.count(file_.id()))
      add_writer_lock(batch, unit.exclusive);
    return;
  }
  if (!write_) {
    batch.push_back(text("BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY"));
    return;
  }
  batch.push_back(text("BEGIN ISOLATION LEVEL READ COMMITTED"));
  if (sync_) batch.push_back(text("SET LOCAL synchronous_commit TO on"));
  add_writer_lock(batch, false);
}

void ServerTransaction::add_writer_lock(std::vector<Statement>& batch, bool exclusive) {
  const char* name = exclusive ? "wlockx" : "wlock";
  file_.session().prepare(batch, name, exclusive ? kWriterLockExclusive : kWriterLock);
  batch.push_back(prepared(name, Params().int8(file_.writer_lock())));
  takes_writer_lock_ = true;
}

void ServerTransaction::end_operation_later(bool undo) {
  std::vector<Statement> batch;
  if (undo) batch.push_back(text(kOperationUndo));
  batch.push_back(text(kOperationEnd));
  file_.session().send_later(batch);
  // Held to the end of the run unit's transaction, unless undone with the
  // subtransaction that took it.
  if (!undo && takes_writer_lock_) file_.session().run_unit.held.insert(file_.id());
}

void ServerTransaction::add_pending(std::vector<Statement>& batch) {
  if (pending_.empty()) return;
  // Deletes first, then changes, then new rows: a key that moves between
  // rows is free before it is taken.
  for (int pass = 0; pass < 3; ++pass) {
    for (auto& [address, p] : pending_) {
      const bool deleted = p.kind == PendingRow::kDeleted;
      const bool fresh = p.kind == PendingRow::kNew;
      if ((pass == 0) != deleted || (pass == 2) != fresh) continue;
      if (deleted) {
        const std::string name = file_.statement(batch, "del");
        batch.push_back(prepared(name, Params().int8(address)));
        continue;
      }
      if (fresh) {
        Params params;
        params.int8(address).bytes(p.record);
        for (std::size_t i = 0; i < file_.indexes(); ++i) {
          if (p.key_state[i] == 1)
            params.bytes(p.keys[i]);
          else
            params.null();
        }
        const std::string name = file_.statement(batch, "ins");
        batch.push_back(prepared(name, std::move(params)));
        continue;
      }
      std::size_t mask = p.record_set ? 1 : 0;
      Params params;
      params.int8(address);
      if (p.record_set) params.bytes(p.record);
      for (std::size_t i = 0; i < file_.indexes(); ++i) {
        if (p.key_state[i] == 0) continue;
        mask |= std::size_t{1} << (i + 1);
        if (p.key_state[i] == 1)
          params.bytes(p.keys[i]);
        else
          params.null();
      }
      if (mask == 0) continue;
      const std::string name = file_.statement(batch, "upd." + std::to_string(mask));
      batch.push_back(prepared(name, std::move(params)));
    }
  }
  // The strings stay in pending_ until the batch has run.
}

Status ServerTransaction::finish_batch(std::vector<Statement>& batch, Status st) {
  file_.session().note_prepared(batch);
  sqlstate_ = file_.session().last_sqlstate();
  if (st != Status::kSuccess) {
    failed_ = true;
    return st;
  }
  // A change that found no row: the file is not what the engine knows.
  for (const Statement& s : batch) {
    if (s.kind != Statement::kPrepared || !s.result) continue;
    const char* verb = PQcmdStatus(s.result.get());
    const bool change = s.name.find("_upd.") != std::string::npos ||
                        (s.name.size() > 4 && s.name.compare(s.name.size() - 4, 4, "_del") == 0);
    if (change && (std::strncmp(verb, "UPDATE", 6) == 0 || std::strncmp(verb, "DELETE", 6) == 0) &&
        std::strcmp(PQcmdTuples(s.result.get()), "1") != 0)
      return Status::kIoError;
  }
  return Status::kSuccess;
}

Status ServerTransaction::query(const std::string& tag, Params p, const PGresult** out) {
  Query one{tag, std::move(p)};
  return queries_at_once(&one, 1, out);
}

Status ServerTransaction::queries_at_once(Query* queries, std::size_t count, const PGresult** out) {
  std::vector<Statement> batch;
  add_begin(batch);
  add_pending(batch);
  if (count > kMostAtOnce) return Status::kIoError;
  std::size_t at[kMostAtOnce];  // where each query is in the batch
  for (std::size_t i = 0; i < count; ++i) {
    auto& [tag, params] = queries[i];
    std::string name;
    if (tag == "vget" || tag == "vlock") {
      name = tag == "vget" ? "value_get" : "value_lock";
      file_.session().prepare(batch, name, tag == "vget" ? kValueGet : kValueLock);
    } else {
      name = file_.statement(batch, tag);
    }
    at[i] = batch.size();
    batch.push_back(prepared(name, std::move(params)));
  }
  Status st = finish_batch(batch, file_.session().run(batch));
  if (st != Status::kSuccess) return st;
  pending_.clear();
  for (std::size_t i = 0; i < count; ++i) {
    results_.push_back(std::move(batch[at[i]].result));
    out[i] = results_.back().get();
  }
  return Status::kSuccess;
}

Row ServerTransaction::keep(const PGresult* r, int line) {
  Row row{r, line};
  const uint32_t address = row.address();
  auto it = rows_.find(address);
  // The bytes handed out before stay valid: a row already kept stays.
  if (it != rows_.end()) return it->second;
  rows_.emplace(address, row);
  return row;
}

Status ServerTransaction::rows_query(const std::string& tag, Params p, Row* out) {
  const PGresult* r = nullptr;
  if (Status st = query(tag, std::move(p), &r); st != Status::kSuccess) return st;
  if (PQntuples(r) == 0) return Status::kKeyNotFound;
  *out = keep(r, 0);
  return Status::kSuccess;
}

PendingRow& ServerTransaction::pending(uint32_t address) {
  changed_ = true;
  PendingRow& p = pending_[address];
  if (p.key_state.size() != file_.indexes()) {
    p.key_state.assign(file_.indexes(), 0);
    p.keys.assign(file_.indexes(), std::string());
  }
  rows_.erase(address);  // what was brought of it is no longer the row
  return p;
}

Status ServerTransaction::get_record(uint32_t address, Bytes* value) {
  // A write holds the records it reads by address (the record it changes):
  // another writer of the same record waits for its end, then reads it anew.
  if (auto it = rows_.find(address);
      it != rows_.end() && !pending_.count(address) && (!write_ || held_.count(address))) {
    *value = it->second.record();
    return Status::kSuccess;
  }
  Row row;
  const Status st = rows_query(write_ ? "rlock" : "r=", Params().int8(address), &row);
  if (st != Status::kSuccess) return st;
  if (write_) {
    held_.insert(address);
    rows_.erase(address);
    row = keep(row.result, row.row);
  }
  *value = row.record();
  return st;
}

Status ServerTransaction::seek_record(Seek how, uint32_t address, RecordEntry* out) {
  Params p;
  if (seek_uses_value(how)) p.int8(address);
  Row row;
  const Status st = rows_query(std::string("r") + seek_how(how), std::move(p), &row);
  if (st != Status::kSuccess) return st;
  out->address = row.address();
  out->value = row.record();
  out->well_formed = true;
  return Status::kSuccess;
}

Status ServerTransaction::put_record(uint32_t address, Bytes value, bool last) {
  if (auto it = pending_.find(address);
      it != pending_.end() && it->second.kind == PendingRow::kDeleted)
    return Status::kIoError;  // a record deleted and written again in one write: never done
  PendingRow& p = pending(address);
  if (p.kind == PendingRow::kUnknown) p.kind = last ? PendingRow::kNew : PendingRow::kExisting;
  p.record_set = true;
  p.record.assign(reinterpret_cast<const char*>(value.data), value.size);
  return Status::kSuccess;
}

Status ServerTransaction::delete_record(uint32_t address) {
  auto it = pending_.find(address);
  if (it != pending_.end() && it->second.kind == PendingRow::kDeleted) return Status::kKeyNotFound;
  if (it != pending_.end() && it->second.kind == PendingRow::kNew) {
    pending_.erase(it);
    return Status::kSuccess;
  }
  if (it == pending_.end() && !rows_.count(address)) {
    Bytes v;
    if (Status st = get_record(address, &v); st != Status::kSuccess) return st;
  }
  PendingRow& p = pending(address);
  p.kind = PendingRow::kDeleted;
  return Status::kSuccess;
}

Status ServerTransaction::count_records(uint64_t* out) {
  const PGresult* r = nullptr;
  if (Status st = query("nr", Params(), &r); st != Status::kSuccess) return st;
  *out = from_network(PQgetvalue(r, 0, 0), 8);
  return Status::kSuccess;
}

Status ServerTransaction::scan_records(FunctionRef<bool(const RecordEntry&)> visit) {
  const PGresult* r = nullptr;
  if (Status st = query("sr", Params(), &r); st != Status::kSuccess) return st;
  for (int i = 0; i < PQntuples(r); ++i) {
    const Row row{r, i};
    RecordEntry e;
    e.address = row.address();
    e.value = row.record();
    if (!visit(e)) break;
  }
  return Status::kSuccess;
}

Status ServerTransaction::seek_entry(std::size_t index, Seek how, Bytes key, IndexEntry* out) {
  if (index >= file_.indexes()) return Status::kIoError;
  Params p;
  if (seek_uses_value(how)) p.bytes(key.data, key.size);
  Row row;
  const Status st = rows_query("e" + std::string(seek_how(how)) + "." + std::to_string(index),
                               std::move(p), &row);
  if (st != Status::kSuccess) return st;
  out->key = row.key(index);
  out->address = row.address();
  out->well_formed = true;
  out->stored_size = 4;
  return Status::kSuccess;
}

Status ServerTransaction::find_entry(std::size_t index, Bytes key, IndexEntry* out) {
  if (index >= file_.indexes()) return Status::kIoError;
  Row row;
  const Status st =
      rows_query("e=." + std::to_string(index), Params().bytes(key.data, key.size), &row);
  if (st != Status::kSuccess) return st;
  out->key = row.key(index);
  out->address = row.address();
  out->well_formed = true;
  out->stored_size = 4;
  return Status::kSuccess;
}

Status ServerTransaction::put_entry(std::size_t index, Bytes key, uint32_t address,
                                    bool overwrite) {
  if (index >= file_.indexes()) return Status::kIoError;
  PendingRow& p = pending(address);
  p.key_state[index] = 1;
  p.keys[index].assign(reinterpret_cast<const char*>(key.data), key.size);
  // Overwrite puts are of stamped entries, which never meet one already
  // there; one that did would answer 5 from the unique index, as damage.
  if (!overwrite) unique_puts_.push_back({index, p.keys[index], address});
  return Status::kSuccess;
}

Status ServerTransaction::delete_entry(std::size_t index, Bytes key) {
  if (index >= file_.indexes()) return Status::kIoError;
  uint32_t address = 0;
  for (auto& [a, p] : pending_) {
    if (p.kind != PendingRow::kDeleted && p.key_state.size() > index && p.key_state[index] == 1 &&
        Bytes(p.keys[index]) == key) {
      address = a;
      break;
    }
  }
  if (address == 0) {
    for (const auto& [a, row] : rows_) {
      if (row.has_key(index) && row.key(index) == key) {
        auto it = pending_.find(a);
        if (it == pending_.end() || it->second.key_state[index] == 0) address = a;
        break;
      }
    }
  }
  if (address == 0) {
    const PGresult* r = nullptr;
    if (Status st = query("addr." + std::to_string(index), Params().bytes(key.data, key.size), &r);
        st != Status::kSuccess)
      return st;
    if (PQntuples(r) == 0) return Status::kKeyNotFound;
    address = static_cast<uint32_t>(from_network(PQgetvalue(r, 0, 0), 8));
  }
  PendingRow& p = pending(address);
  if (p.kind == PendingRow::kDeleted) return Status::kKeyNotFound;
  p.key_state[index] = 2;
  return Status::kSuccess;
}

Status ServerTransaction::count_entries(std::size_t index, uint64_t* out) {
  if (index >= file_.indexes()) return Status::kIoError;
  const PGresult* r = nullptr;
  if (Status st = query("ne." + std::to_string(index), Params(), &r); st != Status::kSuccess)
    return st;
  *out = from_network(PQgetvalue(r, 0, 0), 8);
  return Status::kSuccess;
}

Status ServerTransaction::scan_entries(std::size_t index,
                                       FunctionRef<bool(const IndexEntry&)> visit) {
  if (index >= file_.indexes()) return Status::kIoError;
  const PGresult* r = nullptr;
  if (Status st = query("se." + std::to_string(index), Params(), &r); st != Status::kSuccess)
    return st;
  for (int i = 0; i < PQntuples(r); ++i) {
    const Row row{r, i};
    IndexEntry e;
    e.key = row.key(index);
    e.address = row.address();
    if (!visit(e)) break;
  }
  return Status::kSuccess;
}

Status ServerTransaction::get_value(std::string_view name, Bytes* value) {
  const PGresult* r = nullptr;
  if (Status st =
          query(write_ ? "vlock" : "vget", Params().int8(file_.id()).text(std::string(name)), &r);
      st != Status::kSuccess)
    return st;
  if (PQntuples(r) == 0) return Status::kKeyNotFound;
  *value = Bytes(PQgetvalue(r, 0, 0), static_cast<std::size_t>(PQgetlength(r, 0, 0)));
  return Status::kSuccess;
}

Status ServerTransaction::new_numbers(uint32_t* address, uint64_t* stamps, std::size_t count) {
  Query queries[kMostAtOnce];
  std::size_t asked = 0;
  if (address != nullptr) queries[asked++] = {"na", Params()};
  if (count > 0) queries[asked++] = {"ns", Params().int4(static_cast<int32_t>(count))};
  if (asked == 0) return Status::kSuccess;
  const PGresult* r[kMostAtOnce] = {};
  if (Status st = queries_at_once(queries, asked, r); st != Status::kSuccess) return st;
  if (address != nullptr) {
    if (PQntuples(r[0]) != 1) return Status::kServerError;
    *address = static_cast<uint32_t>(from_network(PQgetvalue(r[0], 0, 0), 8));
  }
  if (count > 0) {
    const PGresult* taken = r[address != nullptr ? 1 : 0];
    if (PQntuples(taken) != static_cast<int>(count)) return Status::kServerError;
    for (std::size_t i = 0; i < count; ++i)
      stamps[i] = from_network(PQgetvalue(taken, static_cast<int>(i), 0), 8);
    std::sort(stamps, stamps + count);
  }
  return Status::kSuccess;
}

Status ServerTransaction::put_value(std::string_view name, Bytes value) {
  changed_ = true;
  std::vector<Statement> batch;
  add_begin(batch);
  add_pending(batch);
  file_.session().prepare(batch, "value_put", kValuePut);
  batch.push_back(
      prepared("value_put",
               Params().int8(file_.id()).text(std::string(name)).bytes(value.data, value.size)));
  const Status st = finish_batch(batch, file_.session().run(batch));
  if (st == Status::kSuccess) pending_.clear();
  return st;
}

Status ServerTransaction::delete_value(std::string_view name) {
  changed_ = true;
  std::vector<Statement> batch;
  add_begin(batch);
  add_pending(batch);
  file_.session().prepare(batch, "value_delete", kValueDelete);
  batch.push_back(prepared("value_delete", Params().int8(file_.id()).text(std::string(name))));
  const Status st = finish_batch(batch, file_.session().run(batch));
  if (st != Status::kSuccess) return st;
  pending_.clear();
  return PQntuples(batch.back().result.get()) == 1 ? Status::kSuccess : Status::kKeyNotFound;
}

void ServerTransaction::end_read() {
  rows_.clear();
  results_.clear();
  if (!begun_) return;
  if (in_run_unit()) {
    begun_ = false;
    end_operation_later(failed_);
    return;
  }
  std::vector<Statement> batch;
  batch.push_back(text("COMMIT"));
  file_.session().send_later(batch);
  begun_ = false;
}

Status ServerTransaction::commit() {
  if (!begun_ && pending_.empty()) {
    results_.clear();
    rows_.clear();
    return Status::kSuccess;  // the body changed nothing and read nothing
  }
  const bool in_unit = in_run_unit();
  std::vector<Statement> batch;
  add_begin(batch);
  add_pending(batch);
  batch.push_back(text(in_unit ? kOperationEnd : "COMMIT"));
  Status st = finish_batch(batch, file_.session().run(batch));
  results_.clear();
  rows_.clear();
  pending_.clear();
  if (in_unit) {
    begun_ = false;
    if (st != Status::kSuccess) {
      end_operation_later(true);
    } else if (takes_writer_lock_) {
      file_.session().run_unit.held.insert(file_.id());
    }
    return st;
  }
  if (st == Status::kSuccess && std::strcmp(PQcmdStatus(batch.back().result.get()), "COMMIT") != 0)
    st = Status::kServerError;  // a transaction that failed ends in a rollback
  begun_ = false;
  if (st != Status::kSuccess) file_.session().roll_back_later();
  return st;
}

void ServerTransaction::roll_back() {
  results_.clear();
  rows_.clear();
  pending_.clear();
  if (!begun_) return;
  begun_ = false;
  if (in_run_unit()) {
    end_operation_later(true);
    return;
  }
  file_.session().roll_back_later();
}

Status ServerTransaction::first_failure(Status st) {
  if (unique_puts_.empty() || file_.session().lost()) return st;
  const std::vector<UniquePut> puts = std::move(unique_puts_);
  pending_.clear();
  for (const UniquePut& put : puts) {
    const PGresult* r = nullptr;
    const Status q = query("addr." + std::to_string(put.index), Params().bytes(put.key), &r);
    if (q != Status::kSuccess) return st;
    if (PQntuples(r) > 0 && from_network(PQgetvalue(r, 0, 0), 8) != put.address)
      return Status::kDuplicateKey;
  }
  return st;
}

// A copy of the file as one snapshot sees it, made on the server: the
// target's row in veltrano_files, its table (with the same indexes), its
// records and named values, committed as one with its WAL flushed.
Status ServerFile::copy_to(const std::string& target) {
  const std::lock_guard lock(mutex_);
  if (session_->lost()) return Status::kConnectionLost;
  // Its own transaction would end the run unit's.
  if (session_->run_unit.active) return Status::kOperationNotAllowed;
  std::vector<Statement> claim;
  claim.push_back(text("BEGIN ISOLATION LEVEL REPEATABLE READ"));
  claim.push_back(
      text("INSERT INTO veltrano_files (path, path_key, spec, indexes)"
           " SELECT $1, $2, spec, indexes FROM veltrano_files WHERE id = $3"
           " ON CONFLICT (path_key) DO NOTHING RETURNING id",
           Params().bytes(target).bytes(path_key(target)).int8(id_)));
  Status st = session_->run(claim);
  if (st != Status::kSuccess) return session_->roll_back_later(st);
  const PGresult* r = claim.back().result.get();
  if (PQntuples(r) != 1) return session_->roll_back_later(Status::kFileExists);
  const int64_t copy = static_cast<int64_t>(from_network(PQgetvalue(r, 0, 0), 8));
  // Every identifier is made of generated ids and this file's words.
  const std::string to = "veltrano_file_" + std::to_string(copy);
  std::vector<Statement> fill;
  fill.push_back(text("CREATE TABLE " + to + " (LIKE " + table_ + " INCLUDING ALL)"));
  fill.push_back(text("INSERT INTO " + to + " SELECT * FROM " + table_));
  // The copy goes on with the numbers of the original.
  for (std::string& sequence : sequences_of(to)) fill.push_back(text(std::move(sequence)));
  for (const char* kind : {"_addr", "_stamp"}) {
    fill.push_back(text("SELECT setval('" + to + kind +
                        "'::regclass, last_value, is_called) FROM " + table_ + kind));
  }
  fill.push_back(
      text("INSERT INTO veltrano_values (file, name, value)"
           " SELECT $1, name, value FROM veltrano_values WHERE file = $2",
           Params().int8(copy).int8(id_)));
  fill.push_back(text("SET LOCAL synchronous_commit TO on"));
  fill.push_back(text("COMMIT"));
  st = session_->run(fill);
  return st == Status::kSuccess ? st : session_->roll_back_later(st);
}

// --- ServerStore ---

class ServerStore : public Store {
 public:
  ServerStore(std::string connection, std::string schema)
      : connection_(std::move(connection)), schema_(std::move(schema)) {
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
  // A session that is not lost, connecting when there is none; none while
  // the run unit's transaction is on a session that was lost (until its
  // end or abort).
  Status connect();
  // After a fork: the parent's session and transaction are left to it.
  void leave_parent();
  // Ends the run unit's transaction: its session, the owner none.
  std::shared_ptr<Session> take_transaction();
  // *numbered: whether the file has its sequences.
  Status find(const std::string& path, int64_t* id, int64_t* oid, std::vector<uint8_t>* spec,
              std::size_t* indexes, bool* numbered);
  // Gives the sequences to a file that was made without them, taking up
  // from its records and its counters.
  Status number_file(int64_t id);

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
  PGconn* conn = pg::connect_bounded(connection_);
  if (conn == nullptr) return Status::kSessionNotValid;
  if (PQstatus(conn) != CONNECTION_OK) {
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
  auto session = std::make_shared<Session>(conn, lock_wait_ms_);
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

Status ServerStore::end_transaction(const void* owner) {
  const std::lock_guard lock(mutex_);
  leave_parent();
  if (owner == nullptr || owner_ != owner) return Status::kNoTransaction;
  const std::shared_ptr<Session> session = take_transaction();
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
  leave_parent();
  if (owner == nullptr || owner_ != owner) return Status::kNoTransaction;
  const std::shared_ptr<Session> session = take_transaction();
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
  if (Status st = connect(); st != Status::kSuccess) return st;
  std::vector<Statement> batch;
  session_->prepare(batch, "file_find",
                    "SELECT f.id, f.spec, f.indexes, c.oid::bigint,"
                    " to_regclass('veltrano_file_' || f.id || '_stamp') IS NOT NULL"
                    " FROM veltrano_files f"
                    " LEFT JOIN pg_class c ON c.relname = 'veltrano_file_' || f.id"
                    " AND c.relnamespace = current_schema()::regnamespace WHERE f.path_key = $1");
  batch.push_back(prepared("file_find", Params().bytes(path_key(path))));
  const Status st = session_->run(batch);
  session_->note_prepared(batch);
  if (st != Status::kSuccess) return st;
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

Status ServerStore::create(const std::string& path, Bytes spec, std::size_t indexes,
                           const NamedValues& values, bool sync) {
  const std::lock_guard lock(mutex_);
  // Its own transaction would end the run unit's.
  if (transaction_owner() != nullptr) return Status::kOperationNotAllowed;
  if (Status st = connect(); st != Status::kSuccess) return st;
  std::vector<Statement> batch;
  batch.push_back(text("BEGIN ISOLATION LEVEL READ COMMITTED"));
  if (sync) batch.push_back(text("SET LOCAL synchronous_commit TO on"));
  batch.push_back(
      text("INSERT INTO veltrano_files (path, path_key, spec, indexes) VALUES ($1, $2, $3, $4)"
           " ON CONFLICT (path_key) DO NOTHING RETURNING id",
           Params()
               .bytes(path)
               .bytes(path_key(path))
               .bytes(spec.data, spec.size)
               .int4(static_cast<int32_t>(indexes))));
  Status st = session_->run(batch);
  if (st != Status::kSuccess)
    return session_->roll_back_later(st == Status::kSessionNotValid ? st : Status::kCannotCreate);
  if (PQntuples(batch.back().result.get()) != 1)
    return session_->roll_back_later(Status::kFileExists);
  const int64_t id =
      static_cast<int64_t>(from_network(PQgetvalue(batch.back().result.get(), 0, 0), 8));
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
  make.push_back(text("COMMIT"));
  st = session_->run(make);
  if (st != Status::kSuccess)
    return session_->roll_back_later(
        st == Status::kSessionNotValid || st == Status::kDiskFull ? st : Status::kCannotCreate);
  return Status::kSuccess;
}

}  // namespace

std::string server_statement(int64_t file_id, std::size_t indexes, const std::string& tag) {
  return statement_text(file_id, indexes, tag);
}

std::unique_ptr<Store> make_server_store(const std::string& connection, const std::string& schema) {
  return std::make_unique<ServerStore>(connection, schema);
}

}  // namespace veltrano::recman
