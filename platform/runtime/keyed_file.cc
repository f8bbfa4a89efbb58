#include "platform/runtime/keyed_file.h"

#include <lmdb.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>
#include <string_view>

#include "platform/os/env.h"
#include "platform/os/file_size_signal.h"
#include "platform/os/path_text.h"

namespace veltrano::runtime {
namespace {

// LMDB takes a key or a value it only reads through a non-const MDB_val: the
// caller's const bytes lose their const here. (The record manager's LMDB
// store, a sibling layer, has its own: the run-time includes none of it.)
MDB_val val_of(std::span<const std::byte> bytes) {
  return MDB_val{bytes.size(), const_cast<std::byte*>(bytes.data())};
}
MDB_val val_of(std::string_view text) {
  return MDB_val{text.size(), const_cast<char*>(text.data())};
}

// The definition as it is kept in the file:
//   magic (20 bytes, "VELTRANO KEYED FILE" and a NUL), version (1 byte, 1),
//   min_length, max_length, key_offset, key_length (2 bytes each, LE).
constexpr char kMagic[20] = "VELTRANO KEYED FILE";
constexpr std::size_t kDefinitionSize = 20 + 1 + 4 * 2;
constexpr char kDefinitionKey[] = "definition";
constexpr char kDefinitionDb[] = "definition";
constexpr char kRecordsDb[] = "records";
// The map is address space only where the system lets a file be shorter
// than its map (POSIX): the file grows as records come, and one map of the
// largest size serves. Windows sets the file's length to the map's on every
// writable open, and a 32-bit process has room for few large maps: there the
// map starts small and doubles whenever a change does not fit, up to the same
// largest size. A file that would outgrow that answers "24".
constexpr std::size_t kLargestMapSize = std::size_t{1} << 30;
#ifdef _WIN32
constexpr std::size_t kFirstMapSize = std::size_t{1} << 20;
#else
constexpr std::size_t kFirstMapSize = kLargestMapSize;
#endif

// The open's lock: one byte far past any data and any map, so that on
// Windows, where a locked range refuses reads and writes through other
// handles, it never stands in the way of the file's own reads and writes.
constexpr std::uint64_t kLockOffset = std::uint64_t{1} << 62;

void put_u16(unsigned char* at, std::uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>(value >> 8);
}
std::uint16_t get_u16(const unsigned char* at) {
  return static_cast<std::uint16_t>(at[0] | (at[1] << 8));
}

void encode(const KeyedFileDefinition& d, unsigned char out[kDefinitionSize]) {
  std::memcpy(out, kMagic, sizeof kMagic);
  out[20] = 1;
  put_u16(out + 21, d.min_length);
  put_u16(out + 23, d.max_length);
  put_u16(out + 25, d.key_offset);
  put_u16(out + 27, d.key_length);
}

bool decode(const MDB_val& value, KeyedFileDefinition* d) {
  if (value.mv_size != kDefinitionSize) return false;
  const auto* in = static_cast<const unsigned char*>(value.mv_data);
  if (std::memcmp(in, kMagic, sizeof kMagic) != 0 || in[20] != 1) return false;
  d->min_length = get_u16(in + 21);
  d->max_length = get_u16(in + 23);
  d->key_offset = get_u16(in + 25);
  d->key_length = get_u16(in + 27);
  return true;
}

// The status of a system's error number, as LMDB got it.
FileStatus from_system_error(int error) {
  switch (os::code_of_system_error(error)) {
    case os::Code::kAccessDenied:
      return FileStatus::kAccessDenied;
    case os::Code::kDiskFull:
    case os::Code::kFileTooLarge:
      return FileStatus::kFileFull;
    default:
      return FileStatus::kPermanentError;
  }
}

FileStatus from_os(const os::Status& status) {
  switch (status.code()) {
    case os::Code::kOk:
      return FileStatus::kSuccess;
    case os::Code::kAccessDenied:
      return FileStatus::kAccessDenied;
    case os::Code::kDiskFull:
    case os::Code::kFileTooLarge:
      return FileStatus::kFileFull;
    case os::Code::kBusy:
      return FileStatus::kInUse;
    default:
      return FileStatus::kPermanentError;
  }
}

FileStatus from_mdb(int rc) {
  switch (rc) {
    case MDB_SUCCESS:
      return FileStatus::kSuccess;
    case MDB_MAP_FULL:
      return FileStatus::kFileFull;
    case MDB_INVALID:
    case MDB_VERSION_MISMATCH:
    case MDB_INCOMPATIBLE:
      return FileStatus::kDefinitionMismatch;
    default:
      return rc > 0 ? from_system_error(rc) : FileStatus::kPermanentError;
  }
}

// Aborts a transaction that is still running when the scope ends.
class Txn {
 public:
  Txn() = default;
  ~Txn() {
    if (txn_) mdb_txn_abort(txn_);
  }
  Txn(const Txn&) = delete;
  Txn& operator=(const Txn&) = delete;
  int begin(MDB_env* env, unsigned flags) { return mdb_txn_begin(env, nullptr, flags, &txn_); }
  int commit() {
    // LMDB writes the file itself: a limit of its size answers an error.
    os::FileSizeSignalHeld held;
    int rc = mdb_txn_commit(txn_);
    if (rc == 0) held.wrote_all();
    txn_ = nullptr;  // freed whether or not the commit succeeded
    return rc;
  }
  MDB_txn* get() const { return txn_; }

