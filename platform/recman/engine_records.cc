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

// Whether entry is the one of record (of stamp, on a key with duplicates)
// on key: what entry_of makes of it, compared without making it.
bool entry_is_of(const KeyLayout& key, Bytes entry, const uint8_t* record, uint64_t stamp) {
  if (entry.size != key.length + (key.duplicates() ? kStamp : 0)) return false;
  if (!key.record_has_form(record, entry.data)) return false;
  return !key.duplicates() || load_be64(entry.data + key.length) == stamp;
}

// An entry of key `key` carries value `target`.
bool entry_has_value(const KeyLayout& key, Bytes entry, const std::string& target) {
  const std::size_t expected = target.size() + (key.duplicates() ? kStamp : 0);
  return entry.size == expected && entry.starts_with(target);
}

// Finds the index entry a get goes to, in the key's order. Returns 0 with
// the entry in *out, 4 when there is none, or the store's status.
Status seek(Transaction& txn, std::size_t index, Op op, const KeyLayout& key,
            const std::string& target, const std::string& position, std::string* past,
            IndexEntry* out) {
  // Past every entry of a value: on a key with duplicates no stamp reaches
  // eight 0xff bytes.
  auto past_value = [&]() -> const std::string& {
    if (!key.duplicates()) return target;
    past->assign(target);
    past->append(kStamp, '\xff');
    return *past;
  };
  Status st;
  switch (op) {
    case Op::kGetEqual:
      if (!key.duplicates()) return txn.find_entry(index, target, out);
      st = txn.seek_entry(index, Seek::kAtOrAfter, target, out);
      if (st == Status::kSuccess && !entry_has_value(key, out->key, target))
        st = Status::kKeyNotFound;
      return st;
    case Op::kGetGreater:
      return txn.seek_entry(index, Seek::kAfter, past_value(), out);
    case Op::kGetGreaterOrEqual:
      return txn.seek_entry(index, Seek::kAtOrAfter, target, out);
    case Op::kGetLess:
      return txn.seek_entry(index, Seek::kBefore, target, out);
    case Op::kGetLessOrEqual:
      // The last entry at or below the value: on a key with duplicates the
      // newest duplicate, so that get previous goes on from there.
      return txn.seek_entry(index, Seek::kAtOrBefore, past_value(), out);
    case Op::kGetFirst:
      return txn.seek_entry(index, Seek::kFirst, {}, out);
    case Op::kGetLast:
      return txn.seek_entry(index, Seek::kLast, {}, out);
    case Op::kGetNext:
      return txn.seek_entry(index, Seek::kAfter, position, out);
    case Op::kGetPrevious:
      return txn.seek_entry(index, Seek::kBefore, position, out);
    default:
      return Status::kInvalidOperation;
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

  Transaction* txn;
  Status st = f.begin_read(&txn);
  if (st != Status::kSuccess) return st;
  ReadScope scope{f};
  IndexEntry entry;
  st = seek(*txn, k, op, key, target, s.position, &past_, &entry);
  if (st == Status::kKeyNotFound)
    return op == Op::kGetEqual ? Status::kKeyNotFound : Status::kEndOfFile;
  if (st != Status::kSuccess) return st;
  if (!entry.well_formed) return Status::kIoError;
  Found found;
  st = fetch(*txn, f, entry.address, &found);
  if (st == Status::kKeyNotFound) return Status::kIoError;  // an entry without its record
  if (st != Status::kSuccess) return st;
  // The record must be the entry's: a damaged entry (its address, or its
  // value) would otherwise hand out another record as this one.
  if (key.is_null(found.data)) return Status::kIoError;
  if (!entry_is_of(key, entry.key, found.data,
                   key.duplicates() ? found.record.stamp(key.duplicate_slot) : 0))
    return Status::kIoError;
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
  s.position.assign(reinterpret_cast<const char*>(entry.key.data), entry.key.size);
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
  Transaction* txn;
  Status st = f.begin_read(&txn);
  if (st != Status::kSuccess) return st;
  ReadScope scope{f};
  Found found;
  st = fetch(*txn, f, address, &found);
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
  Transaction* txn;
  Status st = f.begin_read(&txn);
  if (st != Status::kSuccess) return st;
  ReadScope scope{f};
  RecordEntry found;
  switch (op) {
    case Op::kStepFirst:
      st = txn->seek_record(Seek::kFirst, 0, &found);
      break;
    case Op::kStepLast:
      st = txn->seek_record(Seek::kLast, 0, &found);
      break;
    case Op::kStepNext:
      st = s.address == UINT32_MAX ? Status::kKeyNotFound
                                   : txn->seek_record(Seek::kAfter, s.address, &found);
      break;
    default:  // step previous
      st = txn->seek_record(Seek::kBefore, s.address, &found);
      break;
  }
  if (st == Status::kKeyNotFound) return Status::kEndOfFile;
  if (st != Status::kSuccess) return st;
  const uint32_t address = found.address;
  const StoredRecord rec(found.value.data, found.value.size, f.layout().duplicate_keys);
  if (!rec.intact(address, f.layout().shortest_record(), f.layout().longest_record()))
    return Status::kIoError;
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
  // A stamp for each value of a key with duplicates that the record has.
  std::size_t stamped = 0;
  for (const KeyLayout& key : layout.keys) {
    if (key.duplicates() && !key.is_null(record.data())) ++stamped;
  }
  std::vector<uint64_t> fresh(stamped);
  std::vector<uint8_t> stored;
  std::string entry;
  const Status st = f.write(sync_for(s), [&](Transaction& txn) {
    Status ws = f.take_numbers(txn, &address, fresh.data(), fresh.size());
    if (ws != Status::kSuccess) return ws;
    current_entry.clear();
    std::size_t next_fresh = 0;
    for (std::size_t i = 0; i < layout.keys.size(); ++i) {
      const KeyLayout& key = layout.keys[i];
      if (key.is_null(record.data())) continue;
      uint64_t stamp = 0;
      if (key.duplicates()) stamps[key.duplicate_slot] = stamp = fresh[next_fresh++];
      entry_of(key, record.data(), stamp, &entry);
      ws = txn.put_entry(i, entry, address, key.duplicates());
      if (ws != Status::kSuccess) return ws;
      if (static_cast<int>(i) == k) current_entry = entry;
    }
    StoredRecord::build(address, 1, stamps, record.data(), record.size(), &stored);
    return txn.put_record(address, stored, true);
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
  const Status st = f.write(sync_for(s), [&](Transaction& txn) {
    SeenRecord old;
    if (Status fs = copy_seen(txn, f, address, s.seen_version, &old); fs != Status::kSuccess)
      return fs;
    const std::vector<uint8_t>& old_record = old.bytes;
    const std::vector<uint64_t>& old_stamps = old.stamps;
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
        const Status ds = txn.delete_entry(i, old_entry);
        if (ds == Status::kKeyNotFound) return Status::kIoError;  // index without its entry
        if (ds != Status::kSuccess) return ds;
      }
      if (new_null) continue;
      uint64_t stamp = 0;
      if (key.duplicates()) {
        // A record whose value changes goes to the end of its new group.
        if (Status ns = f.take_numbers(txn, nullptr, &stamp, 1); ns != Status::kSuccess) return ns;
        stamps[key.duplicate_slot] = stamp;
      }
      entry_of(key, record.data(), stamp, &new_entry);
      const Status ps = txn.put_entry(i, new_entry, address, key.duplicates());
      if (ps != Status::kSuccess) return ps;
      if (static_cast<int>(i) == k) current_entry = new_entry;
    }
    version = old.version + 1;
    StoredRecord::build(address, version, stamps, record.data(), record.size(), &stored);
    return txn.put_record(address, stored, false);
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
  const Status st = f.write(sync_for(s), [&](Transaction& txn) {
    SeenRecord old;
    if (Status fs = copy_seen(txn, f, address, s.seen_version, &old); fs != Status::kSuccess)
      return fs;
    const std::vector<uint8_t>& old_record = old.bytes;
    const std::vector<uint64_t>& old_stamps = old.stamps;
    for (std::size_t i = 0; i < layout.keys.size(); ++i) {
      const KeyLayout& key = layout.keys[i];
      if (key.is_null(old_record.data())) continue;
      entry_of(key, old_record.data(), key.duplicates() ? old_stamps[key.duplicate_slot] : 0,
               &entry);
      const Status ds = txn.delete_entry(i, entry);
      if (ds == Status::kKeyNotFound) return Status::kIoError;
      if (ds != Status::kSuccess) return ds;
    }
    Status ws = txn.delete_record(address);
    if (ws == Status::kKeyNotFound) return Status::kIoError;
    if (ws == Status::kSuccess) ws = f.retire_address(txn, address);
    return ws;
  });
  if (st != Status::kSuccess) return st;
  release_lock(s, index, address);
  // The place on the key stays, so that next and previous find the
  // neighbours; there is no current record.
  s.has_record = false;
  return Status::kSuccess;
}

}  // namespace veltrano::recman
