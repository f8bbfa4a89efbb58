// The LMDB store: opening with checks, creating without overwriting, growing
// the map, and the transactions of one operation.
//
// Flags, chosen by measurement (bench/recman, 124-byte records, 43-byte key):
// MDB_NOSUBDIR (one file), MDB_NOTLS (a read transaction belongs to the file,
// not to a thread, and is renewed for each operation) and, unless the
// operation must be durable against power loss, MDB_NOSYNC. Without
// MDB_NOSYNC a commit waits for two syncs (hundreds of microseconds here);
// with it, a commit is written into the kernel's cache with write(), which
// survives the death of the process, in 7 to 9 microseconds.
// MDB_WRITEMAP would make a write about 3 µs instead, but is refused for two
// faults it brings: it makes the file as large as the map (sparse), so a full
// disk shows up as SIGBUS on a store into the map instead of an error of the
// commit (status 18); and it maps the bank's file writable into a process
// whose programs pass raw pointers around, where one stray store damages the
// file instead of ending the process with SIGSEGV.
//
// LMDB's lock table ("<file>-lock") is sized by LMDB with a hole and written
// through a map, so on a full disk LMDB's first store into it would end the
// process with SIGBUS: an open gives an empty lock table its blocks before
// LMDB maps it (prepare_lmdb_lock, lock_file.h), and a create makes the new
// file's lock table so. An open sets up the lock file, the map's lock and
// the lock table in full before LMDB opens the file, or answers a status
// and opens nothing; the lock table's descriptor, checked as it is open,
// stays open beside LMDB's environment.
#include "platform/recman/lmdb_store.h"

#include <fmt/format.h>
#include <lmdb.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <map>
#include <mutex>
#include <set>

#include "platform/lmdb_val.h"
#include "platform/os/file_size_signal.h"
#include "platform/recman/bytes.h"
#include "platform/recman/file_spec.h"
#include "platform/recman/forks.h"
#include "platform/recman/lmdb_handle.h"
#include "platform/recman/lmdb_layout.h"
#include "platform/recman/lock_file.h"
#include "platform/recman/map_policy.h"

