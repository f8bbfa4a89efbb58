// The record operations: gets along a key, get direct, steps in physical
// order, insert, update and delete.
//
// Currency. A get leaves the position block on an index entry of its key
// (logical currency) and on a record (physical currency). Get next and get
// previous seek from the remembered entry rather than from a live cursor, so
// they find the right neighbour even when the entry itself was deleted
// meanwhile, by this position block or by anyone else.
#include <cstring>
#include <vector>

#include "platform/recman/bytes.h"
#include "platform/recman/engine.h"
#include "platform/recman/stored_record.h"

namespace veltrano::recman {
namespace {

constexpr std::size_t kStamp = StoredRecord::kStampSize;

// The index entry of a record on a key: its value in index form, then, on a
// key with duplicates, its stamp.
void entry_of(const KeyLayout& key, const uint8_t* record, uint64_t stamp, std::string* out) {
  key.encode_record(record, out);
  if (key.duplicates()) {
    uint8_t b[kStamp];
    store_be64(b, stamp);
    out->append(b, b + kStamp);
  }
}

MDB_val value_of(const std::string& s) {
  return MDB_val{s.size(), const_cast<char*>(s.data())};
}
MDB_val value_of(const void* p, std::size_t n) {
  return MDB_val{n, const_cast<void*>(p)};
}

bool starts_with(const MDB_val& v, const std::string& prefix) {
  return v.mv_size >= prefix.size() && std::memcmp(v.mv_data, prefix.data(), prefix.size()) == 0;
}

// An entry of key `key` carries value `target`.
bool entry_has_value(const KeyLayout& key, const MDB_val& entry, const std::string& target) {
  const std::size_t expected = target.size() + (key.duplicates() ? kStamp : 0);
  return entry.mv_size == expected && starts_with(entry, target);
}

bool same(const MDB_val& v, const std::string& s) {
  return v.mv_size == s.size() && std::memcmp(v.mv_data, s.data(), s.size()) == 0;
}

// Positions cur for a get. Returns 0 with the entry in k and v, MDB_NOTFOUND,
// or an LMDB error.
int seek(MDB_cursor* cur, Op op, const KeyLayout& key, const std::string& target,
         const std::string& position, MDB_val* k, MDB_val* v) {
  // Past every entry of a value: on a key with duplicates no stamp reaches
  // eight 0xff bytes.
  auto past_value = [&] {
    std::string s = target;
    if (key.duplicates()) s.append(kStamp, '\xff');
    return s;
  };
  auto set_range = [&](const std::string& s) {
    *k = value_of(s);
    return mdb_cursor_get(cur, k, v, MDB_SET_RANGE);
  };
  auto previous_of_range = [&](int rc) {
    if (rc == 0) return mdb_cursor_get(cur, k, v, MDB_PREV);
    if (rc == MDB_NOTFOUND) return mdb_cursor_get(cur, k, v, MDB_LAST);
    return rc;
  };
  int rc;
  switch (op) {
    case Op::kGetEqual:
      if (!key.duplicates()) {
        *k = value_of(target);
        return mdb_cursor_get(cur, k, v, MDB_SET_KEY);
      }
      rc = set_range(target);
      if (rc == 0 && !entry_has_value(key, *k, target)) rc = MDB_NOTFOUND;
      return rc;
    case Op::kGetGreater: {
      const std::string past = past_value();
      rc = set_range(past);
      if (rc == 0 && !key.duplicates() && same(*k, target))
        rc = mdb_cursor_get(cur, k, v, MDB_NEXT);
      return rc;
    }
    case Op::kGetGreaterOrEqual:
      return set_range(target);
    case Op::kGetLess:
      return previous_of_range(set_range(target));
    case Op::kGetLessOrEqual: {
      // The last entry at or below the value: on a key with duplicates the
      // newest duplicate, so that get previous goes on from there.
      const std::string past = past_value();
      rc = set_range(past);
      if (rc == 0 && !key.duplicates() && same(*k, target)) return 0;
      return previous_of_range(rc);
    }
    case Op::kGetFirst:
      return mdb_cursor_get(cur, k, v, MDB_FIRST);
    case Op::kGetLast:
      return mdb_cursor_get(cur, k, v, MDB_LAST);
    case Op::kGetNext:
      rc = set_range(position);
      if (rc == 0 && same(*k, position)) rc = mdb_cursor_get(cur, k, v, MDB_NEXT);
      return rc;
    case Op::kGetPrevious:
      return previous_of_range(set_range(position));
    default:
      return EINVAL;
  }
}

bool uses_key_value(Op op) {
  return op == Op::kGetEqual || op == Op::kGetGreater || op == Op::kGetGreaterOrEqual ||
         op == Op::kGetLess || op == Op::kGetLessOrEqual;
}

struct ReadScope {
  DataFile& file;
  ~ReadScope() { file.end_read(); }
};

}  // namespace

Status Engine::get(Call& c, Slot& s, uint32_t index) {
  const Op op = c.request.op;
  DataFile& f = *s.file;
  const FileLayout& layout = f.layout();
  const int k = c.key_number;
  if (k < 0 || static_cast<std::size_t>(k) >= layout.keys.size()) return Status::kInvalidKeyNumber;
  const KeyLayout& key = layout.keys[k];
  if (op == Op::kGetNext || op == Op::kGetPrevious) {
    if (s.key < 0) return Status::kInvalidPositioning;
    if (s.key != k) return Status::kDifferentKeyNumber;
  }
  std::string& target = scratch_;
  target.clear();
  if (uses_key_value(op)) {
    if (!c.key) return Status::kKeyBufferTooShort;
    key.encode_value(c.key, &target);
  }

  MDB_txn* txn;
  Status st = f.begin_read(&txn);
  if (st != Status::kSuccess) return st;
  ReadScope scope{f};
  MDB_cursor* cur;
  st = f.read_cursor(f.index(k), &cur);
  if (st != Status::kSuccess) return st;
  MDB_val ek, ev;
  int rc = seek(cur, op, key, target, s.position, &ek, &ev);
  if (rc == MDB_NOTFOUND) return op == Op::kGetEqual ? Status::kKeyNotFound : Status::kEndOfFile;
  if (rc != 0) return status_of_error(rc);
  if (ev.mv_size != 4) return Status::kIoError;
  Found found;
  st = fetch(txn, f, load_native<uint32_t>(ev.mv_data), &found);
  if (st == Status::kKeyNotFound) return Status::kIoError;  // an entry without its record
  if (st != Status::kSuccess) return st;
  // The record must be the entry's: a damaged entry (its address, or its
  // value) would otherwise hand out another record as this one.
  if (key.is_null(found.data)) return Status::kIoError;
  entry_of(key, found.data, key.duplicates() ? found.record.stamp(key.duplicate_slot) : 0,
           &entry_check_);
  if (!same(ek, entry_check_)) return Status::kIoError;
  if (!c.request.get_key && (!c.data || c.data_length < found.size)) {
    return Status::kDataBufferTooShort;
  }
  st = take_lock(c, s, index, found.address);
  if (st != Status::kSuccess) return st;

  // The key first, then the record: when both buffers are one, the record
  // is what the caller gets.
  if (c.key) key.value_from_record(found.data, c.key);
  if (!c.request.get_key) {
    std::memcpy(c.data, found.data, found.size);
    c.length_out = static_cast<uint16_t>(found.size);
  }
  s.key = k;
  s.position.assign(static_cast<const char*>(ek.mv_data), ek.mv_size);
  s.address = found.address;
  s.has_record = !c.request.get_key;
  s.seen_version = found.version;
  return Status::kSuccess;
}

Status Engine::get_direct(Call& c, Slot& s, uint32_t index) {
  DataFile& f = *s.file;
  const FileLayout& layout = f.layout();
  const int k = c.key_number;
  if (k < 0 || static_cast<std::size_t>(k) >= layout.keys.size()) return Status::kInvalidKeyNumber;
  if (!c.data || c.data_length < 4) return Status::kDataBufferTooShort;
  const uint32_t address = load_le32(c.data);
  if (address == 0) return Status::kInvalidRecordAddress;
  MDB_txn* txn;
  Status st = f.begin_read(&txn);
  if (st != Status::kSuccess) return st;
  ReadScope scope{f};
  Found found;
  st = fetch(txn, f, address, &found);
  if (st == Status::kKeyNotFound) return Status::kInvalidRecordAddress;
  if (st != Status::kSuccess) return st;
  if (c.data_length < found.size) return Status::kDataBufferTooShort;
  st = take_lock(c, s, index, address);
  if (st != Status::kSuccess) return st;

  const KeyLayout& key = layout.keys[k];
  if (c.key) key.value_from_record(found.data, c.key);
  std::memcpy(c.data, found.data, found.size);
  c.length_out = static_cast<uint16_t>(found.size);
  if (key.is_null(found.data)) {
    s.key = -1;
    s.position.clear();
  } else {
    s.key = k;
    entry_of(key, found.data, key.duplicates() ? found.record.stamp(key.duplicate_slot) : 0,
             &s.position);
  }
  s.address = address;
  s.has_record = true;
  s.seen_version = found.version;
  return Status::kSuccess;
}

Status Engine::step(Call& c, Slot& s, uint32_t index) {
  const Op op = c.request.op;
  DataFile& f = *s.file;
  if ((op == Op::kStepNext || op == Op::kStepPrevious) && s.address == 0) {
    return Status::kInvalidPositioning;
  }
  MDB_txn* txn;
  Status st = f.begin_read(&txn);
  if (st != Status::kSuccess) return st;
  ReadScope scope{f};
  MDB_cursor* cur;
  st = f.read_cursor(f.records(), &cur);
  if (st != Status::kSuccess) return st;
  int rc = 0;
  MDB_val k, v;
  uint32_t from = s.address;
  switch (op) {
    case Op::kStepFirst:
      rc = mdb_cursor_get(cur, &k, &v, MDB_FIRST);
      break;
    case Op::kStepLast:
      rc = mdb_cursor_get(cur, &k, &v, MDB_LAST);
      break;
    case Op::kStepNext:
      if (from == UINT32_MAX) {
        rc = MDB_NOTFOUND;
        break;
      }
      ++from;
      k = value_of(&from, sizeof from);
      rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE);
      break;
    default:  // step previous
      k = value_of(&from, sizeof from);
      rc = mdb_cursor_get(cur, &k, &v, MDB_SET_RANGE);
      rc = rc == 0              ? mdb_cursor_get(cur, &k, &v, MDB_PREV)
           : rc == MDB_NOTFOUND ? mdb_cursor_get(cur, &k, &v, MDB_LAST)
                                : rc;
      break;
  }
  if (rc == MDB_NOTFOUND) return Status::kEndOfFile;
  if (rc != 0) return status_of_error(rc);
  if (k.mv_size != 4) return Status::kIoError;
  const uint32_t address = load_native<uint32_t>(k.mv_data);
  const StoredRecord rec(static_cast<const uint8_t*>(v.mv_data), v.mv_size,
                         f.layout().duplicate_keys);
  if (!rec.intact(address, f.layout().record_length)) return Status::kIoError;
  if (!c.data || c.data_length < rec.data_size()) return Status::kDataBufferTooShort;
  st = take_lock(c, s, index, address);
  if (st != Status::kSuccess) return st;
  std::memcpy(c.data, rec.data(), rec.data_size());
  c.length_out = static_cast<uint16_t>(rec.data_size());
  s.key = -1;  // a step has no place on a key
  s.position.clear();
  s.address = address;
  s.has_record = true;
  s.seen_version = rec.version();
  return Status::kSuccess;
}

