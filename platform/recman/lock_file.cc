#include "lock_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace veltrano::recman {

LockFile::~LockFile() {
  if (fd_ >= 0) ::close(fd_);
}

bool LockFile::open(const std::string& data_path) {
  const std::string path = data_path + "-rlock";
  fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  return fd_ >= 0;
}

bool LockFile::set(short type, uint64_t offset) {
  if (fd_ < 0) return true;
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd_, F_OFD_SETLK, &fl);
  } while (rc < 0 && errno == EINTR);
  return rc == 0;
}

bool LockFile::share_file() {
  return set(F_RDLCK, 0);
}
bool LockFile::own_file() {
  return set(F_WRLCK, 0);
}
void LockFile::release_file() {
  set(F_UNLCK, 0);
}

bool LockFile::lock_record(uint32_t address) {
  return set(F_WRLCK, 1 + uint64_t{address});
}
void LockFile::unlock_record(uint32_t address) {
  set(F_UNLCK, 1 + uint64_t{address});
}

bool LockFile::locked_elsewhere(uint32_t address) {
  if (fd_ < 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(1 + uint64_t{address});
  fl.l_len = 1;
  if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) return false;
  return fl.l_type != F_UNLCK;
}

}  // namespace veltrano::recman
