// The record manager's engine: the table of open position blocks and the
// operations on them, over the data files of one store (store.h), with
// settings of its own, reaching the system through the os::Env it is given.
// _BTRV goes to the process's engine (process_engine.h); a process may make
// others (on another store, or the same one), and each
// keeps its own position blocks, files and locks: a block names the engine
// that opened it, and another engine answers it as a block of another
// process (3006).
//
// Thread safety: call() may be used from any thread; calls run one at a time.
// A lock read that waits releases the engine between its attempts.
// After fork() the child starts as a fresh engine, active and with an empty
// table: position blocks that it inherited hold a handle of another process
// and answer 3006 (an open with one opens afresh), and it opens its files
// anew. The parent's files and locks are left to the parent.
// Stop (operation 25) closes every position block of the process and leaves
// the engine inactive: every call answers 20 until restart().
#ifndef VELTRANO_PLATFORM_RECMAN_ENGINE_H_
#define VELTRANO_PLATFORM_RECMAN_ENGINE_H_

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/data_file.h"
#include "platform/recman/operation.h"
#include "platform/recman/position_block.h"
#include "platform/recman/status.h"
#include "platform/recman/store.h"
#include "platform/recman/stored_record.h"

namespace veltrano::recman {

struct Settings {
  std::atomic<bool> sync_every_write{false};
  std::atomic<uint32_t> lock_wait_ms{2000};
  // Set by a program (not offered by the installation's start-up): kept
  // against the start-up's offer.
  std::atomic<bool> durability_chosen{false};
  std::atomic<bool> lock_wait_chosen{false};
};

// Resolves a path from a key buffer to one of this file system: 0, 11 or 12.
using PathResolve = int (*)(const char* suite_path, std::size_t length, char* out,
                            std::size_t out_size);

// Which file: an identity (os::FileIdentity) as a key of an ordered table.
using FileKey = std::pair<uint64_t, uint64_t>;

class Engine {
 public:
  // REQUIRES: store and env outlive the engine.
  Engine(Store& store, os::Env& env, PathResolve resolve);
  ~Engine();

  // One _BTRV call. Never throws.
  int16_t call(int16_t operation, void* position_block, void* data_buffer, uint16_t* data_length,
               void* key_buffer, int16_t* key_number);

  // Makes a stopped engine active again; the position blocks it closed stay
  // closed (they answer 3).
  void restart();

  Settings& settings() { return settings_; }
  Store& store() { return *store_; }
  os::Env& env() { return *env_; }
  // Serves the files from store from now on: 0, or 41 while a position
  // block of this engine is open on another store (close them first).
  // REQUIRES: store outlives the engine.
  Status use_store(Store& store);

  // Runs body on the data file at path (a path of this file system) as this
  // process holds it, opened for the while when no position block has it
  // open, under the engine's lock. Answers the statuses of Store::identify
  // (11 and 12 for a path that is no regular file or not there, 94, and 95
  // on a server that cannot be reached) and DataFile::open, or body's.
  Status with_file(const std::string& path, const std::function<Status(DataFile&)>& body);

 private:
  struct Slot {
    uint32_t generation = 1;
    bool open = false;
    std::shared_ptr<DataFile> file;
    bool read_only = false;  // mode -2, or the owner's read-only access
    bool verify = false;     // mode -3: writes synced
    bool exclusive = false;  // mode -4
    // Logical currency: a place on a key.
    int key = -1;
    std::string position;  // the index entry's key
    // Physical currency: a record.
    uint32_t address = 0;
    bool has_record = false;  // update and delete may act on `address`
    uint32_t seen_version = 0;
    // Locks.
    uint32_t single_lock = 0;
    std::vector<uint32_t> multiple_locks;
  };

