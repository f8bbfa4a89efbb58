// The locks between processes of one data file on a PostgreSQL server, as the
// storage interface's FileLocks: session-level advisory locks of the
// connection they are given, so that they outlive calls and transactions
// and go with their release, or with the session (the death or the
// disconnection of its process).
//
//   the file's lock     the one-key (bigint) advisory lock on the file's id:
//                       shared for a shared open, exclusive for an owning one
//   a record's lock     the two-key advisory lock (file id, address), the one
//                       Store::lock_record takes
//
// The server counts advisory locks per session: one session's locks never
// conflict with each other. Each open that must meet the others as another
// process would (the contract of FileLocks) has a connection of its own.
#ifndef VELTRANO_PLATFORM_RECMAN_PG_PG_FILE_LOCKS_H_
#define VELTRANO_PLATFORM_RECMAN_PG_PG_FILE_LOCKS_H_

#include <cstdint>
#include <set>

#include "platform/recman/pg/pg_connection.h"
#include "platform/recman/store.h"

namespace veltrano::recman::pg {

class PgFileLocks : public FileLocks {
 public:
  // REQUIRES: conn outlives this object.
  PgFileLocks(Connection& conn, int64_t file_id) : conn_(conn), file_id_(file_id) {}
  ~PgFileLocks() override;

  bool share_file() override;
  bool own_file() override;
  void release_file() override;
  bool lock_record(uint32_t address) override;
  void unlock_record(uint32_t address) override;
  bool locked_elsewhere(uint32_t address) override;

 private:
  bool try_file(const char* sql);
  Connection& conn_;
  int64_t file_id_;
  bool shared_ = false;  // the file's lock, as held by this object
  bool owned_ = false;
  std::set<uint32_t> records_;
};

}  // namespace veltrano::recman::pg

#endif  // VELTRANO_PLATFORM_RECMAN_PG_PG_FILE_LOCKS_H_
