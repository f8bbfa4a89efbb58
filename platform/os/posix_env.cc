// The Env of a POSIX system (Linux: byte-range locks are open file
// description locks, F_OFD_SETLK, so that they belong to one open file and
// not to the whole process).
#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <setjmp.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <mutex>

#include "platform/os/env.h"
#include "platform/os/file_size_signal.h"

#if !defined(F_OFD_SETLK)
#error "byte-range locks of one open file (F_OFD_SETLK) are needed"
#endif

namespace veltrano::os {
namespace {

// Groups the system's error numbers by what a caller can do about them. A number with no case of
// its own becomes kIoError, so a failure is not lost for being unknown. The number itself travels
// on in the Status that from_errno builds.
Code code_of_errno(int err) {
  switch (err) {
    case 0:
      return Code::kIoError;  // a failure without a number is still a failure
    case ENOENT:
    case ENOTDIR:
      return Code::kNotFound;
    case EEXIST:
      return Code::kExists;
    case EACCES:
    case EPERM:
    case EROFS:
      return Code::kAccessDenied;
#if EWOULDBLOCK != EAGAIN
    // Where the two names share one value, as on Linux, a second case label would not compile,
    // hence the condition around this line.
    case EWOULDBLOCK:
#endif
    case EAGAIN:
      return Code::kBusy;
    case EDEADLK:
      return Code::kDeadlock;
    case ENOSPC:
    case EDQUOT:
      return Code::kDiskFull;
    // What a growth past the file-size limit answers once FileSizeSignalHeld keeps the signal from
    // ending the process.
    case EFBIG:
      return Code::kFileTooLarge;
    case EISDIR:
    case ENXIO:
    case ELOOP:  // a symbolic link, opened without following it
      return Code::kNotRegularFile;
    case EINVAL:
    case ENAMETOOLONG:
    case EBADF:
      return Code::kInvalidArgument;
    case ENOSYS:
#if ENOTSUP != EOPNOTSUPP
    case ENOTSUP:
#endif
    case EOPNOTSUPP:
    case EXDEV:
      return Code::kNotSupported;
    default:
      return Code::kIoError;
  }
}

// "<what> <path>: <system text>", with the code of err.
Status from_errno(int err, const char* what, const std::string& path) {
  // err arrives by value, so nothing done while the message is built can change which error is
  // reported, even if errno itself changes.
  return Status::error(code_of_errno(err),
                       std::string(what) + " " + path + ": " + std::strerror(err), err);
}

Status from_errno(int err, const char* what, const std::string& from, const std::string& to) {
  return from_errno(err, what, from + " -> " + to);
}

// Offsets and lengths as the system's off_t holds them.
bool fits_off_t(uint64_t value) {
  // A larger value cast to off_t would turn negative. With a 64-bit off_t the last value that
  // passes is 2^63 - 1.
  return value <= static_cast<uint64_t>(std::numeric_limits<off_t>::max());
}

// These are the bits asked for at creation. The process's umask still takes its share: 0666 under
// a umask of 022 gives 0644. A file that exists already keeps the mode it has.
mode_t mode_of(Permissions permissions) {
  switch (permissions) {
    case Permissions::kOthersRead:
      return 0644;
    case Permissions::kGroupRead:
      return 0640;
    case Permissions::kOwnerOnly:
      return 0600;
    case Permissions::kDefault:
      break;
  }
  return 0666;
}

// Closes fd on an error path and answers the errno of the call that failed before, which close()
// could overwrite. It must be called before anything else that may set errno.
int close_keeping_errno(int fd) {
  const int err = errno;
  ::close(fd);
  errno = err;
  return err;
}

// Asked of the system once and kept. File::map and PosixRegion::sync round by it, because mmap()
// and msync() refuse an address or offset that is not on a page boundary.
std::size_t page_size() {
  static const std::size_t size = [] {
    const long n = ::sysconf(_SC_PAGESIZE);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{4096};
  }();
  return size;
}

// Owns one mapping and unmaps it when destroyed, so pointers from data() are valid only as long as
// the region lives. The mapping does not need the file's descriptor: the PosixFile it came from
// may be closed first.
class PosixRegion final : public MappedRegion {
 public:
  // base and mapped: what mmap gave, from a page boundary; the region's
  // bytes start skip bytes into it.
  PosixRegion(std::string path, void* base, std::size_t mapped, std::size_t skip)
      : path_(std::move(path)), base_(base), mapped_(mapped), skip_(skip) {}
  ~PosixRegion() override { ::munmap(base_, mapped_); }

  unsigned char* data() const override { return static_cast<unsigned char*>(base_) + skip_; }
  std::size_t size() const override { return mapped_ - skip_; }

  Status sync(std::size_t offset, std::size_t length) override {
    const std::size_t page = page_size();
    // msync() wants a page boundary, so the start is rounded down and the end is cut to the
    // mapping. With 4096-byte pages, skip_ 100, offset 5000 and length 10, begin is 5100 / 4096 *
    // 4096 = 4096 and end is 5110.
    const std::size_t begin = (skip_ + offset) / page * page;
    const std::size_t end = std::min(mapped_, skip_ + offset + length);
    if (end <= begin) return {};
    if (::msync(static_cast<char*>(base_) + begin, end - begin, MS_SYNC) != 0)
      return from_errno(errno, "sync a mapping of", path_);
    return {};
  }

