// Locks between processes and position blocks: "<data file>-rlock".
//
// Byte-range locks of the operating-system layer (os::File::lock: open file
// description locks on POSIX) on single bytes of a small file beside the
// data file. They belong to one open of the lock file, so they conflict
// between processes and between the opens of one process, they do not
// depend on which thread calls, and the system drops them when their
// process dies. An engine opens the lock file once per data file; locks
// between the position blocks of one engine are settled by its own table
// before they reach this file.
//   byte 0            the file: shared by every open, exclusive for mode -4
//   byte 1 + address  the record at that 4-byte address
//   byte 2^32 + 1     the name: held while a file is linked into place under
//                     the name, or a store that LMDB made there is taken
//                     away again (data_file.cc)
//   byte 2^33         presence: shared while a process has the lock file open
//   byte 2^33 + 1     the map: held while a process sets the data file's
//                     map, which on Windows sets the file's length too (at
//                     a writable open, and when a map grows), so that no open
//                     shortens the file to a map that another just outgrew
//   byte 2^33 + 2     a run unit's transaction holds the file: exclusive
//                     for an exclusive one (19) from its first use, shared
//                     for a concurrent one (1019) from its first change
//   byte 2^33 + 4     the application of a transaction's journal: held
//                     exclusively while one is applied (run_unit.h)
//   byte 2^34 + address       a record a concurrent transaction changed
//   byte 2^35 + hash of key   a unique key a concurrent transaction put
//   byte 2^40 + b     shared while a run unit's transaction waits for byte b
//                     (of the file, a record or a key: deadlocks)
// The file's first 8 bytes, mapped shared, count the record locks held in
// it by every process; the next 8 the journals being applied to the file,
// the next 8 the holds of transactions on it (file, records, keys), each
// read as the first is, so that a process that finds a count at 0 asks
// the kernel nothing. A process adds 1 before it takes a record lock and
// takes 1 away after it lets one go (or fails to take it), so while a
// record is locked anywhere the count is above 0; when the count reads 0 no
// record is locked and locked_elsewhere() answers without asking the
// kernel. A process that dies with locks held leaves the count too high,
// which costs only the question to the kernel: the first process to open
// the lock file while no other has it open (it gets the presence byte
// exclusively) sets the count to 0 again.
// The data file's own companion ("<data file>-lock") is LMDB's and is never
// kept open here: closing any descriptor of it would drop LMDB's own lock.
//
// Companions. Both companion files are taken only as regular files owned by
// the process's user, the data file's owner or root, of one name, and never
// through a symbolic link: a planted link would have the lock table's header
// written over its target, and a hard link, another name of some other file,
// would have the same done to that file (LMDB's lock table over it, or its
// first 8 bytes zeroed as a new count). Each check is made of the file as it
// is open (fstat), before anything writes it, so that no other file can take
// the name between the check and the use; the name is then looked at again
// to be sure that it still names the file opened.
//
// A data file whose locks cannot be set up in full is not opened at all, so
// that no position block ever runs without locks: besides a lock file that
// cannot be had, an open fails when the count cannot be given its block (a
// full disk: 18) or mapped, or the presence byte cannot be shared. (An open
// that ran on without them would neither count its record locks nor keep
// the next opener from setting the count to 0, and that opener would take
// every record locked through this open for free: a lost update.) LMDB's
// lock table too is given its blocks before LMDB maps it, where LMDB will
// size it (an empty file): on a full disk LMDB's first store into a hole of
// its map would end the process with SIGBUS, where the open now answers 18.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LOCK_FILE_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LOCK_FILE_H_

#include <cstdint>
#include <memory>
#include <string>

#include "platform/os/env.h"

#include "platform/recman/status.h"
#include "platform/recman/store.h"

