// One data file as this process holds it: its LMDB environment, its tables
// and its lock file. Shared by every position block of the process that opens
// the file (LMDB allows one environment per file per process).
//
// On disk, one LMDB file (MDB_NOSUBDIR) with these tables:
//   "meta"     "format"   -> "VELTRANO-RECMAN" 0x01 (16 bytes)
//              "spec"     -> the file spec, unused fields zero
//              "counters" -> lowest next address (4, native), 4 zero bytes,
//                            next duplicate stamp (8, native)
//              "owner"    -> the owner's salted hash (owner_name.h), if any
//   "records"  4-byte address (native integer key) -> stored record
//   "key<n>"   one per key: index form of the key value (file_spec.h)
//              -> address (4, native). A key with duplicates appends the
//              record's stamp (8, big-endian), which keeps its duplicates in
//              insertion order.
// Every operation is one LMDB transaction, so it happens whole or not at all.
//
// Addresses. A new record takes the address after the highest one in
// "records", but never one below the stored lowest next address: a delete
// of the record with the highest address raises it past that address, so
// that no address is given twice (a position block that still holds it,
// with its version, must meet 82, not another record). An insert thus
// writes the counters only on a file with duplicate keys (for the stamps),
// which spares the operation log's inserts a page of "meta".
#ifndef VELTRANO_PLATFORM_RECMAN_DATA_FILE_H_
#define VELTRANO_PLATFORM_RECMAN_DATA_FILE_H_

#include <lmdb.h>
#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "platform/recman/file_spec.h"
#include "platform/recman/lock_file.h"
#include "platform/recman/status.h"

namespace veltrano::recman {

struct Counters {
  uint32_t next_address = 1;
  uint64_t next_stamp = 1;
};

class DataFile {
 public:
  ~DataFile();
  DataFile(const DataFile&) = delete;
  DataFile& operator=(const DataFile&) = delete;

  // Opens an existing file, never making one: a name deleted while it is
  // opened answers 12. Statuses: 12 (missing), 11 (not a regular file, or
  // a companion that is not one, lock_file.h), 94 (no permission for the
  // file or a companion), 30 (empty, not LMDB, or LMDB without our tables),
  // 2 (damaged: shorter than its pages, unreadable). Never waits on a FIFO.
  static Status open(const std::string& path, std::unique_ptr<DataFile>* out);

  // Creates a new file under path, never over an existing one: the file is
  // built under a temporary name and linked into place, which fails when the
  // name exists (59). Statuses: 59, 18 (disk full, or the file size limit),
  // 25 (cannot be created), and 11 or 94 for a lock file beside the name
  // that is not a proper companion (lock_file.h).
  static Status create(const std::string& path, const FileLayout& layout, bool sync);

  dev_t device() const { return device_; }
  ino_t inode() const { return inode_; }
  const std::string& path() const { return path_; }
  const FileLayout& layout() const { return layout_; }
  bool writable() const { return writable_; }
  MDB_dbi meta() const { return meta_; }
  MDB_dbi records() const { return records_; }
  MDB_dbi index(std::size_t key) const { return indexes_[key]; }
  LockFile& locks() { return locks_; }
  MDB_env* environment() const { return env_; }

  // A read transaction for one operation; end_read() after it.
  Status begin_read(MDB_txn** txn);
  void end_read();
  // A cursor on table dbi in the current read transaction, kept between
  // operations and renewed for each (opening one costs an allocation).
  // REQUIRES: begin_read() succeeded and end_read() not yet called.
  Status read_cursor(MDB_dbi dbi, MDB_cursor** cursor);

  // A write transaction, run through body until it commits: when the map is
  // full the transaction starts again in a larger map. body returns its
  // status; a non-zero status aborts. body must keep its effects to the
  // transaction (it may run more than once). sync: on stable storage before
  // this returns.
  template <typename Body>
  Status write(bool sync, Body&& body);

  Counters read_counters(MDB_txn* txn, int* rc) const;
  int write_counters(MDB_txn* txn, const Counters& c) const;
  // The address for a new record (see Addresses above); 0 when every
  // address has been used. Returns 0 or an LMDB error.
  int next_address(MDB_txn* txn, const Counters& c, uint32_t* out) const;
  // After the record at address is deleted in txn: keeps address from being
  // given again. Returns 0 or an LMDB error.
  int retire_address(MDB_txn* txn, uint32_t address) const;

  // The process's own bookkeeping, under the engine's lock.
  int opens = 0;
  int exclusive_opens = 0;
  std::unordered_map<uint32_t, uint32_t> record_lockers;  // address -> slot

 private:
  DataFile() = default;
  // One attempt of open(); *moved when the name no longer named the file
  // looked at once LMDB had opened it.
  static Status open_once(const std::string& path, std::unique_ptr<DataFile>* out, bool* moved);
  // A new environment on path_ (replacing env_); returns LMDB's answer.
  int open_environment(off_t file_size, unsigned flags);
  Status open_tables(MDB_txn* txn);
  // Commits txn; a file size limit answers as a full disk does.
  int commit(MDB_txn* txn);
  Status begin_write(MDB_txn** txn, bool sync);
  bool grow();
  // The status of a failed commit. LMDB answers a short write with EIO; on
  // a regular file that means it could not grow (a full disk, a quota or a
  // file size limit), which is 18, unless the room is there after all.
  Status commit_error(int rc) const;

  std::string path_;
  dev_t device_ = 0;
  ino_t inode_ = 0;
  MDB_env* env_ = nullptr;
  MDB_dbi meta_ = 0;
  MDB_dbi records_ = 0;
  std::vector<MDB_dbi> indexes_;
  FileLayout layout_;
  void drop_reader();

  MDB_txn* reader_ = nullptr;
  uint64_t read_epoch_ = 0;  // counts read transactions
  struct CachedCursor {
    MDB_cursor* cursor = nullptr;
    uint64_t epoch = 0;  // the read it was last renewed for
  };
  std::vector<CachedCursor> cursors_;  // by table handle
  bool writable_ = false;
  bool syncing_ = false;
  LockFile locks_;
};

// Maps an LMDB or system error to a status.
Status status_of_error(int rc);

template <typename Body>
Status DataFile::write(bool sync, Body&& body) {
  for (int attempt = 0; attempt < 64; ++attempt) {
    MDB_txn* txn = nullptr;
    Status s = begin_write(&txn, sync);
    if (s != Status::kSuccess) return s;
    int rc = 0;
    s = body(txn, &rc);
    if (rc == MDB_MAP_FULL) {
      mdb_txn_abort(txn);
      if (!grow()) return Status::kDiskFull;
      continue;
    }
    if (s != Status::kSuccess) {
      mdb_txn_abort(txn);
      return s;
    }
    rc = commit(txn);
    if (rc == MDB_MAP_FULL) {
      if (!grow()) return Status::kDiskFull;
      continue;
    }
    return rc == 0 ? Status::kSuccess : commit_error(rc);
  }
  return Status::kDiskFull;
}

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_DATA_FILE_H_
