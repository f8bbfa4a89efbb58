#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_ENVIRONMENT_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_ENVIRONMENT_H_

#include <lmdb.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/store/lmdb/lmdb_handle.h"
#include "platform/recman/store/lmdb/walked_files.h"

namespace veltrano::recman::store_lmdb {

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
    os::FileIdentity file;
    uint64_t size = 0, changed = 0;
    if (walked && mdb_env_info(env, &info) == 0 && lmdb_file_of(env, &file, &size, &changed))
      walked_files().committed(identity, info.me_last_txnid, changed);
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

}  // namespace veltrano::recman::store_lmdb

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_ENVIRONMENT_H_
