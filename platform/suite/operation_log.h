// The operation log: a keyed file of the record manager that keeps every
// OperationLogRecord handed to Smena04, in insertion order.
//
// Record of the file (335 bytes):
//   sequence   10 digits   1, 2, 3, ... in insertion order; key 0, unique
//   record    325 bytes    the OperationLogRecord as handed over
//
// The sequence makes the order that of the inserts, across run units and
// processes, whatever the clocks say: a writer takes the number after the
// last one it knows, and when another writer took it first (status 5,
// duplicate key) reads the last number again and retries.
//
// The file is created on first use. Every call goes to _BTRV by name in the
// run unit given and answers the record manager's status.
//
// Thread safety: none; one user at a time, as a program of the run unit.
#ifndef VELTRANO_PLATFORM_SUITE_OPERATION_LOG_H_
#define VELTRANO_PLATFORM_SUITE_OPERATION_LOG_H_

#include <array>
#include <cstdint>
#include <functional>

#include "platform/suite/export.h"
#include "platform/suite/record_file.h"
#include "platform/suite/settings.h"

namespace veltrano::suite {

class VELTRANO_SUITE_API OperationLog {
 public:
  static constexpr std::size_t kSequenceDigits = 10;
  static constexpr std::size_t kLogRecordSize = 325;
  static constexpr std::size_t kRecordSize = kSequenceDigits + kLogRecordSize;
  static constexpr uint16_t kPageSize = 4096;

  struct Entry {
    uint64_t sequence = 0;
    std::array<unsigned char, kLogRecordSize> record{};
  };

  // The log named by settings.operation_log_file. REQUIRES: settings
  // outlives the log.
  OperationLog(runtime::RunUnit& unit, const Settings& settings);

  // Creates the file when it does not exist yet (0 then, and when it exists).
  int create();
  // Appends one record (kLogRecordSize bytes), creating the file on first use.
  int append(const unsigned char* record);
  // Visits the records oldest first (or newest first) until visit answers
  // false. A missing file has no records.
  int for_each(bool newest_first, const std::function<bool(const Entry&)>& visit);

  void close() { file_.close(); }

 private:
  int ensure_open(bool create_when_missing);
  int read_last_sequence();

  const Settings* settings_;
  RecordFile file_;
  uint64_t next_sequence_ = 0;  // 0: not known yet
};

}  // namespace veltrano::suite

#endif  // VELTRANO_PLATFORM_SUITE_OPERATION_LOG_H_