namespace veltrano::recman {
namespace {

// The layouts, told apart by the meta table's "format" value.
//
// The first (0x01): "records" holds each record under its address (an
// integer key), and "keyK" maps each entry of key K to an address. A read
// along a key makes two lookups, one in the key's tree and one by address,
// and a walk along a key reads its records in no order of theirs.
//
// The second (0x02), that of every file created now: records are kept in
// key 0's order. "key0" maps each entry of key 0 to the address (4 bytes)
// followed by the record, so that a get along key 0 reads one tree and a
// walk along it reads neighbouring pages. "addresses" maps each address to
// where its record is: kUnderKey0 followed by the record's entry of key 0,
// or, for a record whose key 0 is null (it has no entry there), kHere
// followed by the record itself. The other keys map each entry to the
// address followed by the record's entry of key 0 as it was when the entry
// was written: a hint that goes to the record in one lookup while it holds,
// and is passed over for the address when it no longer does.
// Addresses (get position, get direct, steps in address order, record
// locks) stay those given out; a file of the first layout is read and
// written in its own layout.
constexpr char kFirstLayout[16] = {'V', 'E', 'L', 'T', 'R', 'A', 'N', 'O',
                                   '-', 'R', 'E', 'C', 'M', 'A', 'N', 0x01};
constexpr char kKeyOrderLayout[16] = {'V', 'E', 'L', 'T', 'R', 'A', 'N', 'O',
                                      '-', 'R', 'E', 'C', 'M', 'A', 'N', 0x02};
constexpr uint8_t kUnderKey0 = 'K';
constexpr uint8_t kHere = 'R';
constexpr unsigned kMaxTables = 2 + 1 + kMaxKeys;
// The flags this store keeps each of its tables with: integer keys in the
// tables of addresses.
uint16_t flags_of_table(const std::string& name) {
  return name == "addresses" || name == "records" ? PageWalk::kIntegerKeys : 0;
}

// Walks the pages of the snapshot of txnid (page_walk.h), with the flags of
// this store's tables: a table kept with others is damaged too. False when
// the snapshot's meta page cannot be found.
bool walk_pages(PageWalk& walk) {
  if (!walk.run()) return false;
  for (const auto& [name, counts] : walk.tables()) {
    if (name == "free pages" || counts.flags == flags_of_table(name)) continue;
    walk.problem(name, "table " + name,
                 fmt::format("is kept with flags {:#x}, this store keeps it with {:#x}",
                             counts.flags, flags_of_table(name)));
  }
  return true;
}

// The one place where bytes become LMDB's values and back.
MDB_val value_of(Bytes b) {
  return lmdb::val_of(b.data, b.size);
}
MDB_val value_of(std::string_view s) {
  return lmdb::val_of(s);
}
Bytes bytes_of(const MDB_val& v) {
  return Bytes(v.mv_data, v.mv_size);
}

// A map size of the policy, or 0 when the address space cannot hold it.
std::size_t map_size(uint64_t bytes) {
  if constexpr (sizeof(std::size_t) < sizeof(uint64_t)) {
    if (bytes > std::numeric_limits<std::size_t>::max()) return 0;
  }
  return static_cast<std::size_t>(bytes);
}

std::size_t initial_map(uint64_t file_size) {
  return map_size(MapPolicy{}.for_open(file_size));
}

std::string index_name(std::size_t key) {
  return "key" + std::to_string(key);
}

// Whether a writable open that failed with rc may succeed read-only: the
// file or its medium may not be written.
bool may_only_read(int rc) {
  return rc > 0 && os::code_of_system_error(rc) == os::Code::kAccessDenied;
}

// Maps an LMDB or system error to a status.
Status status_of_error(int rc) {
  switch (rc) {
    case 0:
      return Status::kSuccess;
    case MDB_NOTFOUND:
      return Status::kKeyNotFound;
    case MDB_KEYEXIST:
      return Status::kDuplicateKey;
    case MDB_MAP_FULL:
      return Status::kDiskFull;
    case MDB_INVALID:
    case MDB_VERSION_MISMATCH:
    case MDB_INCOMPATIBLE:
      return Status::kNotOurFile;
    default:
      break;
  }
  if (rc < 0) return Status::kIoError;  // another of LMDB's own
  // Else the system's number, as LMDB got it.
  switch (os::code_of_system_error(rc)) {
    case os::Code::kDiskFull:
    case os::Code::kFileTooLarge:
      return Status::kDiskFull;
    case os::Code::kNotFound:
      return Status::kFileNotFound;
    case os::Code::kAccessDenied:
      return Status::kPermissionError;
    default:
      return Status::kIoError;
  }
}

// The size of the lock table that LMDB makes for an environment of this
// store: for LMDB's number of readers, which the store leaves as it is.
uint64_t lmdb_lock_table_size() {
  static const uint64_t size = [] {
    unsigned readers = 126;  // LMDB's own, should it not tell
    MDB_env* env = nullptr;
    if (mdb_env_create(&env) == 0) {
      mdb_env_get_maxreaders(env, &readers);
      mdb_env_close(env);
    }
    return LmdbLayout::lock_table_size(readers);
  }();
  return size;
}

// The status of a data file that the operating-system layer refused.
Status status_of_data_file(const os::Status& s) {
  if (s.is(os::Code::kNotFound)) return Status::kFileNotFound;
  if (s.is(os::Code::kNotRegularFile)) return Status::kInvalidFileName;
  if (s.is(os::Code::kAccessDenied)) return Status::kPermissionError;
  return s.system_error() != 0 ? status_of_file_error(s.system_error()) : Status::kIoError;
}

// Removes the file that path names (through links) when it is still `file`.
// The name's lock keeps a file that create links into place meanwhile from
// being taken for it.
void remove_if_still(const std::string& path, const os::FileIdentity& file, LockFile& locks) {
  os::Env* env = os::default_env();
  std::string real;
  if (!env->real_path(path, &real).ok()) return;
  if (locks.hold_name()) {
    os::FileInfo info;
    if (env->link_info(real, &info).ok() && info.identity == file) env->remove_file(real);
    locks.release_name();
  }
}

struct EnvCloser {
  MDB_env* env;
  ~EnvCloser() {
    if (env) mdb_env_close(env);
  }
};

// Positions cur as `how` says from key k. Returns 0 with the entry in *key
// and *value, MDB_NOTFOUND, or an LMDB error.
int seek(MDB_cursor* cur, Seek how, Bytes k, MDB_val* key, MDB_val* value) {
  auto set_range = [&] {
    *key = value_of(k);
    return mdb_cursor_get(cur, key, value, MDB_SET_RANGE);
  };
  auto previous_of_range = [&](int rc) {
    if (rc == 0) return mdb_cursor_get(cur, key, value, MDB_PREV);
    if (rc == MDB_NOTFOUND) return mdb_cursor_get(cur, key, value, MDB_LAST);
    return rc;
  };
  int rc;
  switch (how) {
    case Seek::kFirst:
      return mdb_cursor_get(cur, key, value, MDB_FIRST);
    case Seek::kLast:
      return mdb_cursor_get(cur, key, value, MDB_LAST);
    case Seek::kAtOrAfter:
      return set_range();
    case Seek::kAfter:
      rc = set_range();
      if (rc == 0 && bytes_of(*key) == k) rc = mdb_cursor_get(cur, key, value, MDB_NEXT);
      return rc;
    case Seek::kBefore:
      return previous_of_range(set_range());
    case Seek::kAtOrBefore:
      rc = set_range();
      if (rc == 0 && bytes_of(*key) == k) return 0;
      return previous_of_range(rc);
  }
  return EINVAL;
}

// LMDB's order of a table's keys: bytes, a prefix before what extends it,
// or in a table of integer keys (the addresses) native unsigned integers.
// Below 0 when a comes first.
int compare_keys(const MDB_val& a, const MDB_val& b, bool integer) {
  if (integer && a.mv_size == sizeof(uint32_t) && b.mv_size == sizeof(uint32_t)) {
    const uint32_t x = load_native<uint32_t>(a.mv_data), y = load_native<uint32_t>(b.mv_data);
    return x < y ? -1 : x > y ? 1 : 0;
  }
  const std::size_t common = a.mv_size < b.mv_size ? a.mv_size : b.mv_size;
  const int c = common == 0 ? 0 : std::memcmp(a.mv_data, b.mv_data, common);
  if (c != 0) return c;
  return a.mv_size < b.mv_size ? -1 : a.mv_size > b.mv_size ? 1 : 0;
}

// Whether the entry that a seek found lies where `how` asked from k.
// LMDB's search trusts the order of the keys on a page: in a damaged tree it
// lands elsewhere, and a walk that went on from there (get next, step
// previous, stat's count of duplicates) could come back to where it was and
// never end.
bool lies_as_asked(Seek how, const MDB_val& found, Bytes k, bool integer) {
  const int c = compare_keys(found, value_of(k), integer);
  switch (how) {
    case Seek::kFirst:
    case Seek::kLast:
      return true;
    case Seek::kAtOrAfter:
      return c >= 0;
    case Seek::kAfter:
      return c > 0;
    case Seek::kBefore:
      return c < 0;
    case Seek::kAtOrBefore:
      return c <= 0;
  }
  return false;
}

IndexEntry entry_of(const MDB_val& key, const MDB_val& value) {
  IndexEntry e;
  e.key = bytes_of(key);
  e.stored_size = value.mv_size;
  e.well_formed = value.mv_size == sizeof(uint32_t);
  if (e.well_formed) e.address = load_native<uint32_t>(value.mv_data);
  return e;
}

RecordEntry record_of(const MDB_val& key, const MDB_val& value) {
  RecordEntry r;
  r.value = bytes_of(value);
  r.raw_address = bytes_of(key);
  r.well_formed = key.mv_size == sizeof(uint32_t);
  if (r.well_formed) r.address = load_native<uint32_t>(key.mv_data);
  return r;
}

class LmdbFile;

// What the walk of a file's pages at an open found, kept by the process for
// the next open of the file at the same commit: an open, a close and another
// open with nothing committed between (as the lookup before a program's open
// makes them) meet the pages that were walked. The commit is the newest at
// the last close: the commits made while the process held the file open are
// trusted as the walk's pages are.
struct WalkedFile {
  uint64_t txnid = 0;
  std::set<std::string> damaged;
  bool has_our_tables = false;
};
struct WalkedFiles {
  std::mutex mutex;
  std::map<std::pair<uint64_t, uint64_t>, WalkedFile> files;

