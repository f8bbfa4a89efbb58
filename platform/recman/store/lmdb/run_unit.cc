/*
 * Gathers a transaction's changes to LMDB files in memory and applies them at the end through a
 * journal written beside the files. Control runs from RunUnits, which hands out the active unit,
 * through use and the hold methods, which take lock bytes, to end and commit, which write the
 * journal and replay the write sets. Recovery ends in the same step: finish_journal leads to
 * apply_write_set, whose recorded number makes a repeated run harmless. Units borrow their lock
 * files and journals from a map in RunUnits, keyed by file identity. Pointers must be written
 * before the primary, with the application bytes held throughout.
 */
#include "platform/recman/store/lmdb/run_unit.h"

#include <lmdb.h>

#include <algorithm>
#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <tuple>
#include <utility>
#include <vector>

#include "platform/os/file_size_signal.h"
#include "platform/recman/file_spec.h"
#include "platform/recman/forks.h"
#include "platform/recman/store/lmdb/environment_table.h"
#include "platform/recman/store/lmdb/lmdb_file.h"
#include "platform/recman/store/lmdb/lmdb_support.h"
#include "platform/recman/store/lmdb/lmdb_val.h"
#include "platform/recman/store/lmdb/map_policy.h"

namespace veltrano::recman::store_lmdb {
namespace {

constexpr char kMagic[8] = {'V', 'R', 'J', 'O', 'U', 'R', 'N', '2'};
// The head: magic, kind, number, body length, checksum; the body after it.
constexpr std::size_t kKindAt = 8;
constexpr std::size_t kIdAt = 16;
constexpr std::size_t kLengthAt = 24;
// The sum covers bytes 8 to 31 of the head and then the body. The magic is compared on its own,
// and bytes 40 to 63 stay zero outside the sum.
constexpr std::size_t kSumAt = 32;
constexpr std::size_t kHead = 64;
constexpr char kEmpty = 'E', kCommitted = 'C', kPointer = 'S';
constexpr std::string_view kApplied = "journal";

std::string journal_of(const std::string& data_path) {
  return data_path + "-journal";
}

// Passing the result of one call as h of the next sums two pieces as if they lay side by side;
// head fields and body are joined this way without copying them together.
uint64_t checksum(const uint8_t* p, std::size_t n, uint64_t h = 1469598103934665603ull) {
  for (std::size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211ull;
  return h;
}

// The eight bytes go out in the machine's own order, and get64 and Reader copy them back the same
// way, so writer and reader must share a byte order.
void put64(std::string& out, uint64_t v) {
  out.append(reinterpret_cast<const char*>(&v), sizeof v);
}
// The length goes first, so paths, keys and values may hold any byte, zero included.
void put_bytes(std::string& out, const std::string& b) {
  put64(out, b.size());
  out += b;
}
// Does no bounds check: at + 8 must lie within s. The callers pass a full 64-byte head.
uint64_t get64(const std::string& s, std::size_t at) {
  uint64_t v = 0;
  std::memcpy(&v, s.data() + at, sizeof v);
  return v;
}

// Walks a body from front to back. at_ stays within the string, so size minus at_ cannot wrap. A
// failed bytes call may already have passed the length, so a reader is of no use after a false.
// The string is held by reference and must outlive it.
class Reader {
 public:
  Reader(const std::string& s, std::size_t at) : s_(s), at_(at) {}
  bool u64(uint64_t* v) {
    if (s_.size() - at_ < sizeof *v) return false;
    std::memcpy(v, s_.data() + at_, sizeof *v);
    at_ += sizeof *v;
    return true;
  }
  bool bytes(std::string* out) {
    uint64_t n = 0;
    // n is compared with what is left, not added to at_: a huge n from a damaged length would wrap
    // the sum and pass the check.
    if (!u64(&n) || s_.size() - at_ < n) return false;
    out->assign(s_.data() + at_, n);
    at_ += n;
    return true;
  }
  bool done() const { return at_ == s_.size(); }

 private:
  const std::string& s_;
  std::size_t at_;
};

struct JournalFile {
  std::string path;
  // Kept beside the path so that finish_primary can tell the file the changes were made to from
  // another that now bears its name.
  os::FileIdentity identity;
  WriteSet set;
};

struct Journal {
  // Carried in the head, not in the body: decode leaves it at 0 and finish_primary fills it in
  // from the head it read.
  uint64_t id = 0;
  bool sync = false;
  std::vector<JournalFile> files;
};

// A companion's bytes: the head of kind, number id, and the body.
std::string with_head(char kind, uint64_t id, std::string body) {
  std::string out(kMagic, sizeof kMagic);
  // The zero fill gives the seven bytes after the kind a fixed value; they are part of the sum.
  out.resize(kHead, '\0');
  out[kKindAt] = kind;
  std::memcpy(out.data() + kIdAt, &id, 8);
  const uint64_t length = body.size();
  std::memcpy(out.data() + kLengthAt, &length, 8);
  out += body;
  // Taken once kind, number and length are in place, since a later change to one of them would
  // make read_companion treat the whole companion as empty.
  const uint64_t sum =
      checksum(reinterpret_cast<const uint8_t*>(out.data()) + kHead, body.size(),
               checksum(reinterpret_cast<const uint8_t*>(out.data()) + kKindAt, kSumAt - kKindAt));
  std::memcpy(out.data() + kSumAt, &sum, 8);
  return out;
}

// The primary's body: sync, then the files (path, device, index, changes:
// table, key, present, value).
std::string encode(const Journal& j) {
  // For one file with path "a" and one change of key "k" to value "v" the body is 83 bytes: 16 for
  // sync and file count, 9 for the path, 24 for identity and change count, and 34 for the change.
  // A deleted key stops after its present flag.
  std::string out;
  put64(out, j.sync ? 1 : 0);
  put64(out, j.files.size());
  for (const JournalFile& f : j.files) {
    put_bytes(out, f.path);
    put64(out, f.identity.device);
    put64(out, f.identity.index);
    put64(out, f.set.changes.size());
    for (const auto& [key, value] : f.set.changes) {
      put64(out, key.first);
      put_bytes(out, key.second);
      put64(out, value ? 1 : 0);
      if (value) put_bytes(out, *value);
    }
  }
  return out;
}

// Mirrors encode field by field, so the two must change together. A body that ends early fails,
// and so does one with bytes left over; j may then be partly filled and is not to be used.
bool decode(const std::string& body, Journal* j) {
  Reader r(body, 0);
  uint64_t sync = 0, files = 0;
  if (!r.u64(&sync) || !r.u64(&files)) return false;
  j->sync = sync != 0;
  for (uint64_t i = 0; i < files; ++i) {
    JournalFile f;
    uint64_t changes = 0;
    if (!r.bytes(&f.path) || !r.u64(&f.identity.device) || !r.u64(&f.identity.index) ||
        !r.u64(&changes))
      return false;
    for (uint64_t c = 0; c < changes; ++c) {
      uint64_t table = 0, present = 0;
      std::string key, value;
      if (!r.u64(&table) || !r.bytes(&key) || !r.u64(&present)) return false;
      if (present && !r.bytes(&value)) return false;
      // The slot is made before the value is looked at: a key with present 0 must stay in the map
      // without a value, because replay reads that as a deletion.
      auto& slot = f.set.changes[{static_cast<TableCode>(table), key}];
      if (present) slot = std::move(value);
    }
    j->files.push_back(std::move(f));
  }
  return r.done();
}

// A companion as read: its kind (kEmpty for anything that is no whole
// head and body), number and body.
struct Read {
  char kind = kEmpty;
  uint64_t id = 0;
  std::string body;
};
Read read_companion(os::File& file) {
  Read out;
  std::string head(kHead, '\0');
  std::size_t got = 0;
  // A companion just created has no bytes yet, so it fails the length test here and counts as
  // empty.
  if (!file.read_at(0, head.data(), kHead, &got).ok() || got != kHead ||
      std::memcmp(head.data(), kMagic, sizeof kMagic) != 0 || head[kKindAt] == kEmpty)
    return out;
  const uint64_t length = get64(head, kLengthAt);
  uint64_t size = 0;
  // The length is checked against the file's size before memory is taken for it. With a length of
  // 83 the file must have at least 147 bytes; more is accepted, because a shorter journal written
  // over a longer one leaves the old tail behind.
  if (!file.size(&size).ok() || size < kHead || size - kHead < length) return out;
  std::string body(length, '\0');
  if (!file.read_at(kHead, body.data(), length, &got).ok() || got != length) return out;
  const uint64_t sum =
      checksum(reinterpret_cast<const uint8_t*>(body.data()), body.size(),
               checksum(reinterpret_cast<const uint8_t*>(head.data()) + kKindAt, kSumAt - kKindAt));
  if (sum != get64(head, kSumAt)) return out;
  out.kind = head[kKindAt];
  out.id = get64(head, kIdAt);
  out.body = std::move(body);
  return out;
}

// Changes one byte and leaves number, length and body as they are. It is not synced: should the
// committed head come back after a power loss, files that recorded its number skip it in
// apply_write_set.
bool mark_empty(os::File& file) {
  const char kind = kEmpty;
  return file.write_at(kKindAt, &kind, 1).ok();
}

// Recovery passes false, so looking for a journal does not create one; RunUnits::companions passes
// true when a transaction is about to write.
os::OpenOptions companion_options(bool create) {
  os::OpenOptions options;
  options.access = os::Access::kReadWrite;
  options.creation = create ? os::Creation::kOpenOrCreate : os::Creation::kOpenExisting;
  options.permissions = os::Permissions::kOthersRead;
  options.no_follow = true;
  return options;
}

}  // namespace

MDB_dbi table_of(const Environment& e, TableCode code) {
  if (code == kMetaCode) return e.meta;
  if (code == kRecordsCode) return e.records;
  // Code 2 is indexes[0], code 5 is indexes[3]. A code past the end throws, which is why replay
  // checks the range before it calls here.
  return e.indexes.at(code - 2);
}

uint64_t change_byte(TableCode code, const std::string& key) {
  // A record key of exactly four bytes is an address and gets the byte for that address; other
  // keys go through the hash below.
  if (code == kRecordsCode && key.size() == sizeof(uint32_t)) {
    uint32_t address = 0;
    std::memcpy(&address, key.data(), sizeof address);
    return LockFile::record_hold(address);
  }
  // The table code goes into the start value, so the same key in two tables usually gets two
  // bytes. Different keys can still meet on one byte; their transactions then wait for each other
  // without need, but no conflict is missed.
  uint32_t h = 2166136261u ^ code;
  for (unsigned char c : key) h = (h ^ c) * 16777619u;
  return LockFile::key_hold(h);
}

TableCode code_of(const Environment& e, MDB_dbi dbi) {
  if (dbi == e.meta) return kMetaCode;
  if (dbi == e.records) return kRecordsCode;
  for (std::size_t k = 0; k < e.indexes.size(); ++k)
    if (e.indexes[k] == dbi) return static_cast<TableCode>(2 + k);
  return kMetaCode;
}

// Stops at the first error with part of the set already in txn, so the caller must abort txn on a
// result other than 0.
int replay(MDB_txn* txn, const Environment& e, const WriteSet& set) {
  for (const auto& [key, value] : set.changes) {
    if (key.first >= 2 && static_cast<std::size_t>(key.first - 2) >= e.indexes.size())
      return MDB_CORRUPTED;
    const MDB_dbi dbi = table_of(e, key.first);
    MDB_val k = value_of(Bytes(key.second));
    int rc;
    if (value) {
      MDB_val v = value_of(Bytes(*value));
      rc = mdb_put(txn, dbi, &k, &v, 0);
    } else {
      rc = mdb_del(txn, dbi, &k, nullptr);
      // A key both put and deleted within the transaction was perhaps never in the file, and a
      // deletion that finds nothing already has its result.
      if (rc == MDB_NOTFOUND) rc = 0;
    }
    if (rc != 0) return rc;
  }
  return 0;
}

uint64_t last_applied(Environment& e) {
  const std::lock_guard lock(e.use);
  MDB_txn* txn = nullptr;
  if (mdb_txn_begin(e.env, nullptr, MDB_RDONLY, &txn) != 0) return 0;
  MDB_val k = value_of(kApplied), v;
  uint64_t id = 0;
  // The number is copied out before the transaction ends, because LMDB's pointer into the map is
  // valid only until then.
  if (mdb_get(txn, e.meta, &k, &v) == 0 && v.mv_size == sizeof id) std::memcpy(&id, v.mv_data, 8);
  mdb_txn_abort(txn);
  return id;
}

Status apply_write_set(Environment& e, LockFile& locks, const WriteSet& set, uint64_t id,
                       bool sync) {
  const std::lock_guard lock(e.use);
  if (!e.writable) return Status::kAccessDenied;
  // MDB_NOSYNC belongs to the whole environment, not to one transaction, so it is switched under
  // e.use and the present state is remembered in e.syncing to spare the call when nothing changes.
  if (sync != e.syncing) {
    if (mdb_env_set_flags(e.env, MDB_NOSYNC, sync ? 0 : 1) != 0) return Status::kIoError;
    e.syncing = sync;
  }
  for (int attempt = 0; attempt < 64; ++attempt) {
    MDB_txn* txn = nullptr;
    int rc = mdb_txn_begin(e.env, nullptr, 0, &txn);
    if (rc == MDB_MAP_RESIZED) {
      // Another process has grown the map; size 0 tells LMDB to adopt the size now recorded in the
      // file. The attempt then starts again.
      if (mdb_env_set_mapsize(e.env, 0) != 0) return Status::kIoError;
      continue;
    }
    if (rc != 0) return status_of_error(rc);
    MDB_val k = value_of(kApplied), v;
    uint64_t applied = 0;
    if (mdb_get(txn, e.meta, &k, &v) == 0 && v.mv_size == sizeof applied)
      std::memcpy(&applied, v.mv_data, 8);
    // Looked at inside the write transaction, of which LMDB allows one at a time, so no other
    // process can apply the journal between this test and the commit. With 7 recorded, journal 7
    // is skipped and journal 8 is replayed.
    if (applied >= id) {
      mdb_txn_abort(txn);
      return Status::kSuccess;
    }
    rc = replay(txn, e, set);
    if (rc == 0) {
      // The number goes into the same LMDB transaction as the changes, so a crash leaves both or
      // neither, and recovery can trust it to tell whether the set is in.
      MDB_val n{sizeof id, &id};
      rc = mdb_put(txn, e.meta, &k, &n, 0);
    }
    if (rc == 0) {
      os::FileSizeSignalHeld held;
      // LMDB frees the transaction here even when the commit fails, which is why the abort stands
      // in the other branch alone.
      rc = mdb_txn_commit(txn);
      if (rc == 0) held.wrote_all();
    } else {
      mdb_txn_abort(txn);
    }
    // A full map can show up in a put or in the commit. Either way the transaction is over by now,
    // as LMDB demands before a resize, and the next attempt replays the whole set in the larger
    // map.
    if (rc != MDB_MAP_FULL) return status_of_error(rc);
    MDB_envinfo info;
    if (mdb_env_info(e.env, &info) != 0) return Status::kDiskFull;
    const std::size_t next = map_size(MapPolicy{}.grown(info.me_mapsize));
    if (next == 0) return Status::kDiskFull;
    const bool map_held = locks.hold_map();
    const bool grown = mdb_env_set_mapsize(e.env, next) == 0;
    if (map_held) locks.release_map();
    if (!grown) return Status::kDiskFull;
  }
  return Status::kDiskFull;
}

namespace {

// Applies the committed journal of the primary companion to every file it
// names, each file's application byte held, then marks it empty. Nothing
// when it is no longer committed under number id once the bytes are had
// (its owner finished it). REQUIRES: the environment table's mutex held.
Status finish_primary(os::Env& env, os::File& primary, uint64_t id) {
  // A first look without the application bytes, to learn which files to open. Whether to apply is
  // decided by the second look below.
  Read read = read_companion(primary);
  Journal j;
  if (read.kind != kCommitted || read.id != id) return Status::kSuccess;
  if (!decode(read.body, &j)) return Status::kTransactionControlError;
  j.id = read.id;
  // The second member points into j.files, so j must outlive this vector and stay unchanged while
  // it is in use.
  std::vector<std::pair<std::unique_ptr<LmdbFile>, const WriteSet*>> held;
  Status st = Status::kSuccess;
  // The files were encoded in the order of their identities, so the bytes are taken here in the
  // same order as in commit, and two processes cannot each wait for a byte the other has.
  for (const JournalFile& f : j.files) {
    std::unique_ptr<LmdbFile> opened;
    bool moved = false;
    st = LmdbFile::open_once(env, f.path, &opened, &moved, nullptr);
    // A file that is gone, or was replaced by another under its name
    // (restored from a backup): nothing of the journal is for it.
    if (st == Status::kFileNotFound ||
        (st == Status::kSuccess && opened->identity() != f.identity)) {
      st = Status::kSuccess;
      continue;
    }
    // Its key indexes, as a data file's open makes them usable.
    FileLayout layout;
    if (st == Status::kSuccess)
      st = parse_file_spec(opened->spec().data(), opened->spec().size(), &layout);
    if (st == Status::kSuccess) st = opened->open_indexes(layout.keys.size());
    if (st != Status::kSuccess) break;
    if (!opened->lock_file().wait_for(LockFile::kApplying, true)) {
      st = Status::kIoError;
      break;
    }
    held.emplace_back(std::move(opened), &f.set);
  }
  // Looked at again with the bytes had.
  read = read_companion(primary);
  const bool still = st == Status::kSuccess && read.kind == kCommitted && read.id == id;
  for (std::size_t i = 0; still && st == Status::kSuccess && i < held.size(); ++i) {
    LmdbFile& file = *held[i].first;
    st = apply_write_set(file.environment(), file.lock_file(), *held[i].second, j.id, j.sync);
  }
  if (still && st == Status::kSuccess && !mark_empty(primary))
    st = Status::kTransactionControlError;
  for (auto& [file, set] : held) {
    // After a failure the count is left alone, so that the next process to meet it knows there is
    // still a journal to finish.
    if (st == Status::kSuccess) file->lock_file().forget_applying();
    file->lock_file().let_go(LockFile::kApplying);
  }
  return st;
}

}  // namespace

Status finish_journal(os::Env& env, const std::string& data_path) {
  std::unique_ptr<os::File> file;
  // None, or one this process may not write (a reader without the right
  // to write the files, who cannot finish it either).
  if (!env.open_file(journal_of(data_path), companion_options(false), &file).ok())
    return Status::kSuccess;
  const Read read = read_companion(*file);
  if (read.kind == kCommitted) return finish_primary(env, *file, read.id);
  // Only one step is followed: finish_primary does nothing when the companion it reads is not
  // committed, so a pointer that leads to another pointer ends there.
  if (read.kind != kPointer) return Status::kSuccess;
  // A pointer: to a primary that holds its number committed, or stale
  // (finished, or never committed): left as it is.
  std::unique_ptr<os::File> primary;
  // A pointer's body is the data file path of the primary, not of its journal, so the suffix is
  // added here.
  if (!env.open_file(journal_of(read.body), companion_options(false), &primary).ok())
    return Status::kSuccess;
  return finish_primary(env, *primary, read.id);
}

Status finish_and_forget(os::Env& env, LockFile& locks, const std::string& data_path) {
  Status st;
  {
    const std::lock_guard lock(environments().mutex);
    st = finish_journal(env, data_path);
  }
  // Had exclusively, no application is going on: what the count still
  // tells is of processes that died.
  if (st == Status::kSuccess && locks.take(LockFile::kApplying, true)) {
    locks.forget_applying();
    locks.let_go(LockFile::kApplying);
  }
  return st;
}

Status RunUnit::use(const std::string& path, const std::shared_ptr<Environment>& env,
                    const os::FileOwner& owner, UnitFile** out) {
  // Keyed by identity, so one file reached under two paths shares one write set and one set of
  // holds.
  const std::pair<uint64_t, uint64_t> key{env->identity.device, env->identity.index};
  auto it = files_.find(key);
  if (it == files_.end()) {
    UnitFile f;
    f.path = path;
    f.identity = env->identity;
    f.owner = owner;
    f.env = env;
    if (Status s = units_.companions(path, f.identity, owner, false, &f.companions);
        s != Status::kSuccess)
      return s;
    f.locks = f.companions->locks.get();
    it = files_.emplace(key, std::move(f)).first;
  }
  UnitFile& f = it->second;
  // A file whose wait failed stays in files_ with held false, so the next use tries for the byte
  // again. A concurrent unit takes nothing here and waits for its first change.
  if (exclusive_ && !f.held) {
    if (Status s = wait_for(f, LockFile::kTransactionFile, true); s != Status::kSuccess) return s;
    f.held = true;
  }
  *out = &f;
  return Status::kSuccess;
}

Status RunUnit::hold_for_change(UnitFile& f) {
  if (f.held) return Status::kSuccess;
  if (Status s = wait_for(f, LockFile::kTransactionFile, false); s != Status::kSuccess) return s;
  f.held = true;
  return Status::kSuccess;
}

Status RunUnit::hold(UnitFile& f, uint64_t byte) {
  // A byte already had is not taken again, so release, which lets go once for each entry, stays in
  // balance.
  if (f.holds.count(byte)) return Status::kSuccess;
  if (Status s = wait_for(f, byte, true); s != Status::kSuccess) return s;
  f.holds.insert(byte);
  return Status::kSuccess;
}

bool RunUnit::in_cycle(UnitFile& f, uint64_t byte) {
  // Another waits for a byte this transaction holds while it waits for
  // byte: a cycle of two when that one holds byte. Of the two, the one
  // whose wanted byte comes first (by file identity, then byte) gives way.
  const auto wanted = std::tuple(f.identity.device, f.identity.index, byte);
  for (auto& entry : files_) {
    const auto& key = entry.first;
    UnitFile& mine = entry.second;
    auto gives_way = [&](uint64_t held) {
      return mine.locks->held_elsewhere(LockFile::wanted(held)) &&
             wanted < std::tuple(key.first, key.second, held);
    };
    if (mine.held && gives_way(LockFile::kTransactionFile)) return true;
    for (uint64_t held : mine.holds)
      if (gives_way(held)) return true;
  }
  return false;
}

Status RunUnit::wait_for(UnitFile& f, uint64_t byte, bool exclusive) {
  auto take = [&] { return f.locks->take_hold(byte, exclusive); };
  // A byte that is free costs one try, with nothing announced.
  if (take()) return Status::kSuccess;
  // Said while it waits, for a deadlock's other side to see.
  f.locks->take(LockFile::wanted(byte), false);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms_);
  Status st = Status::kRecordLocked;
  for (;;) {
    // Tried before the cycle and time tests, so a byte that has just come free wins over a
    // deadlock or timeout answer.
    if (take()) {
      st = Status::kSuccess;
      break;
    }
    if (in_cycle(f, byte)) {
      st = Status::kDeadlock;
      break;
    }
    if (std::chrono::steady_clock::now() >= until) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Each way out of the loop passes here; a wanted byte left behind would make others see a cycle
  // that is over.
  f.locks->let_go(LockFile::wanted(byte));
  return st;
}

// Drops the write sets along with the holds, so calling it before end has run is an abort. The
// lock files stay open, as RunUnits owns them. A second call, such as the destructor's, finds no
// files and does nothing.
void RunUnit::release() {
  for (auto& [key, f] : files_) {
    for (uint64_t byte : f.holds) f.locks->let_go_hold(byte);
    f.holds.clear();
    if (f.held) f.locks->let_go_hold(LockFile::kTransactionFile);
    f.held = false;
  }
  files_.clear();
}

Status RunUnit::open_journal(UnitFile& f) {
  if (f.companions->journal) return Status::kSuccess;
  return units_.companions(f.path, f.identity, f.owner, true, &f.companions);
}

Status RunUnit::end() {
  // files_ is a map keyed by identity, so this list comes out in identity order. Its first entry
  // becomes the primary.
  std::vector<UnitFile*> changed;
  for (auto& [key, f] : files_)
    if (!f.set.empty()) changed.push_back(&f);
  if (changed.empty()) return Status::kSuccess;
  for (UnitFile* f : changed) {
    if (Status s = open_journal(*f); s != Status::kSuccess) return s;
  }
  Status st = Status::kTransactionError;
  // A round is repeated only when it met a count left behind. When a byte could not be had, left
  // stays false and the error is returned at once.
  for (int round = 0; round < 3 && st == Status::kTransactionError; ++round) {
    bool left = false;
    st = commit(changed, &left);
    if (!left) break;
    // A process died applying a journal to one of the files: finished
    // first, and the commit tried again.
    for (UnitFile* f : changed) finish_and_forget(units_.env(), *f->locks, f->path);
  }
  return st;
}

Status RunUnit::commit(std::vector<UnitFile*>& changed, bool* left) {
  // 1. The files' application bytes, in the order of their identities.
  std::size_t taken = 0;
  for (; taken < changed.size(); ++taken) {
    UnitFile& f = *changed[taken];
    if (!f.locks->wait_for(LockFile::kApplying, true)) break;
    if (f.locks->applying() != 0) *left = true;
    // Raised even where a leftover count was found, because let_go lowers each file taken by one:
    // a count found at 1 goes to 2 and back to 1, and stays visible to finish_and_forget.
    f.locks->count_applying(1);
  }
  // Covers the first taken files, so it also serves when the loop above stopped halfway. Pass true
  // when no application remains to be finished, and false once a journal may be committed but not
  // fully applied.
  auto let_go = [&](bool counted) {
    for (std::size_t i = 0; i < taken; ++i) {
      UnitFile& f = *changed[i];
      if (counted) {
        f.locks->count_applying(-1);
      } else {
        f.locks->leave_applying();
      }
      f.locks->let_go(LockFile::kApplying);
    }
  };
  if (taken < changed.size() || *left) {
    let_go(true);
    return Status::kTransactionError;
  }
  Journal j;
  j.sync = sync_;
  // Read with all the application bytes had, so no other commit can move these numbers. Files at 4
  // and 9 give journal 10, which is above both and so is skipped by neither.
  for (UnitFile* f : changed) j.id = std::max(j.id, last_applied(*f->env));
  ++j.id;
  for (UnitFile* f : changed) j.files.push_back({f->path, f->identity, f->set});
  // 2. The pointers.
  for (std::size_t i = 1; i < changed.size(); ++i) {
    os::File& journal = *changed[i]->companions->journal;
    const std::string bytes = with_head(kPointer, j.id, changed[0]->path);
    if (!journal.write_at(0, bytes.data(), bytes.size()).ok() || (sync_ && !journal.sync().ok())) {
      let_go(true);
      return Status::kTransactionControlError;
    }
  }
  // 3. The commit.
  {
    os::File& primary = *changed[0]->companions->journal;
    const std::string bytes = with_head(kCommitted, j.id, encode(j));
    if (!primary.write_at(0, bytes.data(), bytes.size()).ok()) {
      mark_empty(primary);
      let_go(true);
      return Status::kTransactionControlError;
    }
    if (sync_ && !primary.sync().ok()) {
      // Perhaps on the disk: left for the next opener to finish.
      let_go(false);
      return Status::kTransactionControlError;
    }
  }
  // 4. The application.
  for (UnitFile* f : changed) {
    // An error leaves the files before this one changed and the rest not. The primary stays
    // committed, and a later run skips the former by their recorded number.
    const Status st = apply_write_set(*f->env, *f->locks, f->set, j.id, sync_);
    if (st != Status::kSuccess) {
      // Committed: the next one who meets the count of applications (or
      // opens a file) finishes it.
      let_go(false);
      return st;
    }
  }
  // 5. The primary empty (the pointers to it are stale from here on).
  mark_empty(*changed[0]->companions->journal);
  let_go(true);
  return Status::kSuccess;
}

// The public methods that touch active_ or companions_ call this first, under mutex_, so a child
// cannot act on state it inherited.
void RunUnits::leave_parent() {
  if (forks_ == forks_so_far()) return;
  forks_ = forks_so_far();
  // The parent's, never released or closed here: their locks are its.
  if (active_) new std::unique_ptr<RunUnit>(std::move(active_));
  if (!companions_.empty()) {
    auto* left = new std::map<std::pair<uint64_t, uint64_t>, Companions>();
    left->swap(companions_);
  }
}

// The pointer is borrowed: it stays good until take moves the unit out or a fork is noticed.
RunUnit* RunUnits::current() {
  const std::lock_guard lock(mutex_);
  leave_parent();
  return active_.get();
}

const void* RunUnits::owner() {
  const std::lock_guard lock(mutex_);
  leave_parent();
  return active_ ? active_->owner() : nullptr;
}

Status RunUnits::begin(const void* owner, bool concurrent) {
  const std::lock_guard lock(mutex_);
  leave_parent();
  if (active_) return Status::kTransactionActive;
  // The lock wait is read once here, so a later change of lock_wait_ms affects units begun after
  // it.
  active_ = std::make_unique<RunUnit>(*this, owner, !concurrent, lock_wait_ms.load());
  return Status::kSuccess;
}

std::unique_ptr<RunUnit> RunUnits::take(const void* owner) {
  const std::lock_guard lock(mutex_);
  leave_parent();
  // With the wrong owner the unit stays active. Otherwise the caller now owns it, and begin
  // accepts a new one even before the caller has ended this one.
  if (!active_ || active_->owner() != owner) return nullptr;
  return std::move(active_);
}

Status RunUnits::companions(const std::string& path, const os::FileIdentity& identity,
                            const os::FileOwner& owner, bool journal, Companions** out) {
  const std::lock_guard lock(mutex_);
  leave_parent();
  // The address given out stays good while other files are added, since a map does not move its
  // entries; UnitFile keeps it for the whole transaction.
  Companions& c = companions_[{identity.device, identity.index}];
  // Kept for a file of the same identity that is gone: another's now. (Not
  // at the end, whose transaction holds bytes through them.)
  if (!journal && c.locks && !c.locks->still_named(path)) c = Companions{};
  if (!c.locks) {
    auto locks = std::make_unique<LockFile>(*env_);
    if (Status s = locks->open(path, owner); s != Status::kSuccess) {
      // Takes back the entry made above, so a failed open leaves no half-filled companions. No
      // journal is lost, since one is opened only after the locks.
      companions_.erase({identity.device, identity.index});
      return s;
    }
    c.locks = std::move(locks);
  }
  os::Env* env = env_;
  const std::string name = journal_of(path);
  if (journal && c.journal) {
    // The journal is written where an opener finds it, or not at all.
    os::FileInfo named;
    os::FileIdentity open;
    if (!env->link_info(name, &named).ok() || !c.journal->identity(&open).ok() ||
        named.identity != open)
      c.journal.reset();
  }
  if (journal && !c.journal) {
    std::unique_ptr<os::File> file;
    os::FileIdentity there;
    // Asked before the open, which creates the file and would make the answer always yes.
    const bool existed = env->file_identity(name, &there).ok();
    if (!env->open_file(name, companion_options(true), &file).ok())
      return Status::kTransactionControlError;
    os::FileInfo info;
    // Writing a journal overwrites the start of the file, so anything but a regular file with a
    // single name is refused.
    if (!file->info(&info).ok() || info.kind != os::FileKind::kRegular || info.links != 1)
      return Status::kInvalidFileName;
    // The name of a new companion on the disk before a journal is in it.
    if (!existed) {
      const std::size_t slash = path.find_last_of('/');
      env->sync_directory(slash == std::string::npos ? std::string(".") : path.substr(0, slash));
    }
    c.journal = std::move(file);
  }
  *out = &c;
  return Status::kSuccess;
}

}  // namespace veltrano::recman::store_lmdb
