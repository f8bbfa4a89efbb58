#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_FILE_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_FILE_H_

#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/store.h"
#include "platform/recman/store/pg/server_locks.h"
#include "platform/recman/store/pg/server_transaction.h"
#include "platform/recman/store/pg/session.h"

namespace veltrano::recman::store_pg {

class ServerFile : public StoredFile {
 public:
  ServerFile(std::shared_ptr<Session> session, std::recursive_mutex& mutex, std::string path,
             os::FileIdentity identity, int64_t id, int64_t oid, std::vector<uint8_t> spec,
             std::size_t indexes)
      : session_(std::move(session)),
        mutex_(mutex),
        path_(std::move(path)),
        identity_(identity),
        id_(id),
        oid_(oid),
        spec_(std::move(spec)),
        indexes_(indexes),
        table_("veltrano_file_" + std::to_string(id)),
        locks_(session_, mutex, oid),
        txn_(*this) {}

  const std::string& path() const override { return path_; }
  os::FileIdentity identity() const override { return identity_; }
  bool writable() const override { return true; }
  const std::vector<uint8_t>& spec() const override { return spec_; }
  bool lost() const override { return session_->lost(); }
  bool gives_numbers() const override { return true; }
  Status open_indexes(std::size_t count) override {
    return count == indexes_ ? Status::kSuccess : Status::kIoError;
  }

  Status begin_read(Transaction** out) override {
    mutex_.lock();
    if (session_->lost()) {
      mutex_.unlock();
      return Status::kConnectionLost;
    }
    txn_.start(false, false);
    *out = &txn_;
    return Status::kSuccess;
  }
  void end_read() override {
    txn_.end_read();
    mutex_.unlock();
  }
  Status write(bool sync, FunctionRef<Status(Transaction&)> body) override {
    const std::lock_guard lock(mutex_);
    if (session_->lost()) return Status::kConnectionLost;
    if (session_->run_unit.active) return write_in_run_unit(sync, body);
    if (Status bound = session_->bound_lock_waits(); bound != Status::kSuccess) return bound;
    Status st = Status::kSuccess;
    for (int attempt = 0; attempt < kWriteAttempts; ++attempt) {
      txn_.start(true, sync);
      st = body(txn_);
      if (st != Status::kSuccess) {
        const std::string sqlstate = txn_.last_sqlstate();  // before any question after it
        st = txn_.first_failure(st);
        txn_.roll_back();
        if (worth_again(sqlstate)) continue;
        return st;
      }
      st = txn_.commit();
      if (st == Status::kSuccess || !worth_again(txn_.last_sqlstate())) return st;
    }
    return st;
  }
  FileLocks& locks() override { return locks_; }
  Status copy_to(const std::string& target) override;
  Status check_storage(Transaction&, const ProblemReport&, uint64_t* units, bool* sound) override {
    // No pages of its own to walk: the server keeps them.
    *units = 0;
    *sound = true;
    return Status::kSuccess;
  }

  Session& session() { return *session_; }
  const Session& session() const { return *session_; }
  int64_t id() const { return id_; }
  int64_t writer_lock() const { return kWriterLockBase + oid_; }
  std::size_t indexes() const { return indexes_; }

  // The name of one of the file's statements, prepared in the batch when
  // this session has not yet prepared it.
  std::string statement(std::vector<Statement>& batch, const std::string& tag);

 private:
  // A write inside the run unit's transaction: its body runs once, in a
  // subtransaction; a conflict with another session is the caller's to
  // answer (with an abort), since what the transaction did before it is
  // not this write's to do again.
  Status write_in_run_unit(bool sync, FunctionRef<Status(Transaction&)> body) {
    txn_.start(true, sync);
    Status st = body(txn_);
    std::string sqlstate;
    if (st != Status::kSuccess) {
      sqlstate = txn_.last_sqlstate();  // what failed, before any question after it
      st = txn_.first_failure(st);
      txn_.roll_back();
    } else {
      st = txn_.commit();
      sqlstate = txn_.last_sqlstate();
    }
    return st == Status::kSuccess ? st : conflict_status(sqlstate, st);
  }

  std::shared_ptr<Session> session_;
  std::recursive_mutex& mutex_;
  std::string path_;
  os::FileIdentity identity_;
  int64_t id_;
  int64_t oid_;
  std::vector<uint8_t> spec_;
  std::size_t indexes_;
  std::string table_;
  ServerLocks locks_;
  ServerTransaction txn_;
};

}  // namespace veltrano::recman::store_pg

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_SERVER_FILE_H_