  bool find(const os::FileIdentity& id, uint64_t txnid, WalkedFile* out) {
    const std::lock_guard lock(mutex);
    auto it = files.find({id.device, id.index});
    if (it == files.end() || it->second.txnid != txnid) return false;
    *out = it->second;
    return true;
  }
  void keep(const os::FileIdentity& id, const WalkedFile& walked) {
    const std::lock_guard lock(mutex);
    files[{id.device, id.index}] = walked;
  }
  void committed(const os::FileIdentity& id, uint64_t txnid) {
    const std::lock_guard lock(mutex);
    if (auto it = files.find({id.device, id.index}); it != files.end()) it->second.txnid = txnid;
  }
};

WalkedFiles& walked_files() {
  static WalkedFiles* files = new WalkedFiles();  // never destroyed
  return *files;
}

// One LMDB environment of a data file: LMDB allows one per file in a
// process, so every StoredFile of the process on the file shares it (the
// files of several engines), each with its own read transaction and its
// own locks. Its transactions run one at a time (use).
struct Environment {
  Environment() = default;
  Environment(const Environment&) = delete;
  Environment& operator=(const Environment&) = delete;
  ~Environment() {
    if (!env) return;
    MDB_envinfo info;
    if (walked && mdb_env_info(env, &info) == 0)
      walked_files().committed(identity, info.me_last_txnid);
    mdb_env_close(env);
  }

  std::mutex use;
  MDB_env* env = nullptr;
  // LMDB's companion ("<file>-lock") as it was checked, open until after
  // env is closed (prepare_lmdb_lock, lock_file.h).
  std::unique_ptr<os::File> lmdb_lock;
  os::FileIdentity identity;
  std::vector<uint8_t> spec;
  MDB_dbi meta = 0;
  MDB_dbi records = 0;     // the first layout's records, the second's addresses
  bool key_order = false;  // the second layout
  std::vector<MDB_dbi> indexes;
  bool writable = false;
  bool syncing = false;

  // The tables whose pages the walk at the first open found damaged, by
  // name and, once opened, by handle: LMDB is handed none of them, and the
  // file no write (LMDB reads the free pages to write, and a change of a
  // record reaches every table of it).
  std::set<std::string> damaged_tables;
  std::vector<bool> damaged;
  bool walked = false;  // its pages, at the open
  bool writes_refused() const { return !damaged_tables.empty(); }
  void opened(MDB_dbi dbi, const std::string& name) {
    if (damaged_tables.count(name) == 0) return;
    if (dbi >= damaged.size()) damaged.resize(dbi + 1, false);
    damaged[dbi] = true;
  }
  bool sound(MDB_dbi dbi) const { return dbi >= damaged.size() || !damaged[dbi]; }
};

// The process's environments by file. An environment of the parent of a
// fork is never used in the child (nor closed): entries from before the
// last fork are passed over.
struct EnvironmentTable {
  std::mutex mutex;  // held through every open
  struct Entry {
    std::weak_ptr<Environment> environment;
    uint64_t forks = 0;
  };
  std::map<std::pair<uint64_t, uint64_t>, Entry> entries;
};

EnvironmentTable& environments() {
  static EnvironmentTable* table = new EnvironmentTable();  // never destroyed
  return *table;
}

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
  }
  // Ends a write's body: an entry of key 0 put without its record is
  // written with none.
  Status finish();
  bool map_full() const { return map_full_; }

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

  LmdbFile& file_;
  MDB_txn* txn_;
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
  // looked at once LMDB had opened it. REQUIRES: the table's mutex held.
  static Status open_once(const std::string& path, std::unique_ptr<LmdbFile>* out, bool* moved);

  const std::string& path() const override { return path_; }
  os::FileIdentity identity() const override { return shared_->identity; }
  bool writable() const override { return shared_->writable; }
  const std::vector<uint8_t>& spec() const override { return shared_->spec; }
  Status open_indexes(std::size_t count) override;
  Status begin_read(Transaction** out) override;
  Status begin_read_held(Transaction** out);
  void end_read() override {
    if (reader_) mdb_txn_reset(reader_);
    if (in_use_.owns_lock()) in_use_.unlock();
  }
  Status write(bool sync, FunctionRef<Status(Transaction&)> body) override;
  FileLocks& locks() override { return locks_; }
  Status copy_to(const std::string& target) override;
  Status check_storage(Transaction& read, const ProblemReport& report, uint64_t* units,
                       bool* sound) override;

  MDB_dbi meta() const { return shared_->meta; }
  MDB_dbi records() const { return shared_->records; }
  bool key_order() const { return shared_->key_order; }
  MDB_dbi index(std::size_t key) const { return shared_->indexes[key]; }
  bool sound(MDB_dbi dbi) const { return shared_->sound(dbi); }
  // A cursor on table dbi in the current read transaction, kept between
  // operations and renewed for each (opening one costs an allocation).
  Status read_cursor(MDB_dbi dbi, MDB_cursor** cursor);

 private:
  LmdbFile() = default;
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
  // The second layout's check: every address kept under key 0 and every
  // record there meet.
  Status check_places(MDB_txn* txn, const ProblemReport& report);

  std::string path_;
  std::shared_ptr<Environment> shared_;
  MDB_env* env_ = nullptr;               // shared_'s, once it has one
  std::unique_lock<std::mutex> in_use_;  // the environment's, from a read to its end

  MDB_txn* reader_ = nullptr;
  LmdbTransaction read_{*this, nullptr, true};
  uint64_t read_epoch_ = 0;  // counts read transactions
  struct CachedCursor {
    MDB_cursor* cursor = nullptr;
    uint64_t epoch = 0;  // the read it was last renewed for
  };
  std::vector<CachedCursor> cursors_;  // by table handle
  LockFile locks_;
};

// ---- Transactions -----------------------------------------------------------

