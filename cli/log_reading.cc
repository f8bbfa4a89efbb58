#include "cli/log_reading.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <utility>
#include <vector>

#include "cli/program_table.h"
#include "module/layouts/operation_log_record.h"

namespace veltrano::cli {

// Whether a stamp (YYYYMMDDHHMMSShh) names a moment of the calendar: a month
// of 1 to 12, a day that the month has (29 February in a leap year only),
// hours to 23, minutes to 59, seconds to 60 (a leap second). A month or day
// of 0 stands for the start of the year or month when every digit after it
// is 0 as well (a stamp given as plain digits, "2026"). 2026-02-30 and
// 2027-13-45 were once taken, and filtered by a moment that never comes.
bool calendar_stamp(const std::string& stamp) {
  auto part = [&](std::size_t at, std::size_t length) {
    return std::stoi(stamp.substr(at, length));
  };
  if (stamp.size() != 16 || stamp.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int year = part(0, 4), month = part(4, 2), day = part(6, 2);
  auto rest_zero = [&](std::size_t from) {
    return stamp.find_first_not_of('0', from) == std::string::npos;
  };
  if (month == 0) return rest_zero(6);
  if (month > 12) return false;
  if (day == 0) return rest_zero(8);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days && part(8, 2) <= 23 && part(10, 2) <= 59 && part(12, 2) <= 60;
}

// A date and time option as a stamp of the log; empty when it was not given.
bool stamp_option(const std::string& text, const char* name, std::string* stamp,
                  GlobalOptions& global) {
  if (text.empty()) return true;
  *stamp = suite::log_stamp(text);
  if (!stamp->empty() && calendar_stamp(*stamp)) return true;
  global.fail(fmt::format("{} {}: not a date (YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS)",
                          name, text));
  return false;
}

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// The digits of a count or stamp field (checked by unshowable first).
int to_int(const std::string& digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Why a record cannot be shown (a field that is not digits), or empty. Such
// a frame, whose CRC says it is as written (a foreign file imported as the
// old log once wrote them), is named and skipped: it never stops the
// listing of the others.
std::string unshowable(const suite::OperationLog::Entry& entry) {
  layouts::OperationLogRecordReader log(entry.record.data());
  const std::pair<const char*, std::string> fields[] = {
      {"start date", std::string(log.start_date().view())},
      {"start time", std::string(log.start_time().view())},
      {"end date", std::string(log.end_date().view())},
      {"end time", std::string(log.end_time().view())},
      {"insert count", std::string(log.insert_count().view())},
      {"update count", std::string(log.update_count().view())},
      {"delete count", std::string(log.delete_count().view())}};
  for (const auto& [name, digits] : fields) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
      return fmt::format("its {} is not digits", name);
  }
  return "";
}

// A log that cannot be used: named with what is wrong with it, and exit
// code 2 (damage found, as `file check` has it) when it is damaged.
void log_failure(const suite::OperationLog& log, const char* what, int status,
                 GlobalOptions& global) {
  const std::string damage = log.damage();
  global.fail(fmt::format("operation log {}: cannot be {}: status {} {}{}", log.where(), what,
                          status, status_text(status),
                          damage.empty() ? std::string()
                                         : ": " + damage +
                                               "; the next record written sets it aside and "
                                               "starts a new log"));
  if (!damage.empty()) global.exit_code = 2;
}

bool LogFilter::matches(const suite::OperationLog::Entry& entry) const {
  const std::string started = suite::start_stamp(entry.record.data());
  if (!since.empty() && started < since) return false;
  if (!until.empty() && started >= until) return false;
  if (!program.empty()) {
    layouts::OperationLogRecordReader view(entry.record.data());
    if (upper(view.program_name().trimmed()) != program) return false;
  }
  return true;
}

bool log_filter(const std::string& since, const std::string& until, const std::string& program,
                LogFilter* out, GlobalOptions& global) {
  if (!stamp_option(since, "--since", &out->since, global) ||
      !stamp_option(until, "--until", &out->until, global))
    return false;
  out->program = upper(program);
  // The log holds the records of the module's programs: another name would
  // answer "(no records)" for a typing mistake.
  const std::vector<std::string> known = module_program_names();
  if (!out->program.empty() && std::ranges::find(known, out->program) == known.end()) {
    global.fail(unknown_program_message(program));
    return false;
  }
  return true;
}

}  // namespace veltrano::cli