Status Engine::insert(Call& c, Slot& s) {
  DataFile& f = *s.file;
  const FileLayout& layout = f.layout();
  if (s.read_only) return Status::kAccessDenied;
  const int k = c.key_number;
  if (k < 0 || static_cast<std::size_t>(k) >= layout.keys.size()) return Status::kInvalidKeyNumber;
  if (!c.data || c.data_length < layout.record_length) return Status::kDataBufferTooShort;
  const std::size_t size = layout.variable_length() ? c.data_length : layout.record_length;
  // A copy: the key buffer, perhaps the same storage, is written afterwards.
  const std::vector<uint8_t> record(c.data, c.data + size);

  uint32_t address = 0;
  std::string current_entry;
  std::vector<uint64_t> stamps(layout.duplicate_keys, 0);
  std::vector<uint8_t> stored;
  std::string entry;
  const Status st = f.write(sync_for(s), [&](MDB_txn* txn, int* rc) {
    Counters counters = f.read_counters(txn, rc);
    if (*rc == 0) *rc = f.next_address(txn, counters, &address);
    if (*rc != 0) return status_of_error(*rc);
    if (address == 0) return Status::kDiskFull;  // every address used
    counters.next_address = address + 1;
    current_entry.clear();
    for (std::size_t i = 0; i < layout.keys.size(); ++i) {
      const KeyLayout& key = layout.keys[i];
      if (key.is_null(record.data())) continue;
      uint64_t stamp = 0;
      if (key.duplicates()) stamps[key.duplicate_slot] = stamp = counters.next_stamp++;
      entry_of(key, record.data(), stamp, &entry);
      MDB_val ek = value_of(entry), ev = value_of(&address, sizeof address);
      *rc = mdb_put(txn, f.index(i), &ek, &ev, key.duplicates() ? 0 : MDB_NOOVERWRITE);
      if (*rc == MDB_KEYEXIST) return Status::kDuplicateKey;
      if (*rc != 0) return status_of_error(*rc);
      if (static_cast<int>(i) == k) current_entry = entry;
    }
    StoredRecord::build(address, 1, stamps, record.data(), record.size(), &stored);
    MDB_val rk = value_of(&address, sizeof address), rv = value_of(stored.data(), stored.size());
    *rc = mdb_put(txn, f.records(), &rk, &rv, MDB_APPEND);
    // Only the stamps need the counters written (data_file.h, Addresses).
    if (*rc == 0 && layout.duplicate_keys > 0) *rc = f.write_counters(txn, counters);
    return status_of_error(*rc);
  });
  if (st != Status::kSuccess) return st;

  const KeyLayout& key = layout.keys[k];
  if (c.key) key.value_from_record(record.data(), c.key);
  s.key = current_entry.empty() ? -1 : k;
  s.position = current_entry;
  s.address = address;
  s.has_record = true;
  s.seen_version = 1;
  return Status::kSuccess;
}

