// The file behind an LMDB environment's own handle (an int descriptor on
// POSIX, a HANDLE on Windows), and what only one system's LMDB answers:
// lmdb_handle_posix.cc, lmdb_handle_windows.cc.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_HANDLE_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_HANDLE_H_

#include <lmdb.h>

#include <cstdint>

#include "platform/os/env.h"

namespace veltrano::recman {

// The identity and size of the data file that env has open, and its change
// time (as os::FileInfo::changed tells it) when changed is given. False when
// they cannot be told.
bool lmdb_file_of(MDB_env* env, os::FileIdentity* identity, uint64_t* size,
                  uint64_t* changed = nullptr);

// Whether an open of LMDB that failed with rc may succeed when made again,
// made by an opener that holds the data file open and has made its lock
// file (so neither is missing). On Windows LMDB (0.9), opening a file that
// another process has open:
// - reads the system's last error after calls that succeeded and fails with
//   whatever an earlier call left there: an answer that names no failure of
//   the file itself (not a refusal or a full disk);
// - answers a missing file when the other process closes the file at that
//   moment, taking with it the named objects the open was about to join.
// On POSIX, never.
bool lmdb_open_may_succeed_again(int rc);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_HANDLE_H_
