// Env: everything the platform layers ask of the operating system, behind
// one small interface, so that the run-time, the record manager and the
// suite services run on POSIX and on Windows alike and so that tests can
// put a wrapper in between that injects faults (an I/O error, a full disk,
// a file-size limit) without touching the process's real limits.
//
// Paths are UTF-8 byte strings in the system's own spelling; this layer
// does not rewrite separators or resolve anything.
//
// Thread safety: an Env is safe to use from several threads at once. A File
// is too, for read_at/write_at/sync/size and the lock calls (there is no
// shared cursor); closing it (destroying it) must not race with other calls
// on it.
//
// Failures come back as Status values (platform/os/status.h); nothing here
// throws. Results are written through pointer arguments, which are left
// untouched unless the call succeeds.
#ifndef VELTRANO_PLATFORM_OS_ENV_H_
#define VELTRANO_PLATFORM_OS_ENV_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/status.h"

namespace veltrano::os {

// What names one file on one machine, whatever the path it was reached by:
// device and inode number on POSIX, volume serial number and file index on
// Windows. Two open files with equal identities are the same file.
struct FileIdentity {
  uint64_t device = 0;
  uint64_t index = 0;
  friend bool operator==(const FileIdentity&, const FileIdentity&) = default;
};

// Who owns a file. The id compares the owners of two files; the flags say
// what the process makes of the owner.
struct FileOwner {
  // POSIX: the user id in decimal; Windows: the owner's security identifier
  // as text ("S-1-5-21-...").
  std::string id;
  // The process's (effective) user; on Windows also the default owner of the
  // files it creates (Administrators, in an elevated process).
  bool process_user = false;
  // The system's own: POSIX root; Windows SYSTEM or Administrators.
  bool system = false;
  friend bool operator==(const FileOwner&, const FileOwner&) = default;
};

enum class Access { kRead, kReadWrite };

enum class Creation {
  kOpenExisting,      // kNotFound when there is no such file
  kCreateNew,         // exclusive: kExists when the name is taken (by anything)
  kOpenOrCreate,      // the file as it is, or a new empty one
  kCreateOrTruncate,  // a new empty one, or the existing one cut to 0 bytes
};

// Who may use a file that an open creates (an existing file keeps its own).
// POSIX: the permission bits before the umask; Windows: kOwnerOnly is a
// protected DACL granting the owner alone, the others inherit the folder's.
enum class Permissions {
  kDefault,     // 0666: read and write for all the umask leaves
  kOthersRead,  // 0644
  kGroupRead,   // 0640
  kOwnerOnly,   // 0600
};

struct OpenOptions {
  Access access = Access::kRead;
  Creation creation = Creation::kOpenExisting;
  Permissions permissions = Permissions::kDefault;
  // Every append() goes to the end of the file as it is at that moment, in
  // one piece with respect to other appenders (POSIX O_APPEND, Windows
  // FILE_APPEND_DATA). REQUIRES: access == kReadWrite.
  bool append = false;
  // A last path component that is a symbolic link (or another reparse point)
  // is refused with kNotRegularFile instead of followed. Links further up
  // the path are followed.
  bool no_follow = false;
  // A file owned by another user than the process's (effective) user is
  // refused with kWrongOwner.
  bool require_own = false;
  // Anything but a regular file (a folder, FIFO, socket, device) is refused
  // with kNotRegularFile. The check never blocks: a FIFO without a writer is
  // refused at once, not waited on. Set to false only to open a device on
  // purpose (the null device as a log).
  bool regular_only = true;
};

// kLink only from Env::link_info: a symbolic link (on Windows, any reparse
// point) that is not followed.
enum class FileKind { kRegular, kFolder, kLink, kOther };

// What file_info tells about a file.
struct FileInfo {
  FileKind kind = FileKind::kOther;
  uint64_t size = 0;
  // Bytes it takes on disk (less than size for a file with holes).
  uint64_t allocated = 0;
  // Its permission bits as POSIX writes them (0644). Windows has no such
  // bits: 0600 when its access list grants nobody but the process's user,
  // 0644 otherwise, without the write bits for a read-only file.
  uint32_t mode = 0;
  FileIdentity identity;
  FileOwner owner;
  // How many names (hard links) the file has; 1 for a file of one name.
  uint64_t links = 0;
  // When its contents or its names last changed, or it was made, in the
  // system's own units: POSIX's status change time in nanoseconds, on
  // Windows the later of its creation and last write times. Equal readings
  // of one file tell that nothing wrote it between them (as closely as the
  // system's clock of files tells).
  uint64_t changed = 0;
};

enum class LockMode { kShared, kExclusive };
enum class LockWait { kNoWait, kWait };

// Bytes of a file mapped into memory, read-write and shared: a store is seen
// at once by every other mapping of the file and by its readers (in this
// process and others), and reaches the file without a write call; it
// survives the death of the process. Destroying the region unmaps it.
class MappedRegion {
 public:
  MappedRegion() = default;
  MappedRegion(const MappedRegion&) = delete;
  MappedRegion& operator=(const MappedRegion&) = delete;
  virtual ~MappedRegion() = default;