Status Engine::update(Call& c, Slot& s, uint32_t index) {
  DataFile& f = *s.file;
  const FileLayout& layout = f.layout();
  if (s.read_only) return Status::kAccessDenied;
  if (!s.has_record) return Status::kInvalidPositioning;
  const int k = c.key_number;
  if (k < 0 || static_cast<std::size_t>(k) >= layout.keys.size()) return Status::kInvalidKeyNumber;
  if (!c.data || c.data_length < layout.record_length) return Status::kDataBufferTooShort;
  if (locked_by_other(f, index, s.address)) return Status::kRecordLocked;
  const std::size_t size = layout.variable_length() ? c.data_length : layout.record_length;
  const std::vector<uint8_t> record(c.data, c.data + size);
  const uint32_t address = s.address;

  uint32_t version = 0;
  std::string current_entry;
  std::vector<uint64_t> stamps(layout.duplicate_keys, 0);
  std::vector<uint8_t> stored;
  std::string old_entry, new_entry, old_value, new_value;
  const Status st = f.write(sync_for(s), [&](MDB_txn* txn, int* rc) {
    Found old;
    if (Status fs = fetch_seen(txn, f, address, s.seen_version, &old); fs != Status::kSuccess)
      return fs;
    // LMDB's memory holds only until the first change: keep a copy.
    const std::vector<uint8_t> old_record(old.data, old.data + old.size);
    std::vector<uint64_t> old_stamps(layout.duplicate_keys);
    for (int d = 0; d < layout.duplicate_keys; ++d) old_stamps[d] = old.record.stamp(d);
    Counters counters;
    bool counters_read = false;
    current_entry.clear();
    for (std::size_t i = 0; i < layout.keys.size(); ++i) {
      const KeyLayout& key = layout.keys[i];
      const bool old_null = key.is_null(old_record.data());
      const bool new_null = key.is_null(record.data());
      const uint64_t old_stamp = key.duplicates() ? old_stamps[key.duplicate_slot] : 0;
      key.encode_record(old_record.data(), &old_value);
      key.encode_record(record.data(), &new_value);
      if (old_null == new_null && old_value == new_value) {
        if (key.duplicates()) stamps[key.duplicate_slot] = old_stamp;
        if (!new_null && static_cast<int>(i) == k)
          entry_of(key, record.data(), old_stamp, &current_entry);
        continue;
      }
      if (!key.modifiable()) return Status::kKeyNotModifiable;
      if (!old_null) {
        entry_of(key, old_record.data(), old_stamp, &old_entry);
        MDB_val ek = value_of(old_entry);
        *rc = mdb_del(txn, f.index(i), &ek, nullptr);
        if (*rc == MDB_NOTFOUND) return Status::kIoError;  // index without its entry
        if (*rc != 0) return status_of_error(*rc);
      }
      if (new_null) continue;
      uint64_t stamp = 0;
      if (key.duplicates()) {
        // A record whose value changes goes to the end of its new group.
        if (!counters_read) {
          counters = f.read_counters(txn, rc);
          if (*rc != 0) return status_of_error(*rc);
          counters_read = true;
        }
        stamps[key.duplicate_slot] = stamp = counters.next_stamp++;
      }
      entry_of(key, record.data(), stamp, &new_entry);
      MDB_val ek = value_of(new_entry), ev = value_of(&address, sizeof address);
      *rc = mdb_put(txn, f.index(i), &ek, &ev, key.duplicates() ? 0 : MDB_NOOVERWRITE);
      if (*rc == MDB_KEYEXIST) return Status::kDuplicateKey;
      if (*rc != 0) return status_of_error(*rc);
      if (static_cast<int>(i) == k) current_entry = new_entry;
    }
    version = old.version + 1;
    StoredRecord::build(address, version, stamps, record.data(), record.size(), &stored);
    MDB_val rk = value_of(&address, sizeof address), rv = value_of(stored.data(), stored.size());
    *rc = mdb_put(txn, f.records(), &rk, &rv, 0);
    if (*rc == 0 && counters_read) *rc = f.write_counters(txn, counters);
    return status_of_error(*rc);
  });
  if (st != Status::kSuccess) return st;

  if (s.single_lock) release_lock(s, index, s.single_lock);
  const KeyLayout& key = layout.keys[k];
  if (c.key) key.value_from_record(record.data(), c.key);
  s.key = current_entry.empty() ? -1 : k;
  s.position = current_entry;
  s.seen_version = version;
  return Status::kSuccess;
}

