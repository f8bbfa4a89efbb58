// LMDB environments of data files: opening with checks, creating without
// overwriting, growing the map, and the transactions of one operation.
//
// Flags, chosen by measurement (bench/recman, 124-byte records, 43-byte key):
// MDB_NOSUBDIR (one file), MDB_NOTLS (a read transaction belongs to the file,
// not to a thread, and is renewed for each operation) and, unless the
// operation must be durable against power loss, MDB_NOSYNC. Without
// MDB_NOSYNC a commit waits for two syncs (hundreds of microseconds here);
// with it, a commit is written into the kernel's cache with write(), which
// survives the death of the process, in 7 to 9 microseconds.
// MDB_WRITEMAP would make a write about 3 µs instead, but is refused for two
// faults it brings: it makes the file as large as the map (sparse), so a full
// disk shows up as SIGBUS on a store into the map instead of an error of the
// commit (status 18); and it maps the bank's file writable into a process
// whose programs pass raw pointers around, where one stray store damages the
// file instead of ending the process with SIGSEGV.
#include "platform/recman/data_file.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "platform/recman/bytes.h"

namespace veltrano::recman {
namespace {

constexpr char kFormat[16] = {'V', 'E', 'L', 'T', 'R', 'A', 'N', 'O',
                              '-', 'R', 'E', 'C', 'M', 'A', 'N', 0x01};
constexpr std::size_t kMinimumMap = std::size_t{64} << 20;
constexpr unsigned kMaxTables = 2 + 1 + kMaxKeys;
constexpr uint32_t kLmdbMagic = 0xBEEFC0DEu;
constexpr std::size_t kLmdbMagicOffset = 16;  // after the page header

MDB_val value_of(const void* p, std::size_t n) {
  return MDB_val{n, const_cast<void*>(p)};
}
MDB_val value_of(const char* s) {
  return value_of(s, std::strlen(s));
}

std::size_t initial_map(off_t file_size) {
  std::size_t m = kMinimumMap;
  while (m < static_cast<std::size_t>(file_size) * 2) m *= 2;
  return m;
}

std::string index_name(std::size_t key) {
  return "key" + std::to_string(key);
}

// A write past the file size limit raises SIGXFSZ, whose default action
// ends the process; the write fails with EFBIG all the same when the signal
// does not end it. For as long as one of these lives, the calling thread
// (the one LMDB writes from) holds the signal back; one that the library's
// own writes raised is then taken off before the thread's mask is given
// back as it was, so that the limit answers 18 and nothing of the caller's
// signal handling changes. Holding it costs two system calls (about 0.3 µs
// here, as much as one getrlimit() to see whether there is a limit at all).
class FileSizeSignalHeld {
 public:
  FileSizeSignalHeld() {
    sigemptyset(&signal_);
    sigaddset(&signal_, SIGXFSZ);
    sigset_t before;
    held_ = pthread_sigmask(SIG_BLOCK, &signal_, &before) == 0 && !sigismember(&before, SIGXFSZ);
  }
  ~FileSizeSignalHeld() {
    if (!held_) return;  // the caller holds it back already: left to the caller
    sigset_t pending;
    if (may_have_raised_ && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
      const struct timespec now = {0, 0};
      while (sigtimedwait(&signal_, nullptr, &now) < 0 && errno == EINTR) {
      }
    }
    pthread_sigmask(SIG_UNBLOCK, &signal_, nullptr);
  }
  FileSizeSignalHeld(const FileSizeSignalHeld&) = delete;
  FileSizeSignalHeld& operator=(const FileSizeSignalHeld&) = delete;

  // The writes all succeeded, so none of them went past the limit.
  void wrote_all() { may_have_raised_ = false; }

