// The LMDB store: each data file one LMDB file (MDB_NOSUBDIR) with these
// tables, in the layout of every file created now (records in key 0's
// order, "VELTRANO-RECMAN" 0x02):
//   "meta"      "format"   -> "VELTRANO-RECMAN" 0x02 (16 bytes)
//               "spec"     -> the file spec, unused fields zero
//               and the named values of the file ("counters", "owner")
//   "key0"      key 0's entry -> address (4, native), then the stored record
//   "addresses" 4-byte address (native integer key) -> where its record is:
//               'K' and its entry of key 0, or, for a record whose key 0 is
//               null, 'R' and the stored record
//   "key<n>"    one per other key: the entry's key -> address (4, native),
//               then the record's entry of key 0 when it was written (a hint)
// and in the first layout (0x01), read and written as it is:
//   "records"   4-byte address (native integer key) -> stored record
//   "key<n>"    one per key: the entry's key -> address (4, native)
// beside it LMDB's own lock file ("<data file>-lock") and the lock file of
// the record manager's locks ("<data file>-rlock", lock_file.h), which are
// the file's FileLocks.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_STORE_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_STORE_H_

#include <memory>

#include "platform/os/env.h"
#include "platform/recman/store.h"

namespace veltrano::recman {

// An LMDB store whose files go through env. Stores of one process share
// their LMDB environments (one per file, environment_table.h), as LMDB
// requires. REQUIRES: env outlives the store.
std::unique_ptr<Store> make_lmdb_store(os::Env& env);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_STORE_H_