class LmdbTransaction::Cursor {
 public:
  Cursor(LmdbTransaction& t, MDB_dbi dbi) : read_(t.read_) {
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
int LmdbTransaction::put(MDB_dbi dbi, MDB_val* k, MDB_val* v, unsigned flags) {
  return file_.sound(dbi) ? mdb_put(txn_, dbi, k, v, flags) : MDB_CORRUPTED;
}
int LmdbTransaction::del(MDB_dbi dbi, MDB_val* k) {
  return file_.sound(dbi) ? mdb_del(txn_, dbi, k, nullptr) : MDB_CORRUPTED;
}
int LmdbTransaction::stat(MDB_dbi dbi, MDB_stat* out) {
  return file_.sound(dbi) ? mdb_stat(txn_, dbi, out) : MDB_CORRUPTED;
}

Status LmdbTransaction::cursor_seek(MDB_dbi dbi, Seek how, Bytes key, MDB_val* k, MDB_val* v) {
  Cursor cur(*this, dbi);
  if (cur.status() != Status::kSuccess) return cur.status();
  const Status s = answer(seek(cur.get(), how, key, k, v));
  if (s == Status::kSuccess && !lies_as_asked(how, *k, key, dbi == file_.records()))
    return Status::kIoError;
  return s;
}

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

bool LmdbTransaction::key0_of(uint32_t address, std::string* key0) {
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

Status LmdbTransaction::put_reserved(MDB_dbi dbi, Bytes key, Bytes head, Bytes rest,
                                     unsigned flags) {
  MDB_val k = value_of(key), v{head.size + rest.size, nullptr};
  const int rc = put(dbi, &k, &v, flags | MDB_RESERVE);
  if (rc != 0) return answer(rc);
  auto* out = static_cast<uint8_t*>(v.mv_data);
  if (head.size) std::memcpy(out, head.data, head.size);
  if (rest.size) std::memcpy(out + head.size, rest.data, rest.size);
  return Status::kSuccess;
}

Status LmdbTransaction::get_record(uint32_t address, Bytes* value) {
  if (key_order()) {
    if (address != 0 && found_address_ == address) {
      *value = found_value_;
      return Status::kSuccess;
    }
    if (address != 0 && hint_address_ == address) {
      MDB_val k = value_of(hint_key0_), v;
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

Status LmdbTransaction::write_pending(Bytes value, bool last) {
  unwritten_ = false;
  const Bytes head(&pending_address_, sizeof pending_address_);
  Status s = put_reserved(index_table(0), pending_key0_, head, value, MDB_NOOVERWRITE);
  if (s == Status::kDuplicateKey) return Status::kIoError;  // seen absent by put_entry
  const uint8_t under = kUnderKey0;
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
    if (unwritten_ && pending_address_ == address) return write_pending(value, last);
    if (Status f = finish(); f != Status::kSuccess) return f;
    std::string key0;
    const bool under_key0 = key0_of(address, &key0);
    forget();
    const Bytes head(&address, sizeof address);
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

Status LmdbTransaction::delete_record(uint32_t address) {
  MDB_val k{sizeof address, &address};
  if (key_order()) {
    if (unwritten_ && pending_address_ == address) {
      pending_address_ = 0;  // its entry was never written
      unwritten_ = false;
    } else if (Status f = finish(); f != Status::kSuccess) {
      return f;
    }
    std::string key0;
    if (key0_of(address, &key0)) {
      MDB_val rk = value_of(Bytes(key0));
      const int rc = del(index_table(0), &rk);
      if (rc != 0) return answer(rc);
    }
    forget();
    if (pending_address_ == address) pending_address_ = 0;
  }
  return answer(del(file_.records(), &k));
}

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
      pending_address_ = address;
      pending_key0_.assign(reinterpret_cast<const char*>(key.data), key.size);
      unwritten_ = true;
      return Status::kSuccess;
    }
    if (unwritten_ && pending_address_ != address) {
      if (Status f = finish(); f != Status::kSuccess) return f;
    }
    std::string key0;
    if (!key0_of(address, &key0)) key0.clear();
    forget();
    return put_reserved(index_table(index), key, head, key0, overwrite ? 0 : MDB_NOOVERWRITE);
  }
  MDB_val k = value_of(key), v{sizeof address, &address};
  return answer(put(index_table(index), &k, &v, overwrite ? 0 : MDB_NOOVERWRITE));
}

Status LmdbTransaction::delete_entry(std::size_t index, Bytes key) {
  forget();
  if (index == 0 && pending_address_ != 0 && Bytes(pending_key0_) == key) {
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
  return scan(index_table(index),
              [&](const MDB_val& k, const MDB_val& v) { return visit(note_entry(index, k, v)); });
}

Status LmdbTransaction::get_value(std::string_view name, Bytes* value) {
  MDB_val k = value_of(name), v;
  const int rc = get(file_.meta(), &k, &v);
  if (rc == 0) *value = bytes_of(v);
  return answer(rc);
}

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

// ---- Files ------------------------------------------------------------------

Status LmdbFile::open_once(const std::string& path, std::unique_ptr<LmdbFile>* out, bool* moved) {
  // Look before LMDB does: it would turn an empty file into a new
  // environment, it maps pages of a file cut short without noticing, so that
  // reading them would end the process with SIGBUS, it takes its layout from
  // meta pages it checks little of, and its open of a FIFO would wait for a
  // writer for ever. The descriptor stays open until LMDB has opened the
  // name, so that the file looked at keeps its identity. (A FIFO is refused
  // without waiting.)
  std::unique_ptr<os::File> looked_at;
  if (os::Status s = os::default_env()->open_file(path, os::OpenOptions{}, &looked_at); !s.ok())
    return status_of_data_file(s);
  os::FileIdentity identity;
  os::FileOwner owner;
  uint64_t size = 0;
  if (!looked_at->identity(&identity).ok() || !looked_at->owner(&owner).ok() ||
      !looked_at->size(&size).ok())
    return Status::kIoError;
  if (size == 0) return Status::kNotOurFile;
  // LMDB's page numbers are size_t wide, so its meta pages are laid out
  // otherwise in a 32-bit build: a file of the other word size is not one
  // of LMDB's here (`veltrano file dump` and `load` carry the records over).
  // Damaged meta pages, or a file cut short, answer 2.
  switch (look_at_meta_pages(*looked_at).look) {
    case MetaPages::kSound:
      break;
    case MetaPages::kNotLmdb:
      return Status::kNotOurFile;
    case MetaPages::kDamaged:
    case MetaPages::kCutShort:
      return Status::kIoError;
  }

  std::unique_ptr<LmdbFile> file(new LmdbFile());
  file->path_ = path;
  const std::pair<uint64_t, uint64_t> key{identity.device, identity.index};
  auto& table = environments().entries;
  if (auto it = table.find(key); it != table.end() && file->share(it->second)) {
    if (Status s = file->locks_.open(path, owner); s != Status::kSuccess) return s;
    *out = std::move(file);
    return Status::kSuccess;
  }
  file->shared_ = std::make_shared<Environment>();
  file->shared_->identity = identity;
  // Every lock is set up before LMDB opens the file, or the file is not
  // opened (lock_file.h).
  Status s = file->locks_.open(path, owner);
  if (s != Status::kSuccess) return s;

  int rc;
  {
    // LMDB sizes its lock file, and writes the first pages of a file it
    // makes itself.
    const os::FileSizeSignalHeld held;
    // LMDB on Windows sets the file's length to the map at a writable open:
    // the size it maps is read while no other process changes its map (and
    // with it the length), or the open would shorten the file that another
    // just lengthened and maps. An open that cannot hold the map's lock does
    // not go on without it.
    if (!file->locks_.hold_map()) return Status::kIoError;
    s = prepare_lmdb_lock(path, owner, lmdb_lock_table_size(), &file->shared_->lmdb_lock);
    if (s != Status::kSuccess) {
      file->locks_.release_map();
      return s;
    }
    if (uint64_t now = 0; looked_at->size(&now).ok()) size = now;
    rc = file->open_environment(size, 0);
    for (int again = 0; again < 8 && lmdb_open_may_succeed_again(rc); ++again)
      rc = file->open_environment(size, 0);
    file->locks_.release_map();
    file->shared_->writable = rc == 0;
    if (may_only_read(rc)) rc = file->open_environment(size, MDB_RDONLY);
  }
  if (rc != 0) return status_of_error(rc);
  file->shared_->syncing = false;
  s = same_lmdb_lock(path, *file->shared_->lmdb_lock);
  if (s != Status::kSuccess) return s;

  // One view: the last page of the newest commit, then the size of the file
  // LMDB holds. A writer writes its pages before the meta page that names
  // them, and the file never shrinks, so only a file cut short fails this,
  // however much others write meanwhile.
  MDB_envinfo info;
  MDB_stat est;
  os::FileIdentity now;
  uint64_t size_now = 0;
  if (mdb_env_info(file->env_, &info) != 0 || mdb_env_stat(file->env_, &est) != 0 ||
      !lmdb_file_of(file->env_, &now, &size_now)) {
    return Status::kIoError;
  }
  if (now != identity || info.me_last_txnid == 0) {
    // LMDB opened another file than the one looked at: the name was deleted
    // or replaced meanwhile, and LMDB makes a missing file into a new store.
    // A store that nobody ever committed to is never one of ours (create
    // links a file into place after its first commit): it goes again, while
    // LMDB's descriptor keeps its inode from being given to another file.
    if (info.me_last_txnid == 0) remove_if_still(path, now, file->locks_);
    mdb_env_close(file->env_);
    file->env_ = file->shared_->env = nullptr;
    *moved = true;
    return Status::kFileNotFound;
  }
  if (size_now < (uint64_t{info.me_last_pgno} + 1) * est.ms_psize) {
    return Status::kIoError;
  }
  int dead = 0;
  mdb_reader_check(file->env_, &dead);

  MDB_txn* txn = nullptr;
  rc = mdb_txn_begin(file->env_, nullptr, MDB_RDONLY, &txn);
  // Another process grew the map since the open: follow it (again, while
  // writers go on growing it).
  for (int again = 0; again < 16 && rc == MDB_MAP_RESIZED; ++again) {
    if (mdb_env_set_mapsize(file->env_, 0) != 0) break;
    rc = mdb_txn_begin(file->env_, nullptr, MDB_RDONLY, &txn);
  }
  if (rc != 0) return status_of_error(rc);
  // Every page of the snapshot, before LMDB follows any of them: the tables
  // found damaged are never handed to it. Once for the process's
  // environment of the file, whose later pages its writers write, or not
  // at all when the process walked this commit of the file before. Two
  // commits of others between the transaction's start and the walk's look
  // at the meta pages write over its meta page (its pages stay): a walk of
  // a newer snapshot then.
  WalkedFile walked;
  if (!walked_files().find(identity, mdb_txn_id(txn), &walked)) {
    for (int again = 0;; ++again) {
      PageWalk walk(*looked_at, est.ms_psize, mdb_txn_id(txn),
                    [](const std::string&, const std::string&) {});
      if (walk_pages(walk)) {
        const auto& tables = walk.tables();
        walked = WalkedFile{mdb_txn_id(txn), walk.damaged(),
                            tables.count("key0") != 0 &&
                                (tables.count("addresses") != 0 || tables.count("records") != 0)};
        break;
      }
      mdb_txn_reset(txn);
      if (again == 8 || mdb_txn_renew(txn) != 0) {
        mdb_txn_abort(txn);
        return Status::kIoError;
      }
    }
    walked_files().keep(identity, walked);
  }
  file->shared_->walked = true;
  file->shared_->damaged_tables = walked.damaged;
  // The main table names the others, the meta table holds the layout.
  if (walked.damaged.count("main") != 0 || walked.damaged.count("meta") != 0) {
    mdb_txn_abort(txn);
    return Status::kIoError;
  }
  s = file->open_tables(txn, walked.has_our_tables);
  if (s != Status::kSuccess) {
    mdb_txn_abort(txn);
    return s;
  }
  rc = mdb_txn_commit(txn);  // keeps the table handles
  if (rc != 0) return status_of_error(rc);
  table[key] = EnvironmentTable::Entry{file->shared_, forks_so_far()};
  *out = std::move(file);
  return Status::kSuccess;
}

bool LmdbFile::share(const EnvironmentTable::Entry& entry) {
  if (entry.forks != forks_so_far()) return false;
  std::shared_ptr<Environment> shared = entry.environment.lock();
  if (!shared || !shared->env) return false;
  shared_ = std::move(shared);
  env_ = shared_->env;
  return true;
}

int LmdbFile::open_environment(uint64_t file_size, unsigned flags) {
  if (env_) mdb_env_close(env_);
  env_ = shared_->env = nullptr;
  int rc = mdb_env_create(&env_);
  if (rc != 0) {
    env_ = nullptr;
    return rc;
  }
  mdb_env_set_maxdbs(env_, kMaxTables);
  mdb_env_set_mapsize(env_, initial_map(file_size));
  rc = mdb_env_open(env_, path_.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOSYNC | flags, 0644);
  if (rc != 0) {
    mdb_env_close(env_);
    env_ = nullptr;
  }
  shared_->env = env_;
  return rc;
}

Status LmdbFile::open_tables(MDB_txn* txn, bool has_our_tables) {
  Environment& e = *shared_;
  MDB_val k = value_of(std::string_view("format")), v;
  // Without the mark of this store's files, a file that holds this store's
  // tables is one of them, damaged.
  const Status unmarked = has_our_tables ? Status::kIoError : Status::kNotOurFile;
  if (mdb_dbi_open(txn, "meta", 0, &e.meta) != 0) return unmarked;
  if (mdb_get(txn, e.meta, &k, &v) != 0) return unmarked;
  if (bytes_of(v) == Bytes(kKeyOrderLayout, sizeof kKeyOrderLayout)) {
    e.key_order = true;
  } else if (!(bytes_of(v) == Bytes(kFirstLayout, sizeof kFirstLayout))) {
    return unmarked;
  }
  // The file carries this store's mark: what it lacks from here on, damage
  // took.
  k = value_of(std::string_view("spec"));
  if (mdb_get(txn, e.meta, &k, &v) != 0) return Status::kIoError;
  const auto* spec = static_cast<const uint8_t*>(v.mv_data);
  e.spec.assign(spec, spec + v.mv_size);
  const char* records = e.key_order ? "addresses" : "records";
  if (mdb_dbi_open(txn, records, MDB_INTEGERKEY, &e.records) != 0) return Status::kIoError;
  e.opened(e.records, records);
  return Status::kSuccess;
}

Status LmdbFile::open_indexes(std::size_t count) {
  const std::lock_guard lock(shared_->use);
  std::vector<MDB_dbi>& indexes = shared_->indexes;
  if (indexes.size() == count) return Status::kSuccess;  // opened by a sharer
  MDB_txn* txn = nullptr;
  int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return status_of_error(rc);
  indexes.clear();
  for (std::size_t i = 0; i < count; ++i) {
    MDB_dbi dbi;
    if (mdb_dbi_open(txn, index_name(i).c_str(), 0, &dbi) != 0) {
      mdb_txn_abort(txn);
      return Status::kIoError;  // a file of this store's without an index of its layout
    }
    shared_->opened(dbi, index_name(i));
    indexes.push_back(dbi);
  }
  rc = mdb_txn_commit(txn);  // keeps the table handles
  return status_of_error(rc);
}

Status LmdbFile::begin_read(Transaction** out) {
  in_use_ = std::unique_lock(shared_->use);
  const Status s = begin_read_held(out);
  if (s != Status::kSuccess) in_use_.unlock();
  return s;
}

Status LmdbFile::begin_read_held(Transaction** out) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    int rc;
    if (reader_) {
      rc = mdb_txn_renew(reader_);
      if (rc != 0) drop_reader();
    } else {
      rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &reader_);
      if (rc != 0) reader_ = nullptr;
    }
    if (rc == 0) {
      ++read_epoch_;
      read_.reset(reader_);
      *out = &read_;
      return Status::kSuccess;
    }
    // Another process grew the map: follow it.
    if (rc != MDB_MAP_RESIZED || mdb_env_set_mapsize(env_, 0) != 0) return status_of_error(rc);
  }
  return Status::kIoError;
}

void LmdbFile::drop_reader() {
  // Cursors of a read transaction are closed on their own, before or after it.
  for (auto& c : cursors_) {
    if (c.cursor) mdb_cursor_close(c.cursor);
  }
  cursors_.clear();
  if (reader_) mdb_txn_abort(reader_);
  reader_ = nullptr;
}

Status LmdbFile::read_cursor(MDB_dbi dbi, MDB_cursor** cursor) {
  if (dbi >= cursors_.size()) cursors_.resize(dbi + 1);
  CachedCursor& c = cursors_[dbi];
  int rc = 0;
  if (!c.cursor) {
    rc = mdb_cursor_open(reader_, dbi, &c.cursor);
    if (rc != 0) c.cursor = nullptr;
  } else if (c.epoch != read_epoch_) {
    rc = mdb_cursor_renew(reader_, c.cursor);
  }
  if (rc != 0) return status_of_error(rc);
  c.epoch = read_epoch_;
  *cursor = c.cursor;
  return Status::kSuccess;
}

Status LmdbFile::write(bool sync, FunctionRef<Status(Transaction&)> body) {
  const std::lock_guard lock(shared_->use);
  for (int attempt = 0; attempt < 64; ++attempt) {
    MDB_txn* txn = nullptr;
    Status s = begin_write(&txn, sync);
    if (s != Status::kSuccess) return s;
    LmdbTransaction t(*this, txn, false);
    s = body(t);
    if (s == Status::kSuccess) s = t.finish();
    if (t.map_full()) {
      mdb_txn_abort(txn);
      if (!grow()) return Status::kDiskFull;
      continue;
    }
    if (s != Status::kSuccess) {
      mdb_txn_abort(txn);
      return s;
    }
    const int rc = commit(txn);
    if (rc == MDB_MAP_FULL) {
      if (!grow()) return Status::kDiskFull;
      continue;
    }
    return rc == 0 ? Status::kSuccess : commit_error(rc);
  }
  return Status::kDiskFull;
}

Status LmdbFile::begin_write(MDB_txn** txn, bool sync) {
  if (!shared_->writable) return Status::kAccessDenied;
  if (shared_->writes_refused()) return Status::kIoError;
  if (sync != shared_->syncing) {
    // MDB_NOSYNC may change between transactions; a synced commit also
    // flushes whatever earlier commits left in the cache.
    if (mdb_env_set_flags(env_, MDB_NOSYNC, sync ? 0 : 1) != 0) return Status::kIoError;
    shared_->syncing = sync;
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    int rc = mdb_txn_begin(env_, nullptr, 0, txn);
    if (rc == 0) return Status::kSuccess;
    if (rc != MDB_MAP_RESIZED || mdb_env_set_mapsize(env_, 0) != 0) return status_of_error(rc);
  }
  return Status::kIoError;
}

int LmdbFile::commit(MDB_txn* txn) {
  os::FileSizeSignalHeld held;
  const int rc = mdb_txn_commit(txn);
  if (rc == 0) held.wrote_all();
  return rc;
}

Status LmdbFile::commit_error(int rc) const {
  if (rc != EIO) return status_of_error(rc);
  // A short write leaves less than a block of room; a little more is
  // allowed for other writers that came between.
  constexpr uint64_t kLittleRoom = uint64_t{1} << 20;
  os::FileIdentity identity;
  uint64_t size = 0;
  if (!lmdb_file_of(env_, &identity, &size)) return Status::kIoError;
  const os::Status room = os::default_env()->check_growth(path_, size, kLittleRoom);
  if (room.is(os::Code::kDiskFull) || room.is(os::Code::kFileTooLarge)) return Status::kDiskFull;
  return Status::kIoError;
}

bool LmdbFile::grow() {
  MDB_envinfo info;
  if (mdb_env_info(env_, &info) != 0) return false;
  drop_reader();
  const std::size_t next = map_size(MapPolicy{}.grown(info.me_mapsize));
  if (next == 0) return false;
  // As at an open: the file's length follows the map on Windows.
  const bool map_held = locks_.hold_map();
  const bool grown = mdb_env_set_mapsize(env_, next) == 0;
  if (map_held) locks_.release_map();
  return grown;
}

Status LmdbFile::copy_to(const std::string& target) {
  os::Env* env = os::default_env();
  os::FileIdentity there;
  if (env->file_identity(target, &there).ok()) return Status::kFileExists;
  // LMDB's compacting copy follows every table's pages.
  if (!shared_->damaged_tables.empty()) return Status::kIoError;
  int rc;
  {
    const std::lock_guard lock(shared_->use);
    const os::FileSizeSignalHeld held;  // LMDB writes the copy itself
    rc = mdb_env_copy2(env_, target.c_str(), MDB_CP_COMPACT);
  }
  if (rc > 0 && os::code_of_system_error(rc) == os::Code::kExists) return Status::kFileExists;
  if (rc != 0) {
    env->remove_file(target);
    return status_of_error(rc) == Status::kDiskFull ? Status::kDiskFull : Status::kIoError;
  }
  // Opened for writing: Windows syncs only a file open for writing.
  os::OpenOptions for_sync;
  for_sync.access = os::Access::kReadWrite;
  std::unique_ptr<os::File> copy;
  const bool synced = env->open_file(target, for_sync, &copy).ok() && copy->sync().ok();
  return synced ? Status::kSuccess : Status::kIoError;
}

Status LmdbFile::check_storage(Transaction& read, const ProblemReport& report, uint64_t* units,
                               bool* sound) {
  MDB_txn* txn = static_cast<LmdbTransaction&>(read).txn();
  std::unique_ptr<os::File> file;
  if (!os::default_env()->open_file(path_, os::OpenOptions{}, &file).ok()) return Status::kIoError;
  MDB_stat env_stat;
  mdb_env_stat(env_, &env_stat);
  PageWalk walk(*file, env_stat.ms_psize, mdb_txn_id(txn), report);
  if (!walk_pages(walk)) return Status::kIoError;
  *units = walk.pages_walked();
  *sound = walk.problems() == 0;
  // On sound pages, the two ways to a record of the second layout meet.
  if (*sound && key_order()) return check_places(txn, report);
  return Status::kSuccess;
}

Status LmdbFile::check_places(MDB_txn* txn, const ProblemReport& report) {
  auto hex = [](const MDB_val& v) {
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string out;
    const auto* b = static_cast<const uint8_t*>(v.mv_data);
    for (std::size_t i = 0; i < v.mv_size; ++i) {
      out += kDigits[b[i] >> 4];
      out += kDigits[b[i] & 15];
    }
    return out;
  };
  auto each = [&](MDB_dbi dbi, auto&& visit) {
    MDB_cursor* cur = nullptr;
    int rc = mdb_cursor_open(txn, dbi, &cur);
    MDB_val k, v, before{0, nullptr};
    for (rc = rc == 0 ? mdb_cursor_get(cur, &k, &v, MDB_FIRST) : rc; rc == 0;
         rc = mdb_cursor_get(cur, &k, &v, MDB_NEXT)) {
      // Each key after the one before, as in scan().
      if (before.mv_data != nullptr && compare_keys(before, k, dbi == records()) >= 0) {
        rc = MDB_CORRUPTED;
        break;
      }
      visit(k, v);
      before = k;
    }
    if (cur) mdb_cursor_close(cur);
    return rc == MDB_NOTFOUND ? Status::kSuccess : status_of_error(rc);
  };
  const MDB_dbi key0 = index(0);
  // Each address kept under key 0 names an entry there that holds its record.
  Status s = each(records(), [&](const MDB_val& k, const MDB_val& v) {
    const auto* place = static_cast<const uint8_t*>(v.mv_data);
    if (k.mv_size != 4 || v.mv_size < 1 || place[0] != kUnderKey0) return;
    const uint32_t address = load_native<uint32_t>(k.mv_data);
    MDB_val entry{v.mv_size - 1, const_cast<uint8_t*>(place + 1)}, held;
    const std::string where = "address " + std::to_string(address);
    if (mdb_get(txn, key0, &entry, &held) != 0) {
      report(where, "names key 0 entry " + hex(entry) + ", which is not there");
    } else if (held.mv_size >= 4 && load_native<uint32_t>(held.mv_data) != address) {
      report(where, "names key 0 entry " + hex(entry) + ", which holds record " +
                        std::to_string(load_native<uint32_t>(held.mv_data)));
    }
  });
  if (s != Status::kSuccess) return s;
  // Each record under key 0 has its address, which leads to it.
  return each(key0, [&](const MDB_val& k, const MDB_val& v) {
    if (v.mv_size < 4) return;  // reported with the key's entries
    uint32_t address = load_native<uint32_t>(v.mv_data);
    MDB_val a{sizeof address, &address}, place;
    const std::string where = "key 0 entry " + hex(k);
    if (mdb_get(txn, records(), &a, &place) != 0) {
      report(where, "holds record " + std::to_string(address) + ", which has no address");
      return;
    }
    const auto* p = static_cast<const uint8_t*>(place.mv_data);
    if (place.mv_size != k.mv_size + 1 || p[0] != kUnderKey0 ||
        std::memcmp(p + 1, k.mv_data, k.mv_size) != 0) {
      report(where, "holds record " + std::to_string(address) + ", whose address leads elsewhere");
    }
  });
}

// ---- The store --------------------------------------------------------------

class LmdbStore final : public Store {
 public:
  Status identify(const std::string& path, os::FileIdentity* out) override {
    if (os::Status s = os::default_env()->file_identity(path, out); !s.ok())
      return status_of_data_file(s);
    return Status::kSuccess;
  }

  Status open(const std::string& path, std::unique_ptr<StoredFile>* out) override {
    const std::lock_guard lock(environments().mutex);
    // The name may be deleted or replaced while it is opened; another look
    // follows it (and finds it missing, or names the file that took its
    // place). A name that changes at every look answers as a missing file.
    Status s = Status::kFileNotFound;
    bool moved = true;
    for (int attempt = 0; attempt < 3 && moved; ++attempt) {
      moved = false;
      std::unique_ptr<LmdbFile> file;
      s = LmdbFile::open_once(path, &file, &moved);
      if (s == Status::kSuccess) *out = std::move(file);
    }
    return s;
  }

  Status create(const std::string& path, Bytes spec, std::size_t indexes, const NamedValues& values,
                bool sync) override;

  Status check_unopened(const std::string& path, const ProblemReport& report, uint64_t* units,
                        uint64_t* problems) override {
    std::unique_ptr<os::File> file;
    if (os::Status s = os::default_env()->open_file(path, os::OpenOptions{}, &file); !s.ok())
      return status_of_data_file(s);
    // No read transaction holds the pages meanwhile: the look is as good
    // as the file is still.
    const MetaPages look = look_at_meta_pages(*file);
    if (look.look == MetaPages::kNotLmdb) return Status::kNotOurFile;
    if (look.look != MetaPages::kSound) {
      report("meta pages", look.problem);
      *problems = 1;
      return Status::kSuccess;
    }
    PageWalk walk(*file, look.page_size, look.newest_txnid, report);
    if (!walk_pages(walk)) return Status::kIoError;
    *units = walk.pages_walked();
    *problems = walk.problems();
    return Status::kSuccess;
  }
};

Status LmdbStore::create(const std::string& path, Bytes spec, std::size_t indexes,
                         const NamedValues& values, bool sync) {
  os::Env* env = os::default_env();
  os::FileInfo existing;
  if (env->link_info(path, &existing).ok()) return Status::kFileExists;
  uint64_t nonce = 0;
  if (!env->random_bytes(&nonce, sizeof nonce).ok()) nonce = env->process_id();
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const std::string temp =
      dir + "/.recman-new-" + std::to_string(env->process_id()) + "-" + std::to_string(nonce);
  const std::string temp_lock = temp + "-lock";
  auto cleanup = [&] {
    env->remove_file(temp);
    env->remove_file(temp_lock);
  };

  Status s = Status::kSuccess;
  const os::FileSizeSignalHeld held;
  // LMDB's lock table of the new file, with its blocks, before LMDB maps it:
  // on a full disk LMDB's first store into a hole of its map would end the
  // process (lock_file.h).
  {
    os::OpenOptions options;
    options.access = os::Access::kReadWrite;
    options.creation = os::Creation::kCreateNew;
    options.permissions = os::Permissions::kOthersRead;
    options.no_follow = true;
    std::unique_ptr<os::File> table;
    os::Status made = env->open_file(temp_lock, options, &table);
    if (made.ok()) made = table->allocate(0, lmdb_lock_table_size());
    if (!made.ok()) {
      table.reset();
      cleanup();
      return made.is(os::Code::kDiskFull) || made.is(os::Code::kFileTooLarge)
                 ? Status::kDiskFull
                 : Status::kCannotCreate;
    }
  }
  {
    EnvCloser closer{nullptr};
    if (mdb_env_create(&closer.env) != 0) return Status::kCannotCreate;
    mdb_env_set_maxdbs(closer.env, kMaxTables);
    mdb_env_set_mapsize(closer.env, map_size(MapPolicy{}.for_create()));
    int rc = mdb_env_open(closer.env, temp.c_str(),
                          MDB_NOSUBDIR | MDB_NOTLS | (sync ? 0u : unsigned{MDB_NOSYNC}), 0644);
    if (rc != 0) {
      cleanup();
      return status_of_error(rc) == Status::kDiskFull ? Status::kDiskFull : Status::kCannotCreate;
    }
    MDB_txn* txn = nullptr;
    rc = mdb_txn_begin(closer.env, nullptr, 0, &txn);
    MDB_dbi meta = 0, records = 0;
    if (rc == 0) rc = mdb_dbi_open(txn, "meta", MDB_CREATE, &meta);
    if (rc == 0) rc = mdb_dbi_open(txn, "addresses", MDB_CREATE | MDB_INTEGERKEY, &records);
    for (std::size_t i = 0; rc == 0 && i < indexes; ++i) {
      MDB_dbi dbi;
      rc = mdb_dbi_open(txn, index_name(i).c_str(), MDB_CREATE, &dbi);
    }
    auto put = [&](std::string_view name, Bytes value) {
      MDB_val k = value_of(name), v = value_of(value);
      if (rc == 0) rc = mdb_put(txn, meta, &k, &v, 0);
    };
    put("format", Bytes(kKeyOrderLayout, sizeof kKeyOrderLayout));
    put("spec", spec);
    for (const auto& [name, value] : values) put(name, value);
    if (rc == 0) {
      rc = mdb_txn_commit(txn);
    } else if (txn) {
      mdb_txn_abort(txn);
    }
    if (rc != 0)
      s = status_of_error(rc) == Status::kDiskFull ? Status::kDiskFull : Status::kCannotCreate;
    if (s == Status::kSuccess && sync && mdb_env_sync(closer.env, 1) != 0)
      s = Status::kCannotCreate;
  }
  if (s != Status::kSuccess) {
    cleanup();
    return s;
  }
  // A link refuses an existing name: of two creators, the second gets 59
  // and the first one's file, perhaps already written to, stays as it is.
  // Under the name's lock, so that an open taking away a store that LMDB
  // made under the name does not take this file instead.
  LockFile names;
  os::FileOwner own;
  own.process_user = true;
  s = names.open(path, own);
  if (s == Status::kSuccess && !names.hold_name()) s = Status::kIoError;
  if (s != Status::kSuccess) {
    cleanup();
    return s;
  }
  const os::Status linked = env->link_file(temp, path);
  cleanup();
  if (!linked.ok()) {
    if (linked.is(os::Code::kExists)) return Status::kFileExists;
    if (linked.is(os::Code::kDiskFull)) return Status::kDiskFull;
    return Status::kCannotCreate;
  }
  if (sync) env->sync_directory(dir);
  return Status::kSuccess;
}

}  // namespace

Store& lmdb_store() {
  static LmdbStore* store = new LmdbStore();
  return *store;
}

}  // namespace veltrano::recman