 private:
  sigset_t signal_;
  bool held_ = false;
  bool may_have_raised_ = true;
};

struct FdCloser {
  int fd;
  ~FdCloser() { ::close(fd); }
};

// Removes the file that path names (through links) when it is still `file`.
// The name's lock keeps a file that create links into place meanwhile from
// being taken for it.
void remove_if_still(const std::string& path, const struct stat& file, LockFile& locks) {
  char* real = ::realpath(path.c_str(), nullptr);
  if (!real) return;
  struct stat st;
  if (locks.hold_name()) {
    if (::lstat(real, &st) == 0 && st.st_dev == file.st_dev && st.st_ino == file.st_ino)
      ::unlink(real);
    locks.release_name();
  }
  std::free(real);
}

struct EnvCloser {
  MDB_env* env;
  ~EnvCloser() {
    if (env) mdb_env_close(env);
  }
};

}  // namespace

Status status_of_error(int rc) {
  switch (rc) {
    case 0:
      return Status::kSuccess;
    case ENOSPC:
    case EFBIG:
    case EDQUOT:
    case MDB_MAP_FULL:
      return Status::kDiskFull;
    case MDB_INVALID:
    case MDB_VERSION_MISMATCH:
    case MDB_INCOMPATIBLE:
      return Status::kNotOurFile;
    case ENOENT:
      return Status::kFileNotFound;
    case EACCES:
    case EPERM:
      return Status::kPermissionError;
    default:
      return Status::kIoError;
  }
}

DataFile::~DataFile() {
  drop_reader();
  if (env_) mdb_env_close(env_);
}

Status DataFile::open(const std::string& path, std::unique_ptr<DataFile>* out) {
  // The name may be deleted or replaced while it is opened; another look
  // follows it (and finds it missing, or names the file that took its
  // place). A name that changes at every look answers as a missing file.
  Status s = Status::kFileNotFound;
  bool moved = true;
  for (int attempt = 0; attempt < 3 && moved; ++attempt) {
    moved = false;
    s = open_once(path, out, &moved);
  }
  return s;
}

Status DataFile::open_once(const std::string& path, std::unique_ptr<DataFile>* out, bool* moved) {
  // Look before LMDB does: it would turn an empty file into a new
  // environment, it maps pages of a file cut short without noticing, so that
  // reading them would end the process with SIGBUS, and its open of a FIFO
  // would wait for a writer for ever. The descriptor stays open until LMDB
  // has opened the name, so that the file looked at keeps its identity.
  const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  if (fd < 0) {
    return errno == ENOENT || errno == ENOTDIR ? Status::kFileNotFound
                                               : status_of_file_error(errno);
  }
  const FdCloser looked_at{fd};
  struct stat st;
  uint8_t head[kLmdbMagicOffset + 4];
  if (::fstat(fd, &st) != 0) return Status::kIoError;
  if (!S_ISREG(st.st_mode)) return Status::kInvalidFileName;
  if (st.st_size == 0) return Status::kNotOurFile;
  if (::pread(fd, head, sizeof head, 0) != static_cast<ssize_t>(sizeof head) ||
      load_native<uint32_t>(head + kLmdbMagicOffset) != kLmdbMagic) {
    return Status::kNotOurFile;
  }

  std::unique_ptr<DataFile> file(new DataFile());
  file->path_ = path;
  file->device_ = st.st_dev;
  file->inode_ = st.st_ino;
  CompanionId lmdb_lock;
  Status s = prepare_lmdb_lock(path, st.st_uid, &lmdb_lock);
  if (s == Status::kSuccess) s = file->locks_.open(path, st.st_uid);
  if (s != Status::kSuccess) return s;

  int rc;
  {
    // LMDB sizes its lock file, and writes the first pages of a file it
    // makes itself.
    const FileSizeSignalHeld held;
    rc = file->open_environment(st.st_size, 0);
    file->writable_ = rc == 0;
    if (rc == EACCES || rc == EROFS) rc = file->open_environment(st.st_size, MDB_RDONLY);
  }
  if (rc != 0) return status_of_error(rc);
  file->syncing_ = false;
  s = same_lmdb_lock(path, lmdb_lock);
  if (s != Status::kSuccess) return s;

  // One view: the last page of the newest commit, then the size of the file
  // LMDB holds. A writer writes its pages before the meta page that names
  // them, and the file never shrinks, so only a file cut short fails this,
  // however much others write meanwhile.
  MDB_envinfo info;
  MDB_stat est;
  int lmdb_fd = -1;
  struct stat now;
  if (mdb_env_info(file->env_, &info) != 0 || mdb_env_stat(file->env_, &est) != 0 ||
      mdb_env_get_fd(file->env_, &lmdb_fd) != 0 || ::fstat(lmdb_fd, &now) != 0) {
    return Status::kIoError;
  }
  if (now.st_dev != st.st_dev || now.st_ino != st.st_ino || info.me_last_txnid == 0) {
    // LMDB opened another file than the one looked at: the name was deleted
    // or replaced meanwhile, and LMDB makes a missing file into a new store.
    // A store that nobody ever committed to is never one of ours (create
    // links a file into place after its first commit): it goes again, while
    // LMDB's descriptor keeps its inode from being given to another file.
    if (info.me_last_txnid == 0) remove_if_still(path, now, file->locks_);
    mdb_env_close(file->env_);
    file->env_ = nullptr;
    *moved = true;
    return Status::kFileNotFound;
  }
  if (static_cast<uint64_t>(now.st_size) < (uint64_t{info.me_last_pgno} + 1) * est.ms_psize) {
    return Status::kIoError;
  }
  int dead = 0;
  mdb_reader_check(file->env_, &dead);

  MDB_txn* txn = nullptr;
  rc = mdb_txn_begin(file->env_, nullptr, MDB_RDONLY, &txn);
  if (rc != 0) return status_of_error(rc);
  s = file->open_tables(txn);
  if (s != Status::kSuccess) {
    mdb_txn_abort(txn);
    return s;
  }
  rc = mdb_txn_commit(txn);  // keeps the table handles
  if (rc != 0) return status_of_error(rc);
  *out = std::move(file);
  return Status::kSuccess;
}

int DataFile::open_environment(off_t file_size, unsigned flags) {
  if (env_) mdb_env_close(env_);
  env_ = nullptr;
  int rc = mdb_env_create(&env_);
  if (rc != 0) {
    env_ = nullptr;
    return rc;
  }
  mdb_env_set_maxdbs(env_, kMaxTables);
  mdb_env_set_mapsize(env_, initial_map(file_size));
  rc = mdb_env_open(env_, path_.c_str(), MDB_NOSUBDIR | MDB_NOTLS | MDB_NOSYNC | flags, 0644);
  if (rc != 0) {
    mdb_env_close(env_);
    env_ = nullptr;
  }
  return rc;
}

Status DataFile::open_tables(MDB_txn* txn) {
  MDB_val k = value_of("format"), v;
  if (mdb_dbi_open(txn, "meta", 0, &meta_) != 0) return Status::kNotOurFile;
  if (mdb_get(txn, meta_, &k, &v) != 0 || v.mv_size != sizeof kFormat ||
      std::memcmp(v.mv_data, kFormat, sizeof kFormat) != 0) {
    return Status::kNotOurFile;
  }
  k = value_of("spec");
  if (mdb_get(txn, meta_, &k, &v) != 0 ||
      parse_file_spec(static_cast<const uint8_t*>(v.mv_data), v.mv_size, &layout_) !=
          Status::kSuccess) {
    return Status::kNotOurFile;
  }
  if (mdb_dbi_open(txn, "records", MDB_INTEGERKEY, &records_) != 0) return Status::kNotOurFile;
  for (std::size_t i = 0; i < layout_.keys.size(); ++i) {
    MDB_dbi dbi;
    if (mdb_dbi_open(txn, index_name(i).c_str(), 0, &dbi) != 0) return Status::kNotOurFile;
    indexes_.push_back(dbi);
  }
  return Status::kSuccess;
}

Status DataFile::create(const std::string& path, const FileLayout& layout, bool sync) {
  struct stat st;
  if (::lstat(path.c_str(), &st) == 0) return Status::kFileExists;
  uint64_t nonce = 0;
  if (getrandom(&nonce, sizeof nonce, 0) != sizeof nonce) nonce = static_cast<uint64_t>(::getpid());
  const std::size_t slash = path.find_last_of('/');
  const std::string dir = slash == std::string::npos ? std::string(".") : path.substr(0, slash);
  const std::string temp =
      dir + "/.recman-new-" + std::to_string(::getpid()) + "-" + std::to_string(nonce);
  const std::string temp_lock = temp + "-lock";
  auto cleanup = [&] {
    ::unlink(temp.c_str());
    ::unlink(temp_lock.c_str());
  };

  Status s = Status::kSuccess;
  const FileSizeSignalHeld held;
  {
    EnvCloser closer{nullptr};
    if (mdb_env_create(&closer.env) != 0) return Status::kCannotCreate;
    mdb_env_set_maxdbs(closer.env, kMaxTables);
    mdb_env_set_mapsize(closer.env, kMinimumMap);
    int rc = mdb_env_open(closer.env, temp.c_str(),
                          MDB_NOSUBDIR | MDB_NOTLS | (sync ? 0u : unsigned{MDB_NOSYNC}), 0644);
    if (rc != 0) {
      cleanup();
      return status_of_error(rc) == Status::kDiskFull ? Status::kDiskFull : Status::kCannotCreate;
    }
    MDB_txn* txn = nullptr;
    rc = mdb_txn_begin(closer.env, nullptr, 0, &txn);
    MDB_dbi meta = 0, records = 0;
    if (rc == 0) rc = mdb_dbi_open(txn, "meta", MDB_CREATE, &meta);
    if (rc == 0) rc = mdb_dbi_open(txn, "records", MDB_CREATE | MDB_INTEGERKEY, &records);
    for (std::size_t i = 0; rc == 0 && i < layout.keys.size(); ++i) {
      MDB_dbi dbi;
      rc = mdb_dbi_open(txn, index_name(i).c_str(), MDB_CREATE, &dbi);
    }
    const std::vector<uint8_t> spec = encode_file_spec(layout);
    MDB_val k, v;
    if (rc == 0) {
      k = value_of("format");
      v = value_of(kFormat, sizeof kFormat);
      rc = mdb_put(txn, meta, &k, &v, 0);
    }
    if (rc == 0) {
      k = value_of("spec");
      v = value_of(spec.data(), spec.size());
      rc = mdb_put(txn, meta, &k, &v, 0);
    }
    if (rc == 0) {
      uint8_t counters[16] = {};
      const uint32_t first = 1;
      const uint64_t stamp = 1;
      std::memcpy(counters, &first, 4);
      std::memcpy(counters + 8, &stamp, 8);
      k = value_of("counters");
      v = value_of(counters, sizeof counters);
      rc = mdb_put(txn, meta, &k, &v, 0);
    }
    if (rc == 0) {
      rc = mdb_txn_commit(txn);
    } else if (txn) {
      mdb_txn_abort(txn);
    }
    if (rc != 0)
      s = status_of_error(rc) == Status::kDiskFull ? Status::kDiskFull : Status::kCannotCreate;
    if (s == Status::kSuccess && sync && mdb_env_sync(closer.env, 1) != 0)
      s = Status::kCannotCreate;
  }
  if (s != Status::kSuccess) {
    cleanup();
    return s;
  }
  // link() refuses an existing name: of two creators, the second gets 59
  // and the first one's file, perhaps already written to, stays as it is.
  // Under the name's lock, so that an open taking away a store that LMDB
  // made under the name does not take this file instead.
  LockFile names;
  s = names.open(path, ::geteuid());
  if (s == Status::kSuccess && !names.hold_name()) s = Status::kIoError;
  if (s != Status::kSuccess) {
    cleanup();
    return s;
  }
  if (::link(temp.c_str(), path.c_str()) != 0) {
    const int err = errno;
    cleanup();
    if (err == EEXIST) return Status::kFileExists;
    if (err == ENOSPC || err == EDQUOT) return Status::kDiskFull;
    return Status::kCannotCreate;
  }
  cleanup();
  if (sync) {
    int dfd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      ::fsync(dfd);
      ::close(dfd);
    }
  }
  return Status::kSuccess;
}