namespace veltrano::recman {

// Statuses of a companion that is not had: 11 (a symbolic or hard link, a
// directory or anything but a regular file), 94 (no permission, or owned by
// another user), 18 (no room to create it or give it its blocks, or the
// file size limit), 2 (anything else). Why 11 for a companion of more than
// one name: docs/architecture.md, "Decisions of the record manager".

// Makes sure that LMDB's companion of data_path is a proper companion before
// LMDB opens it by name, creating it when it is missing and giving an empty
// one the blocks of a lock table of table_size bytes (LMDB's size for it). A
// companion of another kind or of more than one name is refused before it is
// even opened where its name shows it, and always as it is open. *out holds
// it open: keep it for as long as LMDB's environment of the data file lives,
// and let it go only after, since on POSIX closing any descriptor of the
// file drops the locks that LMDB holds on it in this process.
Status prepare_lmdb_lock(os::Env& env, const std::string& data_path,
                         const os::FileOwner& data_owner, uint64_t table_size,
                         std::unique_ptr<os::File>* out);
// 0 when LMDB's companion of data_path is still the file that
// prepare_lmdb_lock() opened (held), else 11.
Status same_lmdb_lock(os::Env& env, const std::string& data_path, os::File& held);

// The FileLocks of the LMDB store.
class LockFile final : public FileLocks {
 public:
  // Its files go through env. REQUIRES: env outlives the lock file.
  explicit LockFile(os::Env& env) : env_(&env) {}
  LockFile(const LockFile&) = delete;
  LockFile& operator=(const LockFile&) = delete;
  ~LockFile() override;

  // Opens (creating if need be) the lock file of data_path, for reading and
  // writing, with its count mapped and its presence shared: the lock file in
  // full, or a status and nothing. Statuses as for every companion.
  Status open(const std::string& data_path, const os::FileOwner& data_owner);
  // True while the lock file of data_path is still the one opened (a file
  // made later under the name, whose number the system gave again, has
  // another).
  bool still_named(const std::string& data_path) const;

  // File lock: false when another process holds it in a conflicting way.
  bool share_file() override;
  bool own_file() override;
  void release_file() override;

  // Takes the file lock of data_path exclusively through an open of its
  // own, as an exclusive open does, without opening the data file: while it
  // is held every open elsewhere answers 85, in this process too. Sets *out
  // to the open that holds it (destroy it to let go). Statuses: 85 when
  // another open holds the file, those of a companion.
  static Status hold(os::Env& env, const std::string& data_path, std::unique_ptr<LockFile>* out);

  // Record locks: false when another process holds the record.
  bool lock_record(uint32_t address) override;
  void unlock_record(uint32_t address) override;
  // True when another process holds the record.
  bool locked_elsewhere(uint32_t address) override;

  // The name's lock, waiting for it; released by release_name() or close.
  bool hold_name();
  void release_name();
  // The map's lock, waiting for it; released by release_map() or close.
  bool hold_map();
  void release_map();

  // The bytes of a run unit's transaction (above), never waiting: false
  // when another open holds the byte in a conflicting way. A hold (the
  // file, a record, a key) is counted in the holds' count while held.
  static constexpr uint64_t kTransactionFile = (uint64_t{1} << 33) + 2;
  static constexpr uint64_t kApplying = (uint64_t{1} << 33) + 4;
  static uint64_t record_hold(uint32_t address) { return (uint64_t{1} << 34) + address; }
  static uint64_t key_hold(uint32_t hash) { return (uint64_t{1} << 35) + hash; }
  static uint64_t wanted(uint64_t byte) { return (uint64_t{1} << 40) + byte; }
  bool take(uint64_t offset, bool exclusive);
  // Waits for it: only for kApplying, which is held for an application
  // alone (never while its holder waits for anything but another
  // application byte, taken in the order of the files' identities).
  bool wait_for(uint64_t offset, bool exclusive);
  void let_go(uint64_t offset);
  bool take_hold(uint64_t offset, bool exclusive);
  void let_go_hold(uint64_t offset);
  // True when another open holds the byte (or it cannot be told).
  bool held_elsewhere(uint64_t offset);
  // True when some transaction may hold something of the file (the holds'
  // count is above 0).
  bool transactions_hold() const;
  // The journals being applied to the file, as the count tells.
  uint64_t applying() const;
  void count_applying(int delta);
  // REQUIRES: kApplying held (exclusively or shared): no application is
  // going on, so the count tells only of processes that died applying.
  void forget_applying();
  // Leaves the applications counted through this open counted after it
  // closes (a journal committed and not applied in full).
  void leave_applying() { applying_ = 0; }

 private:
  bool set(os::LockMode mode, uint64_t offset, bool wait = false);
  void clear(uint64_t offset);
  Status map_count(os::File& file);
  os::Env* env_;
  std::unique_ptr<os::File> file_;
  os::FileIdentity identity_;
  std::unique_ptr<os::MappedRegion> count_region_;
  uint64_t* count_ = nullptr;  // mapped; null until open() succeeds
  uint64_t held_ = 0;          // record locks held through this open
  uint64_t holds_ = 0;         // transaction holds held through this open
  int64_t applying_ = 0;       // applications counted through this open
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LOCK_FILE_H_