  virtual unsigned char* data() const = 0;
  virtual std::size_t size() const = 0;
  // Brings the bytes [offset, offset + length) of the region (and the file's
  // size) to stable storage. REQUIRES: the range lies inside the region.
  virtual Status sync(std::size_t offset, std::size_t length) = 0;
};

// An open file. Destroying it closes it and releases every lock it holds.
class File {
 public:
  File() = default;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  virtual ~File() = default;

  // The path it was opened by.
  virtual const std::string& path() const = 0;

  // Reads up to size bytes at offset into buffer; *got tells how many came
  // (fewer only at the end of the file; 0 at or past it). Retries
  // interrupted and partial reads itself.
  virtual Status read_at(uint64_t offset, void* buffer, std::size_t size, std::size_t* got) = 0;
  // Writes all size bytes at offset, or fails (kDiskFull, kFileTooLarge,
  // kIoError, ...); after a failure an unknown part may have been written.
  // A write past the process's file-size limit answers kFileTooLarge: the
  // signal by which POSIX would end the process is held back around every
  // growth (write_at, append, truncate, allocate; file_size_signal.h).
  // REQUIRES: opened with kReadWrite, not append.
  virtual Status write_at(uint64_t offset, const void* data, std::size_t size) = 0;
  // Writes all size bytes at the end. REQUIRES: opened with append.
  virtual Status append(const void* data, std::size_t size) = 0;
  // Brings what was written, and the file's size, to stable storage.
  // Windows does it only for a file opened for writing.
  virtual Status sync() = 0;
  virtual Status size(uint64_t* out) = 0;
  // Cuts or extends (with zero bytes) to the size given.
  virtual Status truncate(uint64_t size) = 0;
  virtual Status identity(FileIdentity* out) = 0;
  virtual Status owner(FileOwner* out) = 0;
  // What the open file is, as file_info tells it of a name: the file this
  // File has open, whatever its path names by now (POSIX fstat), so that a
  // check of it and what is done with it concern one file.
  virtual Status info(FileInfo* out) = 0;

  // Byte-range locks, advisory and held by this open file (this File object),
  // not by the process: a second File of the same process on the same file
  // contends with the first just as another process does; a fork's child
  // does not take them over on POSIX (open file description locks).
  // The range may lie past the end of the file. On Windows a locked range
  // refuses reads and writes through other handles, so lock a separate lock
  // file, or bytes past the data, not the data itself.
  //
  // kNoWait: a range held elsewhere in a conflicting mode answers kBusy.
  // kWait: waits until it is free (kDeadlock when the system sees a cycle).
  // REQUIRES: length > 0; the range is not held by this File already (to
  // change a range's mode, unlock it first: only POSIX converts in place).
  virtual Status lock(uint64_t offset, uint64_t length, LockMode mode, LockWait wait) = 0;
  // REQUIRES: exactly a range that lock() took on this File.
  virtual Status unlock(uint64_t offset, uint64_t length) = 0;
  // Whether another open file holds a lock that would keep this File from
  // an exclusive lock on the range. May take and drop the range itself to
  // find out (Windows). On Windows, kNotSupported where the range overlaps
  // one that this File holds shared: no call there sees past the File's own
  // shared lock to another's, and dropping it to look would let a writer in.
  virtual Status locked_elsewhere(uint64_t offset, uint64_t length, bool* held) = 0;

