// The operation log's connection to a PostgreSQL server through libpq, and
// the record manager's statuses its failures answer. Every value goes to the
// server as a parameter, in binary form; SQL text is only ever made of its
// user's own words and of names checked to be plain identifiers.
#ifndef VELTRANO_SUITE_SERVER_CONNECTION_H_
#define VELTRANO_SUITE_SERVER_CONNECTION_H_

#include <libpq-fe.h>

#include <array>
#include <chrono>
#include <cstdint>
#include <deque>
#include <memory>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/status.h"

namespace veltrano::suite::pg {

using recman::Status;

// The advisory lock under which the tables of an installation's schema are
// made, by the record manager's store and the suite alike: two processes
// that make them at once would meet in the server's catalogue.
inline constexpr int64_t kSchemaLock = 0x76656c7472616e6f;  // "veltrano"

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

// The parameters of one statement. Bytes are not copied: they must outlive
// the statement's execution. Numbers are kept here, in network order.
class Params {
 public:
  Params& bytes(const void* data, std::size_t length);
  Params& int8(int64_t v);
  Params& text(std::string s);

  int count() const { return static_cast<int>(values_.size()); }
  const char* const* values() const { return values_.data(); }
  const int* lengths() const { return lengths_.data(); }
  const int* formats() const { return formats_.data(); }

 private:
  std::vector<const char*> values_;
  std::vector<int> lengths_;
  std::vector<int> formats_;
  std::deque<std::array<char, 8>> numbers_;
  std::deque<std::string> texts_;
};

// Readers of a binary-form result's fields.
int64_t int8_at(const PGresult* r, int row, int column);
bool bool_at(const PGresult* r, int row, int column);

class Connection {
 public:
  // Connects with a libpq connection string or service ("service=name"),
  // bounded as the record manager's store connects (connect.h). Passwords
  // come from libpq's own password or service file. 95 when the server
  // cannot be reached or refuses. retry_ms: how long a connect that finds
  // no server (or one that takes no writes, for target_session_attrs) tries
  // again before it answers 95; a missing password is not tried again.
  // Its waits for the server go through env. REQUIRES: env outlives it.
  static Status open(os::Env& env, const std::string& conninfo, std::unique_ptr<Connection>* out,
                     std::string* message = nullptr, uint32_t retry_ms = 0);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // Statements of our own text; results in binary form.
  Status exec(const std::string& sql, Result* out = nullptr);
  Status exec(const std::string& sql, const Params& params, Result* out = nullptr);
  Status prepare(const std::string& name, const std::string& sql);
  Status exec_prepared(const std::string& name, const Params& params, Result* out = nullptr);

  bool in_transaction() const;
  // The session is gone: libpq says so, or a statement failed without the
  // server's word (no SQLSTATE), as at an immediate shutdown of the server.
  bool broken() const { return lost_ || PQstatus(conn_) == CONNECTION_BAD; }
  // The server's message of the last failure ("" when none).
  const std::string& message() const { return message_; }

 private:
  Connection(os::Env& env, PGconn* conn) : env_(&env), conn_(conn) {}
  // The bound on a statement's answer: the record manager's server answer
  // bound (the installation's server_answer_ms).
  static uint32_t answer_bound_ms();
  // A statement sent (sent: what libpq's send answered), its answer read
  // within the bound; past the bound, or when the connection breaks, the
  // session is lost (95).
  Status round_trip(int sent, Result* out);
  bool wait(bool for_writing, std::chrono::steady_clock::time_point deadline);
  Status lose(const char* why);
  Status finish(PGresult* r, Result* out);

  os::Env* env_;
  PGconn* conn_;
  std::string message_;
  bool lost_ = false;  // a failure that libpq met itself: the server is gone
};

}  // namespace veltrano::suite::pg

#endif  // VELTRANO_SUITE_SERVER_CONNECTION_H_
