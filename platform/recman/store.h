// The storage under the record manager's data files. The engine keeps the
// meaning of a file (position blocks, currency, statuses, key order, owner
// names, the checks of what it reads); a Store keeps the bytes: a file of
// records by physical address, one index per key, and a few named values,
// changed in atomic transactions. LMDB is the first store (lmdb_store.h);
// a database server can be another without the engine changing.
//
// The contract every store keeps:
//
// Files. A Store opens an existing data file by path, never making one, and
// creates one under a path, never over an existing one (59). A file is
// created with its file spec (the bytes of file_spec.h, unused fields zero)
// and a number of key indexes; it hands the spec back on every open. What a
// path names is a file of its own identity: two paths of one file give one
// identity, so that a process holds a file once.
//
// Transactions. Every operation runs in one transaction, which sees one
// moment of the file and whose changes happen whole or not at all. Reads
// run in begin_read() ... end_read(); the bytes a read hands out stay valid
// until end_read(). Writes run through write(), which may run its body more
// than once (after growing the file, after a conflict with another writer):
// a body keeps its effects to the transaction it is given and returns a
// status, and a status other than 0 aborts. In a write transaction the
// bytes a read handed out are valid only until the next change. A write
// with sync set is on stable storage before write() returns; without, it
// survives the death of the process but perhaps not of the machine.
//
// Records. A record is an opaque value (the stored form of stored_record.h:
// version, checksum, stamps, then the caller's bytes; the store checks
// nothing in it) under a 32-bit address, 1 or above. Seeks go in address
// order.
//
// Seeks. A seek answers an entry (or a record) that lies where it was asked
// to go from its key (after it for kAfter, ...), or 2: in a damaged file a
// search may land elsewhere, and a walk that went on from there, such as get
// next, might come back to where it was and never end. A scan answers each
// key after the one before it, or 2.
//
// Indexes. Index k holds entries: a key (bytes, at most 263) and the
// address of a record. Keys are unique within an index and ordered as bytes
// (memcmp, a prefix before what extends it), which is the key's order: the
// engine writes each value in an order-preserving form (file_spec.h) and,
// on a key with duplicates, appends the record's stamp (8 bytes big-endian,
// growing with every insertion), so that duplicates come in insertion
// order. A server store may keep (key, address) rows and answer a seek with
// one keyset query, `WHERE k > $1 ORDER BY k LIMIT 1`.
//
// Named values. A few short values by name ("counters", "owner"), read and
// written in the same transactions.
//
// Statuses. Every call answers a record-manager status: 0, 4 when the
// record, entry or value looked for is not there (a seek past the end
// included), 5 when put_entry without overwrite meets its key, 18 when the
// store is full, 2 for damage or any other failure of the store.
//
// Locks. The locks between processes (the file's share and exclusive locks,
// record locks) are the file's FileLocks: on LMDB the byte-range locks of a
// lock file beside the data file (lock_file.h); a server store may give
// its own (advisory locks of the server).
//
// Several opens. A process may open one file several times (one engine
// each): every open is a StoredFile of its own, with its own FileLocks,
// which meet those of the other opens as those of another process would.
//
// Sessions. A store on a server answers 95 to the operation that finds its
// connection gone; the files opened on that connection are lost() from
// then on, and the next identify, open or create connects again.
//
// Run units' transactions. A store may serve begin, end and abort
// transaction for one run unit (an engine) at a time: every change to any
// of its files between begin and end is applied together at the end, or
// not at all after an abort (or a lost session), and other sessions see
// none of it before the end. Inside one, each operation is its own
// subtransaction: an operation that fails (5, 84, ...) leaves the
// transaction going, and write() runs its body once, or again only from
// the start after waiting for what another holds (a conflict with another
// session answers 78 or 36; the caller aborts). Both stores serve them
// (LMDB across its files through a journal, store/lmdb/run_unit.h); a
// store without them answers 1.
//
// Writers of one file at once. A store whose writes of one file run at
// once (a server's, from many machines) keeps them apart itself: a write's
// read of a record by address, or of a named value, holds what it read
// until the write ends, so that no read-modify-write is lost, and a put
// without overwrite of a key another write has put answers 5 once that one
// has committed. It gives the file's new numbers itself
// (StoredFile::gives_numbers): a store whose writers of a file run one at
// a time leaves them to the engine, which keeps them in the named value
// "counters" (data_file.h).
//
// Thread safety: a Store may be used from any thread. A StoredFile and its
// transactions are used under the engine's lock, one call at a time. The
// transactions of the opens of one file may be run one at a time (LMDB's
// are): a thread that has a read begun, or is in a write's body, must not
// begin another on the same file through another open.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/borrowed_bytes.h"
#include "platform/recman/function_ref.h"
#include "platform/recman/problem_report.h"
#include "platform/recman/status.h"
#include "veltrano/recman.h"