  // A lock of the whole file, held by this open file as the byte-range locks
  // are, and apart from them: POSIX flock (which does not see byte-range
  // locks, nor they it), Windows a lock on the last byte a file can have.
  // Every user of one file's whole-file lock must take it through this call.
  // kNoWait: held elsewhere in a conflicting mode answers kBusy.
  // REQUIRES: not held by this File already.
  virtual Status lock_file(LockMode mode, LockWait wait) = 0;
  // REQUIRES: lock_file succeeded on this File.
  virtual Status unlock_file() = 0;

  // Makes sure that every block of [offset, offset + length) exists on disk,
  // extending the file (with zero bytes) where it is shorter: kDiskFull (or
  // kFileTooLarge) now rather than at a later store through a mapping, where
  // the system could only end the process.
  virtual Status allocate(uint64_t offset, uint64_t length) = 0;
  // Gives the blocks of [offset, offset + length) back to the file system,
  // keeping the file's size; the range then reads as zero bytes.
  // kNotSupported where the file system cannot, and nothing changes.
  virtual Status discard(uint64_t offset, uint64_t length) = 0;
  // Maps length bytes from offset (see MappedRegion). The bytes must exist
  // in the file (allocate them first): on POSIX a store past the file's end
  // ends the process, unless it runs through run_mapped_stores
  // (file_size_signal.h), where it answers an error. REQUIRES: opened with
  // kReadWrite, not append; length > 0; the File outlives the region.
  virtual Status map(uint64_t offset, std::size_t length, std::unique_ptr<MappedRegion>* out) = 0;
};

// A loaded shared library (.so, .dll). It stays loaded for the rest of the
// process, also after this object goes: code it holds may still be running
// through pointers handed out.
class Library {
 public:
  Library() = default;
  Library(const Library&) = delete;
  Library& operator=(const Library&) = delete;
  virtual ~Library() = default;

  virtual const std::string& path() const = 0;
  // The address of an exported symbol spelled exactly so, or nullptr.
  virtual void* symbol(const std::string& name) const = 0;
};

// A counted reference to a library already loaded: the library stays loaded
// at least while the reference lives, whoever else unloads it (a caller's
// dlclose or FreeLibrary), and destroying the reference gives the count back.
class LibraryHold {
 public:
  LibraryHold() = default;
  LibraryHold(const LibraryHold&) = delete;
  LibraryHold& operator=(const LibraryHold&) = delete;
  virtual ~LibraryHold() = default;

  // The path of the library's file as the system reports it.
  virtual const std::string& path() const = 0;
};

// A moment as a calendar in the local time zone shows it.
struct LocalTime {
  int year = 0;                // 1970 ...
  int month = 0;               // 1 ... 12
  int day = 0;                 // 1 ... 31
  int hour = 0;                // 0 ... 23
  int minute = 0;              // 0 ... 59
  int second = 0;              // 0 ... 60 (a leap second)
  int microsecond = 0;         // 0 ... 999999
  int weekday = 0;             // 0 Sunday ... 6 Saturday
  int day_of_year = 0;         // 1 ... 366
  int utc_offset_seconds = 0;  // local time minus UTC
  bool daylight_saving = false;
};

// The file-size limit when there is none.
inline constexpr uint64_t kNoFileSizeLimit = UINT64_MAX;

// A process that has a file open, and the byte-range locks it holds there.
struct FileOpener {
  struct ByteLock {
    uint64_t offset = 0, length = 0;  // length 0: to the end of any file
    bool exclusive = false;
  };
  uint64_t pid = 0;
  std::vector<ByteLock> locks;
};

class Env {
 public:
  Env() = default;
  Env(const Env&) = delete;
  Env& operator=(const Env&) = delete;
  virtual ~Env() = default;

  // ---- Files --------------------------------------------------------------

