// What the LMDB store's parts share: the flags of its tables and the walk
// of its pages, LMDB's values as bytes, the map's sizes, the statuses of
// LMDB's and the system's errors, and the seeks of a cursor in its tables.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_SUPPORT_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_SUPPORT_H_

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

#include "platform/os/env.h"
#include "platform/os/file_size_signal.h"
#include "platform/recman/bytes.h"
#include "platform/recman/file_spec.h"
#include "platform/recman/forks.h"
#include "platform/recman/status.h"
#include "platform/recman/store.h"
#include "platform/recman/store/lmdb/layouts.h"
#include "platform/recman/store/lmdb/lmdb_handle.h"
#include "platform/recman/store/lmdb/lmdb_layout.h"
#include "platform/recman/store/lmdb/lmdb_val.h"
#include "platform/recman/store/lmdb/lock_file.h"
#include "platform/recman/store/lmdb/map_policy.h"
#include "platform/recman/store/lmdb/page_walk.h"

namespace veltrano::recman::store_lmdb {

// The flags this store keeps each of its tables with: integer keys in the
// tables of addresses.
inline uint16_t flags_of_table(const std::string& name) {
  return name == "addresses" || name == "records" ? PageWalk::kIntegerKeys : 0;
}

// Walks the pages of the snapshot of txnid (page_walk.h), with the flags of
// this store's tables: a table kept with others is damaged too. False when
// the snapshot's meta page cannot be found.
inline bool walk_pages(PageWalk& walk) {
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
inline MDB_val value_of(Bytes b) {
  return lmdb::val_of(b.data, b.size);
}
inline MDB_val value_of(std::string_view s) {
  return lmdb::val_of(s);
}
inline Bytes bytes_of(const MDB_val& v) {
  return Bytes(v.mv_data, v.mv_size);
}

// A map size of the policy, or 0 when the address space cannot hold it.
inline std::size_t map_size(uint64_t bytes) {
  if constexpr (sizeof(std::size_t) < sizeof(uint64_t)) {
    if (bytes > std::numeric_limits<std::size_t>::max()) return 0;
  }
  return static_cast<std::size_t>(bytes);
}

inline std::size_t initial_map(uint64_t file_size) {
  return map_size(MapPolicy{}.for_open(file_size));
}

inline std::string index_name(std::size_t key) {
  return "key" + std::to_string(key);
}

// Whether a writable open that failed with rc may succeed read-only: the
// file or its medium may not be written.
inline bool may_only_read(int rc) {
  return rc > 0 && os::code_of_system_error(rc) == os::Code::kAccessDenied;
}

// Maps an LMDB or system error to a status.
inline Status status_of_error(int rc) {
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
inline uint64_t lmdb_lock_table_size() {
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
inline Status status_of_data_file(const os::Status& s) {
  if (s.is(os::Code::kNotFound)) return Status::kFileNotFound;
  if (s.is(os::Code::kNotRegularFile)) return Status::kInvalidFileName;
  if (s.is(os::Code::kAccessDenied)) return Status::kPermissionError;
  return s.system_error() != 0 ? status_of_file_error(s.system_error()) : Status::kIoError;
}

// Removes the file that path names (through links) when it is still `file`.
// The name's lock keeps a file that create links into place meanwhile from
// being taken for it.
inline void remove_if_still(os::Env& os, const std::string& path, const os::FileIdentity& file,
                            LockFile& locks) {
  os::Env* env = &os;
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
inline int seek(MDB_cursor* cur, Seek how, Bytes k, MDB_val* key, MDB_val* value) {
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
inline int compare_keys(const MDB_val& a, const MDB_val& b, bool integer) {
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
inline bool lies_as_asked(Seek how, const MDB_val& found, Bytes k, bool integer) {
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

inline IndexEntry entry_of(const MDB_val& key, const MDB_val& value) {
  IndexEntry e;
  e.key = bytes_of(key);
  e.stored_size = value.mv_size;
  e.well_formed = value.mv_size == sizeof(uint32_t);
  if (e.well_formed) e.address = load_native<uint32_t>(value.mv_data);
  return e;
}

inline RecordEntry record_of(const MDB_val& key, const MDB_val& value) {
  RecordEntry r;
  r.value = bytes_of(value);
  r.raw_address = bytes_of(key);
  r.well_formed = key.mv_size == sizeof(uint32_t);
  if (r.well_formed) r.address = load_native<uint32_t>(key.mv_data);
  return r;
}

}  // namespace veltrano::recman::store_lmdb

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_SUPPORT_H_