 private:
  std::string path_;
  void* base_;
  std::size_t mapped_;
  std::size_t skip_;
};

// Compares with the effective user, the one the system checks file access against. For a process
// run as root, process_user and system are both true for a file of user 0.
FileOwner owner_of(const struct stat& st) {
  FileOwner owner;
  owner.id = std::to_string(st.st_uid);
  owner.process_user = st.st_uid == ::geteuid();
  owner.system = st.st_uid == 0;
  return owner;
}

FileInfo info_of(const struct stat& st) {
  FileInfo info;
  info.kind = S_ISREG(st.st_mode)   ? FileKind::kRegular
              : S_ISDIR(st.st_mode) ? FileKind::kFolder
              : S_ISLNK(st.st_mode) ? FileKind::kLink
                                    : FileKind::kOther;
  info.size = static_cast<uint64_t>(st.st_size);
  // st_blocks counts units of 512 bytes whatever the block size of the file system. A file with
  // holes can therefore have less allocated than its size: 8 blocks are 4096 bytes, even where
  // size says a mebibyte.
  info.allocated = static_cast<uint64_t>(st.st_blocks) * 512;
  // Keeps the permission, set-ID and sticky bits and drops the file type, which kind already
  // tells. set_file_mode takes a value of the same form.
  info.mode = static_cast<uint32_t>(st.st_mode & 07777);
  info.identity = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
  info.owner = owner_of(st);
  info.links = static_cast<uint64_t>(st.st_nlink);
  // Nanoseconds since 1970 of the last status change. That time also moves when permissions, owner
  // or link count change, not only when the contents do.
  info.changed = static_cast<uint64_t>(st.st_ctim.tv_sec) * 1000000000u +
                 static_cast<uint64_t>(st.st_ctim.tv_nsec);
  return info;
}

// One open file. It owns fd_ from construction and closes it at destruction, which also gives up
// locks taken through it, unless a duplicate of the descriptor is still open. Reads and writes at
// an offset use pread() and pwrite(), which leave the shared file position alone.
class PosixFile final : public File {
 public:
  PosixFile(std::string path, int fd) : path_(std::move(path)), fd_(fd) {}
  ~PosixFile() override { ::close(fd_); }

  const std::string& path() const override { return path_; }

  // Reads until size bytes are there or the file ends; a short count is success, not an error. In
  // a file of 100 bytes, 50 asked for at 80 gives 20 from the first pread(), 0 from the second,
  // and got = 20. got is set only on success.
  Status read_at(uint64_t offset, void* buffer, std::size_t size, std::size_t* got) override {
    if (!fits_off_t(offset)) return invalid("read");
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      // Past the last offset the system can name there is nothing to read, so this counts as the
      // end of the file.
      if (!fits_off_t(offset + done)) break;
      const ssize_t n = ::pread(fd_, p + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return from_errno(errno, "read", path_);
      }
      if (n == 0) break;
      done += static_cast<std::size_t>(n);
    }
    *got = done;
    return {};
  }

  Status write_at(uint64_t offset, const void* data, std::size_t size) override {
    // The last test catches a sum that wraps around: offset 10 with a size of 2^64 - 5 adds up to
    // 5, which passes both range tests but is below the offset.
    if (!fits_off_t(offset) || !fits_off_t(offset + size) || offset + size < offset)
      return invalid("write");
    const auto* p = static_cast<const char*>(data);
    // A write that straddles the limit is first cut short, and the next one raises the signal.
    // With a limit of 100, 30 bytes at 90 write 10, then the pwrite() at 100 fails with EFBIG. The
    // 10 bytes stay in the file.
    FileSizeSignalHeld held;
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::pwrite(fd_, p + done, size - done, static_cast<off_t>(offset + done));
      if (n < 0) {
        if (errno == EINTR) continue;
        return from_errno(errno, "write", path_);
      }
      // A write that takes nothing and reports no error would keep this loop turning forever, so
      // it is answered as a full disk.
      if (n == 0) return from_errno(ENOSPC, "write", path_);
      done += static_cast<std::size_t>(n);
    }
    // Reached only when no write failed, which spares the destructor its look for a pending
    // signal. The error returns above must leave it out.
    held.wrote_all();
    return {};
  }

  // Writes at the file's own position, which is the end only because open_file sets O_APPEND for
  // options.append. When the system takes the data in several pieces, another writer's append can
  // land between them.
  Status append(const void* data, std::size_t size) override {
    const auto* p = static_cast<const char*>(data);
    FileSizeSignalHeld held;
    std::size_t done = 0;
    while (done < size) {
      const ssize_t n = ::write(fd_, p + done, size - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        return from_errno(errno, "append to", path_);
      }
      if (n == 0) return from_errno(ENOSPC, "append to", path_);
      done += static_cast<std::size_t>(n);
    }
    held.wrote_all();
    return {};
  }

  // Covers the file's contents and its own metadata, not its name in the folder: after a creation,
  // link or rename, sync_directory makes the entry durable.
  Status sync() override {
    if (::fsync(fd_) != 0) return from_errno(errno, "sync", path_);
    return {};
  }

  Status size(uint64_t* out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return from_errno(errno, "look at", path_);
    *out = static_cast<uint64_t>(st.st_size);
    return {};
  }

  Status truncate(uint64_t size) override {
    if (!fits_off_t(size)) return invalid("truncate");
    FileSizeSignalHeld held;  // an extension past the limit
    int rc;
    do {
      rc = ::ftruncate(fd_, static_cast<off_t>(size));
    } while (rc != 0 && errno == EINTR);
    if (rc != 0) return from_errno(errno, "truncate", path_);
    held.wrote_all();
    return {};
  }

  // Device and inode together name the file itself, not its path. Compared with Env::file_identity
  // of the path, they tell whether the path still leads to this open file.
  Status identity(FileIdentity* out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return from_errno(errno, "look at", path_);
    *out = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return {};
  }

  Status owner(FileOwner* out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return from_errno(errno, "look at", path_);
    *out = owner_of(st);
    return {};
  }

