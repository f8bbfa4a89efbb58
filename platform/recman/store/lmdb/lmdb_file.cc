// Flags, chosen by measurement (bench/recman prints the timings):
// MDB_NOSUBDIR (one file), MDB_NOTLS (a read transaction belongs to the file,
// not to a thread, and is renewed for each operation) and, unless the
// operation must be durable against power loss, MDB_NOSYNC. Without
// MDB_NOSYNC a commit waits for two syncs; with it, a commit is written into
// the kernel's cache with write(), which survives the death of the process.
// MDB_WRITEMAP would make a write faster still, but is refused for two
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
#include "platform/recman/store/lmdb/lmdb_file.h"

#include <fmt/format.h>
#include <lmdb.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "platform/os/file_size_signal.h"
#include "platform/recman/bytes.h"
#include "platform/recman/data_file.h"
#include "platform/recman/file_spec.h"
#include "platform/recman/forks.h"
#include "platform/recman/store/lmdb/environment_table.h"
#include "platform/recman/store/lmdb/layouts.h"
#include "platform/recman/store/lmdb/lmdb_handle.h"
#include "platform/recman/store/lmdb/lmdb_layout.h"
#include "platform/recman/store/lmdb/lmdb_support.h"
#include "platform/recman/store/lmdb/lmdb_val.h"
#include "platform/recman/store/lmdb/lock_file.h"
#include "platform/recman/store/lmdb/map_policy.h"
#include "platform/recman/store/lmdb/walked_files.h"

