// The journal of Sconr974: one human-readable line per call, appended to a
// file.
//
// Lines are gathered in memory and written with one append of whole lines
// when the buffer fills, when flush() is called (the end of the run unit
// does), when the journal is destroyed, and at the latest when the process
// exits. A child of fork() does not write the lines that its parent had
// buffered: the parent does. A call therefore costs no system call. Appending whole lines (the
// file opened to append) keeps the lines of several processes sharing one journal intact.
//
// A journal that cannot be written says so once on standard error and drops
// its lines; it never holds up a call.
//
// Thread safety: every member may be called from any thread.
#ifndef VELTRANO_SUITE_JOURNAL_H_
#define VELTRANO_SUITE_JOURNAL_H_

#include <cstddef>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "platform/os/env.h"

namespace veltrano::suite {

class Journal {
 public:
  static constexpr std::size_t kDefaultCapacity = 64 * 1024;

  // An empty file is a journal that keeps nothing.
  // Its file goes through env. REQUIRES: env outlives the journal.
  Journal(std::filesystem::path file, os::Env& env, std::size_t capacity = kDefaultCapacity);
  ~Journal();  // flushes
  Journal(const Journal&) = delete;
  Journal& operator=(const Journal&) = delete;

  // Makes the text of a deferred line (without its newline) from the bytes
  // it was handed, appending it to out.
  using LineMaker = void (*)(const unsigned char* bytes, std::string* out);
  static constexpr std::size_t kMaxDeferredBytes = 255;

  // Adds one line; the newline is added here.
  void append(std::string_view line);
  // Adds one line whose text make builds from bytes when the journal is
  // written, not now: the call pays only for a copy of the bytes. The lines
  // keep their order with those of append. longest bounds the line's text
  // (the buffer's capacity counts it so). REQUIRES: size <=
  // kMaxDeferredBytes; make is a plain function that only formats.
  void append_deferred(const unsigned char* bytes, std::size_t size, LineMaker make,
                       std::size_t longest);
  // Writes what is buffered.
  void flush();

  const std::filesystem::path& file() const { return file_; }
  // Number of writes made so far (each one append of whole lines).
  std::size_t writes() const;

  // Drops what is buffered without writing it: for a child of fork(), whose
  // buffer is a copy of the parent's. REQUIRES: no other thread uses the
  // journal.
  void forget_buffered_lines();

 private:
  void flush_locked();  // REQUIRES: mutex_ held

  mutable std::mutex mutex_;
  std::filesystem::path file_;
  os::Env* env_;
  std::size_t capacity_;
  // The lines in order, each a kind byte then its bytes: kText, its size
  // (4 bytes) and text; kDeferred, its maker, its size (1 byte) and bytes.
  std::string buffer_;
  std::size_t buffered_text_ = 0;  // the text the lines take, at most
  std::string text_;               // the lines' text, made at a write
  std::unique_ptr<os::File> log_;  // opened at the first write
  bool failed_ = false;
  std::size_t writes_ = 0;
};

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_JOURNAL_H_
