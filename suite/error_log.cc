/*
 * Sends each report to standard error first, then stamps it and appends it to the log file when
 * one is named. A file that cannot be opened or written is itself told on standard error, and the
 * caller gets no status back.
 */
#include "suite/error_log.h"

#include <cstdio>
#include <memory>
#include <string>

#include "platform/os/env.h"
#include "platform/os/path_text.h"
#include "veltrano/runtime.h"

namespace veltrano::suite {

namespace {

// "YYYY-MM-DD HH:MM:SS.hh " from the run unit's clock.
std::string stamp() {
  // Neither array has room for a terminating zero, so each %s in the format must keep its
  // precision: time "14053027" comes out as 14:05:30.27.
  char date[8], time[8];
  veltrano_current_date_time(date, time);
  char out[32];
  std::snprintf(out, sizeof out, "%.4s-%.2s-%.2s %.2s:%.2s:%.2s.%.2s ", date, date + 4, date + 6,
                time, time + 2, time + 4, time + 6);
  return out;
}

}  // namespace

void ErrorLog::report(std::string_view line) {
  // Held to the end, so reports of several threads reach both places in the same order.
  std::lock_guard lock(mutex_);
  std::fprintf(stderr, "veltrano: %.*s\n", static_cast<int>(line.size()), line.data());
  std::fflush(stderr);
  if (file_.empty()) return;
  std::string text = stamp();
  text.append(line);
  text.push_back('\n');
  os::OpenOptions options;
  options.access = os::Access::kReadWrite;
  options.creation = os::Creation::kOpenOrCreate;
  options.permissions = os::Permissions::kGroupRead;
  options.append = true;
  options.regular_only = false;  // the null device stands for no log
  std::unique_ptr<os::File> log;
  if (os::Status s = env_->open_file(os::utf8_of(file_), options, &log); !s.ok()) {
    std::fprintf(stderr, "veltrano: error log %s cannot be opened: %s\n",
                 os::utf8_of(file_).c_str(), os::reason(s).c_str());
    return;
  }
  // One write of the whole line: lines of several processes do not mix.
  if (os::Status s = log->append(text.data(), text.size()); !s.ok())
    std::fprintf(stderr, "veltrano: error log %s cannot be written: %s\n",
                 os::utf8_of(file_).c_str(), os::reason(s).c_str());
}

}  // namespace veltrano::suite
