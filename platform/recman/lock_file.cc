#include "platform/recman/lock_file.h"

#include <atomic>

#include "platform/os/env.h"

namespace veltrano::recman {
namespace {

constexpr uint64_t kNameByte = (uint64_t{1} << 32) + 1;
constexpr uint64_t kPresence = uint64_t{1} << 33;
constexpr uint64_t kMapByte = (uint64_t{1} << 33) + 1;

// How a companion is opened: read-write, never through a link, nothing but
// a regular file (a FIFO is refused without waiting).
os::OpenOptions companion_options(os::Creation creation) {
  os::OpenOptions options;
  options.access = os::Access::kReadWrite;
  options.creation = creation;
  options.permissions = os::Permissions::kOthersRead;
  options.no_follow = true;
  return options;
}

// The status of a companion that the operating-system layer refused. What
// the layer found the name to be comes first: on Windows a folder opened as
// a file fails with the system's "access denied".
Status status_of(const os::Status& s) {
  if (s.is(os::Code::kNotRegularFile)) return Status::kInvalidFileName;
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

Status check_companion(const os::FileInfo& info, const os::FileOwner& data_owner) {
  if (info.kind != os::FileKind::kRegular) return Status::kInvalidFileName;
  const os::FileOwner& owner = info.owner;
  const bool data_owners = !owner.id.empty() && owner.id == data_owner.id;
  if (!owner.process_user && !data_owners && !owner.system) return Status::kPermissionError;
  return Status::kSuccess;
}

std::atomic_ref<uint64_t> counter(uint64_t* count) {
  return std::atomic_ref<uint64_t>(*count);
}

}  // namespace

Status prepare_lmdb_lock(const std::string& data_path, const os::FileOwner& data_owner,
                         os::FileIdentity* id) {
  const std::string path = data_path + "-lock";
  os::Env* env = os::default_env();
  os::FileInfo info;
  if (os::Status looked = env->link_info(path, &info); !looked.ok()) {
    if (!looked.is(os::Code::kNotFound)) return status_of(looked);
    // Only a file made here: opening and closing an existing one could drop
    // the locks that an LMDB environment of this process holds on it.
    std::unique_ptr<os::File> made;
    const os::Status created =
        env->open_file(path, companion_options(os::Creation::kCreateNew), &made);
    if (!created.ok() && !created.is(os::Code::kExists)) return status_of(created);
    made.reset();
    if (os::Status s = env->link_info(path, &info); !s.ok()) return status_of(s);
  }
  const Status s = check_companion(info, data_owner);
  if (s != Status::kSuccess) return s;
  *id = info.identity;
  return Status::kSuccess;
}

Status same_lmdb_lock(const std::string& data_path, const os::FileIdentity& id) {
  os::FileInfo info;
  if (os::Status s = os::default_env()->link_info(data_path + "-lock", &info); !s.ok())
    return status_of(s);
  return info.identity == id ? Status::kSuccess : Status::kInvalidFileName;
}

LockFile::~LockFile() {
  // The system drops this open's locks with the file.
  if (count_ != nullptr) {
    counter(count_).fetch_sub(held_, std::memory_order_seq_cst);
  }
  count_region_.reset();  // before the file it maps
}

Status LockFile::open(const std::string& data_path, const os::FileOwner& data_owner) {
  const std::string path = data_path + "-rlock";
  os::Env* env = os::default_env();
  std::unique_ptr<os::File> file;
  if (os::Status s = env->open_file(path, companion_options(os::Creation::kOpenOrCreate), &file);
      !s.ok())
    return status_of(s);
  // The owner of the file opened: the one the name names now, if it is the
  // same file.
  os::FileIdentity id;
  os::FileInfo info;
  if (!file->identity(&id).ok() || !env->link_info(path, &info).ok() || id != info.identity)
    return Status::kIoError;
  if (Status s = check_companion(info, data_owner); s != Status::kSuccess) return s;
  file_ = std::move(file);
  map_count();
  return Status::kSuccess;
}

void LockFile::map_count() {
  // The count's block exists before it is mapped (a full disk leaves the
  // file without a count: every question then goes to the kernel).
  std::unique_ptr<os::MappedRegion> region;
  if (!file_->allocate(0, sizeof(uint64_t)).ok() || !file_->map(0, sizeof(uint64_t), &region).ok())
    return;
  void* mapped = region->data();
  // Whoever gets the presence byte alone sets the count to 0 again; then it
  // is shared, after another opener's exclusive moment. No opener counts a
  // record lock before it shares the byte, so the moment between the two
  // loses nothing.
  if (file_->lock(kPresence, 1, os::LockMode::kExclusive, os::LockWait::kNoWait).ok()) {
    counter(static_cast<uint64_t*>(mapped)).store(0);
    file_->unlock(kPresence, 1);
  }
  if (!file_->lock(kPresence, 1, os::LockMode::kShared, os::LockWait::kWait).ok()) return;
  count_region_ = std::move(region);
  count_ = static_cast<uint64_t*>(mapped);
}

Status LockFile::hold(const std::string& data_path, std::unique_ptr<LockFile>* out) {
  os::FileInfo data;
  os::FileOwner owner;
  owner.process_user = true;
  if (os::default_env()->file_info(data_path, &data).ok()) owner = data.owner;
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

bool LockFile::hold_map() {
  return set(os::LockMode::kExclusive, kMapByte, true);
}
void LockFile::release_map() {
  clear(kMapByte);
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
