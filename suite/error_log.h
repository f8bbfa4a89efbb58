// Where the suite's error reports go: one line on standard error, prefixed
// "veltrano: ", and the same line, prefixed with the date and time of the
// run unit's clock, appended to the error log file.
//
// Errors are rare, so each report opens, appends and closes the file: a
// report is on disk the moment it is made, whatever happens next.
//
// Thread safety: every member may be called from any thread.
#ifndef VELTRANO_SUITE_ERROR_LOG_H_
#define VELTRANO_SUITE_ERROR_LOG_H_

#include <filesystem>
#include <mutex>
#include <string_view>

#include "platform/os/env.h"

namespace veltrano::suite {

class ErrorLog {
 public:
  // An empty file reports on standard error only.
  // Its file goes through env. REQUIRES: env outlives the log.
  ErrorLog(std::filesystem::path file, os::Env& env) : file_(std::move(file)), env_(&env) {}

  void report(std::string_view line);

  const std::filesystem::path& file() const { return file_; }

 private:
  std::mutex mutex_;
  std::filesystem::path file_;
  os::Env* env_;
};

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_ERROR_LOG_H_
