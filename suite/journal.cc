#include "suite/journal.h"

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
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

enum : char { kText = 'T', kDeferred = 'D' };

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
  if (buffered_text_ + line.size() + 1 > capacity_) flush_locked();
  const auto size = static_cast<uint32_t>(line.size());
  char head[1 + sizeof size] = {kText};
  std::memcpy(head + 1, &size, sizeof size);
  buffer_.append(head, sizeof head);
  buffer_.append(line);
  buffered_text_ += line.size() + 1;
  if (buffered_text_ >= capacity_) flush_locked();
}

void Journal::append_deferred(const unsigned char* bytes, std::size_t size, LineMaker make,
                              std::size_t longest) {
  if (size > kMaxDeferredBytes) return;
  std::lock_guard lock(mutex_);
  if (file_.empty() || failed_) return;
  if (buffered_text_ + longest + 1 > capacity_) flush_locked();
  char head[1 + sizeof make + 1] = {kDeferred};
  std::memcpy(head + 1, &make, sizeof make);
  head[1 + sizeof make] = static_cast<char>(size);
  buffer_.append(head, sizeof head);
  buffer_.append(reinterpret_cast<const char*>(bytes), size);
  buffered_text_ += longest + 1;
  if (buffered_text_ >= capacity_) flush_locked();
}

void Journal::forget_buffered_lines() {
  buffer_.clear();
  buffered_text_ = 0;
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
  // The lines' text, the deferred ones made now.
  text_.clear();
  for (std::size_t at = 0; at < buffer_.size();) {
    const char* entry = buffer_.data() + at;
    if (entry[0] == kText) {
      uint32_t size;
      std::memcpy(&size, entry + 1, sizeof size);
      text_.append(entry + 1 + sizeof size, size);
      at += 1 + sizeof size + size;
    } else {
      LineMaker make;
      std::memcpy(&make, entry + 1, sizeof make);
      const auto size = static_cast<unsigned char>(entry[1 + sizeof make]);
      make(reinterpret_cast<const unsigned char*>(entry + 2 + sizeof make), &text_);
      at += 2 + sizeof make + size;
    }
    text_.push_back('\n');
  }
  buffer_.clear();
  buffered_text_ = 0;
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
    if (os::Status s = log_->append(text_.data(), text_.size()); !s.ok()) {
      failed_ = true;
      std::fprintf(stderr, "veltrano: journal %s cannot be written: %s; its lines are dropped\n",
                   os::utf8_of(file_).c_str(), os::reason(s).c_str());
    }
  }
  buffer_.clear();
}

}  // namespace veltrano::suite
