/*
 * Polls the log and prints what is new. Each pass walks the records from the newest back, gathers
 * those to show and prints them in reverse. The sequence in seen, kept between passes, tells where
 * a later walk ends.
 */
#include "cli/log_follow.h"

#include <algorithm>
#include <vector>

#include "cli/process_io.h"
#include "platform/os/stop_request.h"

namespace veltrano::cli {

namespace {

// How often the log is looked at for new records.
constexpr int kPollMilliseconds = 200;

}  // namespace

void follow_log(suite::OperationLog& log, const LogFilter& filter, std::size_t last,
                const std::function<void(const suite::OperationLog::Entry&)>& print,
                GlobalOptions& global) {
  const os::StopRequest stop;
  uint64_t seen = 0;  // the newest sequence looked at
  bool first = true;
  do {
    std::vector<suite::OperationLog::Entry> fresh;
    uint64_t newest = 0;
    const int status = log.for_each(true,
                                    [&](const suite::OperationLog::Entry& entry) {
                                      // Taken before the filter, so that seen also moves past
                                      // records that are not shown.
                                      if (newest == 0) newest = entry.sequence;
                                      if (!first && entry.sequence <= seen) return false;
                                      if (unshowable(entry).empty() && filter.matches(entry))
                                        fresh.push_back(entry);
                                      return !first || fresh.size() < last;
                                    })
                           .code();
    if (status != 0) return log_failure(log, "read", status, global);
    if (newest != 0 && newest < seen) {
      // Another log than the one followed: from its first record on.
      seen = 0;
      // Goes to the loop condition, so the wait still comes first. With seen 40 and newest 3, this
      // walk ended at once; the next takes 3, 2, 1 and prints 1, 2, 3.
      continue;
    }
    first = false;
    seen = std::max(seen, newest);
    std::for_each(fresh.rbegin(), fresh.rend(), print);
    flush_standard_output();
  } while (!stop.wait(kPollMilliseconds));
}

}  // namespace veltrano::cli