  Status info(FileInfo* out) override {
    struct stat st;
    if (::fstat(fd_, &st) != 0) return from_errno(errno, "look at", path_);
    *out = info_of(st);
    return {};
  }

  // Two opens of one file exclude each other even within one process. An exclusive lock needs a
  // descriptor open for writing, a shared one a descriptor open for reading; otherwise the system
  // answers EBADF, here kInvalidArgument. The kernel looks for no deadlock among these locks, so
  // two waiters that block each other stay blocked.
  Status lock(uint64_t offset, uint64_t length, LockMode mode, LockWait wait) override {
    const short type = mode == LockMode::kShared ? F_RDLCK : F_WRLCK;
    const int command = wait == LockWait::kWait ? F_OFD_SETLKW : F_OFD_SETLK;
    return set_lock(command, type, offset, length, "lock");
  }

  // Unlocking does not wait, so the command without waiting serves. A range that is not locked
  // unlocks with success, and unlocking the middle of a locked range leaves both ends locked.
  Status unlock(uint64_t offset, uint64_t length) override {
    return set_lock(F_OFD_SETLK, F_UNLCK, offset, length, "unlock");
  }

  Status locked_elsewhere(uint64_t offset, uint64_t length, bool* held) override {
    struct flock fl;
    // Asks about an exclusive lock because that one conflicts with shared and exclusive locks
    // alike. Nothing is taken, and locks of this same open file do not count. The answer may be
    // out of date as soon as it is given.
    if (Status s = describe(F_WRLCK, offset, length, &fl); !s.ok()) return s;
    if (::fcntl(fd_, F_OFD_GETLK, &fl) != 0)
      return from_errno(errno, "look at the locks of", path_);
    *held = fl.l_type != F_UNLCK;
    return {};
  }

  // A lock on the whole file by flock(), which on a local Linux file system is separate from the
  // byte ranges of lock(): neither kind keeps the other out.
  Status lock_file(LockMode mode, LockWait wait) override {
    const int operation =
        (mode == LockMode::kShared ? LOCK_SH : LOCK_EX) | (wait == LockWait::kNoWait ? LOCK_NB : 0);
    int rc;
    do {
      rc = ::flock(fd_, operation);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return {};
    if (errno == EWOULDBLOCK) {
      return Status::error(Code::kBusy, "lock " + path_ + ": held by another open file", errno);
    }
    return from_errno(errno, "lock", path_);
  }

  Status unlock_file() override {
    if (::flock(fd_, LOCK_UN) != 0) return from_errno(errno, "unlock", path_);
    return {};
  }

  Status allocate(uint64_t offset, uint64_t length) override {
    // posix_fallocate() refuses a length of 0 with EINVAL; here it is simply nothing to do.
    if (length == 0) return {};
    if (!fits_off_t(offset) || !fits_off_t(length) || !fits_off_t(offset + length))
      return invalid("allocate");
    // posix_fallocate answers the error itself, not in errno.
    FileSizeSignalHeld held;
    int rc;
    do {
      // Reserves the blocks, so that later writes into the range do not fail for want of space,
      // and makes the file longer when the range passes its end. That growth is why the signal is
      // held.
      rc = ::posix_fallocate(fd_, static_cast<off_t>(offset), static_cast<off_t>(length));
    } while (rc == EINTR);
    if (rc != 0) return from_errno(rc, "allocate", path_);
    held.wrote_all();
    return {};
  }

  Status discard(uint64_t offset, uint64_t length) override {
    if (length == 0) return {};
    if (!fits_off_t(offset) || !fits_off_t(length) || !fits_off_t(offset + length))
      return invalid("discard");
#if defined(FALLOC_FL_PUNCH_HOLE)
    // The range reads as zeros afterwards and its whole blocks go back to the file system. The
    // size stays as it was, and the system accepts punching only together with KEEP_SIZE. A file
    // system that cannot do it answers EOPNOTSUPP, which becomes the same kNotSupported as in the
    // branch below.
    if (::fallocate(fd_, FALLOC_FL_PUNCH_HOLE | FALLOC_FL_KEEP_SIZE, static_cast<off_t>(offset),
                    static_cast<off_t>(length)) != 0)
      return from_errno(errno, "discard a part of", path_);
    return {};
#else
    return Status::error(Code::kNotSupported, "discard a part of " + path_ + ": no hole punching");
#endif
  }

  Status map(uint64_t offset, std::size_t length, std::unique_ptr<MappedRegion>* out) override {
    // The distance from the page boundary below offset. With 4096-byte pages, offset 5000 gives
    // skip 904: the mapping starts at 4096, is length + 904 bytes long, and the region's data()
    // points 904 bytes into it.
    const std::size_t skip = static_cast<std::size_t>(offset % page_size());
    // mmap() refuses an empty mapping, and the last test keeps length + skip from wrapping around
    // to a small size.
    if (length == 0 || !fits_off_t(offset) || length > SIZE_MAX - skip) return invalid("map");
    void* base = ::mmap(nullptr, length + skip, PROT_READ | PROT_WRITE, MAP_SHARED, fd_,
                        static_cast<off_t>(offset - skip));
    if (base == MAP_FAILED) return from_errno(errno, "map", path_);
#if defined(MADV_POPULATE_WRITE)
    // Its pages made writable at once, in one call, rather than one fault at
    // the first store into each page; where the kernel cannot, the faults
    // come page by page.
    (void)::madvise(base, length + skip, MADV_POPULATE_WRITE);
#endif
    *out = std::make_unique<PosixRegion>(path_, base, length + skip, skip);
    return {};
  }

 private:
  Status invalid(const char* what) const {
    return Status::error(Code::kInvalidArgument,
                         std::string(what) + " " + path_ + ": offset or size out of range");
  }

  // Fills the lock request shared by lock, unlock and locked_elsewhere. A length of 0 is refused
  // because fcntl() reads it as "to the end of the file, however far it grows", which would lock
  // far more than was asked.
  Status describe(short type, uint64_t offset, uint64_t length, struct flock* fl) const {
    if (length == 0 || !fits_off_t(offset) || !fits_off_t(length) || !fits_off_t(offset + length) ||
        offset + length < offset)
      return invalid("lock");
    *fl = {};
    fl->l_type = type;
    fl->l_whence = SEEK_SET;
    fl->l_start = static_cast<off_t>(offset);
    fl->l_len = static_cast<off_t>(length);
    fl->l_pid = 0;  // required by open file description locks
    return {};
  }

  Status set_lock(int command, short type, uint64_t offset, uint64_t length, const char* what) {
    struct flock fl;
    if (Status s = describe(type, offset, length, &fl); !s.ok()) return s;
    int rc;
    do {
      // A waiting lock interrupted by a signal handler starts to wait again, so callers of lock()
      // do not see EINTR.
      rc = ::fcntl(fd_, command, &fl);
    } while (rc != 0 && errno == EINTR);
    if (rc == 0) return {};
    // A lock held elsewhere answers EAGAIN or EACCES, as the system likes.
    if (errno == EACCES || errno == EAGAIN) {
      return Status::error(Code::kBusy,
                           std::string(what) + " " + path_ + ": held by another open file", errno);
    }
    return from_errno(errno, what, path_);
  }

  std::string path_;
  int fd_;
};

// Addresses from symbol() stay valid after this object is gone, since destroying it does not
// unload anything.
class PosixLibrary final : public Library {
 public:
  PosixLibrary(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}
  // No dlclose: the library stays loaded (see env.h).
  const std::string& path() const override { return path_; }
  void* symbol(const std::string& name) const override { return ::dlsym(handle_, name.c_str()); }

