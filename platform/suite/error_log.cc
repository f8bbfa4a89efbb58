/*
 * Writes each reported line to stderr and then, when a log file is named, appends it there with a
 * time stamp, all under one mutex and with the file opened and closed on every call.
 */
#include "platform/suite/error_log.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "veltrano/runtime.h"

namespace veltrano::suite {

namespace {

// "YYYY-MM-DD HH:MM:SS.hh " from the run unit's clock.
std::string stamp() {
  // Neither array has room for a terminating zero, so the precisions in the format bound each
  // read: 20240131 and 09051742 give "2024-01-31 09:05:17.42 ".
  char date[8], time[8];
  veltrano_current_date_time(date, time);
  char out[32];
  std::snprintf(out, sizeof out, "%.4s-%.2s-%.2s %.2s:%.2s:%.2s.%.2s ", date, date + 4, date + 6,
                time, time + 2, time + 4, time + 6);
  return out;
}

}  // namespace

void ErrorLog::report(std::string_view line) {
  std::lock_guard lock(mutex_);
  std::fprintf(stderr, "veltrano: %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  if (file_.empty()) return;
  std::string text = stamp();
  text.append(line);
  text.push_back('\n');
  int fd = ::open(file_.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0640);
  if (fd < 0) {
    std::fprintf(stderr, "veltrano: error log %s cannot be opened: %s\n", file_.c_str(),
                 std::strerror(errno));
    return;
  }
  // One write of the whole line: lines of several processes do not mix.
  ssize_t n;
  // Only an interrupted write that wrote nothing is repeated. A short write is reported, not
  // continued.
  do {
    n = ::write(fd, text.data(), text.size());
  } while (n < 0 && errno == EINTR);
  if (n != static_cast<ssize_t>(text.size()))
    std::fprintf(stderr, "veltrano: error log %s cannot be written: %s\n", file_.c_str(),
                 n < 0 ? std::strerror(errno) : "short write");
  ::close(fd);
}

}  // namespace veltrano::suite