namespace veltrano::recman {

// Where a seek goes, from a key (or an address) k.
enum class Seek : uint8_t {
  kFirst,       // the first (k unused)
  kLast,        // the last (k unused)
  kAtOrAfter,   // the first at or after k
  kAfter,       // the first after k
  kBefore,      // the last before k
  kAtOrBefore,  // the last at or before k
};

struct IndexEntry {
  Bytes key;
  uint32_t address = 0;
  // False when what the entry holds is no address (damage): stored_size
  // tells its size, address is 0.
  bool well_formed = true;
  std::size_t stored_size = 4;
};

struct RecordEntry {
  uint32_t address = 0;
  Bytes value;
  // False when the record is kept under something that is no address
  // (damage): raw_address holds it.
  bool well_formed = true;
  Bytes raw_address;
};

class Transaction {
 public:
  virtual ~Transaction() = default;

  // Records.
  virtual Status get_record(uint32_t address, Bytes* value) = 0;
  // A record by address order from address; malformed ones answer 2.
  virtual Status seek_record(Seek how, uint32_t address, RecordEntry* out) = 0;
  // Writes the record at address, replacing what is there. last: the
  // address is past every one in the file (a store may append).
  virtual Status put_record(uint32_t address, Bytes value, bool last) = 0;
  virtual Status delete_record(uint32_t address) = 0;
  virtual Status count_records(uint64_t* out) = 0;
  // Every record in address order, malformed ones too, until visit returns
  // false.
  virtual Status scan_records(FunctionRef<bool(const RecordEntry&)> visit) = 0;

  // Index entries.
  virtual Status seek_entry(std::size_t index, Seek how, Bytes key, IndexEntry* out) = 0;
  // The entry whose key is key (out->key may be the bytes given).
  virtual Status find_entry(std::size_t index, Bytes key, IndexEntry* out) = 0;
  // Adds an entry; overwrite: an entry with this key is replaced, else 5.
  virtual Status put_entry(std::size_t index, Bytes key, uint32_t address, bool overwrite) = 0;
  virtual Status delete_entry(std::size_t index, Bytes key) = 0;
  virtual Status count_entries(std::size_t index, uint64_t* out) = 0;
  virtual Status scan_entries(std::size_t index, FunctionRef<bool(const IndexEntry&)> visit) = 0;

  // Named values.
  virtual Status get_value(std::string_view name, Bytes* value) = 0;
  virtual Status put_value(std::string_view name, Bytes value) = 0;
  virtual Status delete_value(std::string_view name) = 0;

  // New numbers of the file, from a store that gives them
  // (StoredFile::gives_numbers): into *address when it is not null, an
  // address above every one the file has had; into stamps[0..count), stamps
  // in increasing order, each above every one given before. A number is
  // never given twice, even when the write that took it does not commit.
  // 18 when every address has been given; 1 from a store that gives none.
  virtual Status new_numbers(uint32_t* address, uint64_t* stamps, std::size_t count) {
    (void)address;
    (void)stamps;
    (void)count;
    return Status::kInvalidOperation;
  }
};

// The locks between processes of one data file, held by one open of it.
class FileLocks {
 public:
  virtual ~FileLocks() = default;
  // The file's lock: false when another holds it in a conflicting way.
  virtual bool share_file() = 0;
  virtual bool own_file() = 0;
  virtual void release_file() = 0;
  // A record's lock: false when another holds the record.
  virtual bool lock_record(uint32_t address) = 0;
  // False when this open may take no further record lock (a server store
  // bounds the record locks of a session, whose server's lock table all its
  // sessions share): the lock request then answers 81.
  virtual bool may_lock_another_record() { return true; }
  virtual void unlock_record(uint32_t address) = 0;
  // True when another holds the record (or it cannot be told).
  virtual bool locked_elsewhere(uint32_t address) = 0;
};

class StoredFile {
 public:
  StoredFile() = default;
  StoredFile(const StoredFile&) = delete;
  StoredFile& operator=(const StoredFile&) = delete;
  virtual ~StoredFile() = default;

