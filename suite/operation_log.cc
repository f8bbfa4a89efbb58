// The operation log's storage chosen by the installation's store, and what
// every storage shares: the copy of records from one log to another, and the
// stamps of prune and the tool's filters.
#include "suite/operation_log.h"

#include <cstddef>
#include <string>
#include <string_view>

#include "module/layouts/operation_log_record.h"
#include "suite/mapped_operation_log.h"
#include "veltrano/recman.h"
#if VELTRANO_SERVER_LOG
#include "suite/server_operation_log.h"
#endif

namespace veltrano::suite {
namespace {

constexpr int kSuccess = VELTRANO_RECMAN_SUCCESS;
constexpr std::size_t kStampSize = 16;

}  // namespace

std::unique_ptr<OperationLog> open_operation_log(runtime::RunUnit& unit, const Settings& settings,
                                                 os::Env& env) {
#if VELTRANO_SERVER_LOG
  if (settings.store == StoreKind::kPostgresql)
    return std::make_unique<ServerOperationLog>(settings.connection, settings.schema,
                                                settings.operation_log_file, settings.durability,
                                                env);
#endif
  // A build without the server store refuses an installation that names it
  // when the installation starts, before any log is opened.
  return std::make_unique<MappedOperationLog>(unit, settings, env);
}

RecmanStatus copy_log_records(OperationLog& from, OperationLog& to, uint64_t* copied,
                              OperationLog::Skipped* skipped) {
  *copied = 0;
  int failed = kSuccess;
  const int status = from.for_each(
                             false,
                             [&](const OperationLog::Entry& entry) {
                               failed = to.append(entry.record.data()).code();
                               if (failed == kSuccess) ++*copied;
                               return failed == kSuccess;
                             },
                             skipped)
                         .code();
  return failed != kSuccess ? failed : status;
}

std::string log_stamp(std::string_view text) {
  std::string digits;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c >= '0' && c <= '9') {
      digits.push_back(c);
      continue;
    }
    // Separators only where the forms have them: after the year and month,
    // between date and time, between hours, minutes and seconds, before
    // the hundredths.
    const std::size_t n = digits.size();
    const bool fits = (c == '-' && (n == 4 || n == 6)) || ((c == ' ' || c == 'T') && n == 8) ||
                      (c == ':' && (n == 10 || n == 12)) || (c == '.' && n == 14);
    if (!fits) return {};
  }
  if (digits.size() < 8 || digits.size() > kStampSize || digits.size() % 2 != 0) return {};
  digits.resize(kStampSize, '0');
  return digits;
}

std::string start_stamp(const unsigned char* record) {
  layouts::OperationLogRecordReader log(record);
  std::string stamp(log.start_date().view());
  stamp.append(log.start_time().view());
  return stamp;
}

}  // namespace veltrano::suite
