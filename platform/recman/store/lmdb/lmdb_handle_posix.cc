/*
 * Answers from the descriptor LMDB already holds, not from a path, so the result describes the
 * open file even if its name has since been moved to another.
 */
#include <sys/stat.h>

#include "platform/recman/store/lmdb/lmdb_handle.h"

namespace veltrano::recman {

bool lmdb_file_of(MDB_env* env, os::FileIdentity* identity, uint64_t* size, uint64_t* changed) {
  mdb_filehandle_t fd;
  struct stat st;
  // Both calls come before any store, so false leaves the outputs untouched.
  if (mdb_env_get_fd(env, &fd) != 0 || ::fstat(fd, &st) != 0) return false;
  *identity = os::FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  *size = static_cast<uint64_t>(st.st_size);
  // As the operating-system layer tells a file's change time.
  if (changed) {
    *changed = static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000u +
               static_cast<uint64_t>(st.st_ctim.tv_nsec);
  }
  return true;
}

bool lmdb_open_may_succeed_again(int) {
  return false;
}

}  // namespace veltrano::recman