Status DataFile::begin_read(MDB_txn** txn) {
  for (int attempt = 0; attempt < 4; ++attempt) {
    int rc;
    if (reader_) {
      rc = mdb_txn_renew(reader_);
      if (rc != 0) drop_reader();
    } else {
      rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &reader_);
      if (rc != 0) reader_ = nullptr;
    }
    if (rc == 0) {
      ++read_epoch_;
      *txn = reader_;
      return Status::kSuccess;
    }
    // Another process grew the map: follow it.
    if (rc != MDB_MAP_RESIZED || mdb_env_set_mapsize(env_, 0) != 0) return status_of_error(rc);
  }
  return Status::kIoError;
}

void DataFile::end_read() {
  if (reader_) mdb_txn_reset(reader_);
}

void DataFile::drop_reader() {
  // Cursors of a read transaction are closed on their own, before or after it.
  for (auto& c : cursors_) {
    if (c.cursor) mdb_cursor_close(c.cursor);
  }
  cursors_.clear();
  if (reader_) mdb_txn_abort(reader_);
  reader_ = nullptr;
}

Status DataFile::read_cursor(MDB_dbi dbi, MDB_cursor** cursor) {
  if (dbi >= cursors_.size()) cursors_.resize(dbi + 1);
  CachedCursor& c = cursors_[dbi];
  int rc = 0;
  if (!c.cursor) {
    rc = mdb_cursor_open(reader_, dbi, &c.cursor);
    if (rc != 0) c.cursor = nullptr;
  } else if (c.epoch != read_epoch_) {
    rc = mdb_cursor_renew(reader_, c.cursor);
  }
  if (rc != 0) return status_of_error(rc);
  c.epoch = read_epoch_;
  *cursor = c.cursor;
  return Status::kSuccess;
}