Status Engine::erase(Call&, Slot& s, uint32_t index) {
  DataFile& f = *s.file;
  const FileLayout& layout = f.layout();
  if (s.read_only) return Status::kAccessDenied;
  if (!s.has_record) return Status::kInvalidPositioning;
  if (locked_by_other(f, index, s.address)) return Status::kRecordLocked;
  const uint32_t address = s.address;
  std::string entry;
  const Status st = f.write(sync_for(s), [&](MDB_txn* txn, int* rc) {
    Found old;
    if (Status fs = fetch_seen(txn, f, address, s.seen_version, &old); fs != Status::kSuccess)
      return fs;
    const std::vector<uint8_t> old_record(old.data, old.data + old.size);
    std::vector<uint64_t> old_stamps(layout.duplicate_keys);
    for (int d = 0; d < layout.duplicate_keys; ++d) old_stamps[d] = old.record.stamp(d);
    for (std::size_t i = 0; i < layout.keys.size(); ++i) {
      const KeyLayout& key = layout.keys[i];
      if (key.is_null(old_record.data())) continue;
      entry_of(key, old_record.data(), key.duplicates() ? old_stamps[key.duplicate_slot] : 0,
               &entry);
      MDB_val ek = value_of(entry);
      *rc = mdb_del(txn, f.index(i), &ek, nullptr);
      if (*rc == MDB_NOTFOUND) return Status::kIoError;
      if (*rc != 0) return status_of_error(*rc);
    }
    MDB_val rk = value_of(&address, sizeof address);
    *rc = mdb_del(txn, f.records(), &rk, nullptr);
    if (*rc == 0) *rc = f.retire_address(txn, address);
    return status_of_error(*rc);
  });
  if (st != Status::kSuccess) return st;
  release_lock(s, index, address);
  // The place on the key stays, so that next and previous find the
  // neighbours; there is no current record.
  s.has_record = false;
  return Status::kSuccess;
}

}  // namespace veltrano::recman
