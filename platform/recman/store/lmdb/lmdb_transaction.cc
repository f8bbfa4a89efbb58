/*
 * Reads and changes the records, index entries and named values of one LMDB file inside one LMDB
 * transaction, for both layouts. In key 0's order a record lives in key 0's table, so put_entry
 * for key 0 only remembers key and address, and the put_record that follows writes entry and
 * record together; finish writes an entry whose record did not come. Lookups leave behind what
 * they found (found_, hint_, pending_), so that a following get_record, put_record or
 * delete_record for the same address can save a search. Changes of the tables pass through put and
 * del, which refuse a key held by another transaction and note each change that succeeded.
 */
#include "platform/recman/store/lmdb/lmdb_transaction.h"

#include <fmt/format.h>
#include <lmdb.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/file_size_signal.h"
#include "platform/recman/bytes.h"
#include "platform/recman/file_spec.h"
#include "platform/recman/forks.h"
#include "platform/recman/store/lmdb/layouts.h"
#include "platform/recman/store/lmdb/lmdb_file.h"
#include "platform/recman/store/lmdb/lmdb_handle.h"
#include "platform/recman/store/lmdb/lmdb_layout.h"
#include "platform/recman/store/lmdb/lmdb_support.h"
#include "platform/recman/store/lmdb/lmdb_val.h"
#include "platform/recman/store/lmdb/lock_file.h"
#include "platform/recman/store/lmdb/map_policy.h"

namespace veltrano::recman::store_lmdb {

// A cursor for one seek or scan. A read borrows the file's cursor for the table and leaves it
// open; a write opens its own in txn_ and closes it here, since LMDB ties such a cursor to its
// transaction. Check status() before get().
class LmdbTransaction::Cursor {
 public:
  Cursor(LmdbTransaction& t, MDB_dbi dbi) : read_(t.read_) {
    // A table that the file does not call sound is not handed to LMDB at all. The same test guards
    // get, put, del and stat, which answer MDB_CORRUPTED.
    if (!t.file_.sound(dbi)) {
      rc_ = Status::kIoError;
    } else if (read_) {
      rc_ = status_of_error(0);
      const Status s = t.file_.read_cursor(dbi, &cursor_);
      if (s != Status::kSuccess) rc_ = s;
    } else {
      const int rc = mdb_cursor_open(t.txn_, dbi, &cursor_);
      if (rc != 0) cursor_ = nullptr;
      rc_ = status_of_error(rc);
    }
  }
  ~Cursor() {
    if (!read_ && cursor_) mdb_cursor_close(cursor_);
  }
  Cursor(const Cursor&) = delete;
  Cursor& operator=(const Cursor&) = delete;
  Status status() const { return rc_; }
  MDB_cursor* get() const { return cursor_; }