Status DataFile::begin_write(MDB_txn** txn, bool sync) {
  if (!writable_) return Status::kAccessDenied;
  if (sync != syncing_) {
    // MDB_NOSYNC may change between transactions; a synced commit also
    // flushes whatever earlier commits left in the cache.
    if (mdb_env_set_flags(env_, MDB_NOSYNC, sync ? 0 : 1) != 0) return Status::kIoError;
    syncing_ = sync;
  }
  for (int attempt = 0; attempt < 4; ++attempt) {
    int rc = mdb_txn_begin(env_, nullptr, 0, txn);
    if (rc == 0) return Status::kSuccess;
    if (rc != MDB_MAP_RESIZED || mdb_env_set_mapsize(env_, 0) != 0) return status_of_error(rc);
  }
  return Status::kIoError;
}

int DataFile::commit(MDB_txn* txn) {
  FileSizeSignalHeld held;
  const int rc = mdb_txn_commit(txn);
  if (rc == 0) held.wrote_all();
  return rc;
}

Status DataFile::commit_error(int rc) const {
  if (rc != EIO) return status_of_error(rc);
  // A short write leaves less than a block of room; a little more is
  // allowed for other writers that came between.
  constexpr uint64_t kLittleRoom = uint64_t{1} << 20;
  int fd = -1;
  struct stat st;
  if (mdb_env_get_fd(env_, &fd) != 0 || ::fstat(fd, &st) != 0) return Status::kIoError;
  struct statvfs vfs;
  if (::fstatvfs(fd, &vfs) == 0 && uint64_t{vfs.f_bavail} * vfs.f_frsize < kLittleRoom) {
    return Status::kDiskFull;
  }
  struct rlimit lim;
  if (::getrlimit(RLIMIT_FSIZE, &lim) == 0 && lim.rlim_cur != RLIM_INFINITY &&
      static_cast<uint64_t>(st.st_size) + kLittleRoom > lim.rlim_cur) {
    return Status::kDiskFull;
  }
  return Status::kIoError;
}