  // Opens (or creates) path as options say; *out owns the open file.
  virtual Status open_file(const std::string& path, const OpenOptions& options,
                           std::unique_ptr<File>* out) = 0;
  // The identity of the file path names (following links).
  virtual Status file_identity(const std::string& path, FileIdentity* out) = 0;
  // A second name to for the file named from, never replacing: kExists when
  // to is taken. The way to publish a fully written file under its final
  // name without a window in which another creator's file is overwritten.
  // kNotSupported where the file system has no hard links.
  virtual Status link_file(const std::string& from, const std::string& to) = 0;
  // Renames from to to, replacing what to names, in one step.
  virtual Status rename_file(const std::string& from, const std::string& to) = 0;
  // kNotFound when there is nothing to remove.
  virtual Status remove_file(const std::string& path) = 0;
  // Brings the folder's entries (a new name, a removed one) to stable
  // storage. Where the system does this with the file itself, succeeds
  // without doing anything.
  virtual Status sync_directory(const std::string& path) = 0;
  // Takes away every access of others than the owner from an existing file
  // (POSIX: clears the group and other bits; Windows: an owner-only DACL).
  virtual Status restrict_to_owner(const std::string& path) = 0;
  // What path names (following links): a file or a folder.
  virtual Status file_info(const std::string& path, FileInfo* out) = 0;
  // What path's last component is, not following it where it is a link
  // (POSIX lstat): kind kLink for one, with the link's own identity and
  // owner (size, allocated and mode are then the link's as the system
  // tells them; Windows: 0). Opens nothing that a process holds locks by.
  virtual Status link_info(const std::string& path, FileInfo* out) = 0;
  // The absolute path of what path names, every link and "." or ".."
  // resolved (POSIX realpath; Windows the final path of an open handle).
  virtual Status real_path(const std::string& path, std::string* out) = 0;
  // Gives the file or folder at path the permission bits mode (POSIX: chmod
  // of mode & 07777). Windows: a mode without group and other bits does what
  // restrict_to_owner does; any other leaves the access list as it is.
  virtual Status set_file_mode(const std::string& path, uint32_t mode) = 0;

  // Bytes the process's user may still write on the file system that holds
  // path (a file or folder there).
  virtual Status free_space(const std::string& path, uint64_t* bytes) = 0;
  // The largest size the process may give a file (RLIMIT_FSIZE on POSIX),
  // kNoFileSizeLimit when unlimited.
  virtual Status file_size_limit(uint64_t* bytes) = 0;
  // Whether a file on path's file system, now size_now bytes long, can grow
  // by growth bytes: kDiskFull when the file system has less room than that,
  // kFileTooLarge when the file would pass the file-size limit, ok when
  // neither (which does not promise that the writes will succeed). Built on
  // free_space and file_size_limit, so a wrapper's answers count.
  Status check_growth(const std::string& path, uint64_t size_now, uint64_t growth);

  // ---- Libraries ----------------------------------------------------------

  // Loads the library at path with every symbol resolved now and made
  // available to libraries loaded later.
  virtual Status load_library(const std::string& path, std::unique_ptr<Library>* out) = 0;

  // The address of an exported symbol spelled exactly so in the executable or
  // in any library loaded in the process, or nullptr. POSIX: the global
  // symbol scope (the executable and the libraries loaded globally, in load
  // order). Windows, where a library's exports have no process-wide scope:
  // the executable's exports, then those of every loaded module in the
  // order the system lists them.
  virtual void* process_symbol(const std::string& name) = 0;
  // The path of the file (a library or the executable) whose loaded image
  // holds address: kNotFound when no loaded image holds it.
  virtual Status image_path_of(const void* address, std::string* path) = 0;
  // A reference to the library whose loaded image holds address (see
  // LibraryHold). *out is set to null, with success, when the address lies
  // in the executable, which is never unloaded; kNotFound when no loaded
  // image holds it.
  virtual Status hold_library_of(const void* address, std::unique_ptr<LibraryHold>* out) = 0;

  // ---- Randomness and time ------------------------------------------------

  // Fills buffer with bytes from the system's cryptographic random source.
  virtual Status random_bytes(void* buffer, std::size_t size) = 0;
  // Microseconds since 1970-01-01 00:00 UTC from the real-time clock, which
  // may step; cheap to read, with a resolution of a hundredth of a second or finer.
  virtual int64_t now_micros() = 0;
  // The moment unix_micros (as now_micros counts) in the local time zone.
  virtual Status local_time(int64_t unix_micros, LocalTime* out) = 0;