 private:
  std::string path_;
  void* handle_;
};

// Owns one reference of the loader's count. Giving it back unloads the library only when no other
// reference is left.
class PosixLibraryHold final : public LibraryHold {
 public:
  PosixLibraryHold(std::string path, void* handle) : path_(std::move(path)), handle_(handle) {}
  ~PosixLibraryHold() override { ::dlclose(handle_); }
  const std::string& path() const override { return path_; }

 private:
  std::string path_;
  void* handle_;
};

class PosixEnv final : public Env {
 public:
  Status open_file(const std::string& path, const OpenOptions& options,
                   std::unique_ptr<File>* out) override {
    // open() would stop at the NUL and open another file than the one named: "a", NUL, "b" would
    // open "a".
    if (path.find('\0') != std::string::npos)
      return Status::error(Code::kInvalidArgument, "open: a path with a NUL byte");
    // Close-on-exec is set by open() itself, not by a later fcntl(), so that a program started by
    // another thread in between does not inherit the descriptor.
    int flags = O_CLOEXEC | (options.access == Access::kRead ? O_RDONLY : O_RDWR);
    switch (options.creation) {
      case Creation::kOpenExisting:
        break;
      case Creation::kCreateNew:
        // With O_EXCL the test and the creation are one step: of several processes that try, one
        // succeeds and the others get kExists. A symbolic link at the path counts as existing.
        flags |= O_CREAT | O_EXCL;
        break;
      case Creation::kOpenOrCreate:
      case Creation::kCreateOrTruncate:
        // Truncation waits until the checks below have passed: a file that
        // is refused keeps what it holds.
        flags |= O_CREAT;
        break;
    }
    if (options.append) flags |= O_APPEND;
    if (options.no_follow) flags |= O_NOFOLLOW;
    // Opening a FIFO for reading would wait for a writer: the check of the
    // kind comes first, without waiting.
    if (options.regular_only) flags |= O_NONBLOCK;

    int fd;
    do {
      fd = ::open(path.c_str(), flags, mode_of(options.permissions));
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) {
      if (errno == ELOOP && options.no_follow) {
        return Status::error(Code::kNotRegularFile, "open " + path + ": a symbolic link", ELOOP);
      }
      return from_errno(errno, "open", path);
    }

    struct stat st;
    // The checks look at the descriptor, not at the path again: the path could lead to another
    // file by now, while the descriptor stays with what was opened.
    if (::fstat(fd, &st) != 0) return from_errno(close_keeping_errno(fd), "look at", path);
    if (options.regular_only && !S_ISREG(st.st_mode)) {
      ::close(fd);
      return Status::error(Code::kNotRegularFile, "open " + path + ": not a regular file");
    }
    if (options.require_own && st.st_uid != ::geteuid()) {
      ::close(fd);
      return Status::error(Code::kWrongOwner, "open " + path + ": owned by user " +
                                                  std::to_string(st.st_uid) + ", not by user " +
                                                  std::to_string(::geteuid()));
    }
    // Undoes the O_NONBLOCK that served only the open, leaving the other status flags, such as
    // O_APPEND, as they are.
    if (options.regular_only) {
      const int now = ::fcntl(fd, F_GETFL);
      if (now < 0 || ::fcntl(fd, F_SETFL, now & ~O_NONBLOCK) != 0)
        return from_errno(close_keeping_errno(fd), "open", path);
    }
    // From here the object owns fd: when the truncation below fails, returning destroys it and
    // closes the descriptor. The error returns above have to close fd themselves.
    auto file = std::make_unique<PosixFile>(path, fd);
    if (options.creation == Creation::kCreateOrTruncate && st.st_size != 0) {
      if (Status s = file->truncate(0); !s.ok()) return s;
    }
    *out = std::move(file);
    return {};
  }