 private:
  bool read_;
  MDB_cursor* cursor_ = nullptr;
  Status rc_ = Status::kSuccess;
};

MDB_dbi LmdbTransaction::index_table(std::size_t index) const {
  return file_.index(index);
}

int LmdbTransaction::get(MDB_dbi dbi, MDB_val* k, MDB_val* v) {
  return file_.sound(dbi) ? mdb_get(txn_, dbi, k, v) : MDB_CORRUPTED;
}
namespace {
// LMDB's answer for a change of what another transaction holds.
constexpr int kHeldElsewhere = MDB_KEYEXIST - 1000;
}  // namespace

// Table and key together choose one byte to ask about. On a refusal blocked_at_ keeps that byte,
// so it is known which one stood in the way.
bool LmdbTransaction::may_change(MDB_dbi dbi, const MDB_val& key) {
  if (checks_ == nullptr || !checks_->transactions_hold()) return true;
  const uint64_t byte =
      change_byte(code_of(file_.environment(), dbi),
                  std::string(static_cast<const char*>(key.mv_data), key.mv_size));
  if (!checks_->held_elsewhere(byte)) return true;
  blocked_at_ = byte;
  return false;
}

// Keeps the last state of each table and key: a later change replaces the earlier one. A deletion
// leaves the slot in place without a value, so a key put and then deleted is still listed, as
// deleted.
void LmdbTransaction::note(MDB_dbi dbi, const MDB_val& key, const MDB_val* value) {
  if (changes_ == nullptr) return;
  auto& slot = changes_->changes[{code_of(file_.environment(), dbi),
                                  std::string(static_cast<const char*>(key.mv_data), key.mv_size)}];
  if (value) {
    slot = std::string(static_cast<const char*>(value->mv_data), value->mv_size);
  } else {
    slot.reset();
  }
}

int LmdbTransaction::put(MDB_dbi dbi, MDB_val* k, MDB_val* v, unsigned flags) {
  if (!file_.sound(dbi)) return MDB_CORRUPTED;
  // The code is 1000 below MDB_KEYEXIST, outside LMDB's own error codes and negative, so it cannot
  // be mistaken for one of them or for a system error.
  if (!may_change(dbi, *k)) return kHeldElsewhere;
  const int rc = mdb_put(txn_, dbi, k, v, flags);
  // With MDB_RESERVE, LMDB has only made room and *v holds no data yet; put_reserved notes the
  // change once it has filled the bytes.
  if (rc == 0 && !(flags & MDB_RESERVE)) note(dbi, *k, v);
  return rc;
}
int LmdbTransaction::del(MDB_dbi dbi, MDB_val* k) {
  if (!file_.sound(dbi)) return MDB_CORRUPTED;
  if (!may_change(dbi, *k)) return kHeldElsewhere;
  const int rc = mdb_del(txn_, dbi, k, nullptr);
  if (rc == 0) note(dbi, *k, nullptr);
  return rc;
}

// Reads "counters" once. After that numbers_ is the copy that counts: new_numbers and
// delete_record advance it in memory, and reading the table again would lose those steps. A
// missing or too short value is a failure.
bool LmdbTransaction::load_numbers() {
  if (numbers_) return true;
  MDB_val k = value_of(std::string_view("counters")), v;
  if (mdb_get(txn_, file_.meta(), &k, &v) != 0 || v.mv_size < CountersReader::kSize) return false;
  numbers_ = CountersReader(static_cast<const uint8_t*>(v.mv_data)).read();
  return true;
}

// Gives an address, unless the pointer is null, and count stamps in a row: with next_stamp 7 and
// count 3 the stamps are 7, 8 and 9, and 10 is next.
Status LmdbTransaction::new_numbers(uint32_t* address, uint64_t* stamps, std::size_t count) {
  if (!gives_) return Status::kInvalidOperation;
  if (!load_numbers()) return Status::kIoError;
  if (address != nullptr) {
    MDB_val k, v;
    const Status s = cursor_seek(file_.records(), Seek::kLast, Bytes(), &k, &v);
    if (s != Status::kSuccess && s != Status::kKeyNotFound) return s;
    // An empty table starts at address 1, because 0 stands for "no address" throughout.
    uint32_t after_last = 1;
    if (s == Status::kSuccess) {
      if (k.mv_size != sizeof(uint32_t)) return Status::kIoError;
      after_last = load_native<uint32_t>(k.mv_data) + 1;
    }
    // The larger of the counter and the last address plus one, so a counter that lags behind
    // cannot give an address in use: last 41 and counter 40 give 42, and the counter becomes 43.
    // After 0xFFFFFFFF the sum wraps to 0, which marks the addresses as used up and stays so.
    const uint32_t next = after_last == 0 || numbers_->next_address == 0
                              ? 0
                              : std::max(after_last, numbers_->next_address);
    if (next == 0) return Status::kDiskFull;  // every address used
    *address = next;
    numbers_->next_address = next + 1;
  }
  for (std::size_t i = 0; i < count; ++i) stamps[i] = numbers_->next_stamp++;
  return Status::kSuccess;
}
int LmdbTransaction::stat(MDB_dbi dbi, MDB_stat* out) {
  return file_.sound(dbi) ? mdb_stat(txn_, dbi, out) : MDB_CORRUPTED;
}

// The entry in *k and *v outlives the cursor, since it points into the transaction's pages. It is
// valid only until the next change in the transaction.
Status LmdbTransaction::cursor_seek(MDB_dbi dbi, Seek how, Bytes key, MDB_val* k, MDB_val* v) {
  Cursor cur(*this, dbi);
  if (cur.status() != Status::kSuccess) return cur.status();
  const Status s = answer(seek(cur.get(), how, key, k, v));
  if (s == Status::kSuccess && !lies_as_asked(how, *k, key, dbi == file_.records()))
    return Status::kIoError;
  return s;
}

// Visits the entries in key order until visit returns false, which counts as success, as does an
// empty table. The previous key is kept as a pointer into LMDB's pages, so visit must not change
// the tables.
Status LmdbTransaction::scan(MDB_dbi dbi, FunctionRef<bool(const MDB_val&, const MDB_val&)> visit) {
  Cursor cur(*this, dbi);
  if (cur.status() != Status::kSuccess) return cur.status();
  const bool integer = dbi == file_.records();
  MDB_val k, v, before{0, nullptr};
  int rc;
  for (rc = mdb_cursor_get(cur.get(), &k, &v, MDB_FIRST); rc == 0;
       rc = mdb_cursor_get(cur.get(), &k, &v, MDB_NEXT)) {
    // Each key after the one before, or the pages are out of order and the
    // walk might not end.
    if (before.mv_data != nullptr && compare_keys(before, k, integer) >= 0) return Status::kIoError;
    if (!visit(k, v)) return Status::kSuccess;
    before = k;
  }
  return rc == MDB_NOTFOUND ? Status::kSuccess : answer(rc);
}

bool LmdbTransaction::key_order() const {
  return file_.key_order();
}

// Splits an entry's value in key 0's order: a 24-byte value under key 0 is a 4-byte address and a
// 20-byte record, under another key an address and 20 bytes of key 0. The rest is remembered with
// its address for get_record. stored_size counts the whole value, address included.
IndexEntry LmdbTransaction::note_entry(std::size_t index, const MDB_val& key,
                                       const MDB_val& value) {
  if (!key_order()) return entry_of(key, value);
  IndexEntry e;
  e.key = bytes_of(key);
  e.stored_size = value.mv_size;
  e.well_formed = value.mv_size >= sizeof(uint32_t);
  if (!e.well_formed) return e;
  e.address = load_native<uint32_t>(value.mv_data);
  const Bytes rest(static_cast<const uint8_t*>(value.mv_data) + 4, value.mv_size - 4);
  if (index == 0) {
    found_address_ = e.address;
    found_value_ = rest;
  } else if (rest.size > 0) {
    hint_address_ = e.address;
    hint_key0_ = rest;
  }
  return e;
}

// Turns a place from the table of addresses into the record's bytes: kHere has them right behind
// the mark, kUnderKey0 has the key to look up in key 0's table.
Status LmdbTransaction::resolve(uint32_t address, Bytes place, Bytes* value) {
  if (place.size < 1) return Status::kKeyNotFound;
  const Bytes rest(place.data + 1, place.size - 1);
  if (place.data[0] == kHere) {
    *value = rest;
    return Status::kSuccess;
  }
  if (place.data[0] != kUnderKey0) return Status::kKeyNotFound;
  MDB_val k = value_of(rest), v;
  const int rc = get(index_table(0), &k, &v);
  if (rc != 0) return rc == MDB_NOTFOUND ? Status::kKeyNotFound : answer(rc);
  // Another record may have this key 0 by now. The address in front of the record decides: a place
  // for address 12 whose entry begins with 15 does not lead to a record.
  if (v.mv_size < 4 || load_native<uint32_t>(v.mv_data) != address) return Status::kKeyNotFound;
  *value = Bytes(static_cast<const uint8_t*>(v.mv_data) + 4, v.mv_size - 4);
  if (!read_) {
    // A write that read the record changes it next: where it is, is known.
    pending_address_ = address;
    pending_key0_.assign(reinterpret_cast<const char*>(rest.data), rest.size);
  }
  return Status::kSuccess;
}

Status LmdbTransaction::locate(uint32_t address, Bytes* value) {
  MDB_val k{sizeof address, &address}, v;
  const int rc = get(file_.records(), &k, &v);
  if (rc != 0) return answer(rc);
  return resolve(address, bytes_of(v), value);
}

// Finds the key under which the record at address is stored. False when the record is stored in
// the table of addresses itself or when the entry belongs to another address; key0 may have been
// filled even then.
bool LmdbTransaction::key0_of(uint32_t address, std::string* key0) {
  // pending_address_ 0 means nothing is pending, so address 0 must not match it.
  if (pending_address_ == address && address != 0) {
    *key0 = pending_key0_;
    return true;
  }
  MDB_val k{sizeof address, &address}, v;
  if (get(file_.records(), &k, &v) != 0 || v.mv_size < 1) return false;
  const auto* place = static_cast<const uint8_t*>(v.mv_data);
  if (place[0] != kUnderKey0) return false;
  key0->assign(reinterpret_cast<const char*>(place + 1), v.mv_size - 1);
  MDB_val rk = value_of(Bytes(*key0)), rv;
  return get(index_table(0), &rk, &rv) == 0 && rv.mv_size >= 4 &&
         load_native<uint32_t>(rv.mv_data) == address;
}

// Writes head and rest as one value straight into the page, without joining them in a buffer
// first. They are copied after mdb_put has changed the tree, so neither may point to bytes that
// LMDB returned earlier.
Status LmdbTransaction::put_reserved(MDB_dbi dbi, Bytes key, Bytes head, Bytes rest,
                                     unsigned flags) {
  MDB_val k = value_of(key), v{head.size + rest.size, nullptr};
  const int rc = put(dbi, &k, &v, flags | MDB_RESERVE);
  if (rc != 0) return answer(rc);
  auto* out = static_cast<uint8_t*>(v.mv_data);
  if (head.size) std::memcpy(out, head.data, head.size);
  if (rest.size) std::memcpy(out + head.size, rest.data, rest.size);
  note(dbi, k, &v);
  return Status::kSuccess;
}

// Tries the cheapest way first: the record that came with key 0's entry, then one search by the
// hint, then the table of addresses and, from there, key 0's table.
Status LmdbTransaction::get_record(uint32_t address, Bytes* value) {
  if (key_order()) {
    if (address != 0 && found_address_ == address) {
      *value = found_value_;
      return Status::kSuccess;
    }
    if (address != 0 && hint_address_ == address) {
      MDB_val k = value_of(hint_key0_), v;
      // The hint dates from when the entry was written, and the record's key 0 may have changed
      // since. Unless the entry found bears this address, the table of addresses decides.
      if (get(index_table(0), &k, &v) == 0 && v.mv_size >= 4 &&
          load_native<uint32_t>(v.mv_data) == address) {
        *value = Bytes(static_cast<const uint8_t*>(v.mv_data) + 4, v.mv_size - 4);
        return Status::kSuccess;
      }
    }
    return locate(address, value);
  }
  MDB_val k{sizeof address, &address}, v;
  const int rc = get(file_.records(), &k, &v);
  if (rc == 0) *value = bytes_of(v);
  return answer(rc);
}

Status LmdbTransaction::seek_record(Seek how, uint32_t address, RecordEntry* out) {
  MDB_val k, v;
  const Status s = cursor_seek(file_.records(), how, Bytes(&address, sizeof address), &k, &v);
  if (s != Status::kSuccess) return s;
  *out = record_of(k, v);
  if (!out->well_formed) return Status::kIoError;
  if (!key_order()) return Status::kSuccess;
  const Status r = resolve(out->address, out->value, &out->value);
  return r == Status::kKeyNotFound ? Status::kIoError : r;  // a place without its record
}

// Writes the remembered entry of key 0 with its record, then the place that leads from the address
// to it. pending_address_ stays set, so entries of other keys put afterwards get their hint
// without a search.
Status LmdbTransaction::write_pending(Bytes value, bool last) {
  unwritten_ = false;
  const Bytes head(&pending_address_, sizeof pending_address_);
  Status s = put_reserved(index_table(0), pending_key0_, head, value, MDB_NOOVERWRITE);
  if (s == Status::kDuplicateKey) return Status::kIoError;  // seen absent by put_entry
  const uint8_t under = kUnderKey0;
  // MDB_APPEND puts the address at the end without a search, and LMDB refuses it with MDB_KEYEXIST
  // when it is not past the last one. That is damage here, not a duplicate key of the caller's.
  if (s == Status::kSuccess)
    s = put_reserved(file_.records(), head, Bytes(&under, 1), pending_key0_, last ? MDB_APPEND : 0);
  return s == Status::kDuplicateKey ? Status::kIoError : s;
}

Status LmdbTransaction::finish() {
  return unwritten_ ? write_pending(Bytes(), false) : Status::kSuccess;
}

Status LmdbTransaction::put_record(uint32_t address, Bytes value, bool last) {
  if (key_order()) {
    forget();
    // The normal end of a new record, or of one whose key 0 changed: put_entry left the key, and
    // the record now goes in with it.
    if (unwritten_ && pending_address_ == address) return write_pending(value, last);
    if (Status f = finish(); f != Status::kSuccess) return f;
    std::string key0;
    const bool under_key0 = key0_of(address, &key0);
    forget();
    const Bytes head(&address, sizeof address);
    // The key is the same, so the entry is overwritten in key 0's table and the place in the table
    // of addresses stays right as it is.
    if (under_key0) return put_reserved(index_table(0), key0, head, value, 0);
    const uint8_t here = kHere;
    const Status s =
        put_reserved(file_.records(), head, Bytes(&here, 1), value, last ? MDB_APPEND : 0);
    return s == Status::kDuplicateKey ? Status::kIoError : s;
  }
  MDB_val k{sizeof address, &address}, v = value_of(value);
  const int rc = put(file_.records(), &k, &v, last ? MDB_APPEND : 0);
  // An address that is not past the last one after all: damage.
  return rc == MDB_KEYEXIST ? Status::kIoError : answer(rc);
}

// Removes the record, its entry of key 0 and its address. Entries of other keys are not touched;
// they go through delete_entry.
Status LmdbTransaction::delete_record(uint32_t address) {
  // The store gives the numbers: the address is never given again.
  if (gives_) {
    if (!load_numbers()) return Status::kIoError;
    // new_numbers looks at the last address in the table, which this deletion may remove. With
    // record 50 the last and the counter at 50, address 50 would come again; the counter moves to
    // 51. A counter of 0, all addresses used, stays 0.
    if (numbers_->next_address != 0 && numbers_->next_address <= address)
      numbers_->next_address = address + 1;
  }
  MDB_val k{sizeof address, &address};
  if (key_order()) {
    if (unwritten_ && pending_address_ == address) {
      pending_address_ = 0;  // its entry was never written
      unwritten_ = false;
    } else if (Status f = finish(); f != Status::kSuccess) {
      return f;
    }
    std::string key0;
    // False also when delete_entry has already removed the entry of key 0; then only the address
    // is left to delete.
    if (key0_of(address, &key0)) {
      MDB_val rk = value_of(Bytes(key0));
      const int rc = del(index_table(0), &rk);
      if (rc != 0) return answer(rc);
    }
    forget();
    // Otherwise key0_of would still name a key for the deleted record.
    if (pending_address_ == address) pending_address_ = 0;
  }
  return answer(del(file_.records(), &k));
}

// Both layouts keep one entry per record in this table, so LMDB's own count answers without a
// walk. A record still waiting for put_record is not in it.
Status LmdbTransaction::count_records(uint64_t* out) {
  MDB_stat ms;
  const int rc = stat(file_.records(), &ms);
  if (rc == 0) *out = ms.ms_entries;
  return answer(rc);
}

Status LmdbTransaction::scan_records(FunctionRef<bool(const RecordEntry&)> visit) {
  return scan(file_.records(), [&](const MDB_val& k, const MDB_val& v) {
    RecordEntry r = record_of(k, v);
    // A place without its record: no bytes, which no record has.
    if (key_order() && r.well_formed && resolve(r.address, r.value, &r.value) != Status::kSuccess)
      r.value = Bytes();
    return visit(r);
  });
}

Status LmdbTransaction::seek_entry(std::size_t index, Seek how, Bytes key, IndexEntry* out) {
  MDB_val k, v;
  const Status s = cursor_seek(index_table(index), how, key, &k, &v);
  if (s == Status::kSuccess) *out = note_entry(index, k, v);
  return s;
}

Status LmdbTransaction::find_entry(std::size_t index, Bytes key, IndexEntry* out) {
  MDB_val k = value_of(key), v;
  const int rc = get(index_table(index), &k, &v);
  if (rc == 0) *out = note_entry(index, k, v);
  return answer(rc);
}

// In key 0's order, put the entry of key 0 first, then those of the other keys, then the record:
// the other entries then carry the hint, and key 0's table is written once.
Status LmdbTransaction::put_entry(std::size_t index, Bytes key, uint32_t address, bool overwrite) {
  if (key_order()) {
    const Bytes head(&address, sizeof address);
    if (index == 0) {
      // The record's own place: never over another record (a key with
      // duplicates has no two entries alike unless damaged).
      forget();
      if (Status f = finish(); f != Status::kSuccess) return f;
      MDB_val k = value_of(key), v;
      const int rc = get(index_table(0), &k, &v);
      if (rc == 0) return overwrite ? Status::kIoError : Status::kDuplicateKey;
      if (rc != MDB_NOTFOUND) return answer(rc);
      // Nothing is written yet. A duplicate has been found by now, but a key held by another
      // transaction shows only when write_pending puts the entry.
      pending_address_ = address;
      pending_key0_.assign(reinterpret_cast<const char*>(key.data), key.size);
      unwritten_ = true;
      return Status::kSuccess;
    }
    // For the same address the entry of key 0 goes on waiting for its record; one of another
    // record is written out first.
    if (unwritten_ && pending_address_ != address) {
      if (Status f = finish(); f != Status::kSuccess) return f;
    }
    std::string key0;
    // Cleared because a failed key0_of may leave a key that is not this record's. The entry then
    // holds the address alone, 4 bytes and no hint; with a 10-byte key 0 it holds 14.
    if (!key0_of(address, &key0)) key0.clear();
    forget();
    return put_reserved(index_table(index), key, head, key0, overwrite ? 0 : MDB_NOOVERWRITE);
  }
  MDB_val k = value_of(key), v{sizeof address, &address};
  return answer(put(index_table(index), &k, &v, overwrite ? 0 : MDB_NOOVERWRITE));
}

// In key 0's order, deleting an entry of key 0 takes the record's bytes with it. Its place in the
// table of addresses remains until put_record replaces it or delete_record removes it.
Status LmdbTransaction::delete_entry(std::size_t index, Bytes key) {
  forget();
  if (index == 0 && pending_address_ != 0 && Bytes(pending_key0_) == key) {
    // Also for an entry that was only read: its key must not answer for the address once it is
    // gone.
    pending_address_ = 0;
    if (unwritten_) {
      unwritten_ = false;
      return Status::kSuccess;  // never written
    }
  }
  MDB_val k = value_of(key);
  return answer(del(index_table(index), &k));
}

Status LmdbTransaction::count_entries(std::size_t index, uint64_t* out) {
  MDB_stat ms;
  const int rc = stat(index_table(index), &ms);
  if (rc == 0) *out = ms.ms_entries;
  return answer(rc);
}

Status LmdbTransaction::scan_entries(std::size_t index,
                                     FunctionRef<bool(const IndexEntry&)> visit) {
  // The entry is noted before visit sees it, so visit can call get_record for its address and, for
  // key 0, get the record without another search.
  return scan(index_table(index),
              [&](const MDB_val& k, const MDB_val& v) { return visit(note_entry(index, k, v)); });
}

// *value points into LMDB's pages and holds until the next change in the transaction; copy it to
// keep it longer.
Status LmdbTransaction::get_value(std::string_view name, Bytes* value) {
  MDB_val k = value_of(name), v;
  const int rc = get(file_.meta(), &k, &v);
  if (rc == 0) *value = bytes_of(v);
  return answer(rc);
}

// Named values go through put like records do, so they too can be held by another transaction and
// are noted among the changes.
Status LmdbTransaction::put_value(std::string_view name, Bytes value) {
  forget();
  MDB_val k = value_of(name), v = value_of(value);
  return answer(put(file_.meta(), &k, &v, 0));
}

Status LmdbTransaction::delete_value(std::string_view name) {
  forget();
  MDB_val k = value_of(name);
  return answer(del(file_.meta(), &k));
}

}  // namespace veltrano::recman::store_lmdb
