#include "platform/os/windows_system.h"  // before lmdb.h, which includes windows.h
//
#include "platform/recman/store/lmdb/lmdb_handle.h"

namespace veltrano::recman {

bool lmdb_file_of(MDB_env* env, os::FileIdentity* identity, uint64_t* size) {
  mdb_filehandle_t handle;
  BY_HANDLE_FILE_INFORMATION info;
  if (mdb_env_get_fd(env, &handle) != 0 || !GetFileInformationByHandle(handle, &info)) return false;
  // As the operating-system layer tells a file's identity.
  identity->device = info.dwVolumeSerialNumber;
  identity->index = (static_cast<uint64_t>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
  *size = (static_cast<uint64_t>(info.nFileSizeHigh) << 32) | info.nFileSizeLow;
  return true;
}

bool lmdb_file_changed(MDB_env* env, uint64_t* changed) {
  mdb_filehandle_t handle;
  BY_HANDLE_FILE_INFORMATION info;
  if (mdb_env_get_fd(env, &handle) != 0 || !GetFileInformationByHandle(handle, &info)) return false;
  // As the operating-system layer tells it: the later of creation and last write.
  const auto time_of = [](const FILETIME& t) {
    return (static_cast<uint64_t>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
  };
  const uint64_t made = time_of(info.ftCreationTime), written = time_of(info.ftLastWriteTime);
  *changed = made > written ? made : written;
  return true;
}

bool lmdb_open_may_succeed_again(int rc) {
  if (rc <= 0) return false;
  const os::Code code = os::code_of_system_error(rc);
  return code == os::Code::kIoError || code == os::Code::kNotFound;
}

}  // namespace veltrano::recman