  // Follows symbolic links, so it answers for the file a link leads to. Use link_info to look at
  // the link itself.
  Status file_identity(const std::string& path, FileIdentity* out) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return from_errno(errno, "look at", path);
    *out = FileIdentity{static_cast<uint64_t>(st.st_dev), static_cast<uint64_t>(st.st_ino)};
    return {};
  }

  // Fails with kExists when the new name is taken, unlike rename_file, which replaces it. Both
  // need the two names on one file system; otherwise EXDEV answers kNotSupported.
  Status link_file(const std::string& from, const std::string& to) override {
    if (::link(from.c_str(), to.c_str()) != 0) return from_errno(errno, "link", from, to);
    return {};
  }

  // The replacement is atomic: whoever opens the new name gets the old file or the new one, with
  // no moment in which the name is missing.
  Status rename_file(const std::string& from, const std::string& to) override {
    if (::rename(from.c_str(), to.c_str()) != 0) return from_errno(errno, "rename", from, to);
    return {};
  }

  // Removes the name only. A process that has the file open, or another hard link, keeps the
  // contents until the last of them goes. On Linux a folder answers EISDIR, here kNotRegularFile.
  Status remove_file(const std::string& path) override {
    if (::unlink(path.c_str()) != 0) return from_errno(errno, "remove", path);
    return {};
  }

  // Makes creations, links, renames and removals in the folder durable. Without it a crash can
  // lose the name of a file whose contents were synced.
  Status sync_directory(const std::string& path) override {
    int fd;
    do {
      fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    } while (fd < 0 && errno == EINTR);
    if (fd < 0) return from_errno(errno, "open the folder", path);
    // Some file systems cannot sync a folder (EINVAL): their entries are
    // then as durable as they get.
    if (::fsync(fd) != 0 && errno != EINVAL)
      return from_errno(close_keeping_errno(fd), "sync the folder", path);
    ::close(fd);
    return {};
  }

