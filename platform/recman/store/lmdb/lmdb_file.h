// A data file opened by the LMDB store: its share of the process's
// environment of the file, its read transaction and its locks.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_FILE_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_FILE_H_

#include <lmdb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/store.h"
#include "platform/recman/store/lmdb/environment.h"
#include "platform/recman/store/lmdb/environment_table.h"
#include "platform/recman/store/lmdb/lmdb_transaction.h"
#include "platform/recman/store/lmdb/lock_file.h"
#include "platform/recman/store/lmdb/run_unit.h"

namespace veltrano::recman::store_lmdb {

class LmdbFile final : public StoredFile {
 public:
  ~LmdbFile() override {
    if (in_use_.owns_lock()) in_use_.unlock();
    if (shared_) {
      const std::lock_guard lock(shared_->use);
      drop_reader();
    }
  }

  // One attempt of an open; *moved when the name no longer named the file
  // looked at once LMDB had opened it. units: the store's run unit (null:
  // the file is used outside of any). REQUIRES: the table's mutex held.
  // Its files go through os. REQUIRES: os (and units) outlive the file.
  static Status open_once(os::Env& os, const std::string& path, std::unique_ptr<LmdbFile>* out,
                          bool* moved, RunUnits* units);

  const std::string& path() const override { return path_; }
  os::FileIdentity identity() const override { return shared_->identity; }
  bool writable() const override { return shared_->writable; }
  const std::vector<uint8_t>& spec() const override { return shared_->spec; }
  Status open_indexes(std::size_t count) override;
  Status begin_read(Transaction** out) override;
  Status begin_read_held(Transaction** out);
  // A read's snapshot with shared_->use held: inside the run unit's
  // transaction of a file it changed, an LMDB write transaction with the
  // write set in it (never committed), else a read transaction.
  Status begin_snapshot(Transaction** out);
  void end_read() override {
    if (view_txn_) {
      mdb_txn_abort(view_txn_);
      view_txn_ = nullptr;
    } else if (reader_) {
      mdb_txn_reset(reader_);
    }
    if (in_use_.owns_lock()) in_use_.unlock();
  }
  Status write(bool sync, FunctionRef<Status(Transaction&)> body) override;
  FileLocks& locks() override { return locks_; }
  Status copy_to(const std::string& target) override;
  Status storage_stats(veltrano_recman_page_stats* out) override;
  Status check_storage(Transaction& read, const ProblemReport& report, uint64_t* units,
                       bool* sound) override;

  MDB_dbi meta() const { return shared_->meta; }
  MDB_dbi records() const { return shared_->records; }
  bool key_order() const { return shared_->key_order; }
  MDB_dbi index(std::size_t key) const { return shared_->indexes[key]; }
  bool sound(MDB_dbi dbi) const { return shared_->sound(dbi); }
  // A concurrent transaction's new numbers are the store's (run_unit.h).
  bool gives_numbers() const override;
  LockFile& lock_file() { return locks_; }
  Environment& environment() { return *shared_; }
  // A cursor on table dbi in the current read transaction, kept between
  // operations and renewed for each (opening one costs an allocation).
  Status read_cursor(MDB_dbi dbi, MDB_cursor** cursor);

 private:
  explicit LmdbFile(os::Env& os) : os_(&os), locks_(os) {}
  // A new environment on path_ (replacing env_); returns LMDB's answer.
  int open_environment(uint64_t file_size, unsigned flags);
  // Shares the process's environment of the file, when it has one.
  bool share(const EnvironmentTable::Entry& entry);
  // has_our_tables: the main table holds a key 0 and addresses of records.
  Status open_tables(MDB_txn* txn, bool has_our_tables);
  // Commits txn; a file size limit answers as a full disk does.
  int commit(MDB_txn* txn);
  Status begin_write(MDB_txn** txn, bool sync);
  bool grow();
  // The status of a failed commit. LMDB answers a short write with EIO; on
  // a regular file that means it could not grow (a full disk, a quota or a
  // file size limit), which is 18, unless the room is there after all.
  Status commit_error(int rc) const;
  void drop_reader();
  // An operation inside the run unit's transaction (run_unit.h).
  Status write_in(RunUnit& unit, bool sync, FunctionRef<Status(Transaction&)> body);
  // After an operation found journals being applied to the file (its
  // count above 0): waits for them, or finishes one whose process died.
  // 84 after the lock wait. REQUIRES: shared_->use not held.
  Status wait_for_application();
  // begin_write once no journal is being applied to the file (lock: the
  // environment's, let go while it waits).
  Status begin_applied_write(std::unique_lock<std::mutex>& lock, bool sync, MDB_txn** txn);
  uint32_t lock_wait_ms() const;
  RunUnit* unit() const { return units_ ? units_->current() : nullptr; }
  // The second layout's check: every address kept under key 0 and every
  // record there meet.
  Status check_places(MDB_txn* txn, const ProblemReport& report);

  os::Env* os_;
  std::string path_;
  os::FileOwner owner_;
  RunUnits* units_ = nullptr;
  std::shared_ptr<Environment> shared_;
  MDB_env* env_ = nullptr;               // shared_'s, once it has one
  std::unique_lock<std::mutex> in_use_;  // the environment's, from a read to its end

  MDB_txn* reader_ = nullptr;
  LmdbTransaction read_{*this, nullptr, true};
  // A read inside the run unit's transaction of a file it changed: an
  // LMDB write transaction with the write set in it, never committed.
  MDB_txn* view_txn_ = nullptr;
  LmdbTransaction view_{*this, nullptr, false};
  uint64_t read_epoch_ = 0;  // counts read transactions
  struct CachedCursor {
    MDB_cursor* cursor = nullptr;
    uint64_t epoch = 0;  // the read it was last renewed for
  };
  std::vector<CachedCursor> cursors_;  // by table handle
  LockFile locks_;
};

}  // namespace veltrano::recman::store_lmdb

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_FILE_H_
