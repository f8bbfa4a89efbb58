/*
 * Reads identity, size and change time through the handle LMDB holds, and sorts a failed open's
 * code into worth repeating or final.
 */
#include "platform/os/windows_system.h"  // before lmdb.h, which includes windows.h
//
#include "platform/recman/store/lmdb/lmdb_handle.h"

namespace veltrano::recman {

bool lmdb_file_of(MDB_env* env, os::FileIdentity* identity, uint64_t* size, uint64_t* changed) {
  mdb_filehandle_t handle;
  BY_HANDLE_FILE_INFORMATION info;
  if (mdb_env_get_fd(env, &handle) != 0 || !GetFileInformationByHandle(handle, &info)) return false;
  // As the operating-system layer tells a file's identity.
  identity->device = info.dwVolumeSerialNumber;
  // Widened before the shift, which would not fit 32 bits: high 1, low 2 give 0x100000002.
  identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  if (changed) *changed = os::file_changed_of(info);
  return true;
}

bool lmdb_open_may_succeed_again(int rc) {
  // LMDB's own errors are negative and 0 is success; only positive codes are the system's.
  if (rc <= 0) return false;
  const os::Code code = os::code_of_system_error(rc);
  return code == os::Code::kIoError || code == os::Code::kNotFound;
}

}  // namespace veltrano::recman
