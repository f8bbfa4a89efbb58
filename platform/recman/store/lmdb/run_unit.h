// A run unit's transaction on the LMDB store (19, 1019, 20, 21): every
// change to any of its files between begin and end is applied together at
// the end, or not at all, whatever instant the process dies at.
//
// Write sets. Inside a transaction an operation runs in an LMDB write
// transaction of its file that is never committed: the file's write set
// (the last value, or none, of every key of every table the transaction
// changed) is put into it first, the operation runs on top, and what it
// changed joins the write set only when it answers 0 (an operation that
// fails, 5, 80, 84, ..., leaves the transaction as it was). A read with a
// write set does the same, so that the transaction sees its own changes;
// nobody else sees any of them before the end.
//
// The journal. Each data file has a companion "<file>-journal" (made at
// its first transaction's end and kept), of a 64-byte head (kind: empty,
// committed or a pointer; the journal's number, the body's length and a
// checksum of head and body) and a body. At the end, with the files that
// have changes in the order of their identities (the first one the
// primary):
//   1. their application byte is taken exclusively (lock_file.h) and their
//      count of applications raised: from here on every reader and writer
//      of the files, in any process, waits before it begins (below); a
//      count above 0 found then was left by a process that died applying:
//      its journal is finished first;
//   2. every other file's companion is written as a pointer to the
//      primary and the journal's number (with the sync durability, on the
//      disk before 3);
//   3. the primary's companion is written in one write: the head marked
//      committed and the body (the files' paths, identities and write
//      sets), on the disk with the sync durability before 4. This write
//      is the instant of the commit: a head whose checksum does not hold
//      (a write cut short) is none;
//   4. each file's write set is applied in one LMDB write transaction
//      that also records the journal's number as the file's last applied
//      ("journal" in the meta table), with the durability asked for;
//   5. the primary is marked empty (its pointers are stale from then on);
//      the counts come down, the bytes are let go.
// Finishing a journal (finish_journal) found from a file: a pointer leads
// to its primary, and is stale (left as it is) unless the primary holds
// that number committed; a committed primary is applied to every file it
// names once each file's application byte is had (a live owner holds them
// to its end, after which the primary is no longer committed), then
// marked empty.
//
// Invariants.
//   - A file's write set is applied once: a journal applies to a file
//     only while its number is above the file's last applied, and the
//     numbers of a file's journals grow (one above every file's last).
//   - A committed journal is found from every file it names before any of
//     them changes: the pointers are written before the primary.
//   - A committed journal is applied to every file it names before any
//     process reads or writes one of them: while it is not, its owner
//     holds the application bytes, or the owner died and the count of
//     applications is above 0 for every live opener (who then finishes the
//     journal itself, below), or the file is opened afresh (whose opener
//     finishes it before the first operation).
//   - A primary is marked empty only after every file is applied; a pointer
//     whose primary is empty or holds another number is stale (its journal
//     was finished, or never committed): a primary's numbers grow.
//   - Nothing of a transaction is in a file before its primary is written.
// What another process sees meanwhile: an operation that begins reads
// the count of applications after its LMDB transaction has begun; 0 means
// that no application began before its snapshot, so it sees the files as
// before the end, and a later one sees them as after (the count is raised
// before the first file changes and lowered after the last); above 0 it
// lets its snapshot go, waits for the application byte (shared; it is held
// for an application alone, and goes with a process that dies) and begins
// again. A count above 0 while the byte is
// had is left by a process that died applying: the journal is finished
// (finish_journal) and the count set to 0.
//
// Isolation. An exclusive transaction holds each file from its first use
// (the file byte exclusively), a concurrent one from its first change
// (shared), and then the records it changed and the keys it put (their
// bytes exclusively): every writer outside a transaction, and every
// other transaction, meets them before it changes the same (the counts of
// holds say when to look) and waits, up to the lock wait, then 84. A
// transaction that waits shares the byte that says which byte it wants
// (LockFile::wanted); one that waits while another waits for a byte it
// holds is in a cycle of two, and the one of the two whose wanted byte
// comes first (by file identity, then byte) answers 78 (the caller
// aborts); a chain of three may give a 78 without a cycle. A concurrent
// transaction's new addresses and stamps are taken from the file's
// counters in a commit of their own, so that none is given twice.
//
// Thread safety: RunUnits may be used from any thread; a RunUnit by its
// owner's engine, under the engine's lock.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_RUN_UNIT_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_RUN_UNIT_H_

#include <lmdb.h>

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/status.h"
#include "platform/recman/store/lmdb/environment.h"
#include "platform/recman/store/lmdb/lock_file.h"