  Status restrict_to_owner(const std::string& path) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return from_errno(errno, "look at", path);
    // The set-user-ID and set-group-ID bits go too: they hand access on.
    if (::chmod(path.c_str(), st.st_mode & 0700) != 0)
      return from_errno(errno, "restrict to its owner", path);
    return {};
  }

  Status file_info(const std::string& path, FileInfo* out) override {
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) return from_errno(errno, "look at", path);
    *out = info_of(st);
    return {};
  }

  Status link_info(const std::string& path, FileInfo* out) override {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) return from_errno(errno, "look at", path);
    *out = info_of(st);
    return {};
  }

  Status real_path(const std::string& path, std::string* out) override {
    // Given no buffer, realpath() allocates one of the right length, which has to be freed here.
    // Each part of the path must exist, or the call fails.
    char* real = ::realpath(path.c_str(), nullptr);
    if (real == nullptr) return from_errno(errno, "resolve", path);
    *out = real;
    std::free(real);
    return {};
  }

  Status set_file_mode(const std::string& path, uint32_t mode) override {
    // chmod() sets the bits exactly, without the umask that applies at creation. The mask drops
    // the bits that are no permissions.
    if (::chmod(path.c_str(), static_cast<mode_t>(mode & 07777)) != 0)
      return from_errno(errno, "change the permissions of", path);
    return {};
  }

  Status free_space(const std::string& path, uint64_t* bytes) override {
    struct statvfs vfs;
    if (::statvfs(path.c_str(), &vfs) != 0)
      return from_errno(errno, "look at the file system of", path);
    *bytes = uint64_t{vfs.f_bavail} * uint64_t{vfs.f_frsize};
    return {};
  }

  // Answers the soft limit, the one the system enforces, not the ceiling up to which a process may
  // raise it.
  Status file_size_limit(uint64_t* bytes) override {
    struct rlimit lim;
    if (::getrlimit(RLIMIT_FSIZE, &lim) != 0)
      return from_errno(errno, "read", "the file-size limit");
    *bytes = lim.rlim_cur == RLIM_INFINITY ? kNoFileSizeLimit : static_cast<uint64_t>(lim.rlim_cur);
    return {};
  }

  Status load_library(const std::string& path, std::unique_ptr<Library>* out) override {
    // RTLD_NOW makes an unresolved function fail here and not at its first call. RTLD_GLOBAL
    // offers the library's symbols to libraries loaded later and to process_symbol.
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_GLOBAL);
    if (handle == nullptr) {
      const char* why = ::dlerror();
      // dlopen() gives a text but no error number, so whether the file is missing is asked
      // separately. A file that exists but cannot be loaded, for instance because a library it
      // needs is absent, stays kIoError. The text is fetched first, before other calls.
      const bool missing = ::access(path.c_str(), F_OK) != 0 && errno == ENOENT;
      return Status::error(missing ? Code::kNotFound : Code::kIoError,
                           "load " + path + ": " + (why != nullptr ? why : "cannot be loaded"),
                           missing ? ENOENT : 0);
    }
    *out = std::make_unique<PosixLibrary>(path, handle);
    return {};
  }

  // Searches the executable, the libraries it started with, and those that were loaded with
  // RTLD_GLOBAL.
  void* process_symbol(const std::string& name) override {
    return ::dlsym(RTLD_DEFAULT, name.c_str());
  }

  Status image_path_of(const void* address, std::string* path) override {
    Dl_info info{};
    if (address == nullptr || ::dladdr(address, &info) == 0 || info.dli_fname == nullptr)
      return Status::error(Code::kNotFound, "no loaded image holds the address");
    *path = info.dli_fname;
    return {};
  }

  // Succeeds with an empty out when the address lies in the executable or the loader does not know
  // its path as a loaded library: callers must expect no hold on success. An address in no image
  // at all is kNotFound.
  Status hold_library_of(const void* address, std::unique_ptr<LibraryHold>* out) override {
    std::string path;
    if (Status s = image_path_of(address, &path); !s.ok()) return s;
    // A new reference to what is loaded already (never a second load); the
    // executable's own handle is no library that could go.
    void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
    void* executable = ::dlopen(nullptr, RTLD_LAZY);
    // Each dlopen() adds a reference, so this one is given back at once. The executable is not
    // unloaded by that, and its handle can still be compared.
    if (executable != nullptr) ::dlclose(executable);
    if (handle == nullptr || handle == executable) {
      if (handle != nullptr) ::dlclose(handle);
      out->reset();
      return {};
    }
    *out = std::make_unique<PosixLibraryHold>(std::move(path), handle);
    return {};
  }

  Status random_bytes(void* buffer, std::size_t size) override {
    auto* p = static_cast<char*>(buffer);
    std::size_t done = 0;
    while (done < size) {
      // Without flags it waits until the system's random source is ready. A large request may be
      // answered in part, hence the loop.
      const ssize_t n = ::getrandom(p + done, size - done, 0);
      if (n < 0) {
        if (errno == EINTR) continue;
        return from_errno(errno, "read", "the random source");
      }
      done += static_cast<std::size_t>(n);
    }
    return {};
  }

  int64_t now_micros() override {
    // The coarse clock costs no system call; it serves only where it ticks at
    // least every hundredth of a second, the finest unit the suite's time
    // stamps carry. A kernel whose tick is slower gets the precise clock.
    static const clockid_t clock = [] {
#if defined(CLOCK_REALTIME_COARSE)
      struct timespec resolution;
      if (::clock_getres(CLOCK_REALTIME_COARSE, &resolution) == 0 && resolution.tv_sec == 0 &&
          resolution.tv_nsec <= 10'000'000)
        return CLOCK_REALTIME_COARSE;
#endif
      return CLOCK_REALTIME;
    }();
    // Should the chosen clock fail, the precise one is read instead. Both follow the system's wall
    // time, which can be set back, so two calls need not give rising values.
    struct timespec ts;
    if (::clock_gettime(clock, &ts) != 0) ::clock_gettime(CLOCK_REALTIME, &ts);
    return int64_t{ts.tv_sec} * 1000000 + ts.tv_nsec / 1000;
  }

  Status local_time(int64_t unix_micros, LocalTime* out) override {
    // Rounds towards the past, also before 1970.
    int64_t seconds = unix_micros / 1000000;
    int64_t micros = unix_micros % 1000000;
    // Division in C++ cuts towards zero, so a moment before 1970 leaves a negative rest. For
    // -1500000 the quotient is -1 and the rest -500000, corrected to second -2 and microsecond
    // 500000.
    if (micros < 0) {
      micros += 1000000;
      seconds -= 1;
    }
    const time_t t = static_cast<time_t>(seconds);
    // Where time_t is narrower than 64 bits the cast could change the value; comparing it back
    // finds that.
    if (static_cast<int64_t>(t) != seconds)
      return Status::error(Code::kInvalidArgument, "local time: a moment out of range");
    struct tm local;
    // Cleared first, so that a failure which sets no number is told from an older error and
    // reported as EOVERFLOW.
    errno = 0;
    if (::localtime_r(&t, &local) == nullptr)
      return from_errno(errno != 0 ? errno : EOVERFLOW, "local time of", std::to_string(seconds));
    LocalTime lt;
    lt.year = local.tm_year + 1900;
    lt.month = local.tm_mon + 1;
    lt.day = local.tm_mday;
    lt.hour = local.tm_hour;
    lt.minute = local.tm_min;
    lt.second = local.tm_sec;
    lt.microsecond = static_cast<int>(micros);
    lt.weekday = local.tm_wday;
    lt.day_of_year = local.tm_yday + 1;
    lt.utc_offset_seconds = static_cast<int>(local.tm_gmtoff);
    lt.daylight_saving = local.tm_isdst > 0;
    *out = lt;
    return {};
  }

  // A variable that is set but empty gives an empty string, one that is not set gives no value.
  // The text is copied, so a later change of the environment does not reach the caller.
  std::optional<std::string> environment_variable(const std::string& name) override {
    const char* value = std::getenv(name.c_str());
    if (value == nullptr) return std::nullopt;
    return std::string(value);
  }

  char path_list_separator() const override {
    return ':';
  }

  uint64_t process_id() override {
    return static_cast<uint64_t>(::getpid());
  }

  Status wait_socket(int64_t socket, bool for_writing, int timeout_ms, bool* ready) override {
    *ready = false;
    if (socket < 0 || socket > std::numeric_limits<int>::max())
      return Status::error(Code::kInvalidArgument, "wait_socket: no socket");
    struct pollfd p = {};
    p.fd = static_cast<int>(socket);
    // Readability is waited for even when writing is asked about, so ready can mean either. poll()
    // also wakes for an error or a hang-up, so the next call on the socket may well report a
    // failure.
    p.events = static_cast<short>(POLLIN | (for_writing ? POLLOUT : 0));
    // The time left after an interruption, on the monotonic clock.
    struct timespec start = {};
    ::clock_gettime(CLOCK_MONOTONIC, &start);
    // A negative timeout would make poll() wait without end; here it means a look without waiting.
    int left = std::max(0, timeout_ms);
    for (;;) {
      const int n = ::poll(&p, 1, left);
      if (n > 0) {
        *ready = true;
        return {};
      }
      // Time ran out: this is success with ready still false, not an error.
      if (n == 0) return {};
      if (errno != EINTR) return Status::error(code_of_system_error(errno), "poll", errno);
      struct timespec now = {};
      ::clock_gettime(CLOCK_MONOTONIC, &now);
      // The nanosecond part may be negative and corrects the seconds: from 1.9 s to 2.05 s it is
      // 1000 - 850 = 150 ms. Of a timeout of 200 ms, 50 are then left, so repeated interruptions
      // do not stretch the wait.
      const int64_t spent =
          (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
      left = static_cast<int>(std::max<int64_t>(0, timeout_ms - spent));
    }
  }

  bool process_alive(uint64_t pid) override {
    // 0 and the values a pid_t reads as negative name process groups to
    // kill(), not one process.
    if (pid == 0 || pid > static_cast<uint64_t>(std::numeric_limits<pid_t>::max())) return false;
    // Signal 0 is checked but not sent. EPERM means that the process exists and belongs to someone
    // else. A process that has ended but was not yet waited for by its parent still counts as
    // alive, and a number may have been given to a new process.
    return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
  }

  // The registration cannot be taken back, so the callback must stay callable until the process
  // ends. It runs in the child, where only the thread that forked exists.
  void at_fork_child(void (*callback)()) override {
    ::pthread_atfork(nullptr, nullptr, callback);
  }

  bool is_terminal(std::FILE* stream) override {
    // A stream with no descriptor behind it gives -1 here and counts as no terminal.
    const int fd = ::fileno(stream);
    return fd >= 0 && ::isatty(fd) == 1;
  }

  // Linux: every open of the file among /proc/PID/fd (the same device and
  // inode), and the locks of that open from the "lock:" lines of
  // /proc/PID/fdinfo/FD ("lock:\t1: OFDLCK ADVISORY  READ -1 fe:00:1234 5 5",
  // the range from and to, "EOF" for the end of the file).
  Status file_openers(const std::string& path, std::vector<FileOpener>* out) override {
    out->clear();
    struct stat wanted;
    // Follows links, as the stat() of each /proc/PID/fd entry below does, so both sides compare
    // the file itself and another name of it is found too.
    if (::stat(path.c_str(), &wanted) != 0) return from_errno(errno, "stat", path);
    DIR* proc = ::opendir("/proc");
    if (proc == nullptr)
      return Status::error(Code::kNotSupported,
                           "no /proc: the system does not tell who has a file open");
    while (const dirent* process = ::readdir(proc)) {
      const std::string pid_text = process->d_name;
      // Other entries of /proc, such as "meminfo" or "self", are no process numbers.
      if (pid_text.empty() || pid_text.find_first_not_of("0123456789") != std::string::npos)
        continue;
      const std::string fd_folder = "/proc/" + pid_text + "/fd";
      DIR* fds = ::opendir(fd_folder.c_str());
      if (fds == nullptr) continue;  // another user's, or ended meanwhile
      // One entry for each process, however many times it has the file open; the locks of all
      // those opens are gathered in it. The calling process is listed as well if it has the file
      // open.
      FileOpener opener;
      opener.pid = std::strtoull(pid_text.c_str(), nullptr, 10);
      bool opens = false;
      while (const dirent* fd = ::readdir(fds)) {
        if (fd->d_name[0] == '.') continue;
        struct stat st;
        if (::stat((fd_folder + "/" + fd->d_name).c_str(), &st) != 0 ||
            st.st_dev != wanted.st_dev || st.st_ino != wanted.st_ino)
          continue;
        // Noted before the locks are read: a process whose fdinfo cannot be opened is still
        // listed, just without locks from that descriptor.
        opens = true;
        const std::string info = "/proc/" + pid_text + "/fdinfo/" + fd->d_name;
        std::FILE* in = std::fopen(info.c_str(), "r");
        if (in == nullptr) continue;
        char line[512];
        while (std::fgets(line, sizeof line, in) != nullptr) {
          if (std::strncmp(line, "lock:", 5) != 0) continue;
          // The fields after "lock:\tN:": class, kind, READ|WRITE, pid,
          // device:inode, from, to.
          char lock_class[32], kind[32], mode[32], owner[32], file[64], from[32], to[32];
          // Each width is one less than its buffer, for the closing NUL, and "%*s" skips the
          // number such as "1:". A line without all seven fields is passed over.
          if (std::sscanf(line, "lock: %*s %31s %31s %31s %31s %63s %31s %31s", lock_class, kind,
                          mode, owner, file, from, to) != 7)
            continue;
          FileOpener::ByteLock lock;
          // The range names its first and last byte, both included: 5 to 5 is length 1, 10 to 19
          // is length 10. A range to the end of the file has length 0.
          lock.offset = std::strtoull(from, nullptr, 10);
          lock.length =
              std::strcmp(to, "EOF") == 0 ? 0 : std::strtoull(to, nullptr, 10) - lock.offset + 1;
          lock.exclusive = std::strcmp(mode, "WRITE") == 0;
          opener.locks.push_back(lock);
        }
        std::fclose(in);
      }
      ::closedir(fds);
      if (opens) out->push_back(std::move(opener));
    }
    ::closedir(proc);
    return Status();
  }
};

