#include "platform/recman/lock_file.h"

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "platform/os/env.h"

namespace veltrano::recman {
namespace {

constexpr uint64_t kNameByte = (uint64_t{1} << 32) + 1;
constexpr uint64_t kPresence = uint64_t{1} << 33;
constexpr int kCompanionFlags = O_RDWR | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC;

// The status of a companion that the operating-system layer refused.
Status status_of(const os::Status& s) {
  if (s.system_error() != 0) return status_of_file_error(s.system_error());
  switch (s.code()) {
    case os::Code::kNotRegularFile:
      return Status::kInvalidFileName;
    case os::Code::kAccessDenied:
    case os::Code::kWrongOwner:
      return Status::kPermissionError;
    case os::Code::kDiskFull:
      return Status::kDiskFull;
    default:
      return Status::kIoError;
  }
}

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
  // The system drops this open's locks with the file.
  if (count_ != nullptr) {
    counter(count_).fetch_sub(held_, std::memory_order_seq_cst);
    ::munmap(count_, sizeof(uint64_t));
  }
}

Status LockFile::open(const std::string& data_path, uid_t data_owner) {
  const std::string path = data_path + "-rlock";
  os::OpenOptions options;
  options.access = os::Access::kReadWrite;
  options.creation = os::Creation::kOpenOrCreate;
  options.permissions = os::Permissions::kOthersRead;
  options.no_follow = true;
  std::unique_ptr<os::File> file;
  if (os::Status s = os::default_env()->open_file(path, options, &file); !s.ok())
    return status_of(s);
  // The owner of the file opened: the one the name names now, if it is the
  // same file.
  os::FileIdentity id;
  struct stat st;
  if (!file->identity(&id).ok() || ::lstat(path.c_str(), &st) != 0 ||
      id != os::FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)})
    return Status::kIoError;
  if (Status s = check_companion(st, data_owner); s != Status::kSuccess) return s;
  file_ = std::move(file);
  map_count(path, id);
  return Status::kSuccess;
}

void LockFile::map_count(const std::string& path, const os::FileIdentity& id) {
  // Mapped through a descriptor of its own, which goes once the count is
  // mapped: the locks belong to file_, whatever else opens the file.
  const int fd = ::open(path.c_str(), kCompanionFlags);
  if (fd < 0) return;
  struct stat st;
  void* mapped = MAP_FAILED;
  // The count's block exists before it is mapped (a full disk leaves the
  // file without a count: every question then goes to the kernel).
  if (::fstat(fd, &st) == 0 &&
      id == os::FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)} &&
      ::posix_fallocate(fd, 0, sizeof(uint64_t)) == 0) {
    mapped = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
  }
  ::close(fd);
  if (mapped == MAP_FAILED) return;
  // Whoever gets the presence byte alone sets the count to 0 again; then it
  // is shared, after another opener's exclusive moment. No opener counts a
  // record lock before it shares the byte, so the moment between the two
  // loses nothing.
  if (file_->lock(kPresence, 1, os::LockMode::kExclusive, os::LockWait::kNoWait).ok()) {
    counter(static_cast<uint64_t*>(mapped)).store(0);
    file_->unlock(kPresence, 1);
  }
  if (!file_->lock(kPresence, 1, os::LockMode::kShared, os::LockWait::kWait).ok()) {
    ::munmap(mapped, sizeof(uint64_t));
    return;
  }
  count_ = static_cast<uint64_t*>(mapped);
}

Status LockFile::hold(const std::string& data_path, std::unique_ptr<LockFile>* out) {
  struct stat st;
  const uid_t owner = ::stat(data_path.c_str(), &st) == 0 ? st.st_uid : ::getuid();
  auto file = std::make_unique<LockFile>();
  if (Status s = file->open(data_path, owner); s != Status::kSuccess) return s;
  if (!file->own_file()) return Status::kFileLocked;
  *out = std::move(file);
  return Status::kSuccess;
}

bool LockFile::set(os::LockMode mode, uint64_t offset, bool wait) {
  return file_ &&
         file_->lock(offset, 1, mode, wait ? os::LockWait::kWait : os::LockWait::kNoWait).ok();
}
void LockFile::clear(uint64_t offset) {
  if (file_) file_->unlock(offset, 1);
}

bool LockFile::share_file() {
  return set(os::LockMode::kShared, 0);
}
bool LockFile::own_file() {
  return set(os::LockMode::kExclusive, 0);
}
void LockFile::release_file() {
  clear(0);
}

bool LockFile::lock_record(uint32_t address) {
  if (count_ != nullptr) counter(count_).fetch_add(1, std::memory_order_seq_cst);
  const bool locked = set(os::LockMode::kExclusive, 1 + uint64_t{address});
  if (locked) {
    ++held_;
  } else if (count_ != nullptr) {
    counter(count_).fetch_sub(1, std::memory_order_seq_cst);
  }
  return locked;
}
void LockFile::unlock_record(uint32_t address) {
  if (!file_) return;
  clear(1 + uint64_t{address});
  if (held_ > 0) {
    --held_;
    if (count_ != nullptr) counter(count_).fetch_sub(1, std::memory_order_seq_cst);
  }
}

bool LockFile::hold_name() {
  return set(os::LockMode::kExclusive, kNameByte, true);
}
void LockFile::release_name() {
  clear(kNameByte);
}

bool LockFile::locked_elsewhere(uint32_t address) {
  if (!file_) return true;
  // No record locked in any process: nothing to ask the kernel.
  if (count_ != nullptr && counter(count_).load(std::memory_order_seq_cst) == 0) return false;
  bool held = true;
  if (!file_->locked_elsewhere(1 + uint64_t{address}, 1, &held).ok()) return true;
  return held;
}

}  // namespace veltrano::recman
