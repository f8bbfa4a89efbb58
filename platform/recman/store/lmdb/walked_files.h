#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_WALKED_FILES_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_WALKED_FILES_H_

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <utility>

#include "platform/os/env.h"

namespace veltrano::recman::store_lmdb {

// What the walk of a file's pages at an open found, kept by the process for
// the next open of the file at the same commit: an open, a close and another
// open with nothing committed between (as the lookup before a program's open
// makes them) meet the pages that were walked. The commit is the newest at
// the last close: the commits made while the process held the file open are
// trusted as the walk's pages are. The file's change time (os::FileInfo::
// changed) as it was before the walk, or at the last close, tells that
// nothing but LMDB's commits wrote it since, and that the identity is not
// another file's that the system has given the freed one's number.
struct WalkedFile {
  uint64_t txnid = 0;
  uint64_t changed = 0;
  std::set<std::string> damaged;
  bool has_our_tables = false;
};
struct WalkedFiles {
  std::mutex mutex;
  std::map<std::pair<uint64_t, uint64_t>, WalkedFile> files;

  bool find(const os::FileIdentity& id, uint64_t txnid, uint64_t changed, WalkedFile* out) {
    const std::lock_guard lock(mutex);
    auto it = files.find({id.device, id.index});
    if (it == files.end() || it->second.txnid != txnid || it->second.changed != changed)
      return false;
    *out = it->second;
    return true;
  }
  void keep(const os::FileIdentity& id, const WalkedFile& walked) {
    const std::lock_guard lock(mutex);
    files[{id.device, id.index}] = walked;
  }
  void forget(const os::FileIdentity& id) {
    const std::lock_guard lock(mutex);
    files.erase({id.device, id.index});
  }
  void committed(const os::FileIdentity& id, uint64_t txnid, uint64_t changed) {
    const std::lock_guard lock(mutex);
    if (auto it = files.find({id.device, id.index}); it != files.end()) {
      it->second.txnid = txnid;
      it->second.changed = changed;
    }
  }
};

// The process's walks. Never destroyed.
WalkedFiles& walked_files();

}  // namespace veltrano::recman::store_lmdb

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_WALKED_FILES_H_