// ---- The signals of a file's growth (file_size_signal.h) --------------------

sigset_t only(int signal) {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, signal);
  return set;
}

// Where on_bus jumps back to. It lives on the stack of run_mapped_stores, so thread_guard may
// point to it only while that call runs.
struct StoreGuard {
  sigjmp_buf jump;
};

// The guard of the thread's mapped stores now running, or null. Of the
// initial-exec model: the handler reads it as a plain load, where a library's
// dynamic thread-local storage may be allocated on first use, which no
// signal handler may do.
__attribute__((tls_model("initial-exec"))) thread_local StoreGuard* thread_guard = nullptr;

// What the process had for SIGBUS before the handler below.
struct sigaction bus_before;

// A SIGBUS that is none of the guarded stores' goes where it went before.
void hand_on_bus(int signal, siginfo_t* info, void* context) {
  // The flag tells which of the two handler fields was set; they may share storage, so the other
  // must not be read.
  if ((bus_before.sa_flags & SA_SIGINFO) != 0) {
    bus_before.sa_sigaction(signal, info, context);
    return;
  }
  const bool sent = info == nullptr || info->si_code <= 0;  // by kill(), not by a fault
  // A sent signal that the process ignored stays ignored. A fault cannot be: returning would run
  // the same instruction into the same fault again and again.
  if (bus_before.sa_handler == SIG_IGN && sent) return;
  if (bus_before.sa_handler != SIG_IGN && bus_before.sa_handler != SIG_DFL) {
    bus_before.sa_handler(signal);
    return;
  }
  // The default action (also for a fault that was ignored, which the system
  // never lets a process ignore): put back, it ends the process when the
  // faulting instruction runs again, or when the sent signal comes again.
  struct sigaction fallback {};
  fallback.sa_handler = SIG_DFL;
  sigemptyset(&fallback.sa_mask);
  ::sigaction(signal, &fallback, nullptr);
  // SIGBUS is not blocked while the handler runs (SA_NODEFER), so the raised signal acts at once
  // unless the thread had blocked it itself. A fault needs no raise, since returning repeats it.
  if (sent) ::raise(signal);
}

