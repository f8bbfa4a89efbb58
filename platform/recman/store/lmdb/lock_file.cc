#include "platform/recman/store/lmdb/lock_file.h"

#include <atomic>

#include "platform/os/env.h"
#include "platform/os/file_size_signal.h"

namespace veltrano::recman {
namespace {

constexpr uint64_t kNameByte = (uint64_t{1} << 32) + 1;
constexpr uint64_t kPresence = uint64_t{1} << 33;
constexpr uint64_t kMapByte = (uint64_t{1} << 33) + 1;
// The counts at the file's start: record locks, applications, holds.
constexpr std::size_t kCounts = 3;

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
  if (s.is(os::Code::kDiskFull) || s.is(os::Code::kFileTooLarge)) return Status::kDiskFull;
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

// What a companion must be (lock_file.h): a regular file of one name, of an
// owner expected.
Status check_companion(const os::FileInfo& info, const os::FileOwner& data_owner) {
  if (info.kind != os::FileKind::kRegular || info.links != 1) return Status::kInvalidFileName;
  const os::FileOwner& owner = info.owner;
  const bool data_owners = !owner.id.empty() && owner.id == data_owner.id;
  if (!owner.process_user && !data_owners && !owner.system) return Status::kPermissionError;
  return Status::kSuccess;
}

std::atomic_ref<uint64_t> counter(uint64_t* count) {
  return std::atomic_ref<uint64_t>(*count);
}

}  // namespace

Status prepare_lmdb_lock(os::Env& env, const std::string& data_path,
                         const os::FileOwner& data_owner, uint64_t table_size,
                         std::unique_ptr<os::File>* out) {
  const std::string path = data_path + "-lock";
  // What the name shows first: an existing companion of another kind or
  // name count is not even opened, so that closing the descriptor again
  // cannot drop the locks that an LMDB environment of this process holds on
  // the file it is a name of.
  os::FileInfo named;
  if (os::Status looked = env.link_info(path, &named); looked.ok()) {
    if (Status s = check_companion(named, data_owner); s != Status::kSuccess) return s;
  } else if (!looked.is(os::Code::kNotFound)) {
    return status_of(looked);
  }
  std::unique_ptr<os::File> file;
  if (os::Status s = env.open_file(path, companion_options(os::Creation::kOpenOrCreate), &file);
      !s.ok())
    return status_of(s);
  // Then the file opened, before anything is written to it.
  os::FileInfo info;
  if (os::Status s = file->info(&info); !s.ok()) return status_of(s);
  if (Status s = check_companion(info, data_owner); s != Status::kSuccess) return s;
  if (info.size == 0) {
    // LMDB will size it: its blocks first, so that no store of LMDB into its
    // map meets a full disk. A lock table that LMDB sized already is left as
    // it is: it is in use, and its length tells every process how many
    // readers it has.
    const os::FileSizeSignalHeld held;
    if (os::Status s = file->allocate(0, table_size); !s.ok()) return status_of(s);
  }
  *out = std::move(file);
  return Status::kSuccess;
}

Status same_lmdb_lock(os::Env& env, const std::string& data_path, os::File& held) {
  os::FileInfo named;
  os::FileIdentity id;
  if (os::Status s = env.link_info(data_path + "-lock", &named); !s.ok()) return status_of(s);
  if (os::Status s = held.identity(&id); !s.ok()) return status_of(s);
  return named.identity == id ? Status::kSuccess : Status::kInvalidFileName;
}

LockFile::~LockFile() {
  // The system drops this open's locks with the file.
  if (count_ != nullptr) {
    counter(count_).fetch_sub(held_, std::memory_order_seq_cst);
    counter(count_ + 2).fetch_sub(holds_, std::memory_order_seq_cst);
    if (applying_ > 0) counter(count_ + 1).fetch_sub(applying_, std::memory_order_seq_cst);
  }
  count_region_.reset();  // before the file it maps
}

Status LockFile::open(const std::string& data_path, const os::FileOwner& data_owner) {
  const std::string path = data_path + "-rlock";
  os::Env* env = env_;
  std::unique_ptr<os::File> file;
  if (os::Status s = env->open_file(path, companion_options(os::Creation::kOpenOrCreate), &file);
      !s.ok())
    return status_of(s);
  // The file opened, before anything is written to it; and the name still
  // names it.
  os::FileInfo info, named;
  if (os::Status s = file->info(&info); !s.ok()) return status_of(s);
  if (Status s = check_companion(info, data_owner); s != Status::kSuccess) return s;
  if (!env->link_info(path, &named).ok() || named.identity != info.identity)
    return Status::kIoError;
  if (Status s = map_count(*file); s != Status::kSuccess) return s;
  file_ = std::move(file);
  identity_ = info.identity;
  return Status::kSuccess;
}

bool LockFile::still_named(const std::string& data_path) const {
  os::FileInfo named;
  return file_ && env_->link_info(data_path + "-rlock", &named).ok() && named.identity == identity_;
}

Status LockFile::map_count(os::File& file) {
  // The count's block exists before it is mapped: a store into a hole of the
  // map on a full disk would end the process.
  std::unique_ptr<os::MappedRegion> region;
  {
    const os::FileSizeSignalHeld held;
    if (os::Status s = file.allocate(0, kCounts * sizeof(uint64_t)); !s.ok()) return status_of(s);
  }
  if (os::Status s = file.map(0, kCounts * sizeof(uint64_t), &region); !s.ok()) return status_of(s);
  void* mapped = region->data();
  // Whoever gets the presence byte alone sets the count to 0 again; then it
  // is shared, after another opener's exclusive moment. No opener counts a
  // record lock before it shares the byte, so the moment between the two
  // loses nothing.
  if (file.lock(kPresence, 1, os::LockMode::kExclusive, os::LockWait::kNoWait).ok()) {
    for (std::size_t i = 0; i < kCounts; ++i) counter(static_cast<uint64_t*>(mapped) + i).store(0);
    file.unlock(kPresence, 1);
  }
  if (os::Status s = file.lock(kPresence, 1, os::LockMode::kShared, os::LockWait::kWait); !s.ok())
    return Status::kIoError;
  count_region_ = std::move(region);
  count_ = static_cast<uint64_t*>(mapped);
  return Status::kSuccess;
}

Status LockFile::hold(os::Env& env, const std::string& data_path, std::unique_ptr<LockFile>* out) {
  os::FileInfo data;
  os::FileOwner owner;
  owner.process_user = true;
  if (env.file_info(data_path, &data).ok()) owner = data.owner;
  auto file = std::make_unique<LockFile>(env);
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

bool LockFile::take(uint64_t offset, bool exclusive) {
  return set(exclusive ? os::LockMode::kExclusive : os::LockMode::kShared, offset);
}
bool LockFile::wait_for(uint64_t offset, bool exclusive) {
  return set(exclusive ? os::LockMode::kExclusive : os::LockMode::kShared, offset, true);
}
void LockFile::let_go(uint64_t offset) {
  clear(offset);
}

bool LockFile::take_hold(uint64_t offset, bool exclusive) {
  if (count_ == nullptr) return false;
  counter(count_ + 2).fetch_add(1, std::memory_order_seq_cst);
  if (take(offset, exclusive)) {
    ++holds_;
    return true;
  }
  counter(count_ + 2).fetch_sub(1, std::memory_order_seq_cst);
  return false;
}
void LockFile::let_go_hold(uint64_t offset) {
  if (!file_) return;
  clear(offset);
  if (holds_ > 0) {
    --holds_;
    counter(count_ + 2).fetch_sub(1, std::memory_order_seq_cst);
  }
}

bool LockFile::held_elsewhere(uint64_t offset) {
  if (!file_) return true;
  bool held = true;
  if (!file_->locked_elsewhere(offset, 1, &held).ok()) return true;
  return held;
}

bool LockFile::transactions_hold() const {
  return count_ == nullptr || counter(count_ + 2).load(std::memory_order_seq_cst) != 0;
}

uint64_t LockFile::applying() const {
  return count_ == nullptr ? 0 : counter(count_ + 1).load(std::memory_order_seq_cst);
}

void LockFile::count_applying(int delta) {
  if (count_ == nullptr) return;
  applying_ += delta;
  if (delta > 0) {
    counter(count_ + 1).fetch_add(static_cast<uint64_t>(delta), std::memory_order_seq_cst);
  } else {
    counter(count_ + 1).fetch_sub(static_cast<uint64_t>(-delta), std::memory_order_seq_cst);
  }
}

void LockFile::forget_applying() {
  if (count_ == nullptr) return;
  counter(count_ + 1).store(0, std::memory_order_seq_cst);
  applying_ = 0;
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