bool DataFile::grow() {
  MDB_envinfo info;
  if (mdb_env_info(env_, &info) != 0) return false;
  drop_reader();
  return mdb_env_set_mapsize(env_, info.me_mapsize * 2) == 0;
}

Counters DataFile::read_counters(MDB_txn* txn, int* rc) const {
  Counters c;
  MDB_val k = value_of("counters"), v;
  *rc = mdb_get(txn, meta_, &k, &v);
  if (*rc == 0 && v.mv_size < 16) *rc = MDB_CORRUPTED;
  if (*rc != 0) return c;
  const uint8_t* p = static_cast<const uint8_t*>(v.mv_data);
  c.next_address = load_native<uint32_t>(p);
  c.next_stamp = load_native<uint64_t>(p + 8);
  return c;
}

int DataFile::write_counters(MDB_txn* txn, const Counters& c) const {
  uint8_t bytes[16] = {};
  std::memcpy(bytes, &c.next_address, 4);
  std::memcpy(bytes + 8, &c.next_stamp, 8);
  MDB_val k = value_of("counters"), v = value_of(bytes, sizeof bytes);
  return mdb_put(txn, meta_, &k, &v, 0);
}

namespace {
// The highest address in the records table: 0, MDB_NOTFOUND or an error.
int last_address(MDB_txn* txn, MDB_dbi records, uint32_t* out) {
  MDB_cursor* cur = nullptr;
  int rc = mdb_cursor_open(txn, records, &cur);
  if (rc != 0) return rc;
  MDB_val k, v;
  rc = mdb_cursor_get(cur, &k, &v, MDB_LAST);
  if (rc == 0 && k.mv_size != sizeof *out) rc = MDB_CORRUPTED;
  if (rc == 0) *out = load_native<uint32_t>(k.mv_data);
  mdb_cursor_close(cur);
  return rc;
}
}  // namespace

int DataFile::next_address(MDB_txn* txn, const Counters& c, uint32_t* out) const {
  uint32_t last = 0;
  const int rc = last_address(txn, records_, &last);
  if (rc != 0 && rc != MDB_NOTFOUND) return rc;
  // 0 stands for "past the last address", in the counters as here.
  const uint32_t after_last = rc == 0 ? last + 1 : 1;
  *out = after_last == 0 || c.next_address == 0 ? 0 : std::max(after_last, c.next_address);
  return 0;
}

int DataFile::retire_address(MDB_txn* txn, uint32_t address) const {
  uint32_t last = 0;
  int rc = last_address(txn, records_, &last);
  if (rc == 0 && last > address) return 0;  // the next address is past it anyway
  if (rc != 0 && rc != MDB_NOTFOUND) return rc;
  Counters c = read_counters(txn, &rc);
  if (rc != 0) return rc;
  if (c.next_address == 0 || c.next_address > address) return 0;
  c.next_address = address + 1;  // 0 after the last address: none left
  return write_counters(txn, c);
}

}  // namespace veltrano::recman