namespace veltrano::recman::store_lmdb {

Status LmdbFile::open_once(os::Env& os, const std::string& path, std::unique_ptr<LmdbFile>* out,
                           bool* moved, RunUnits* units) {
  // Look before LMDB does: it would turn an empty file into a new
  // environment, it maps pages of a file cut short without noticing, so that
  // reading them would end the process with SIGBUS, it takes its layout from
  // meta pages it checks little of, and its open of a FIFO would wait for a
  // writer for ever. The descriptor stays open until LMDB has opened the
  // name, so that the file looked at keeps its identity. (A FIFO is refused
  // without waiting.)
  std::unique_ptr<os::File> looked_at;
  if (os::Status s = os.open_file(path, os::OpenOptions{}, &looked_at); !s.ok())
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

  std::unique_ptr<LmdbFile> file(new LmdbFile(os));
  file->path_ = path;
  file->owner_ = owner;
  file->units_ = units;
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
    s = prepare_lmdb_lock(os, path, owner, lmdb_lock_table_size(), &file->shared_->lmdb_lock);
    if (s != Status::kSuccess) {
      file->locks_.release_map();
      return s;
    }
    if (uint64_t now = 0; looked_at->size(&now).ok()) size = now;
    rc = file->open_environment(size, 0);
    // (Each try after the first waits a little longer, up to about 10 ms in
    // all, for the other process to finish what it is doing with the file.)
    for (int again = 0; again < 12 && lmdb_open_may_succeed_again(rc); ++again) {
      if (again > 0) std::this_thread::sleep_for(std::chrono::microseconds(250 << (again / 3)));
      rc = file->open_environment(size, 0);
    }
    file->locks_.release_map();
    file->shared_->writable = rc == 0;
    if (may_only_read(rc)) rc = file->open_environment(size, MDB_RDONLY);
  }
  if (rc != 0) return status_of_error(rc);
  file->shared_->syncing = false;
  s = same_lmdb_lock(os, path, *file->shared_->lmdb_lock);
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
    if (info.me_last_txnid == 0) remove_if_still(os, path, now, file->locks_);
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
  // The walk is known by the file's change time as read before it, so that
  // a file written meanwhile by anything but a commit, or another file that
  // the system gave the identity of a freed one, is walked again.
  const auto changed_now = [&looked_at](uint64_t* changed) {
    os::FileInfo info;
    if (!looked_at->info(&info).ok() || info.changed == 0) return false;
    *changed = info.changed;
    return true;
  };
  WalkedFile walked;
  uint64_t changed = 0;
  bool told = changed_now(&changed);
  if (!told || !walked_files().find(identity, mdb_txn_id(txn), changed, &walked)) {
    for (int again = 0;; ++again) {
      if (again > 0) told = changed_now(&changed);
      PageWalk walk(*looked_at, est.ms_psize, mdb_txn_id(txn),
                    [](const std::string&, const std::string&) {});
      if (walk_pages(walk)) {
        const auto& tables = walk.tables();
        walked = WalkedFile{mdb_txn_id(txn), told ? changed : 0, walk.damaged(),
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
  // Another process grew the map since the file's open: follow it (again,
  // while writers go on growing it).
  for (int again = 0; again < 16 && rc == MDB_MAP_RESIZED; ++again) {
    if (mdb_env_set_mapsize(env_, 0) != 0) break;
    rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn);
  }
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
  for (int round = 0; round < 64; ++round) {
    in_use_ = std::unique_lock(shared_->use);
    if (Status s = begin_snapshot(out); s != Status::kSuccess) {
      in_use_.unlock();
      return s;
    }
    // A snapshot begun before any application: the files as before it.
    if (locks_.applying() == 0) return Status::kSuccess;
    end_read();
    if (Status w = wait_for_application(); w != Status::kSuccess) return w;
  }
  return Status::kRecordLocked;  // applications without end: never a view of half of one
}

Status LmdbFile::begin_snapshot(Transaction** out) {
  RunUnit* u = unit();
  if (u == nullptr) return begin_read_held(out);
  UnitFile* f = nullptr;
  if (Status s = u->use(path_, shared_, owner_, &f); s != Status::kSuccess) return s;
  if (f->set.empty()) return begin_read_held(out);
  // The transaction's own changes, under what others committed.
  for (int attempt = 0; attempt < 8; ++attempt) {
    if (Status s = begin_write(&view_txn_, false); s != Status::kSuccess) return s;
    const int rc = replay(view_txn_, *shared_, f->set);
    if (rc == 0) {
      view_.reset(view_txn_);
      *out = &view_;
      return Status::kSuccess;
    }
    mdb_txn_abort(view_txn_);
    view_txn_ = nullptr;
    if (rc != MDB_MAP_FULL) return status_of_error(rc);
    if (!grow()) return Status::kDiskFull;
  }
  return Status::kDiskFull;
}

uint32_t LmdbFile::lock_wait_ms() const {
  return units_ ? units_->lock_wait_ms.load() : 2000;
}

bool LmdbFile::gives_numbers() const {
  const RunUnit* u = unit();
  return u != nullptr && !u->exclusive();
}

Status LmdbFile::wait_for_application() {
  // The byte is held for an application alone, which ends, or goes with a
  // process that dies.
  if (!locks_.wait_for(LockFile::kApplying, false)) return Status::kIoError;
  const bool left = locks_.applying() != 0;
  locks_.let_go(LockFile::kApplying);
  if (!left) return Status::kSuccess;
  // A process died applying a journal: it is finished here.
  return finish_and_forget(*os_, locks_, path_);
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

Status LmdbFile::begin_applied_write(std::unique_lock<std::mutex>& lock, bool sync, MDB_txn** txn) {
  for (;;) {
    if (Status s = begin_write(txn, sync); s != Status::kSuccess) return s;
    if (locks_.applying() == 0) return Status::kSuccess;
    mdb_txn_abort(*txn);
    lock.unlock();
    const Status w = wait_for_application();
    lock.lock();
    if (w != Status::kSuccess) return w;
  }
}

Status LmdbFile::write(bool sync, FunctionRef<Status(Transaction&)> body) {
  if (RunUnit* u = unit()) return write_in(*u, sync, body);
  std::unique_lock lock(shared_->use);
  const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(lock_wait_ms());
  // Waits for what another holds (a transaction's file, record or key, a
  // journal being applied), up to the lock wait.
  auto wait = [&] {
    lock.unlock();
    Status w = Status::kSuccess;
    if (std::chrono::steady_clock::now() >= until) {
      w = Status::kRecordLocked;
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    lock.lock();
    return w;
  };
  for (int attempt = 0; attempt < 64;) {
    MDB_txn* txn = nullptr;
    Status s = begin_applied_write(lock, sync, &txn);
    if (s != Status::kSuccess) return s;
    // An exclusive transaction elsewhere holds the file.
    const bool looks = locks_.transactions_hold();
    if (looks && !locks_.take(LockFile::kTransactionFile, false)) {
      mdb_txn_abort(txn);
      if (Status w = wait(); w != Status::kSuccess) return w;
      continue;
    }
    LmdbTransaction t(*this, txn, false);
    if (looks) t.check_holds(&locks_);
    s = body(t);
    if (s == Status::kSuccess) s = t.finish();
    if (t.blocked()) {
      mdb_txn_abort(txn);
      if (looks) locks_.let_go(LockFile::kTransactionFile);
      if (Status w = wait(); w != Status::kSuccess) return w;
      continue;
    }
    ++attempt;
    if (t.map_full()) {
      mdb_txn_abort(txn);
      if (looks) locks_.let_go(LockFile::kTransactionFile);
      if (!grow()) return Status::kDiskFull;
      continue;
    }
    if (s != Status::kSuccess) {
      mdb_txn_abort(txn);
      if (looks) locks_.let_go(LockFile::kTransactionFile);
      return s;
    }
    const int rc = commit(txn);
    if (looks) locks_.let_go(LockFile::kTransactionFile);
    if (rc == MDB_MAP_FULL) {
      if (!grow()) return Status::kDiskFull;
      continue;
    }
    return rc == 0 ? Status::kSuccess : commit_error(rc);
  }
  return Status::kDiskFull;
}

Status LmdbFile::write_in(RunUnit& u, bool sync, FunctionRef<Status(Transaction&)> body) {
  std::unique_lock lock(shared_->use);
  if (!shared_->writable) return Status::kAccessDenied;
  if (sync) u.asked_sync();
  UnitFile* f = nullptr;
  if (Status s = u.use(path_, shared_, owner_, &f); s != Status::kSuccess) return s;
  const bool concurrent = !u.exclusive();
  if (concurrent) {
    if (Status s = u.hold_for_change(*f); s != Status::kSuccess) return s;
  }
  for (int attempt = 0; attempt < 64;) {
    MDB_txn* top = nullptr;
    Status s = begin_applied_write(lock, false, &top);
    if (s != Status::kSuccess) return s;
    // A concurrent transaction's numbers are committed in top, the rest of
    // the operation runs in a child of it that is never committed.
    MDB_txn* txn = top;
    int rc = concurrent ? mdb_txn_begin(env_, top, 0, &txn) : 0;
    if (rc == 0) rc = replay(txn, *shared_, f->set);
    if (rc != 0) {
      mdb_txn_abort(top);
      if (rc == MDB_MAP_FULL && grow()) {
        ++attempt;
        continue;
      }
      return status_of_error(rc);
    }
    WriteSet changes;
    LmdbTransaction t(*this, txn, false);
    t.record_into(&changes);
    if (concurrent) {
      t.check_holds(f->locks);
      t.give_numbers();
    }
    s = body(t);
    if (s == Status::kSuccess) s = t.finish();
    // What it changed is held from now on, taken while the writer's lock
    // is held, so that no writer changes it unseen.
    uint64_t wanted = t.blocked() ? t.blocked_at() : 0;
    if (concurrent && s == Status::kSuccess && wanted == 0) {
      for (const auto& [key, value] : changes.changes) {
        const uint64_t byte = change_byte(key.first, key.second);
        if (f->holds.count(byte)) continue;
        if (!f->locks->take_hold(byte, true)) {
          wanted = byte;
          break;
        }
        f->holds.insert(byte);
      }
    }
    if (wanted != 0) {
      mdb_txn_abort(top);
      lock.unlock();
      const Status w = u.hold(*f, wanted);
      lock.lock();
      if (w != Status::kSuccess) return w;
      continue;
    }
    ++attempt;
    if (t.map_full()) {
      mdb_txn_abort(top);
      if (!grow()) return Status::kDiskFull;
      continue;
    }
    if (concurrent) {
      mdb_txn_abort(txn);
      const std::optional<Counters> numbers = t.numbers();
      if (numbers) {
        uint8_t bytes[CountersView::kSize];
        CountersView(bytes).write(*numbers);
        MDB_val k = value_of(std::string_view("counters")), v{sizeof bytes, bytes};
        rc = mdb_put(top, shared_->meta, &k, &v, 0);
        if (rc == 0) {
          rc = commit(top);
        } else {
          mdb_txn_abort(top);
        }
        if (rc == MDB_MAP_FULL) {
          if (!grow()) return Status::kDiskFull;
          continue;
        }
        if (rc != 0) return commit_error(rc);
      } else {
        mdb_txn_abort(top);
      }
    } else {
      mdb_txn_abort(top);
    }
    if (s != Status::kSuccess) return s;
    for (auto& [key, value] : changes.changes) f->set.changes[key] = std::move(value);
    return Status::kSuccess;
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
  const os::Status room = os_->check_growth(path_, size, kLittleRoom);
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
  // A copy would show the file without the transaction's changes.
  if (unit() != nullptr) return Status::kOperationNotAllowed;
  os::Env* env = os_;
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

Status LmdbFile::storage_stats(veltrano_recman_page_stats* out) {
  *out = {};
  // Tables opened one transaction at a time in a process.
  const std::lock_guard lock(shared_->use);
  MDB_envinfo info;
  MDB_stat main;
  if (mdb_env_info(env_, &info) != 0 || mdb_env_stat(env_, &main) != 0) return Status::kIoError;
  out->page_size = main.ms_psize;
  out->map_size = info.me_mapsize;
  out->last_page = info.me_last_pgno;
  out->last_transaction = info.me_last_txnid;
  out->readers = info.me_numreaders;
  out->max_readers = info.me_maxreaders;
  MDB_txn* txn = nullptr;
  if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &txn); rc != 0) return status_of_error(rc);
  auto add_table = [out](const std::string& name, const MDB_stat& st) {
    if (out->table_count == VELTRANO_RECMAN_MAX_TABLE_STATS) return;
    veltrano_recman_table_stats& table = out->tables[out->table_count++];
    std::snprintf(table.name, sizeof table.name, "%s", name.c_str());
    table.depth = st.ms_depth;
    table.branch_pages = st.ms_branch_pages;
    table.leaf_pages = st.ms_leaf_pages;
    table.overflow_pages = st.ms_overflow_pages;
    table.entries = st.ms_entries;
  };
  Status result = Status::kSuccess;
  // LMDB's free table (0): each entry lists the pages one commit freed,
  // their count first.
  MDB_stat free_stat;
  MDB_cursor* cursor = nullptr;
  if (mdb_stat(txn, 0, &free_stat) == 0 && mdb_cursor_open(txn, 0, &cursor) == 0) {
    add_table("free pages", free_stat);
    MDB_val k, v;
    for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT)) {
      std::size_t count = 0;
      if (v.mv_size >= sizeof count) std::memcpy(&count, v.mv_data, sizeof count);
      out->free_pages += count;
    }
    mdb_cursor_close(cursor);
  } else {
    result = Status::kIoError;
  }
  add_table("main", main);
  // The named tables, which the main table lists by name.
  std::vector<std::string> names;
  if (result == Status::kSuccess && mdb_cursor_open(txn, 1, &cursor) == 0) {
    MDB_val k, v;
    for (int rc = mdb_cursor_get(cursor, &k, &v, MDB_FIRST); rc == 0;
         rc = mdb_cursor_get(cursor, &k, &v, MDB_NEXT))
      names.emplace_back(static_cast<const char*>(k.mv_data), k.mv_size);
    mdb_cursor_close(cursor);
  }
  for (const std::string& name : names) {
    MDB_dbi dbi;
    MDB_stat st;
    if (mdb_dbi_open(txn, name.c_str(), 0, &dbi) != 0 || mdb_stat(txn, dbi, &st) != 0) continue;
    add_table(name, st);
  }
  mdb_txn_abort(txn);
  return result;
}

Status LmdbFile::check_storage(Transaction& read, const ProblemReport& report, uint64_t* units,
                               bool* sound) {
  MDB_txn* txn = static_cast<LmdbTransaction&>(read).txn();
  std::unique_ptr<os::File> file;
  if (!os_->open_file(path_, os::OpenOptions{}, &file).ok()) return Status::kIoError;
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

}  // namespace veltrano::recman::store_lmdb