  virtual const std::string& path() const = 0;
  virtual os::FileIdentity identity() const = 0;
  // False when the file could be opened for reading only.
  virtual bool writable() const = 0;
  // The file spec it was created with.
  virtual const std::vector<uint8_t>& spec() const = 0;
  // Makes the file's key indexes usable; 2 when the file lacks one (it is
  // one of this store's, damaged).
  virtual Status open_indexes(std::size_t count) = 0;

  // REQUIRES: no read begun and not ended.
  virtual Status begin_read(Transaction** out) = 0;
  virtual void end_read() = 0;
  virtual Status write(bool sync, FunctionRef<Status(Transaction&)> body) = 0;

  virtual FileLocks& locks() = 0;

  // True once the session of a server store that this file was opened in
  // is gone (the operation that met it answered 95): nothing of the file
  // can be reached through this open any more, its locks went with the
  // session, and the file is opened afresh. A local store's files are
  // never lost.
  virtual bool lost() const { return false; }

  // True when the store gives the file's new addresses and duplicate
  // stamps itself (Transaction::new_numbers), so that its writers need not
  // wait for each other's read-modify-write of the file's counters.
  virtual bool gives_numbers() const { return false; }

  // A consistent copy at target, as compact as the store can make it, on
  // stable storage when this returns; 59 when target exists, 2 when the
  // file is damaged.
  virtual Status copy_to(const std::string& target) = 0;
  // The file's pages as the store lays them out (veltrano_recman_file_pages);
  // 41 (operation not allowed) on a store that keeps none of its own.
  virtual Status storage_stats(veltrano_recman_page_stats* /*out*/) {
    return Status::kOperationNotAllowed;
  }
  // The store's own check of what a read transaction sees, before the
  // tables are trusted: each problem reported, *units counts what was
  // looked at (pages), *sound false when a problem was found.
  virtual Status check_storage(Transaction& read, const ProblemReport& report, uint64_t* units,
                               bool* sound) = 0;
};

// Named values a new file starts with.
using NamedValues = std::vector<std::pair<std::string, std::vector<uint8_t>>>;

class Store {
 public:
  virtual ~Store() = default;
  // The identity of the file path names: 12 when missing, 94 without
  // permission, 11 for a path that cannot name a file.
  virtual Status identify(const std::string& path, os::FileIdentity* out) = 0;
  // Statuses: 12 (missing), 11 (not a regular file, or a companion that is
  // not one), 94 (no permission), 30 (not a data file of this store), 2.
  virtual Status open(const std::string& path, std::unique_ptr<StoredFile>* out) = 0;
  // Statuses: 59 (the name exists), 18 (no room), 25 (cannot be created),
  // 11 or 94 for a companion of the name that is not a proper one.
  virtual Status create(const std::string& path, Bytes spec, std::size_t indexes,
                        const NamedValues& values, bool sync) = 0;
  // The store's own check of a file that open answered 2 for, without
  // opening it: each problem found reported and counted in *problems,
  // *units what was looked at. 0 when the file was looked at, problems or
  // none; 1 from a store that has nothing to look at but through an open.
  virtual Status check_unopened(const std::string& path, const ProblemReport& report,
                                uint64_t* units, uint64_t* problems) {
    (void)path;
    (void)report;
    (void)units;
    (void)problems;
    return Status::kInvalidOperation;
  }

  // The run unit owner's transaction. begin: 37 while one is active (the
  // owner's or another's). end: 39 when the owner has none, 36 when the
  // server ended it otherwise (nothing applied), 95 when its session was
  // lost (nothing applied). abort: 39 when the owner has none. After an end
  // or abort that answered anything but 39 the owner has none.
  virtual Status begin_transaction(const void* owner, bool concurrent) {
    (void)owner;
    (void)concurrent;
    return Status::kInvalidOperation;
  }
  virtual Status end_transaction(const void* owner) {
    (void)owner;
    return Status::kInvalidOperation;
  }
  virtual Status abort_transaction(const void* owner) {
    (void)owner;
    return Status::kInvalidOperation;
  }
  // The run unit whose transaction is active, or null.
  virtual const void* transaction_owner() const { return nullptr; }
  // How long an operation waits for a lock that another session holds on
  // the server (a file another's transaction writes), before it answers 84.
  virtual void set_lock_wait_ms(uint32_t ms) { (void)ms; }
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_H_
