// The engine's table of position blocks, the file-level operations and the
// locks. The record operations are in engine_records.cc.
#include "platform/recman/engine.h"

#include <algorithm>
#include <cstring>
#include <thread>

#include "platform/os/env.h"
#include "platform/recman/bytes.h"
#include "platform/recman/forks.h"
#include "platform/recman/owner_name.h"
#include "platform/recman/position_block.h"
#include "platform/recman/stored_record.h"

namespace veltrano::recman {
namespace {

// The longest path a key buffer may hold; the path ends at its first space
// or NUL within it.
constexpr std::size_t kMaxKeyBufferPath = 255;

constexpr std::string_view kOwner = "owner";

uint64_t fresh_nonce(os::Env* env) {
  uint64_t n = 0;
  if (!env->random_bytes(&n, sizeof n).ok()) {
    n = env->process_id() * 0x9e3779b97f4a7c15ULL ^
        static_cast<uint64_t>(std::chrono::steady_clock::now().time_since_epoch().count());
  }
  return n;
}

FileKey key_of(const os::FileIdentity& id) {
  return {id.device, id.index};
}

}  // namespace

Engine::Engine(Store& store, os::Env& env, PathResolve resolve)
    : store_(&store),
      env_(&env),
      resolve_(resolve),
      forks_seen_((count_forks(env), forks_so_far())),
      identity_{fresh_nonce(&env), fresh_nonce(&env)} {}

Engine::~Engine() {
  // A transaction of this engine goes with it, applied not at all.
  if (store_->transaction_owner() == this) store_->abort_transaction(this);
}

bool Engine::forked() const {
  return forks_so_far() != forks_seen_;
}

Status Engine::with_file(const std::string& path, const std::function<Status(DataFile&)>& body) {
  std::lock_guard lock(mutex_);
  if (forked()) after_fork();
  try {
    os::FileIdentity id;
    if (Status st = store_->identify(path, &id); st != Status::kSuccess) return st;
    if (auto it = files_.find(key_of(id)); it != files_.end()) return body(*it->second);
    std::unique_ptr<DataFile> opened;
    const Status st = DataFile::open(*store_, path, &opened);
    if (st != Status::kSuccess) return st;
    return body(*opened);
  } catch (...) {
    return Status::kIoError;  // out of memory: nothing crosses the entry
  }
}

void Engine::after_fork() {
  // The parent's LMDB environments must not be touched in the child, not
  // even closed: leave them, and the lock file descriptors, to the parent.
  auto* abandoned = new std::map<FileKey, std::shared_ptr<DataFile>>();
  abandoned->swap(files_);
  auto* abandoned_slots = new std::vector<Slot>();
  abandoned_slots->swap(slots_);
  free_slots_.clear();
  // A new identity: the inherited blocks become another process's handles.
  identity_ = EngineIdentity{fresh_nonce(env_), fresh_nonce(env_)};
  stopped_ = false;
  forks_seen_ = forks_so_far();
}

Status Engine::use_store(Store& store) {
  std::lock_guard lock(mutex_);
  if (forked()) after_fork();
  if (&store == store_) return Status::kSuccess;
  if (!files_.empty() || store_->transaction_owner() == this) return Status::kOperationNotAllowed;
  store_ = &store;
  return Status::kSuccess;
}

void Engine::restart() {
  std::lock_guard lock(mutex_);
  stopped_ = false;
}

int16_t Engine::call(int16_t operation, void* position_block, void* data_buffer,
                     uint16_t* data_length, void* key_buffer, int16_t* key_number) {
  Call c{};
  c.position_block = static_cast<uint8_t*>(position_block);
  c.data = static_cast<uint8_t*>(data_buffer);
  c.data_length = data_length ? *data_length : 0;
  c.key = static_cast<uint8_t*>(key_buffer);
  c.key_number = key_number ? *key_number : 0;

  Status s;
  std::optional<std::chrono::steady_clock::time_point> start;
  const bool decoded = decode_operation(operation, &c.request);
  // The path first, without the engine's lock: resolving it may start the
  // process's run unit, whose start-up chooses this engine's store.
  try {
    if (decoded && (c.request.op == Op::kOpen || c.request.op == Op::kCreate))
      c.path_status = resolve_path(c.key, &c.path);
  } catch (...) {
    return to_int(Status::kIoError);  // out of memory: nothing crosses the entry
  }
  std::unique_lock lock(mutex_);
  if (forked()) after_fork();
  if (stopped_) return to_int(Status::kInactive);
  if (!decoded) return to_int(Status::kInvalidOperation);
  store_->set_lock_wait_ms(settings_.lock_wait_ms.load());
  for (;;) {
    c.would_block = false;
    try {
      s = dispatch(c);
    } catch (...) {
      s = Status::kIoError;  // out of memory: nothing crosses the entry
    }
    if (!c.would_block) break;
    const auto now = std::chrono::steady_clock::now();
    if (!start) start = now;
    const auto waited = now - *start;
    if (waited >= std::chrono::milliseconds(settings_.lock_wait_ms.load())) {
      s = Status::kRecordLocked;
      break;
    }
    // Let the holder, perhaps a position block of this process, get on.
    lock.unlock();
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    lock.lock();
    if (forked()) after_fork();
    // Another thread stopped the engine while this read waited.
    if (stopped_) {
      s = Status::kInactive;
      break;
    }
  }
  if (c.length_out && data_length) *data_length = *c.length_out;
  return to_int(s);
}

Engine::Slot* Engine::slot_of(const uint8_t* position_block, uint32_t* index, bool* foreign) {
  if (foreign) *foreign = false;
  if (!position_block) return nullptr;
  PositionBlockHandle h;
  const HandleOrigin origin = PositionBlockReader(position_block).read(identity_, &h);
  if (origin != HandleOrigin::kOurs) {
    if (foreign) *foreign = origin == HandleOrigin::kForeign;
    return nullptr;
  }
  if (h.slot >= slots_.size()) return nullptr;
  Slot& s = slots_[h.slot];
  if (!s.open || s.generation != h.generation) return nullptr;
  *index = h.slot;
  return &s;
}

Status Engine::dispatch(Call& c) {
  const Op op = c.request.op;
  if (op == Op::kBeginTransaction) return store_->begin_transaction(this, c.request.concurrent);
  if (op == Op::kEndTransaction) return store_->end_transaction(this);
  if (op == Op::kAbortTransaction) return store_->abort_transaction(this);
  // The store's session carries another engine's transaction: this
  // engine's changes would be part of it.
  if (const void* owner = store_->transaction_owner(); owner != nullptr && owner != this) {
    if (op != Op::kStop && op != Op::kReset) return Status::kOperationNotAllowed;
  }
  if (op == Op::kOpen) return open(c);
  // A file made inside a transaction would commit it, or be made without it.
  if (op == Op::kCreate)
    return store_->transaction_owner() == this ? Status::kOperationNotAllowed : create(c);
  if (op == Op::kReset) return reset();
  if (op == Op::kStop) return stop();
  if (!c.position_block) return Status::kInvalidPositionBlock;
  uint32_t index = 0;
  bool foreign = false;
  Slot* s = slot_of(c.position_block, &index, &foreign);
  // Another process's handle: the caller's connection is gone, it reopens.
  if (!s) return foreign ? Status::kConnectionLost : Status::kFileNotOpen;
  // A block on a lost server session: the caller opens again. A close
  // still frees the block.
  if (s->file->storage().lost()) {
    if (op == Op::kClose) close(c);
    return Status::kConnectionLost;
  }
  switch (op) {
    case Op::kClose:
      return close(c);
    case Op::kInsert:
      return insert(c, *s);
    case Op::kUpdate:
      return update(c, *s, index);
    case Op::kDelete:
      return erase(c, *s, index);
    case Op::kStat:
      return stat(c, *s);
    case Op::kGetPosition:
      return get_position(c, *s);
    case Op::kGetDirect:
      return get_direct(c, *s, index);
    case Op::kUnlock:
      return unlock(c, *s, index);
    case Op::kSetOwner:
      return set_owner(c, *s);
    case Op::kClearOwner:
      return clear_owner(c, *s);
    default:
      break;
  }
  if (is_step(op)) return step(c, *s, index);
  if (is_get(op)) return get(c, *s, index);
  return Status::kInvalidOperation;
}

Status Engine::resolve_path(const uint8_t* key_buffer, std::string* out) {
  if (!key_buffer) return Status::kInvalidFileName;
  std::size_t n = 0;
  while (n < kMaxKeyBufferPath && key_buffer[n] != 0 && key_buffer[n] != ' ') ++n;
  if (n == 0 || n == kMaxKeyBufferPath) return Status::kInvalidFileName;
  std::string text(key_buffer, key_buffer + n);
  char resolved[4096];
  const int rc = resolve_(text.data(), text.size(), resolved, sizeof resolved);
  if (rc == 12) return Status::kFileNotFound;
  if (rc != 0) return Status::kInvalidFileName;
  *out = resolved;
  return Status::kSuccess;
}

Status Engine::open(Call& c) {
  const int16_t mode = c.key_number;
  if (mode > 0 || mode < -4) return Status::kInvalidOperation;
  if (!c.position_block) return Status::kInvalidPositionBlock;
  Status st = c.path_status;
  if (st != Status::kSuccess) return st;
  const std::string& path = c.path;
  uint32_t old_index;
  // A block that is open already is closed first, so that its locks go. A
  // block of another process is simply written over: what it stands for
  // belongs to that process.
  if (slot_of(c.position_block, &old_index)) close_slot(old_index);

  os::FileIdentity id;
  st = store_->identify(path, &id);
  if (st != Status::kSuccess) return st;
  std::shared_ptr<DataFile> file;
  auto it = files_.find(key_of(id));
  // A file whose server session is lost is opened afresh; the blocks still
  // on it answer 3006 until they are opened again.
  if (it != files_.end() && !it->second->storage().lost()) {
    file = it->second;
  } else {
    std::unique_ptr<DataFile> opened;
    st = DataFile::open(*store_, path, &opened);
    if (st != Status::kSuccess) return st;
    file = std::move(opened);
  }

  // The owner's name, when the file has an owner.
  bool read_only = mode == -2 || !file->writable();
  {
    Transaction* txn;
    st = file->begin_read(&txn);
    if (st != Status::kSuccess) return st;
    Bytes v;
    const Status got = txn->get_value(kOwner, &v);
    if (got == Status::kSuccess) {
      const std::string name = owner_name_from(c.data, c.data ? c.data_length : 0);
      if (!name.empty()) {
        if (!owner_matches(v.data, v.size, name)) st = Status::kInvalidOwner;
      } else if (v.size >= OwnerRecord::kSize && v.data[OwnerRecord::kAccess] == 1) {
        read_only = true;
      } else {
        st = Status::kInvalidOwner;
      }
    } else if (got != Status::kKeyNotFound) {
      st = got;
    }
    file->end_read();
    if (st != Status::kSuccess) return st;
  }

  // Sharing: an exclusive open shuts everyone else out; an open while
  // someone holds the file exclusively answers 85, an exclusive open while
  // others have it open answers 88.
  if (file->exclusive_opens > 0) return Status::kFileLocked;
  if (mode == -4) {
    if (file->opens > 0 || !file->locks().own_file()) return Status::kIncompatibleMode;
  } else if (file->opens == 0 && !file->locks().share_file()) {
    return Status::kFileLocked;
  }

  uint32_t index;
  if (!free_slots_.empty()) {
    index = free_slots_.back();
    free_slots_.pop_back();
  } else {
    index = static_cast<uint32_t>(slots_.size());
    slots_.emplace_back();
  }
  Slot& s = slots_[index];
  const uint32_t generation = s.generation;
  s = Slot{};
  s.generation = generation;
  s.open = true;
  s.file = file;
  s.read_only = read_only;
  s.verify = mode == -3;
  s.exclusive = mode == -4;
  ++file->opens;
  if (s.exclusive) ++file->exclusive_opens;
  files_[key_of(file->identity())] = file;
  PositionBlockView(c.position_block).write(identity_, {index, generation});
  return Status::kSuccess;
}

void Engine::close_slot(uint32_t index) {
  Slot& s = slots_[index];
  release_all_locks(s, index);
  std::shared_ptr<DataFile> file = std::move(s.file);
  --file->opens;
  if (s.exclusive) --file->exclusive_opens;
  if (file->opens == 0) {
    file->locks().release_file();
    if (auto it = files_.find(key_of(file->identity())); it != files_.end() && it->second == file)
      files_.erase(it);
  }
  const uint32_t generation = s.generation + 1;
  s = Slot{};
  s.generation = generation == 0 ? 1 : generation;
  free_slots_.push_back(index);
}

Status Engine::close(Call& c) {
  uint32_t index;
  if (!slot_of(c.position_block, &index)) return Status::kFileNotOpen;
  close_slot(index);
  PositionBlockView(c.position_block).clear();
  return Status::kSuccess;
}

Status Engine::create(Call& c) {
  Status st = c.path_status;
  if (st != Status::kSuccess) return st;
  const std::string& path = c.path;
  if (!c.data) return Status::kDataBufferTooShort;
  FileLayout layout;
  st = parse_file_spec(c.data, c.data_length, &layout);
  if (st != Status::kSuccess) return st;
  return DataFile::create(*store_, path, layout, settings_.sync_every_write);
}

Status Engine::stat(Call& c, Slot& s) {
  DataFile& f = *s.file;
  const FileLayout& layout = f.layout();
  std::vector<uint8_t> spec = encode_file_spec(layout);
  if (!c.data || c.data_length < spec.size()) return Status::kDataBufferTooShort;
  Transaction* txn;
  Status st = f.begin_read(&txn);
  if (st != Status::kSuccess) return st;
  uint64_t records = 0;
  st = txn->count_records(&records);
  const file_spec::Writer answer(spec.data());
  if (st == Status::kSuccess) answer.set_record_count(static_cast<uint32_t>(records));
  std::size_t segment = 0;
  for (std::size_t k = 0; st == Status::kSuccess && k < layout.keys.size(); ++k) {
    const KeyLayout& key = layout.keys[k];
    uint64_t unique = 0;
    if (!key.duplicates()) {
      st = txn->count_entries(k, &unique);
    } else {
      // Count the groups of duplicates by seeking past each one: past every
      // stamp of its value, which no entry's reaches. A seek answers an
      // entry after the one asked for or 2 (store.h), so each goes forward
      // and the count ends, on a damaged index too.
      IndexEntry e;
      Status r = txn->seek_entry(k, Seek::kFirst, {}, &e);
      std::string next;
      while (r == Status::kSuccess) {
        if (e.key.size < StoredRecord::kStampSize) {
          r = Status::kIoError;  // an entry of duplicates without its stamp
          break;
        }
        ++unique;
        next.assign(reinterpret_cast<const char*>(e.key.data),
                    e.key.size - StoredRecord::kStampSize);
        next.append(StoredRecord::kStampSize, '\xff');
        r = txn->seek_entry(k, Seek::kAfter, next, &e);
      }
      if (r != Status::kKeyNotFound && r != Status::kSuccess) st = r;
    }
    // Every segment of the key reports the key's count.
    for (std::size_t i = 0; i < key.segments.size(); ++i)
      answer.set_unique_count(segment++, static_cast<uint32_t>(unique));
  }
  f.end_read();
  if (st != Status::kSuccess) return st;
  std::memcpy(c.data, spec.data(), spec.size());
  c.length_out = static_cast<uint16_t>(spec.size());
  return Status::kSuccess;
}

Status Engine::set_owner(Call& c, Slot& s) {
  if (s.read_only) return Status::kAccessDenied;
  if (c.key_number != 0 && c.key_number != 1) return Status::kInvalidOperation;
  const std::string name = owner_name_from(c.data, c.data ? c.data_length : 0);
  const std::string again = owner_name_from(c.key, c.key ? 8 : 0);
  if (name.empty() || name != again) return Status::kInvalidOwner;
  OwnerRecord record;
  if (!make_owner_record(*env_, name, static_cast<uint8_t>(c.key_number), &record))
    return Status::kIoError;
  return s.file->write(sync_for(s), [&](Transaction& txn) {
    Bytes v;
    const Status got = txn.get_value(kOwner, &v);
    if (got == Status::kSuccess) return Status::kInvalidOwner;  // an owner is set already
    if (got != Status::kKeyNotFound) return got;
    return txn.put_value(kOwner, Bytes(record.bytes.data(), record.bytes.size()));
  });
}

Status Engine::clear_owner(Call&, Slot& s) {
  if (s.read_only) return Status::kAccessDenied;
  return s.file->write(sync_for(s), [&](Transaction& txn) {
    const Status st = txn.delete_value(kOwner);
    return st == Status::kKeyNotFound ? Status::kSuccess : st;
  });
}

Status Engine::get_position(Call& c, Slot& s) {
  if (!s.has_record) return Status::kInvalidPositioning;
  if (!c.data || c.data_length < 4) return Status::kDataBufferTooShort;
  store_le32(c.data, s.address);
  c.length_out = 4;
  return Status::kSuccess;
}

// Locks. The process's table (DataFile::record_lockers) says which position
// block of this process holds a record; the lock file says whether another
// process does. A process holds a record in the lock file while any of its
// position blocks holds it.

bool Engine::locked_by_other(DataFile& f, uint32_t index, uint32_t address) {
  auto it = f.record_lockers.find(address);
  if (it != f.record_lockers.end()) return it->second != index;
  return f.locks().locked_elsewhere(address);
}

Status Engine::take_lock(Call& c, Slot& s, uint32_t index, uint32_t address) {
  const LockBias bias = c.request.lock;
  if (bias == LockBias::kNone) return Status::kSuccess;
  DataFile& f = *s.file;
  auto it = f.record_lockers.find(address);
  const bool held_here = it != f.record_lockers.end() && it->second == index;
  const bool free_here = it == f.record_lockers.end();
  // A lock past the store's bound: refused, whoever else holds what.
  if (free_here && !f.locks().may_lock_another_record()) return Status::kLockError;
  if (!held_here && !(free_here && f.locks().lock_record(address))) {
    if (lock_waits(bias)) c.would_block = true;
    return Status::kRecordLocked;
  }
  if (free_here) f.record_lockers.emplace(address, index);
  const bool in_multiple = std::find(s.multiple_locks.begin(), s.multiple_locks.end(), address) !=
                           s.multiple_locks.end();
  if (lock_multiple(bias)) {
    if (!in_multiple) s.multiple_locks.push_back(address);
    if (s.single_lock == address) s.single_lock = 0;
  } else if (!in_multiple) {  // a record held as a multiple lock stays so
    const uint32_t previous = s.single_lock;
    s.single_lock = address;
    if (previous != 0 && previous != address) release_lock(s, index, previous);
  }
  return Status::kSuccess;
}

void Engine::release_lock(Slot& s, uint32_t index, uint32_t address) {
  if (s.single_lock == address) s.single_lock = 0;
  auto m = std::find(s.multiple_locks.begin(), s.multiple_locks.end(), address);
  if (m != s.multiple_locks.end()) s.multiple_locks.erase(m);
  DataFile& f = *s.file;
  auto it = f.record_lockers.find(address);
  if (it != f.record_lockers.end() && it->second == index) {
    f.record_lockers.erase(it);
    f.locks().unlock_record(address);
  }
}

void Engine::release_all_locks(Slot& s, uint32_t index) {
  if (s.single_lock) release_lock(s, index, s.single_lock);
  while (!s.multiple_locks.empty()) release_lock(s, index, s.multiple_locks.back());
}

Status Engine::unlock(Call& c, Slot& s, uint32_t index) {
  if (c.key_number >= 0) {
    if (s.single_lock == 0) return Status::kLockError;
    release_lock(s, index, s.single_lock);
    return Status::kSuccess;
  }
  if (c.key_number == -1) {
    if (!c.data || c.data_length < 4) return Status::kDataBufferTooShort;
    const uint32_t address = load_le32(c.data);
    if (std::find(s.multiple_locks.begin(), s.multiple_locks.end(), address) ==
        s.multiple_locks.end()) {
      return Status::kLockError;
    }
    release_lock(s, index, address);
    return Status::kSuccess;
  }
  if (c.key_number == -2) {
    if (s.multiple_locks.empty()) return Status::kLockError;
    while (!s.multiple_locks.empty()) release_lock(s, index, s.multiple_locks.back());
    return Status::kSuccess;
  }
  return Status::kLockError;
}

Status Engine::reset() {
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].open) release_all_locks(slots_[i], i);
  }
  return Status::kSuccess;
}