namespace veltrano::recman::store_lmdb {

// The tables of a write set: 0 meta, 1 records (or addresses), 2 + k key k.
using TableCode = uint16_t;
constexpr TableCode kMetaCode = 0;
constexpr TableCode kRecordsCode = 1;

struct WriteSet {
  // The last value of each key changed, or none for a key deleted.
  std::map<std::pair<TableCode, std::string>, std::optional<std::string>> changes;
  bool empty() const { return changes.empty(); }
};

MDB_dbi table_of(const Environment& e, TableCode code);
// The byte of the lock file that holds a change of key in table code: a
// record's (by its address) or a key's.
uint64_t change_byte(TableCode code, const std::string& key);
TableCode code_of(const Environment& e, MDB_dbi dbi);
// Puts set into txn.
int replay(MDB_txn* txn, const Environment& e, const WriteSet& set);
// Applies set to the file in one LMDB write transaction that records id
// as its last applied journal; nothing when it has one as high already.
// REQUIRES: e.use not held by the caller.
Status apply_write_set(Environment& e, LockFile& locks, const WriteSet& set, uint64_t id,
                       bool sync);
// The number of the file's last applied journal (0: none).
uint64_t last_applied(Environment& e);

// Finishes the journal found beside data_path, when its owner is dead:
// applies a committed one to every file it names, takes a prepared one
// away. 0 also when there is none. REQUIRES: the environment table's
// mutex held.
Status finish_journal(os::Env& env, const std::string& data_path);
// Finishes the journal of data_path (finish_journal, the environment
// table's mutex taken) and sets the file's count of applications to 0,
// when no application is going on. REQUIRES: the table's mutex not held.
Status finish_and_forget(os::Env& env, LockFile& locks, const std::string& data_path);

// What the run units of a process keep of a file between transactions:
// their own open of its lock file (their holds, apart from the engines'
// opens) and its journal companion.
struct Companions {
  std::unique_ptr<LockFile> locks;
  std::unique_ptr<os::File> journal;  // opened at the first end
};

// One file of a transaction.
struct UnitFile {
  std::string path;
  os::FileIdentity identity;
  os::FileOwner owner;
  std::shared_ptr<Environment> env;
  Companions* companions = nullptr;
  LockFile* locks = nullptr;  // the transaction's own open: its holds
  WriteSet set;
  bool held = false;         // the file byte
  std::set<uint64_t> holds;  // bytes of records and keys
};

class RunUnits;

class RunUnit {
 public:
  RunUnit(RunUnits& units, const void* owner, bool exclusive, uint32_t lock_wait_ms)
      : units_(units), owner_(owner), exclusive_(exclusive), lock_wait_ms_(lock_wait_ms) {}
  ~RunUnit() { release(); }
  RunUnit(const RunUnit&) = delete;
  RunUnit& operator=(const RunUnit&) = delete;

  const void* owner() const { return owner_; }
  bool exclusive() const { return exclusive_; }
  void asked_sync() { sync_ = true; }

  // The transaction's part of a file, made at its first use (its lock
  // file opened); an exclusive transaction holds the file from then on.
  // Statuses: 84 after the lock wait, 78 (a deadlock), those of the lock
  // file.
  Status use(const std::string& path, const std::shared_ptr<Environment>& env,
             const os::FileOwner& owner, UnitFile** out);
  // Opens the journal companion of a file used (at the end).
  Status open_journal(UnitFile& f);
  // The file byte shared, for a concurrent transaction's first change.
  Status hold_for_change(UnitFile& f);
  // A byte of a record or key, exclusively, waiting for it.
  Status hold(UnitFile& f, uint64_t byte);

  // Applies every write set (the end): 0, 36 when the files could not be
  // had for the application (nothing applied), or the status of a file
  // that could not be written after the journal was committed (which the
  // next opener finishes).
  Status end();
  // Lets every hold go (the end or an abort).
  void release();

 private:
  Status wait_for(UnitFile& f, uint64_t byte, bool exclusive);
  bool in_cycle(UnitFile& f, uint64_t byte);
  // Steps 1 to 5 of the end with the files changed; *left when one of
  // them has a journal left by a process that died (nothing done).
  Status commit(std::vector<UnitFile*>& changed, bool* left);

  RunUnits& units_;
  const void* owner_;
  bool exclusive_;
  uint32_t lock_wait_ms_;
  bool sync_ = false;
  std::map<std::pair<uint64_t, uint64_t>, UnitFile> files_;
};

// The store's run unit, at most one a process; a child of a fork has no
// part in its parent's.
class RunUnits {
 public:
  // The companions' files go through env. REQUIRES: env outlives the units.
  explicit RunUnits(os::Env& env) : env_(&env) {}
  os::Env& env() const { return *env_; }
  RunUnit* current();
  const void* owner();
  Status begin(const void* owner, bool concurrent);
  // The owner's unit, taken out (null: it has none).
  std::unique_ptr<RunUnit> take(const void* owner);
  // The companions of the file at path (identity), opened at their first
  // use: its lock file at once, the journal when journal is set.
  Status companions(const std::string& path, const os::FileIdentity& identity,
                    const os::FileOwner& owner, bool journal, Companions** out);
  std::atomic<uint32_t> lock_wait_ms{2000};

 private:
  // In a child of a fork: the parent's unit and companions are left to it.
  void leave_parent();

  os::Env* env_;
  std::mutex mutex_;
  std::unique_ptr<RunUnit> active_;
  std::map<std::pair<uint64_t, uint64_t>, Companions> companions_;
  uint64_t forks_ = 0;
};

}  // namespace veltrano::recman::store_lmdb

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_RUN_UNIT_H_