  struct Call {
    Request request;
    uint8_t* position_block;
    uint8_t* data;
    uint16_t data_length;
    uint8_t* key;
    int16_t key_number;
    std::optional<uint16_t> length_out;
    bool would_block = false;  // a waiting lock read found the record locked
    // Open and create: the key buffer's path as the run-time resolved it,
    // before the engine's lock was taken, and the status of that.
    std::string path;
    Status path_status = Status::kSuccess;
  };

  // A record found by a read, in the read's transaction.
  struct Found {
    uint32_t address = 0;
    std::string entry;  // index entry's key (gets)
    const uint8_t* data = nullptr;
    std::size_t size = 0;
    uint32_t version = 0;
    StoredRecord record{nullptr, 0, 0};
  };

  Status dispatch(Call& c);
  void after_fork();
  // The open slot of a position block, or null; *foreign tells whether the
  // block holds a handle of another engine.
  Slot* slot_of(const uint8_t* position_block, uint32_t* index, bool* foreign = nullptr);
  bool sync_for(const Slot& s) const { return settings_.sync_every_write || s.verify; }

  Status open(Call& c);
  Status close(Call& c);
  void close_slot(uint32_t index);
  Status create(Call& c);
  Status stat(Call& c, Slot& s);
  Status set_owner(Call& c, Slot& s);
  Status clear_owner(Call& c, Slot& s);
  Status unlock(Call& c, Slot& s, uint32_t index);
  Status reset();
  Status stop();
  Status get_position(Call& c, Slot& s);

  Status get(Call& c, Slot& s, uint32_t index);
  Status get_direct(Call& c, Slot& s, uint32_t index);
  Status step(Call& c, Slot& s, uint32_t index);
  Status insert(Call& c, Slot& s);
  Status update(Call& c, Slot& s, uint32_t index);
  Status erase(Call& c, Slot& s, uint32_t index);

  // Fetches and checks the stored record at address (its checksum; a get
  // checks besides that the record is the index entry's).
  Status fetch(Transaction& txn, DataFile& f, uint32_t address, Found* out);
  // The record a position block read, as an update or delete finds it:
  // 82 when it was deleted since (not 80, which callers answer with a fresh
  // read and a new attempt that would meet the same answer for ever), 80
  // when it changed since.
  Status fetch_seen(Transaction& txn, DataFile& f, uint32_t address, uint32_t seen_version,
                    Found* out);
  // The record a position block read, copied out of the store (whose bytes
  // hold only until the first change of a write), as fetch_seen finds it.
  struct SeenRecord {
    std::vector<uint8_t> bytes;
    std::vector<uint64_t> stamps;  // by duplicate slot
    uint32_t version = 0;
  };
  Status copy_seen(Transaction& txn, DataFile& f, uint32_t address, uint32_t seen_version,
                   SeenRecord* out);
  // Takes the read's lock on a record, or says why not.
  Status take_lock(Call& c, Slot& s, uint32_t index, uint32_t address);
  void release_lock(Slot& s, uint32_t index, uint32_t address);
  void release_all_locks(Slot& s, uint32_t index);
  bool locked_by_other(DataFile& f, uint32_t index, uint32_t address);

  // The path in a key buffer, through the run-time's resolver. It may be the
  // process's first use of the run-time, whose start-up chooses this
  // engine's store: REQUIRES the engine's lock not held.
  Status resolve_path(const uint8_t* key_buffer, std::string* out);
  // Whether this process is a child of a fork since the engine last looked.
  bool forked() const;

  Store* store_;
  os::Env* env_;
  PathResolve resolve_;
  std::string scratch_;  // a key value in index form, kept to save allocations
  std::string past_;     // past every entry of a value, kept likewise
  Settings settings_;
  std::mutex mutex_;
  uint64_t forks_seen_;  // the process's count of forks as of the last look
  EngineIdentity identity_;
  bool stopped_ = false;  // operation 25 answered 0; restart() clears it
  std::vector<Slot> slots_;
  std::vector<uint32_t> free_slots_;
  std::map<FileKey, std::shared_ptr<DataFile>> files_;
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_ENGINE_H_
