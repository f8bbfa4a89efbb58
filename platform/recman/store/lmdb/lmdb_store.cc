// The LMDB store: opening with checks, creating without overwriting, growing
// the map, and the transactions of one operation.
#include "platform/recman/store/lmdb/lmdb_store.h"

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
#include "platform/recman/store/lmdb/environment_table.h"
#include "platform/recman/store/lmdb/layouts.h"
#include "platform/recman/store/lmdb/lmdb_file.h"
#include "platform/recman/store/lmdb/lmdb_handle.h"
#include "platform/recman/store/lmdb/lmdb_layout.h"
#include "platform/recman/store/lmdb/lmdb_support.h"
#include "platform/recman/store/lmdb/lmdb_val.h"
#include "platform/recman/store/lmdb/lock_file.h"
#include "platform/recman/store/lmdb/map_policy.h"
#include "platform/recman/store/lmdb/run_unit.h"
#include "platform/recman/store/lmdb/walked_files.h"

// The record manager reads LMDB 0.9's on-disk form itself (lmdb_layout.h);
// the Debian package admits no other series of liblmdb0.
static_assert(MDB_VERSION_MAJOR == 0 && MDB_VERSION_MINOR == 9,
              "lmdb_layout.h describes the files of LMDB 0.9");

namespace veltrano::recman::store_lmdb {

namespace {

class LmdbStore final : public Store {
 public:
  // REQUIRES: env outlives the store.
  explicit LmdbStore(os::Env& env) : env_(&env), units_(env) { count_forks(env); }

  Status identify(const std::string& path, os::FileIdentity* out) override {
    if (os::Status s = env_->file_identity(path, out); !s.ok()) return status_of_data_file(s);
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
      s = LmdbFile::open_once(*env_, path, &file, &moved, &units_);
      // A journal that a process committed and did not apply in full is
      // finished before the file's first operation (run_unit.h).
      if (s == Status::kSuccess) s = finish_journal(*env_, path);
      if (s == Status::kSuccess) *out = std::move(file);
    }
    return s;
  }

  // The run unit's transaction (run_unit.h).
  Status begin_transaction(const void* owner, bool concurrent) override {
    return units_.begin(owner, concurrent);
  }
  Status end_transaction(const void* owner) override {
    std::unique_ptr<RunUnit> unit = units_.take(owner);
    if (!unit) return Status::kNoTransaction;
    const Status st = unit->end();
    unit->release();
    return st;
  }
  Status abort_transaction(const void* owner) override {
    return units_.take(owner) ? Status::kSuccess : Status::kNoTransaction;
  }
  const void* transaction_owner() const override { return units_.owner(); }
  void set_lock_wait_ms(uint32_t ms) override { units_.lock_wait_ms = ms; }

  Status create(const std::string& path, Bytes spec, std::size_t indexes, const NamedValues& values,
                bool sync) override;

  Status check_unopened(const std::string& path, const ProblemReport& report, uint64_t* units,
                        uint64_t* problems) override {
    std::unique_ptr<os::File> file;
    if (os::Status s = env_->open_file(path, os::OpenOptions{}, &file); !s.ok())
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

 private:
  os::Env* env_;
  mutable RunUnits units_;
};

Status LmdbStore::create(const std::string& path, Bytes spec, std::size_t indexes,
                         const NamedValues& values, bool sync) {
  os::Env* env = env_;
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
  LockFile names(*env);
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
  // A walk kept for a file that had the new file's identity before it is
  // not this file's.
  if (os::FileIdentity made; env->file_identity(path, &made).ok()) walked_files().forget(made);
  return Status::kSuccess;
}

}  // namespace

}  // namespace veltrano::recman::store_lmdb

namespace veltrano::recman {

std::unique_ptr<Store> make_lmdb_store(os::Env& env) {
  return std::make_unique<store_lmdb::LmdbStore>(env);
}

}  // namespace veltrano::recman
