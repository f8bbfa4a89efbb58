// A data file's locks as advisory locks of the server.
#include "platform/recman/pg/pg_file_locks.h"

namespace veltrano::recman::pg {
namespace {

// The two keys of a record's lock, as the server's int4 pair.
Params record_key(int64_t file, uint32_t address) {
  Params p;
  p.int4(static_cast<int32_t>(file)).int4(static_cast<int32_t>(address));
  return p;
}

bool true_result(Connection& c, const std::string& sql, const Params& p) {
  Result r;
  return c.exec(sql, p, &r) == Status::kSuccess && PQntuples(r.get()) == 1 &&
         bool_at(r.get(), 0, 0);
}

}  // namespace

PgFileLocks::~PgFileLocks() {
  for (uint32_t address : records_)
    conn_.exec("SELECT pg_advisory_unlock($1::int4, $2::int4)", record_key(file_id_, address));
  release_file();
}

bool PgFileLocks::try_file(const char* sql) {
  return true_result(conn_, sql, Params().int8(file_id_));
}

bool PgFileLocks::share_file() {
  if (owned_ || shared_) return true;
  if (!try_file("SELECT pg_try_advisory_lock_shared($1::int8)")) return false;
  shared_ = true;
  return true;
}

bool PgFileLocks::own_file() {
  if (owned_) return true;
  if (!try_file("SELECT pg_try_advisory_lock($1::int8)")) return false;
  owned_ = true;
  return true;
}

void PgFileLocks::release_file() {
  if (shared_) try_file("SELECT pg_advisory_unlock_shared($1::int8)");
  if (owned_) try_file("SELECT pg_advisory_unlock($1::int8)");
  shared_ = owned_ = false;
}

bool PgFileLocks::lock_record(uint32_t address) {
  if (records_.count(address)) return true;
  if (!true_result(conn_, "SELECT pg_try_advisory_lock($1::int4, $2::int4)",
                   record_key(file_id_, address)))
    return false;
  records_.insert(address);
  return true;
}

void PgFileLocks::unlock_record(uint32_t address) {
  if (records_.erase(address))
    conn_.exec("SELECT pg_advisory_unlock($1::int4, $2::int4)", record_key(file_id_, address));
}

bool PgFileLocks::locked_elsewhere(uint32_t address) {
  // The server keeps a two-key lock's keys as the bits of its int4s, read
  // as oids; another session's granted lock is the answer. A failed
  // question answers true ("cannot be told").
  Result r;
  Params p;
  p.int8(file_id_ & 0xffffffff).int8(address);
  const Status st = conn_.exec(
      "SELECT EXISTS (SELECT 1 FROM pg_locks WHERE locktype = 'advisory'"
      " AND database = (SELECT oid FROM pg_database WHERE datname = current_database())"
      " AND classid = $1::int8::oid AND objid = $2::int8::oid AND objsubid = 2"
      " AND granted AND pid <> pg_backend_pid())",
      p, &r);
  return st != Status::kSuccess || PQntuples(r.get()) != 1 || bool_at(r.get(), 0, 0);
}

}  // namespace veltrano::recman::pg
