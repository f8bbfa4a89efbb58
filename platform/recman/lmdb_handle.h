// The file behind an LMDB environment's own handle (an int descriptor on
// POSIX, a HANDLE on Windows), and what only one system's LMDB answers:
// lmdb_handle_posix.cc, lmdb_handle_windows.cc.
#ifndef VELTRANO_PLATFORM_RECMAN_LMDB_HANDLE_H_
#define VELTRANO_PLATFORM_RECMAN_LMDB_HANDLE_H_

#include <lmdb.h>

#include <cstdint>

#include "platform/os/env.h"

namespace veltrano::recman {

// The identity and size of the data file that env has open. False when it
// cannot be told.
bool lmdb_file_of(MDB_env* env, os::FileIdentity* identity, uint64_t* size);

// Whether a writable open failed with rc because the file is longer than
// the map asked for and another process maps it: LMDB on Windows sets the
// file's length to the map, and a mapped file cannot be shortened. (On POSIX
// LMDB leaves the length alone: never.)
bool lmdb_file_longer_than_map(int rc);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_LMDB_HANDLE_H_
