// The record manager's data files on a PostgreSQL server.
//
// Schema, in the connection's schema (one per installation):
//   veltrano_files      id (generated), path as the installation resolves
//                       it (unique), the file spec, the owner's hash
//   veltrano_file_<id>  one table per data file:
//     addr     the record's physical address, 1 to 2^32-1, from the file's
//              own sequence (never given twice: deleted addresses stay gone)
//     version  1 when inserted, +1 at every update
//     record   the record's bytes
//     k<n>     key n in its order-preserving form (key_encoding.h), NULL
//              when the record's key is null (kept out of the key)
//     d<n>     on a key with duplicates: the record's place in its group of
//              duplicates, from the file's stamp sequence; a record whose
//              value of the key changes takes a new one, so it goes to the
//              end of its new group, as on the LMDB store
//   an index per key: unique on k<n>, or on (k<n>, d<n>)
// Identifiers are made from the generated id only: no path or caller byte is
// ever spliced into SQL text; every value is a parameter.
//
// Currency lives in the caller: a read returns the position on its key, and
// get next / previous are keyset queries from it
// (WHERE (k, d) > ($1, $2) ORDER BY k, d LIMIT 1), prepared per file.
//
// Record locks are session-level advisory locks keyed by (file id, address):
// they outlive calls and transactions and go with unlock, or with the
// session (the death or disconnection of its process).
#ifndef VELTRANO_PLATFORM_RECMAN_PG_PG_STORE_H_
#define VELTRANO_PLATFORM_RECMAN_PG_PG_STORE_H_

#include <cstdint>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/recman/file_spec.h"
#include "platform/recman/pg/pg_connection.h"
#include "platform/recman/status.h"

namespace veltrano::recman::pg {

// A place on a key: the key's form and, on a key with duplicates, the stamp.
struct KeyPosition {
  int key = -1;
  std::string form;
  int64_t stamp = 0;
};

struct StoredRow {
  uint32_t address = 0;
  uint32_t version = 0;
  std::vector<uint8_t> record;
  KeyPosition position;  // on the key that was read (key -1: none)
};

struct OpenFile {
  int64_t id = 0;
  std::string path;
  FileLayout layout;
  std::vector<uint8_t> spec;        // as created
  std::vector<uint8_t> owner_hash;  // empty: no owner
};

class Store {
 public:
  // Connects and makes the schema's tables when they are missing. schema
  // names the installation ([a-z_][a-z0-9_]*, at most 48 characters).
  static Status open(const std::string& conninfo, const std::string& schema,
                     std::unique_ptr<Store>* out, std::string* message = nullptr);

  // Makes a data file (59 when the path has one already).
  Status create_file(const std::string& path, const uint8_t* spec, std::size_t spec_length,
                     const std::vector<uint8_t>& owner_hash, const OpenFile** out);
  // Opens a data file (12 when there is none at the path).
  Status open_file(const std::string& path, const OpenFile** out);

  // The reads. key is the key's number; a key value is key.length bytes.
  Status get_equal(const OpenFile& f, int key, const uint8_t* value, StoredRow* out);
  Status get_greater_or_equal(const OpenFile& f, int key, const uint8_t* value, StoredRow* out);
  Status get_first(const OpenFile& f, int key, StoredRow* out);
  Status get_last(const OpenFile& f, int key, StoredRow* out);
  Status get_next(const OpenFile& f, const KeyPosition& from, StoredRow* out);
  Status get_previous(const OpenFile& f, const KeyPosition& from, StoredRow* out);
  Status get_direct(const OpenFile& f, uint32_t address, int key, StoredRow* out);

  // Writes. The record is at least the file's record length; on success *out
  // holds the written row and its position on key.
  Status insert(const OpenFile& f, int key, const uint8_t* record, std::size_t length,
                StoredRow* out);
  // 80 when the record changed since seen_version, 82 when it is gone, 10
  // when a key that may not change would, 5 on a duplicate value.
  Status update(const OpenFile& f, uint32_t address, uint32_t seen_version, int key,
                const uint8_t* record, std::size_t length, StoredRow* out);
  Status erase(const OpenFile& f, uint32_t address, uint32_t seen_version);

  // Record locks of this session. wait_ms 0: answer 84 at once when another
  // session holds it; otherwise wait up to wait_ms, then 84.
  Status lock_record(const OpenFile& f, uint32_t address, int wait_ms);
  Status unlock_record(const OpenFile& f, uint32_t address);
  Status unlock_all();

  // Transactions (37 on a begin inside one, 39 on an end or abort outside).
  Status begin_transaction();
  Status end_transaction();
  Status abort_transaction();

  Connection& connection() { return *conn_; }

  // The names and texts of a file's prepared statements: a benchmark's
  // floor runs the same ones.
  static std::vector<std::pair<std::string, std::string>> file_statements(const OpenFile& f);

 private:
  explicit Store(std::unique_ptr<Connection> conn) : conn_(std::move(conn)) {}
  Status load_file(const std::string& path, int64_t id, std::vector<uint8_t> spec,
                   std::vector<uint8_t> owner, const OpenFile** out);
  Status prepare_file(const OpenFile& f);
  Status seek(const OpenFile& f, const char* op, int key, const uint8_t* value, StoredRow* out);
  Status end_of_key(const OpenFile& f, const char* op, int key, StoredRow* out);
  Status step(const OpenFile& f, const char* op, const KeyPosition& from, StoredRow* out);
  Status read_one(const OpenFile& f, const std::string& statement, const Params& p, int key,
                  StoredRow* out);
  Status why_not_written(const OpenFile& f, uint32_t address, uint32_t seen_version);
  // Runs a statement that may fail inside a transaction without failing
  // the transaction (under a savepoint there).
  Status guarded(const std::string& statement, const Params& p, Result* out);
  void key_params(const OpenFile& f, const uint8_t* record, std::vector<std::string>* forms,
                  Params* p) const;

  std::unique_ptr<Connection> conn_;
  std::map<std::string, std::unique_ptr<OpenFile>> files_;  // by path
  std::set<std::pair<int64_t, uint32_t>> locks_;
  int lock_wait_ms_ = -1;  // the session's lock_timeout, as last set
};

}  // namespace veltrano::recman::pg

#endif  // VELTRANO_PLATFORM_RECMAN_PG_PG_STORE_H_