  // ---- The process and its environment ------------------------------------

  // The value of an environment variable; nullopt when it is not set (an
  // empty value is set).
  virtual std::optional<std::string> environment_variable(const std::string& name) = 0;
  // What separates the folders of a search-path list (':' on POSIX, ';' on
  // Windows).
  virtual char path_list_separator() const = 0;
  virtual uint64_t process_id() = 0;
  // Whether a process with this id exists (also one of another user; on
  // POSIX also one that has ended but was not yet collected by its parent).
  virtual bool process_alive(uint64_t pid) = 0;
  // Has callback called in the child of every later fork(), in its one
  // thread, before fork returns there: for what a process keeps of itself
  // (its id, buffers the parent writes). Windows has no fork: never called.
  virtual void at_fork_child(void (*callback)()) = 0;
  // Whether stream goes to a terminal (on Windows a console), where output
  // may be redrawn in place.
  virtual bool is_terminal(std::FILE* stream) = 0;
  // The processes that have the file at path open now, each with the
  // byte-range locks it holds on the file (File::lock), as far as the
  // system lets this process see them (on Linux /proc, for the processes of
  // the same user). kNotSupported where the system tells none of it (the
  // default, and Windows).
  virtual Status file_openers(const std::string& path, std::vector<FileOpener>* out) {
    (void)path;
    out->clear();
    return Status::error(Code::kNotSupported, "the system does not tell who has a file open");
  }

  // ---- Sockets --------------------------------------------------------------

  // Waits until the socket (a descriptor, as a library such as libpq hands
  // it out) can be read, or also written when for_writing is set, or until
  // timeout_ms have passed: *ready tells which. A signal that interrupts the
  // wait does not end it early. Not on Windows (kNotSupported): no store
  // there talks to a server.
  virtual Status wait_socket(int64_t socket, bool for_writing, int timeout_ms, bool* ready) = 0;
};

// The system's own text of one of its error numbers (a Status's
// system_error(): strerror on POSIX, FormatMessage on Windows).
std::string system_error_text(int system_error);

// What one of the system's error numbers means, as this layer's failures
// say it: errno's values on POSIX, GetLastError's on Windows, where errno's
// names stand for other errors (13, EACCES, is ERROR_INVALID_DATA there).
// Also for the numbers that a library passes on from the system (LMDB
// answers GetLastError's values on Windows).
Code code_of_system_error(int system_error);

// What went wrong in a failure, for a message that names the file itself:
// the system's text when the system failed, else the code's name.
std::string reason(const Status& status);

// Writes data to path as a file of its owner alone, made anew or emptied (a
// link in its place is refused), every write checked and the file synced.
// A failure removes what was written; nothing of a file there before is
// kept either way.
Status write_owner_only_file(Env* env, const std::string& path, std::string_view data);

// The environment of the system the program runs on. Never null, lives for
// the whole process, never destroyed.
Env* default_env();

// An Env that forwards every call to another one. Tests subclass it and
// override the calls they want to fail or answer differently.
class EnvWrapper : public Env {
 public:
  // REQUIRES: target outlives the wrapper.
  explicit EnvWrapper(Env* target) : target_(target) {}
  Env* target() const { return target_; }

