// Locks between processes and position blocks: "<data file>-rlock".
//
// Open-file-description locks (F_OFD_SETLK) on single bytes of a small file
// beside the data file. They belong to one open of the lock file, so they
// conflict between processes, they do not depend on which thread calls, and
// the kernel drops them when their process dies. One process opens the lock
// file once per data file; locks between the position blocks of one process
// are settled by the caller's own table before they reach this file.
//   byte 0            the file: shared by every open, exclusive for mode -4
//   byte 1 + address  the record at that 4-byte address
// The data file's own companion ("<data file>-lock") is LMDB's and is never
// opened here: closing any descriptor of it would drop LMDB's own lock.
#ifndef VELTRANO_PLATFORM_RECMAN_LOCK_FILE_H_
#define VELTRANO_PLATFORM_RECMAN_LOCK_FILE_H_

#include <cstdint>
#include <string>

namespace veltrano::recman {

class LockFile {
 public:
  LockFile() = default;
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile();

  // Opens (creating if need be) the lock file of data_path. False when it
  // cannot be opened for writing; then every lock here is granted, and only
  // the caller's own table orders the position blocks of this process.
  bool open(const std::string& data_path);

  // File lock: false when another process holds it in a conflicting way.
  bool share_file();
  bool own_file();
  void release_file();

  // Record locks: false when another process holds the record.
  bool lock_record(uint32_t address);
  void unlock_record(uint32_t address);
  // True when another process holds the record.
  bool locked_elsewhere(uint32_t address);

 private:
  bool set(short type, uint64_t offset);
  int fd_ = -1;
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_LOCK_FILE_H_