 private:
  MDB_txn* txn_ = nullptr;
};

class Cursor {
 public:
  ~Cursor() {
    if (cursor_) mdb_cursor_close(cursor_);
  }
  int open(MDB_txn* txn, MDB_dbi dbi) { return mdb_cursor_open(txn, dbi, &cursor_); }
  MDB_cursor* get() const { return cursor_; }

 private:
  MDB_cursor* cursor_ = nullptr;
};

// Checks or sets up what an open finds in the file. Output empties the
// records and writes the definition; the other modes compare definitions.
FileStatus prepare(MDB_env* env, OpenMode mode, const KeyedFileDefinition& wanted,
                   MDB_dbi* records) {
  const bool output = mode == OpenMode::kOutput;
  Txn txn;
  if (int rc = txn.begin(env, output ? 0 : MDB_RDONLY); rc != 0) return from_mdb(rc);
  MDB_dbi definition_db;
  int rc = mdb_dbi_open(txn.get(), kDefinitionDb, 0, &definition_db);
  if (rc == MDB_NOTFOUND) {
    if (!output) return FileStatus::kDefinitionMismatch;
    // No definition: only a file with nothing in it at all may become ours.
    MDB_dbi main_db;
    MDB_stat stat;
    if (mdb_dbi_open(txn.get(), nullptr, 0, &main_db) != 0 ||
        mdb_stat(txn.get(), main_db, &stat) != 0 || stat.ms_entries != 0)
      return FileStatus::kDefinitionMismatch;
  } else if (rc != 0) {
    return FileStatus::kDefinitionMismatch;
  } else {
    MDB_val key = val_of(std::string_view(kDefinitionKey));
    MDB_val value;
    KeyedFileDefinition found;
    if (mdb_get(txn.get(), definition_db, &key, &value) != 0 || !decode(value, &found))
      return FileStatus::kDefinitionMismatch;
    if (!output && !(found == wanted)) return FileStatus::kDefinitionMismatch;
  }
  if (!output) {
    if (mdb_dbi_open(txn.get(), kRecordsDb, 0, records) != 0)
      return FileStatus::kDefinitionMismatch;
    return from_mdb(txn.commit());  // a committed handle stays usable
  }
  if ((rc = mdb_dbi_open(txn.get(), kDefinitionDb, MDB_CREATE, &definition_db)) != 0 ||
      (rc = mdb_dbi_open(txn.get(), kRecordsDb, MDB_CREATE, records)) != 0 ||
      (rc = mdb_drop(txn.get(), *records, 0)) != 0)
    return from_mdb(rc);
  unsigned char encoded[kDefinitionSize];
  encode(wanted, encoded);
  MDB_val key = val_of(std::string_view(kDefinitionKey));
  MDB_val value{sizeof encoded, encoded};
  if ((rc = mdb_put(txn.get(), definition_db, &key, &value, 0)) != 0) return from_mdb(rc);
  return from_mdb(txn.commit());
}

}  // namespace

bool KeyedFileDefinition::valid() const {
  return key_length >= 1 && key_length <= kMaxKeyLength && min_length <= max_length &&
         std::size_t{key_offset} + key_length <= min_length;
}

FileStatus KeyedFile::open(os::Env& env, const std::filesystem::path& path, OpenMode mode,
                           const KeyedFileDefinition& definition, std::unique_ptr<KeyedFile>* out) {
  out->reset();
  if (!definition.valid()) return FileStatus::kInvalidBlock;
  const bool output = mode == OpenMode::kOutput;
  const std::string name = os::utf8_of(path);
  os::OpenOptions options;
  options.access = mode == OpenMode::kInput ? os::Access::kRead : os::Access::kReadWrite;
  options.creation = output ? os::Creation::kOpenOrCreate : os::Creation::kOpenExisting;
  std::unique_ptr<os::File> opened;
  if (os::Status s = env.open_file(name, options, &opened); !s.ok()) {
    if (s.is(os::Code::kNotFound))
      return output ? FileStatus::kPermanentError : FileStatus::kFileMissing;
    return from_os(s);
  }

  std::unique_ptr<KeyedFile> file(new KeyedFile);
  file->lock_file_ = std::move(opened);
  file->mode_ = mode;
  file->definition_ = definition;
  // A file that this open created stays behind when a later step fails: it
  // is empty, and removing it could remove a file that another open found.
  auto fail = [&](FileStatus status) {
    file.reset();
    return status;
  };

  // The lock comes before anything is looked at, so that no other open sees
  // the file half set up.
  if (os::Status s = file->lock_file_->lock(
          kLockOffset, 1,
          mode == OpenMode::kInput ? os::LockMode::kShared : os::LockMode::kExclusive,
          os::LockWait::kNoWait);
      !s.ok())
    return fail(from_os(s));
  uint64_t size = 0;
  if (os::Status s = file->lock_file_->size(&size); !s.ok()) return fail(from_os(s));
  // A zero-length file holds nothing: LMDB would set it up as a new file,
  // which only output may do.
  if (size == 0 && !output) return fail(FileStatus::kFileMissing);

  int rc = mdb_env_create(&file->env_);
  if (rc != 0) return fail(from_mdb(rc));
  unsigned flags = MDB_NOSUBDIR | MDB_NOLOCK;
  if (mode == OpenMode::kInput) flags |= MDB_RDONLY;
  // A new file's first pages are written by the open.
  const os::FileSizeSignalHeld held;
  if ((rc = mdb_env_set_maxdbs(file->env_, 2)) != 0 ||
      (rc = mdb_env_set_mapsize(file->env_, kFirstMapSize)) != 0 ||
      (rc = mdb_env_open(file->env_, name.c_str(), flags, 0666)) != 0)
    return fail(from_mdb(rc));
  // A file cut short (a copy that stopped half-way, a full disk) would
  // answer a read of its missing pages with SIGBUS: it is refused instead.
  MDB_envinfo info;
  // The length is the one found before LMDB opened the file: on Windows a
  // writable open sets it to the map's. (A new file, of no length, is set up
  // by the open itself.)
  MDB_stat env_stat;
  if (mdb_env_info(file->env_, &info) != 0 || mdb_env_stat(file->env_, &env_stat) != 0 ||
      (size != 0 &&
       size < (static_cast<std::uint64_t>(info.me_last_pgno) + 1) * env_stat.ms_psize)) {
    // Left as it was found: the length that a writable open gave it goes.
    mdb_env_close(file->env_);
    file->env_ = nullptr;
    uint64_t now = 0;
    if (mode != OpenMode::kInput && file->lock_file_->size(&now).ok() && now != size)
      (void)file->lock_file_->truncate(size);
    return fail(FileStatus::kPermanentError);
  }
  MDB_dbi records;
  if (FileStatus status = prepare(file->env_, mode, definition, &records);
      status != FileStatus::kSuccess)
    return fail(status);
  file->records_ = records;
  *out = std::move(file);
  return FileStatus::kSuccess;
}

KeyedFile::~KeyedFile() {
  if (env_) mdb_env_close(env_);
  lock_file_.reset();  // releases the lock
}

std::span<const std::byte> KeyedFile::key_of(std::span<const std::byte> record) const {
  return record.subspan(definition_.key_offset, definition_.key_length);
}

template <typename Change>
FileStatus KeyedFile::with_room(Change&& change) {
  for (;;) {
    FileStatus status = change();
    if (status != FileStatus::kFileFull) return status;
    // The change was undone whole: retried in a larger map, while there is
    // a larger one to take.
    MDB_envinfo info;
    if (mdb_env_info(env_, &info) != 0 || info.me_mapsize >= kLargestMapSize) return status;
    if (mdb_env_set_mapsize(env_, std::min(info.me_mapsize * 2, kLargestMapSize)) != 0)
      return status;
  }
}

FileStatus KeyedFile::write(std::span<const std::byte> record) {
  if (mode_ == OpenMode::kInput) return FileStatus::kNotOpenForWriting;
  if (record.size() < definition_.min_length || record.size() > definition_.max_length)
    return FileStatus::kBadRecordLength;
  return with_room([&] { return write_once(record); });
}

FileStatus KeyedFile::write_once(std::span<const std::byte> record) {
  MDB_val key = val_of(key_of(record));
  MDB_val value = val_of(record);
  Txn txn;
  if (int rc = txn.begin(env_, 0); rc != 0) return from_mdb(rc);
  if (mode_ == OpenMode::kExtend) {
    Cursor cursor;
    MDB_val last_key, last_value;
    if (int rc = cursor.open(txn.get(), records_); rc != 0) return from_mdb(rc);
    int rc = mdb_cursor_get(cursor.get(), &last_key, &last_value, MDB_LAST);
    if (rc == 0 && mdb_cmp(txn.get(), records_, &key, &last_key) <= 0)
      return FileStatus::kKeyOutOfOrder;
    if (rc != 0 && rc != MDB_NOTFOUND) return from_mdb(rc);
  }
  int rc = mdb_put(txn.get(), records_, &key, &value, MDB_NOOVERWRITE);
  if (rc == MDB_KEYEXIST) return FileStatus::kDuplicateKey;
  if (rc != 0) return from_mdb(rc);
  return from_mdb(txn.commit());
}

FileStatus KeyedFile::rewrite(std::span<const std::byte> record) {
  if (mode_ != OpenMode::kInputOutput) return FileStatus::kNotOpenForUpdate;
  if (record.size() < definition_.min_length || record.size() > definition_.max_length)
    return FileStatus::kBadRecordLength;
  return with_room([&] { return rewrite_once(record); });
}

FileStatus KeyedFile::rewrite_once(std::span<const std::byte> record) {
  MDB_val key = val_of(key_of(record));
  MDB_val value = val_of(record);
  MDB_val old;
  Txn txn;
  if (int rc = txn.begin(env_, 0); rc != 0) return from_mdb(rc);
  int rc = mdb_get(txn.get(), records_, &key, &old);
  if (rc == MDB_NOTFOUND) return FileStatus::kNotFound;
  if (rc != 0 || (rc = mdb_put(txn.get(), records_, &key, &value, 0)) != 0) return from_mdb(rc);
  return from_mdb(txn.commit());
}

FileStatus KeyedFile::erase(std::span<const std::byte> record) {
  if (mode_ != OpenMode::kInputOutput) return FileStatus::kNotOpenForUpdate;
  return with_room([&] { return erase_once(record); });
}

FileStatus KeyedFile::erase_once(std::span<const std::byte> record) {
  MDB_val key = val_of(key_of(record));
  Txn txn;
  if (int rc = txn.begin(env_, 0); rc != 0) return from_mdb(rc);
  int rc = mdb_del(txn.get(), records_, &key, nullptr);
  if (rc == MDB_NOTFOUND) return FileStatus::kNotFound;
  if (rc != 0) return from_mdb(rc);
  return from_mdb(txn.commit());
}

FileStatus KeyedFile::read_key(std::span<std::byte> area, std::size_t* length) {
  if (mode_ != OpenMode::kInput && mode_ != OpenMode::kInputOutput)
    return FileStatus::kNotOpenForReading;
  auto key = key_of(area);
  position_key_.assign(key.begin(), key.end());
  position_ = Position::kAtOrAfterKey;
  FileStatus status = read_at(area, length, true);
  if (status == FileStatus::kEndOfFile) status = FileStatus::kNotFound;
  if (status != FileStatus::kSuccess) position_ = Position::kLost;
  return status;
}

FileStatus KeyedFile::read_next(std::span<std::byte> area, std::size_t* length) {
  if (mode_ != OpenMode::kInput && mode_ != OpenMode::kInputOutput)
    return FileStatus::kNotOpenForReading;
  if (position_ == Position::kEnd || position_ == Position::kLost) return FileStatus::kNoNextRecord;
  return read_at(area, length, false);
}

// Reads the record at the position into `area`. With `exact`, only a record
// whose key is the position key counts (read by key); otherwise the first
// record after the position (read next). On success the record read becomes
// the position.
FileStatus KeyedFile::read_at(std::span<std::byte> area, std::size_t* length, bool exact) {
  Txn txn;
  if (int rc = txn.begin(env_, MDB_RDONLY); rc != 0) return from_mdb(rc);
  Cursor cursor;
  if (int rc = cursor.open(txn.get(), records_); rc != 0) return from_mdb(rc);
  MDB_val key{position_key_.size(), position_key_.data()};
  MDB_val value;
  int rc;
  if (position_ == Position::kBeforeFirst) {
    rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_FIRST);
  } else {
    MDB_val wanted = key;
    rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_SET_RANGE);
    if (rc == 0 && exact && mdb_cmp(txn.get(), records_, &key, &wanted) != 0) rc = MDB_NOTFOUND;
    if (rc == 0 && position_ == Position::kAfterKey &&
        mdb_cmp(txn.get(), records_, &key, &wanted) == 0)
      rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_NEXT);
  }
  if (rc == MDB_NOTFOUND) {
    position_ = Position::kEnd;
    return FileStatus::kEndOfFile;
  }
  if (rc != 0) return from_mdb(rc);
  if (value.mv_size > area.size()) return FileStatus::kPermanentError;
  std::memcpy(area.data(), value.mv_data, value.mv_size);
  *length = value.mv_size;
  const auto* found = static_cast<const std::byte*>(key.mv_data);
  position_key_.assign(found, found + key.mv_size);
  position_ = Position::kAfterKey;
  return FileStatus::kSuccess;
}

FileStatus KeyedFile::start(std::span<const std::byte> record) {
  if (mode_ != OpenMode::kInput && mode_ != OpenMode::kInputOutput)
    return FileStatus::kNotOpenForReading;
  Txn txn;
  if (int rc = txn.begin(env_, MDB_RDONLY); rc != 0) return from_mdb(rc);
  Cursor cursor;
  if (int rc = cursor.open(txn.get(), records_); rc != 0) return from_mdb(rc);
  MDB_val key = val_of(key_of(record));
  MDB_val value;
  int rc = mdb_cursor_get(cursor.get(), &key, &value, MDB_SET_RANGE);
  if (rc == MDB_NOTFOUND) {
    position_ = Position::kLost;
    return FileStatus::kNotFound;
  }
  if (rc != 0) return from_mdb(rc);
  const auto* found = static_cast<const std::byte*>(key.mv_data);
  position_key_.assign(found, found + key.mv_size);
  position_ = Position::kAtOrAfterKey;
  return FileStatus::kSuccess;
}

}  // namespace veltrano::runtime
