// An operation-log record for the log's tests: spaces but for the program
// and the moment it started.
#ifndef VELTRANO_TESTS_SUITE_LOG_RECORD_H_
#define VELTRANO_TESTS_SUITE_LOG_RECORD_H_

#include <array>
#include <cstdint>
#include <string_view>

#include "module/layouts/operation_log_record.h"

namespace veltrano::suite {

using LogRecord = std::array<unsigned char, layouts::OperationLogRecord::kSize>;

inline LogRecord log_record(std::string_view program, uint64_t time, uint64_t date = 20240501) {
  LogRecord bytes;
  bytes.fill(' ');
  layouts::OperationLogRecord record(bytes.data());
  record.start_date().set(date);
  record.start_time().set(time);
  record.program_name().set(program);
  return bytes;
}

}  // namespace veltrano::suite

#endif  // VELTRANO_TESTS_SUITE_LOG_RECORD_H_
