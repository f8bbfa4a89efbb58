// veltrano log --follow: the operation log's new records as they are
// appended, as `tail -f` follows a file.
#ifndef VELTRANO_CLI_LOG_FOLLOW_H_
#define VELTRANO_CLI_LOG_FOLLOW_H_

#include <cstddef>
#include <functional>

#include "cli/command_support.h"
#include "cli/log_reading.h"
#include "suite/operation_log.h"

namespace veltrano::cli {

// Prints, oldest first, the newest `last` records that filter takes, then
// every record appended after them that it takes, until SIGINT or SIGTERM
// (Ctrl-C): then it returns, what it printed flushed, the exit code left as
// it was. A log that starts again (set aside as damaged, or another log put
// in its place) is followed from its first record. A log that cannot be
// read ends it through global. print writes one record.
void follow_log(suite::OperationLog& log, const LogFilter& filter, std::size_t last,
                const std::function<void(const suite::OperationLog::Entry&)>& print,
                GlobalOptions& global);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_LOG_FOLLOW_H_
