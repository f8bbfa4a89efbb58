// The exported tools for an installation's files: a consistent copy, the
// check of a whole file, and holding a file while it is put back. Nothing
// thrown inside crosses these functions.
#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "platform/recman/file_check.h"
#include "platform/recman/process_engine.h"
#include "platform/recman/store/lmdb/lock_file.h"
#include "veltrano/export.h"
#include "veltrano/recman.h"

namespace {

// The files held by veltrano_recman_hold_file, by handle.
class Holds {
 public:
  // Handles count up from 1 and are not given out again after a release, so an old handle cannot
  // let go of a newer hold.
  int keep(std::unique_ptr<veltrano::recman::LockFile> held) {
    const std::lock_guard lock(mutex_);
    const int handle = next_++;
    held_[handle] = std::move(held);
    return handle;
  }
  void release(int handle) {
    // Declared before the lock, so it is destroyed after it: the LockFile is let go once the mutex
    // is free. An unknown or already released handle does nothing.
    std::unique_ptr<veltrano::recman::LockFile> going;
    const std::lock_guard lock(mutex_);
    if (auto it = held_.find(handle); it != held_.end()) {
      going = std::move(it->second);
      held_.erase(it);
    }
  }

 private:
  std::mutex mutex_;
  int next_ = 1;
  std::map<int, std::unique_ptr<veltrano::recman::LockFile>> held_;
};

Holds& holds() {
  static Holds* h = new Holds();  // never destroyed: a handle may be released at exit
  return *h;
}

}  // namespace

using veltrano::recman::process_engine;
using veltrano::recman::Status;

extern "C" {

VELTRANO_EXPORT int veltrano_recman_copy_file(const char* path, const char* target) {
  if (path == nullptr || target == nullptr) return to_int(Status::kInvalidFileName);
  return to_int(process_engine().with_file(
      path, [target](veltrano::recman::DataFile& file) { return file.storage().copy_to(target); }));
}

VELTRANO_EXPORT int veltrano_recman_check_file(const char* path,
                                               veltrano_recman_problem_report report, void* context,
                                               veltrano_recman_check_totals* totals) {
  if (path == nullptr) return to_int(Status::kInvalidFileName);
  veltrano::recman::CheckTotals found;
  const veltrano::recman::ProblemReport problem = [&](const std::string& where,
                                                      const std::string& what) {
    if (report) report(context, where.c_str(), what.c_str());
  };
  Status st = process_engine().with_file(path, [&](veltrano::recman::DataFile& file) {
    return veltrano::recman::check_file(file, problem, &found);
  });
  // A file that does not open for its damage is looked at as the store
  // keeps it, to say where the damage is.
  if (st == Status::kIoError && found.problems == 0 && found.pages == 0) {
    uint64_t pages = 0, problems = 0;
    try {
      if (process_engine().store().check_unopened(path, problem, &pages, &problems) ==
              Status::kSuccess &&
          problems > 0) {
        found = veltrano::recman::CheckTotals{};
        found.pages = pages;
        found.problems = problems;
        st = Status::kSuccess;
      }
    } catch (...) {
      // out of memory: the status of the open stands
    }
  }
  if (totals) {
    *totals = {};
    totals->records = found.records;
    totals->keys = found.key_entries.size();
    for (uint64_t entries : found.key_entries) totals->index_entries += entries;
    totals->pages = found.pages;
    totals->problems = found.problems;
  }
  return to_int(st);
}

VELTRANO_EXPORT int veltrano_recman_hold_file(const char* path, int* handle) {
  if (path == nullptr || handle == nullptr) return to_int(Status::kInvalidFileName);
  try {
    std::unique_ptr<veltrano::recman::LockFile> held;
    const Status st =
        veltrano::recman::LockFile::hold(veltrano::recman::process_env(), path, &held);
    if (st == Status::kSuccess) *handle = holds().keep(std::move(held));
    return to_int(st);
  } catch (...) {
    return to_int(Status::kIoError);
  }
}

VELTRANO_EXPORT void veltrano_recman_release_file(int handle) {
  holds().release(handle);
}

}  // extern "C"
