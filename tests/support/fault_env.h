// FaultEnv: an Env over another one (the system's, by default) that fails
// chosen calls the way the system fails them, for tests of what a caller
// does with an I/O error, a full disk or a file-size limit, without a
// forked child that lowers its own limits.
//
//   FaultEnv env;
//   env.set_free_space(0);            // the disk is full from now on
//   ... code under test, given &env ...
//
// What the faults do, as the system does it:
// - set_free_space(n): free_space answers n; a write or append that makes
//   files of this Env grow by more than what is left writes what fits, then
//   answers kDiskFull; growth within the room uses it up. Writes inside a
//   file's present size need no room.
// - limit_file_size(n): file_size_limit answers n; a write that would take
//   a file past n bytes writes up to n, then answers kFileTooLarge (as the
//   system's Env does, holding back SIGXFSZ around every growth).
// - allocate takes room as a write to the range's end would, and answers
//   kDiskFull or kFileTooLarge (allocating nothing) where that write would
//   be cut short.
// - fail_writes(code) / fail_syncs(code): every write, append and allocate
//   (or sync)
//   of a file whose path contains the given part answers code and writes
//   nothing.
// Only files opened through this Env are affected, and only what they do
// after the fault is set.
//
// REQUIRES: the FaultEnv outlives the files opened through it.
#ifndef VELTRANO_TESTS_SUPPORT_FAULT_ENV_H_
#define VELTRANO_TESTS_SUPPORT_FAULT_ENV_H_

#include <algorithm>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "platform/os/env.h"

namespace veltrano::testing {

class FaultEnv : public os::EnvWrapper {
 public:
  explicit FaultEnv(os::Env* target = os::default_env()) : EnvWrapper(target) {}

  void set_free_space(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    free_space_ = bytes;
  }
  void limit_file_size(uint64_t bytes) {
    std::lock_guard lock(mutex_);
    size_limit_ = bytes;
  }
  void fail_writes(os::Code code, std::string path_part = "") {
    std::lock_guard lock(mutex_);
    write_fault_ = Fault{code, std::move(path_part)};
  }
  void fail_syncs(os::Code code, std::string path_part = "") {
    std::lock_guard lock(mutex_);
    sync_fault_ = Fault{code, std::move(path_part)};
  }
  // Back to forwarding everything.
  void clear() {
    std::lock_guard lock(mutex_);
    free_space_.reset();
    size_limit_.reset();
    write_fault_.reset();
    sync_fault_.reset();
  }

  os::Status open_file(const std::string& path, const os::OpenOptions& options,
                       std::unique_ptr<os::File>* out) override {
    std::unique_ptr<os::File> file;
    if (os::Status s = target()->open_file(path, options, &file); !s.ok()) return s;
    *out = std::make_unique<FaultFile>(this, std::move(file));
    return {};
  }
  os::Status free_space(const std::string& path, uint64_t* bytes) override {
    {
      std::lock_guard lock(mutex_);
      if (free_space_) {
        *bytes = *free_space_;
        return {};
      }
    }
    return target()->free_space(path, bytes);
  }
  os::Status file_size_limit(uint64_t* bytes) override {
    {
      std::lock_guard lock(mutex_);
      if (size_limit_) {
        *bytes = *size_limit_;
        return {};
      }
    }
    return target()->file_size_limit(bytes);
  }

 private:
  struct Fault {
    os::Code code;
    std::string path_part;
    bool applies_to(const std::string& path) const {
      return path.find(path_part) != std::string::npos;
    }
  };

  class FaultFile : public os::FileWrapper {
   public:
    FaultFile(FaultEnv* env, std::unique_ptr<os::File> file)
        : FileWrapper(std::move(file)), env_(env) {}

    os::Status write_at(uint64_t offset, const void* data, std::size_t size) override {
      std::size_t allowed = size;
      os::Status refusal;
      if (os::Status s = env_->admit_write(this, offset, size, &allowed, &refusal); !s.ok())
        return s;
      if (allowed > 0) {
        if (os::Status s = target()->write_at(offset, data, allowed); !s.ok()) return s;
      }
      return refusal;
    }
    os::Status append(const void* data, std::size_t size) override {
      uint64_t end = 0;
      if (os::Status s = target()->size(&end); !s.ok()) return s;
      std::size_t allowed = size;
      os::Status refusal;
      if (os::Status s = env_->admit_write(this, end, size, &allowed, &refusal); !s.ok()) return s;
      if (allowed > 0) {
        if (os::Status s = target()->append(data, allowed); !s.ok()) return s;
      }
      return refusal;
    }
    os::Status sync() override {
      if (os::Status s = env_->sync_fault(path()); !s.ok()) return s;
      return target()->sync();
    }
    os::Status allocate(uint64_t offset, uint64_t length) override {
      if (os::Status s = env_->admit_growth(this, offset + length); !s.ok()) return s;
      return target()->allocate(offset, length);
    }

   private:
    FaultEnv* env_;
  };

  // How much of a write of size bytes at offset goes through (*allowed), and
  // what it answers after that (*refusal); a failing status when none of it
  // may be written.
  os::Status admit_write(os::File* file, uint64_t offset, std::size_t size, std::size_t* allowed,
                         os::Status* refusal) {
    std::lock_guard lock(mutex_);
    if (write_fault_ && write_fault_->applies_to(file->path()))
      return os::Status::error(write_fault_->code, "write " + file->path() + ": injected fault");
    uint64_t now = 0;
    if (os::Status s = file->size(&now); !s.ok()) return s;
    uint64_t end = offset + size;
    if (size_limit_ && end > *size_limit_) {
      end = std::max(offset, *size_limit_);
      *refusal = os::Status::error(os::Code::kFileTooLarge,
                                   "write " + file->path() + ": past the file-size limit");
    }
    if (free_space_ && end > now && end - now > *free_space_) {
      end = std::max(offset, now + *free_space_);
      *refusal = os::Status::error(os::Code::kDiskFull, "write " + file->path() + ": disk full");
    }
    *allowed = static_cast<std::size_t>(end - offset);
    // What is written lies within the room, so this cannot go below zero.
    if (free_space_ && *allowed > 0 && end > now) *free_space_ -= end - now;
    return {};
  }

  // Whether file may grow to end bytes all at once; takes the room it needs.
  os::Status admit_growth(os::File* file, uint64_t end) {
    std::lock_guard lock(mutex_);
    if (write_fault_ && write_fault_->applies_to(file->path()))
      return os::Status::error(write_fault_->code, "allocate " + file->path() + ": injected fault");
    uint64_t now = 0;
    if (os::Status s = file->size(&now); !s.ok()) return s;
    if (size_limit_ && end > *size_limit_) {
      return os::Status::error(os::Code::kFileTooLarge,
                               "allocate " + file->path() + ": past the file-size limit");
    }
    if (free_space_ && end > now) {
      if (end - now > *free_space_)
        return os::Status::error(os::Code::kDiskFull, "allocate " + file->path() + ": disk full");
      *free_space_ -= end - now;
    }
    return {};
  }

  os::Status sync_fault(const std::string& path) {
    std::lock_guard lock(mutex_);
    if (sync_fault_ && sync_fault_->applies_to(path))
      return os::Status::error(sync_fault_->code, "sync " + path + ": injected fault");
    return {};
  }

  std::mutex mutex_;
  std::optional<uint64_t> free_space_;
  std::optional<uint64_t> size_limit_;
  std::optional<Fault> write_fault_;
  std::optional<Fault> sync_fault_;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_FAULT_ENV_H_
