#include "suite/journal.h"

#include <cstdio>
#include <cstdlib>
#include <set>

#include "platform/os/env.h"
#include "platform/os/path_text.h"

namespace veltrano::suite {

namespace {

// Every live journal, flushed when the process exits. Leaked on purpose: it
// must outlive the static destructors that run before the exit handlers.
struct LiveJournals {
  std::mutex mutex;
  std::set<Journal*> journals;
};

LiveJournals& live() {
  static LiveJournals* journals = [] {
    auto* j = new LiveJournals;
    std::atexit([] {
      std::lock_guard lock(live().mutex);
      for (Journal* journal : live().journals) journal->flush();
    });
    return j;
  }();
  return *journals;
}

// A child of fork() starts with a copy of the parent's buffered lines,
// which the parent writes itself: the child forgets them, so that its exit
// does not write them twice. (Only one thread runs in the child.) Arranged
// once, through the Env of the first journal.
void forget_in_children(os::Env& env) {
  static const bool arranged = [&env] {
    env.at_fork_child([] {
      for (Journal* journal : live().journals) journal->forget_buffered_lines();
    });
    return true;
  }();
  (void)arranged;
}

}  // namespace

Journal::Journal(std::filesystem::path file, os::Env& env, std::size_t capacity)
    : file_(std::move(file)), env_(&env), capacity_(capacity == 0 ? 1 : capacity) {
  buffer_.reserve(capacity_);
  forget_in_children(env);
  std::lock_guard lock(live().mutex);
  live().journals.insert(this);
}

Journal::~Journal() {
  {
    std::lock_guard lock(live().mutex);
    live().journals.erase(this);
  }
  std::lock_guard lock(mutex_);
  flush_locked();
}

void Journal::append(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (file_.empty() || failed_) return;
  if (buffer_.size() + line.size() + 1 > capacity_) flush_locked();
  buffer_.append(line);
  buffer_.push_back('\n');
  if (buffer_.size() >= capacity_) flush_locked();
}

void Journal::forget_buffered_lines() {
  buffer_.clear();
}

void Journal::flush() {
  std::lock_guard lock(mutex_);
  flush_locked();
}

std::size_t Journal::writes() const {
  std::lock_guard lock(mutex_);
  return writes_;
}

void Journal::flush_locked() {
  if (buffer_.empty()) return;
  if (!log_ && !failed_) {
    os::OpenOptions options;
    options.access = os::Access::kReadWrite;
    options.creation = os::Creation::kOpenOrCreate;
    options.permissions = os::Permissions::kGroupRead;
    options.append = true;
    options.regular_only = false;  // the null device stands for no journal
    if (os::Status s = env_->open_file(os::utf8_of(file_), options, &log_); !s.ok()) {
      failed_ = true;
      std::fprintf(stderr, "veltrano: journal %s cannot be opened: %s; its lines are dropped\n",
                   os::utf8_of(file_).c_str(), os::reason(s).c_str());
    }
  }
  if (!failed_) {
    ++writes_;
    if (os::Status s = log_->append(buffer_.data(), buffer_.size()); !s.ok()) {
      failed_ = true;
      std::fprintf(stderr, "veltrano: journal %s cannot be written: %s; its lines are dropped\n",
                   os::utf8_of(file_).c_str(), os::reason(s).c_str());
    }
  }
  buffer_.clear();
}

}  // namespace veltrano::suite