Status Engine::stop() {
  // A transaction of this engine goes with it, applied not at all.
  if (store_->transaction_owner() == this) store_->abort_transaction(this);
  // The caller's blocks cannot be cleared from here (the engine keeps no
  // pointer to them); their slots close, so they answer 3 after a restart.
  for (uint32_t i = 0; i < slots_.size(); ++i) {
    if (slots_[i].open) close_slot(i);
  }
  stopped_ = true;
  return Status::kSuccess;
}

Status Engine::fetch_seen(Transaction& txn, DataFile& f, uint32_t address, uint32_t seen_version,
                          Found* out) {
  Status st = fetch(txn, f, address, out);
  if (st == Status::kKeyNotFound) return Status::kLostPosition;
  if (st != Status::kSuccess) return st;
  return out->version == seen_version ? Status::kSuccess : Status::kConflict;
}

Status Engine::copy_seen(Transaction& txn, DataFile& f, uint32_t address, uint32_t seen_version,
                         SeenRecord* out) {
  Found found;
  const Status st = fetch_seen(txn, f, address, seen_version, &found);
  if (st != Status::kSuccess) return st;
  out->bytes.assign(found.data, found.data + found.size);
  out->stamps.resize(f.layout().duplicate_keys);
  for (int d = 0; d < f.layout().duplicate_keys; ++d) out->stamps[d] = found.record.stamp(d);
  out->version = found.version;
  return Status::kSuccess;
}

Status Engine::fetch(Transaction& txn, DataFile& f, uint32_t address, Found* out) {
  Bytes v;
  const Status got = txn.get_record(address, &v);
  if (got != Status::kSuccess) return got;
  const StoredRecord rec(v.data, v.size, f.layout().duplicate_keys);
  if (!rec.intact(address, f.layout().shortest_record(), f.layout().longest_record()))
    return Status::kIoError;
  out->address = address;
  out->record = rec;
  out->data = rec.data();
  out->size = rec.data_size();
  out->version = rec.version();
  return Status::kSuccess;
}

}  // namespace veltrano::recman
