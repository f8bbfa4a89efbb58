// Reading the operation log for the tool's commands (log, stats, status):
// the date filters checked against the calendar, the record fields read as
// digits, the records that cannot be shown, and how a log that cannot be
// used is told.
#ifndef VELTRANO_CLI_LOG_READING_H_
#define VELTRANO_CLI_LOG_READING_H_

#include <string>
#include <string_view>

#include "cli/command_support.h"
#include "suite/operation_log.h"

namespace veltrano::cli {

// Whether a stamp (YYYYMMDDHHMMSShh) names a moment of the calendar.
bool calendar_stamp(const std::string& stamp);

// A date and time option (--since T) as a stamp of the log into *stamp;
// nothing when text is empty. False, told through global, when it is not
// a date.
bool stamp_option(const std::string& text, const char* name, std::string* stamp,
                  GlobalOptions& global);

std::string upper(std::string_view text);

// The digits of a count or stamp field (checked by unshowable first).
int to_int(const std::string& digits);

// Why a record cannot be shown (a field of digits that holds others), or
// empty.
std::string unshowable(const suite::OperationLog::Entry& entry);

// Tells that the log could not be used (exit code 2 when it is damaged).
void log_failure(const suite::OperationLog& log, const char* what, int status,
                 GlobalOptions& global);

// The filters that log and stats share: calls started at or after since,
// before until (stamps), of one program (upper case); empty: any.
struct LogFilter {
  std::string since, until, program;
  bool matches(const suite::OperationLog::Entry& entry) const;
};

// The filter of the options as given (--since, --until, --program); false,
// told through global, for a date that is none or a program that is none
// of the module's.
bool log_filter(const std::string& since, const std::string& until, const std::string& program,
                LogFilter* out, GlobalOptions& global);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_LOG_READING_H_
