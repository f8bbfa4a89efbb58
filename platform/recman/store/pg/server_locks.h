/*
 * Keeps a file's shared, exclusive and record locks as PostgreSQL advisory locks held by the
 * session. The server grants a session a lock it already holds, so it cannot tell two ServerLocks
 * of one session apart; the tables in Session do that and are asked first, and the server then
 * settles matters between sessions. Table and server change together under the mutex. Files lock
 * on one int8 key and records on two int4 keys, which the server keeps as separate key spaces.
 */
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_LOCKS_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_LOCKS_H_

#include <libpq-fe.h>

#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "platform/recman/server_bounds.h"
#include "platform/recman/store.h"
#include "platform/recman/store/pg/session.h"
#include "platform/recman/store/pg/statement_texts.h"

namespace veltrano::recman::store_pg {

// A file's locks: advisory locks of its session, and the session's table.
class ServerLocks : public FileLocks {
 public:
  ServerLocks(std::shared_ptr<Session> session, std::recursive_mutex& mutex, int64_t oid)
      : session_(std::move(session)), mutex_(mutex), oid_(oid) {}
  ~ServerLocks() override {
    const std::lock_guard lock(mutex_);
    std::vector<uint32_t> held;
    // Addresses are gathered first because release_record erases from the map this loop walks.
    for (const auto& [key, holder] : session_->records)
      if (key.first == oid_ && holder == this) held.push_back(key.second);
    for (uint32_t address : held) release_record(address);
    release();
  }

  bool share_file() override {
    const std::lock_guard lock(mutex_);
    Session::FileShare& f = session_->files[oid_];
    if (shared_ || f.owner == this) return true;
    if (f.owner != nullptr) return false;
    // One server lock stands for all sharers in the session: the first asks for it, later ones
    // just raise the count, and release gives it back when the count falls to 0.
    if (f.shared == 0 && !ask("SELECT pg_try_advisory_lock_shared($1::int8)", Params().int8(oid_)))
      return false;
    ++f.shared;
    shared_ = true;
    return true;
  }
  bool own_file() override {
    const std::lock_guard lock(mutex_);
    Session::FileShare& f = session_->files[oid_];
    if (f.owner == this) return true;
    // This object's own share does not stand in the way: a count of 1 passes if it is ours, while
    // 2 means another sharer.
    if (f.owner != nullptr || f.shared > (shared_ ? 1 : 0)) return false;
    if (!ask("SELECT pg_try_advisory_lock($1::int8)", Params().int8(oid_))) return false;
    f.owner = this;
    return true;
  }
  void release_file() override {
    const std::lock_guard lock(mutex_);
    release();
  }
  bool may_lock_another_record() override {
    const std::lock_guard lock(mutex_);
    // Counts the records of all the session's files, not just this one; lock_record does not check
    // the bound itself.
    return session_->records.size() < server_bounds().record_locks;
  }
  bool lock_record(uint32_t address) override {
    const std::lock_guard lock(mutex_);
    auto it = session_->records.find({oid_, address});
    // A repeated call by the holder succeeds without a second server lock, so one unlock is
    // enough.
    if (it != session_->records.end()) return it->second == this;
    if (!ask("SELECT pg_try_advisory_lock($1::int4, $2::int4)", record_key(address))) return false;
    session_->records[{oid_, address}] = this;
    return true;
  }
  void unlock_record(uint32_t address) override {
    const std::lock_guard lock(mutex_);
    auto it = session_->records.find({oid_, address});
    if (it != session_->records.end() && it->second == this) release_record(address);
  }
  bool locked_elsewhere(uint32_t address) override {
    const std::lock_guard lock(mutex_);
    auto it = session_->records.find({oid_, address});
    if (it != session_->records.end()) return it->second != this;
    // A failed question answers true (cannot be told).
    if (session_->lost()) return true;
    std::vector<Statement> batch;
    session_->prepare(batch, "held", kHeldElsewhere);
    // Both halves go as non-negative numbers here: address 4294967295 is sent as such, where
    // record_key sends -1.
    batch.push_back(prepared("held", Params().int8(oid_ & 0xffffffff).int8(address)));
    const Status st = session_->run(batch);
    session_->note_prepared(batch);
    const PGresult* r = batch.back().result.get();
    // Tests a binary boolean's byte, 0 or 1; in text format, 'f' would count as true.
    return st != Status::kSuccess || PQntuples(r) != 1 || PQgetvalue(r, 0, 0)[0] != 0;
  }

 private:
  Params record_key(uint32_t address) const {
    Params p;
    p.int4(static_cast<int32_t>(oid_)).int4(static_cast<int32_t>(address));
    return p;
  }
  // The one boolean a statement answers; false when it cannot be had.
  bool ask(const char* sql, Params p) {
    // A lost session or failed statement reads as a refusal, so no lock is recorded that the
    // server did not confirm.
    if (session_->lost()) return false;
    std::vector<Statement> batch;
    batch.push_back(text(sql, std::move(p)));
    if (session_->run(batch) != Status::kSuccess) return false;
    const PGresult* r = batch[0].result.get();
    return PQntuples(r) == 1 && PQgetvalue(r, 0, 0)[0] != 0;
  }
  void release_record(uint32_t address) {
    session_->records.erase({oid_, address});
    ask("SELECT pg_advisory_unlock($1::int4, $2::int4)", record_key(address));
  }
  void release() {
    Session::FileShare& f = session_->files[oid_];
    // Both branches can run: a sharer that went on to own the file holds two server locks.
    if (shared_) {
      shared_ = false;
      if (--f.shared == 0) ask("SELECT pg_advisory_unlock_shared($1::int8)", Params().int8(oid_));
    }
    if (f.owner == this) {
      f.owner = nullptr;
      ask("SELECT pg_advisory_unlock($1::int8)", Params().int8(oid_));
    }
  }

  std::shared_ptr<Session> session_;
  std::recursive_mutex& mutex_;
  int64_t oid_;
  bool shared_ = false;
};

}  // namespace veltrano::recman::store_pg

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_LOCKS_H_
