// A transaction of the LMDB store on one of its files, in either layout
// (layouts.h).
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_TRANSACTION_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_TRANSACTION_H_

#include <lmdb.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/recman/data_file.h"
#include "platform/recman/store.h"
#include "platform/recman/store/lmdb/lmdb_support.h"
#include "platform/recman/store/lmdb/lock_file.h"
#include "platform/recman/store/lmdb/run_unit.h"

namespace veltrano::recman::store_lmdb {

class LmdbFile;

class LmdbTransaction final : public Transaction {
 public:
  LmdbTransaction(LmdbFile& file, MDB_txn* txn, bool read) : file_(file), txn_(txn), read_(read) {}
  MDB_txn* txn() const { return txn_; }
  void reset(MDB_txn* txn) {
    txn_ = txn;
    map_full_ = false;
    forget();
    pending_address_ = 0;
    unwritten_ = false;
    blocked_at_ = 0;
  }
  // Ends a write's body: an entry of key 0 put without its record is
  // written with none.
  Status finish();
  bool map_full() const { return map_full_; }

  // Inside a run unit's transaction: every change is noted in *changes.
  void record_into(WriteSet* changes) { changes_ = changes; }
  // A change of what another transaction holds (as locks tells) answers
  // 84 and leaves blocked() true, so that the write waits for it.
  void check_holds(LockFile* locks) { checks_ = locks; }
  bool blocked() const { return blocked_at_ != 0; }
  uint64_t blocked_at() const { return blocked_at_; }
  // New numbers given from the file's counters (new_numbers), which the
  // write commits on their own: the counters as they are to be.
  void give_numbers() { gives_ = true; }
  const std::optional<Counters>& numbers() const { return numbers_; }
  Status new_numbers(uint32_t* address, uint64_t* stamps, std::size_t count) override;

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

 private:
  // The status of rc, noting a full map for write() to grow it.
  Status answer(int rc) {
    if (rc == MDB_MAP_FULL) map_full_ = true;
    if (rc != 0 && blocked_at_ != 0) return Status::kRecordLocked;
    return status_of_error(rc);
  }
  // LMDB's calls on table dbi, refused (answering 2) on one whose pages
  // were found damaged.
  int get(MDB_dbi dbi, MDB_val* k, MDB_val* v);
  int put(MDB_dbi dbi, MDB_val* k, MDB_val* v, unsigned flags);
  int del(MDB_dbi dbi, MDB_val* k);
  int stat(MDB_dbi dbi, MDB_stat* out);
  // A cursor on dbi: kept between reads, opened for the while in a write.
  class Cursor;
  Status cursor_seek(MDB_dbi dbi, Seek how, Bytes key, MDB_val* k, MDB_val* v);
  Status scan(MDB_dbi dbi, FunctionRef<bool(const MDB_val&, const MDB_val&)> visit);
  MDB_dbi index_table(std::size_t index) const;

  // The second layout (kKeyOrderLayout).
  bool key_order() const;
  // What the last read of a key handed out, so that reading the record of
  // its address right after needs no other lookup: the record an entry of
  // key 0 holds, or the hint of another key's entry. Bytes of the store:
  // forgotten at every change.
  void forget() { found_address_ = hint_address_ = 0; }
  IndexEntry note_entry(std::size_t index, const MDB_val& key, const MDB_val& value);
  // The record of address through its place in "addresses"; 4 when it
  // has none or the place names no record of that address.
  Status locate(uint32_t address, Bytes* value);
  Status resolve(uint32_t address, Bytes place, Bytes* value);
  // The entry of key 0 that the record of address is kept under: false
  // when it is kept under none (key 0 null, or not there).
  bool key0_of(uint32_t address, std::string* key0);
  Status put_reserved(MDB_dbi dbi, Bytes key, Bytes head, Bytes rest, unsigned flags);

  // The counters, read for new numbers; false when they cannot be.
  bool load_numbers();
  // Whether a change of key in dbi may go on (not held elsewhere).
  bool may_change(MDB_dbi dbi, const MDB_val& key);
  void note(MDB_dbi dbi, const MDB_val& key, const MDB_val* value);

  LmdbFile& file_;
  MDB_txn* txn_;
  WriteSet* changes_ = nullptr;
  LockFile* checks_ = nullptr;
  uint64_t blocked_at_ = 0;
  bool gives_ = false;
  std::optional<Counters> numbers_;
  bool read_;
  bool map_full_ = false;
  uint32_t found_address_ = 0;
  Bytes found_value_;
  uint32_t hint_address_ = 0;
  Bytes hint_key0_;
  // The entry of key 0 put for a record in this write, for its record and
  // its other keys' hints.
  uint32_t pending_address_ = 0;
  std::string pending_key0_;
  // The pending entry is not written yet: put_entry(0) leaves it to the
  // record's put_record in the same write (the order in which the engine
  // writes a record), which writes both at once. Until then a seek on key
  // 0 does not see it.
  bool unwritten_ = false;
  Status write_pending(Bytes value, bool last);
};

}  // namespace veltrano::recman::store_lmdb

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_TRANSACTION_H_
