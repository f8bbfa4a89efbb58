#include "platform/suite/journal.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>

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
    // A child of fork() starts with a copy of the parent's buffered lines,
    // which the parent writes itself: the child forgets them, so that its
    // exit does not write them twice. (Only one thread runs in the child.)
    pthread_atfork(nullptr, nullptr, [] {
      for (Journal* journal : live().journals) journal->forget_buffered_lines();
    });
    return j;
  }();
  return *journals;
}

}  // namespace

Journal::Journal(std::filesystem::path file, std::size_t capacity)
    : file_(std::move(file)), capacity_(capacity == 0 ? 1 : capacity) {
  buffer_.reserve(capacity_);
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
  if (fd_ >= 0) ::close(fd_);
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
  if (fd_ < 0 && !failed_) {
    fd_ = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
    if (fd_ < 0) {
      failed_ = true;
      std::fprintf(stderr, "veltrano: journal %s cannot be opened: %s; its lines are dropped\n",
                   file_.c_str(), std::strerror(errno));
    }
  }
  std::size_t done = 0;
  while (!failed_ && done < buffer_.size()) {
    ssize_t n = ::write(fd_, buffer_.data() + done, buffer_.size() - done);
    ++writes_;
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failed_ = true;
      std::fprintf(stderr, "veltrano: journal %s cannot be written: %s; its lines are dropped\n",
                   file_.c_str(), std::strerror(errno));
      break;
    }
    done += static_cast<std::size_t>(n);
  }
  buffer_.clear();
}

}  // namespace veltrano::suite
