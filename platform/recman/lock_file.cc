#include "platform/recman/lock_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

namespace veltrano::recman {
namespace {

constexpr uint64_t kNameByte = (uint64_t{1} << 32) + 1;
constexpr uint64_t kPresence = uint64_t{1} << 33;
constexpr int kCompanionFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

Status check_companion(const struct stat& st, uid_t data_owner) {
  if (!S_ISREG(st.st_mode)) return Status::kInvalidFileName;
  if (st.st_uid != ::geteuid() && st.st_uid != data_owner && st.st_uid != 0)
    return Status::kPermissionError;
  return Status::kSuccess;
}

std::atomic_ref<uint64_t> counter(uint64_t* count) {
  return std::atomic_ref<uint64_t>(*count);
}

}  // namespace

Status prepare_lmdb_lock(const std::string& data_path, uid_t data_owner, CompanionId* id) {
  const std::string path = data_path + "-lock";
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) {
    if (errno != ENOENT) return status_of_file_error(errno);
    // Only a file made here: opening and closing an existing one could drop
    // the locks that an LMDB environment of this process holds on it.
    const int fd = ::open(path.c_str(), kCompanionFlags | O_CREAT | O_EXCL, 0644);
    if (fd < 0 && errno != EEXIST) return status_of_file_error(errno);
    if (fd >= 0) ::close(fd);
    if (::lstat(path.c_str(), &st) != 0) return status_of_file_error(errno);
  }
  const Status s = check_companion(st, data_owner);
  if (s != Status::kSuccess) return s;
  *id = CompanionId{st.st_dev, st.st_ino};
  return Status::kSuccess;
}

Status same_lmdb_lock(const std::string& data_path, const CompanionId& id) {
  const std::string path = data_path + "-lock";
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return status_of_file_error(errno);
  return st.st_dev == id.device && st.st_ino == id.inode ? Status::kSuccess
                                                         : Status::kInvalidFileName;
}

LockFile::~LockFile() {
  // The kernel drops this open's locks with its descriptor.
  if (count_ != nullptr) {
    counter(count_).fetch_sub(held_, std::memory_order_seq_cst);
    ::munmap(count_, sizeof(uint64_t));
  }
  if (fd_ >= 0) ::close(fd_);
}

Status LockFile::open(const std::string& data_path, uid_t data_owner) {
  const std::string path = data_path + "-rlock";
  const int fd = ::open(path.c_str(), kCompanionFlags | O_CREAT, 0644);
  if (fd < 0) return status_of_file_error(errno);
  struct stat st;
  Status s = ::fstat(fd, &st) == 0 ? check_companion(st, data_owner) : Status::kIoError;
  if (s != Status::kSuccess) {
    ::close(fd);
    return s;
  }
  fd_ = fd;
  map_count();
  return Status::kSuccess;
}

void LockFile::map_count() {
  // The count's block exists before it is mapped (a full disk leaves the
  // file without a count: every question then goes to the kernel).
  if (::posix_fallocate(fd_, 0, sizeof(uint64_t)) != 0) return;
  void* mapped = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
  if (mapped == MAP_FAILED) return;
  if (set(F_WRLCK, kPresence)) counter(static_cast<uint64_t*>(mapped)).store(0);
  // Shared from now on (an exclusive lock turns shared at once), after
  // another opener's exclusive moment.
  if (!set(F_RDLCK, kPresence, true)) {
    ::munmap(mapped, sizeof(uint64_t));
    return;
  }
  count_ = static_cast<uint64_t*>(mapped);
}

Status LockFile::hold(const std::string& data_path, int* fd) {
  struct stat st;
  const uid_t owner = ::stat(data_path.c_str(), &st) == 0 ? st.st_uid : ::getuid();
  LockFile file;
  if (Status s = file.open(data_path, owner); s != Status::kSuccess) return s;
  if (!file.own_file()) return Status::kFileLocked;
  *fd = file.fd_;
  file.fd_ = -1;
  return Status::kSuccess;
}

bool LockFile::set(short type, uint64_t offset, bool wait) {
  if (fd_ < 0) return false;
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(offset);
  fl.l_len = 1;
  int rc;
  do {
    rc = ::fcntl(fd_, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl);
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
  if (count_ != nullptr) counter(count_).fetch_add(1, std::memory_order_seq_cst);
  const bool locked = set(F_WRLCK, 1 + uint64_t{address});
  if (locked) {
    ++held_;
  } else if (count_ != nullptr) {
    counter(count_).fetch_sub(1, std::memory_order_seq_cst);
  }
  return locked;
}
void LockFile::unlock_record(uint32_t address) {
  if (fd_ < 0) return;
  set(F_UNLCK, 1 + uint64_t{address});
  if (held_ > 0) {
    --held_;
    if (count_ != nullptr) counter(count_).fetch_sub(1, std::memory_order_seq_cst);
  }
}

bool LockFile::hold_name() {
  return set(F_WRLCK, kNameByte, true);
}
void LockFile::release_name() {
  set(F_UNLCK, kNameByte);
}

bool LockFile::locked_elsewhere(uint32_t address) {
  if (fd_ < 0) return true;
  // No record locked in any process: nothing to ask the kernel.
  if (count_ != nullptr && counter(count_).load(std::memory_order_seq_cst) == 0) return false;
  struct flock fl = {};
  fl.l_type = F_WRLCK;
  fl.l_whence = SEEK_SET;
  fl.l_start = static_cast<off_t>(1 + uint64_t{address});
  fl.l_len = 1;
  if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0) return true;
  return fl.l_type != F_UNLCK;
}

}  // namespace veltrano::recman
