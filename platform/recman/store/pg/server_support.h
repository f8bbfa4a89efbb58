// What the server store's parts share: libpq's results, the schema's lock,
// the operation's savepoint and the statuses of the server's answers.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_SUPPORT_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_SUPPORT_H_

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <string>

#include "platform/recman/status.h"

namespace veltrano::recman::store_pg {

struct ResultDeleter {
  void operator()(PGresult* r) const { PQclear(r); }
};
using Result = std::unique_ptr<PGresult, ResultDeleter>;

constexpr int kBinary = 1;
// The transaction-level lock that makes one schema's tables one at a time.
constexpr int64_t kSchemaLock = 0x76656c7472616e6f;  // "veltrano"
// Takes the schema's lock, to the end of the transaction.
inline std::string schema_lock_statement() {
  return "SELECT pg_advisory_xact_lock(" + std::to_string(kSchemaLock) + ")";
}
constexpr int64_t kWriterLockBase = int64_t{1} << 32;
constexpr int kWriteAttempts = 5;

inline uint64_t from_network(const char* p, int bytes) {
  uint64_t v = 0;
  for (int i = 0; i < bytes; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// The status of a failed statement: 5 (unique), 18 (no room), 95 (the
// session is gone), 91 for any other failure of the server, and the
// failures that a write runs again after.
inline Status status_of(const std::string& sqlstate) {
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

inline bool worth_again(const std::string& sqlstate) {
  return sqlstate == "40001" || sqlstate == "40P01";
}

// What a write that met a conflict with another session answers inside a
// run unit's transaction, where it is not run again.
inline Status conflict_status(const std::string& sqlstate, Status st) {
  if (sqlstate == "40P01") return Status::kDeadlock;
  if (sqlstate == "40001") return Status::kTransactionError;
  return st;
}

// Inside a run unit's transaction every operation is a subtransaction.
constexpr const char* kOperationBegin = "SAVEPOINT veltrano_operation";
constexpr const char* kOperationEnd = "RELEASE SAVEPOINT veltrano_operation";
constexpr const char* kOperationUndo = "ROLLBACK TO SAVEPOINT veltrano_operation";

}  // namespace veltrano::recman::store_pg

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_SUPPORT_H_