  Status open_file(const std::string& path, const OpenOptions& options,
                   std::unique_ptr<File>* out) override {
    return target_->open_file(path, options, out);
  }
  Status file_identity(const std::string& path, FileIdentity* out) override {
    return target_->file_identity(path, out);
  }
  Status link_file(const std::string& from, const std::string& to) override {
    return target_->link_file(from, to);
  }
  Status rename_file(const std::string& from, const std::string& to) override {
    return target_->rename_file(from, to);
  }
  Status remove_file(const std::string& path) override { return target_->remove_file(path); }
  Status sync_directory(const std::string& path) override { return target_->sync_directory(path); }
  Status restrict_to_owner(const std::string& path) override {
    return target_->restrict_to_owner(path);
  }
  Status file_info(const std::string& path, FileInfo* out) override {
    return target_->file_info(path, out);
  }
  Status link_info(const std::string& path, FileInfo* out) override {
    return target_->link_info(path, out);
  }
  Status real_path(const std::string& path, std::string* out) override {
    return target_->real_path(path, out);
  }
  Status set_file_mode(const std::string& path, uint32_t mode) override {
    return target_->set_file_mode(path, mode);
  }
  Status free_space(const std::string& path, uint64_t* bytes) override {
    return target_->free_space(path, bytes);
  }
  Status file_size_limit(uint64_t* bytes) override { return target_->file_size_limit(bytes); }
  Status load_library(const std::string& path, std::unique_ptr<Library>* out) override {
    return target_->load_library(path, out);
  }
  void* process_symbol(const std::string& name) override { return target_->process_symbol(name); }
  Status image_path_of(const void* address, std::string* path) override {
    return target_->image_path_of(address, path);
  }
  Status hold_library_of(const void* address, std::unique_ptr<LibraryHold>* out) override {
    return target_->hold_library_of(address, out);
  }
  Status random_bytes(void* buffer, std::size_t size) override {
    return target_->random_bytes(buffer, size);
  }
  int64_t now_micros() override { return target_->now_micros(); }
  Status local_time(int64_t unix_micros, LocalTime* out) override {
    return target_->local_time(unix_micros, out);
  }
  std::optional<std::string> environment_variable(const std::string& name) override {
    return target_->environment_variable(name);
  }
  char path_list_separator() const override { return target_->path_list_separator(); }
  uint64_t process_id() override { return target_->process_id(); }
  bool process_alive(uint64_t pid) override { return target_->process_alive(pid); }
  void at_fork_child(void (*callback)()) override { target_->at_fork_child(callback); }
  bool is_terminal(std::FILE* stream) override { return target_->is_terminal(stream); }
  Status file_openers(const std::string& path, std::vector<FileOpener>* out) override {
    return target_->file_openers(path, out);
  }
  Status wait_socket(int64_t socket, bool for_writing, int timeout_ms, bool* ready) override {
    return target_->wait_socket(socket, for_writing, timeout_ms, ready);
  }

 private:
  Env* target_;
};

// A File that forwards every call to another one, which it owns: what an
// EnvWrapper's open_file hands out when it wants to fail some of a file's
// calls.
class FileWrapper : public File {
 public:
  explicit FileWrapper(std::unique_ptr<File> target) : target_(std::move(target)) {}
  File* target() const { return target_.get(); }

  const std::string& path() const override { return target_->path(); }
  Status read_at(uint64_t offset, void* buffer, std::size_t size, std::size_t* got) override {
    return target_->read_at(offset, buffer, size, got);
  }
  Status write_at(uint64_t offset, const void* data, std::size_t size) override {
    return target_->write_at(offset, data, size);
  }
  Status append(const void* data, std::size_t size) override { return target_->append(data, size); }
  Status sync() override { return target_->sync(); }
  Status size(uint64_t* out) override { return target_->size(out); }
  Status truncate(uint64_t size) override { return target_->truncate(size); }
  Status identity(FileIdentity* out) override { return target_->identity(out); }
  Status owner(FileOwner* out) override { return target_->owner(out); }
  Status info(FileInfo* out) override { return target_->info(out); }
  Status lock(uint64_t offset, uint64_t length, LockMode mode, LockWait wait) override {
    return target_->lock(offset, length, mode, wait);
  }
  Status unlock(uint64_t offset, uint64_t length) override {
    return target_->unlock(offset, length);
  }
  Status locked_elsewhere(uint64_t offset, uint64_t length, bool* held) override {
    return target_->locked_elsewhere(offset, length, held);
  }
  Status lock_file(LockMode mode, LockWait wait) override { return target_->lock_file(mode, wait); }
  Status unlock_file() override { return target_->unlock_file(); }
  Status allocate(uint64_t offset, uint64_t length) override {
    return target_->allocate(offset, length);
  }
  Status discard(uint64_t offset, uint64_t length) override {
    return target_->discard(offset, length);
  }
  Status map(uint64_t offset, std::size_t length, std::unique_ptr<MappedRegion>* out) override {
    return target_->map(offset, length, out);
  }

 private:
  std::unique_ptr<File> target_;
};

}  // namespace veltrano::os

#endif  // VELTRANO_PLATFORM_OS_ENV_H_