void on_bus(int signal, siginfo_t* info, void* context) {
  StoreGuard* guard = thread_guard;
  // BUS_ADRERR is the fault of a page with nothing behind it. Other causes, such as a misaligned
  // access, are handed on even while a guard is set. The fault arrives on the thread that made it,
  // so the thread's own guard is the right one.
  if (guard != nullptr && info != nullptr && info->si_code == BUS_ADRERR)
    ::siglongjmp(guard->jump, 1);
  hand_on_bus(signal, info, context);
}

void install_bus_handler() {
  static std::once_flag once;
  // Installing twice would store on_bus itself in bus_before, and handing a signal on would then
  // call it without end.
  std::call_once(once, [] {
    struct sigaction action {};
    action.sa_sigaction = on_bus;
    // Not held while it runs: a jump out of it leaves the thread's mask as
    // it was.
    action.sa_flags = SA_SIGINFO | SA_NODEFER | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(SIGBUS, &action, &bus_before);
  });
}

}  // namespace

FileSizeSignalHeld::FileSizeSignalHeld() {
  const sigset_t signal = only(SIGXFSZ);
  sigset_t before;
  // True only when this object did the blocking. Inside a hold by the caller, the inner object
  // finds the signal blocked and stays passive, so the outer one alone discards and unblocks. Its
  // wrote_all() must therefore speak for the nested writes too.
  held_ = ::pthread_sigmask(SIG_BLOCK, &signal, &before) == 0 && !sigismember(&before, SIGXFSZ);
}

// The calls here can change errno. The methods above build their Status from errno in the return
// statement, which is evaluated before this destructor runs.
FileSizeSignalHeld::~FileSizeSignalHeld() {
  if (!held_) return;  // the caller holds it back already: left to the caller
  const sigset_t signal = only(SIGXFSZ);
  sigset_t pending;
  if (may_have_raised_ && ::sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
    const struct timespec now = {0, 0};
    // A zero timeout takes a pending signal without waiting. This must come before the unblocking
    // below, which would otherwise deliver the signal and end the process by default. If the
    // signal is gone already, EAGAIN ends the loop.
    while (::sigtimedwait(&signal, nullptr, &now) < 0 && errno == EINTR) {
    }
  }
  ::pthread_sigmask(SIG_UNBLOCK, &signal, nullptr);
}

Status run_mapped_stores(void (*stores)(void* context), void* context) {
  install_bus_handler();
  StoreGuard guard;
  // Set before sigsetjmp() and not changed after it, so its value is still defined when the jump
  // returns. Restoring it gives a surrounding call its guard back: a fault in a nested call is an
  // error of that call alone.
  StoreGuard* const outer = thread_guard;
  // Returns 0 when set up and 1 when on_bus jumps here. The 0 argument leaves the signal mask
  // unsaved, which spares a system call and is enough because the handler does not change the
  // mask.
  if (sigsetjmp(guard.jump, 0) != 0) {
    thread_guard = outer;
    return Status::error(Code::kIoError,
                         "a store into a mapped file: its page is no longer in the file (the file "
                         "was cut short under the mapping)");
  }
  thread_guard = &guard;
  // Keeps the compiler from moving the stores ahead of the line that sets the guard, or, with the
  // second fence, behind the line that takes it away. The handler runs on this same thread, so no
  // fence between processors is needed.
  std::atomic_signal_fence(std::memory_order_seq_cst);
  stores(context);
  std::atomic_signal_fence(std::memory_order_seq_cst);
  thread_guard = outer;
  return {};
}

std::string system_error_text(int system_error) {
  return std::strerror(system_error);
}

// Gives code outside this file the same mapping that the methods here use, so one system error has
// one code throughout.
Code code_of_system_error(int system_error) {
  return code_of_errno(system_error);
}

// The first call builds it, and calls from other threads meanwhile wait for that. Later calls
// answer the same object, which callers share and must not delete.
Env* default_env() {
  static Env* const env = new PosixEnv;  // never destroyed: used until the process ends
  return env;
}

}  // namespace veltrano::os
