#include "platform/suite/operation_log.h"

#include <cstring>

#include "module/datafiles/file_spec.h"
#include "module/frame/digit_field.h"

namespace veltrano::suite {

namespace {

constexpr int16_t kOpen = 0, kInsert = 2, kGetNext = 6, kGetPrevious = 7, kGetFirst = 12,
                  kGetLast = 13;
constexpr int kSuccess = 0, kDuplicateKey = 5, kEndOfFile = 9, kFileNotFound = 12, kFileExists = 59;
// Retries of an insert whose sequence number another writer took first.
constexpr int kSequenceRetries = 1000;

}  // namespace

OperationLog::OperationLog(runtime::RunUnit& unit, const Settings& settings)
    : settings_(&settings), file_(unit) {}

int OperationLog::create() {
  unsigned char bytes[datafiles::FileSpecification::size_for(1)];
  datafiles::FileSpecification spec(bytes, sizeof bytes);
  spec.reset();
  spec.set_record_length(kRecordSize);
  spec.set_page_size(kPageSize);
  spec.set_number_of_keys(1);
  spec.set_segment(0, {1, kSequenceDigits, 0});  // the sequence: unique, not modifiable
  int status = file_.create(settings_->operation_log_file, bytes, sizeof bytes);
  return status == kFileExists ? kSuccess : status;
}

int OperationLog::ensure_open(bool create_when_missing) {
  if (file_.is_open()) return kSuccess;
  const std::string& path = settings_->operation_log_file;
  int status = file_.open(path, kOpen, settings_->call.file_owner_name);
  if (status == kFileNotFound && create_when_missing) {
    // Two writers may both find it missing: the second create answers 59
    // and leaves the first one's file as it is.
    if (status = create(); status != kSuccess) return status;
    status = file_.open(path, kOpen, settings_->call.file_owner_name);
  }
  return status;
}

int OperationLog::read_last_sequence() {
  std::array<unsigned char, kRecordSize> record;
  unsigned char key[kSequenceDigits];
  uint16_t length = kRecordSize;
  int status = file_.call(kGetLast, record.data(), &length, key, 0);
  if (status == kEndOfFile) {
    next_sequence_ = 1;
    return kSuccess;
  }
  if (status != kSuccess) return status;
  next_sequence_ = frame::DigitField<kSequenceDigits>(record.data()).get() + 1;
  return kSuccess;
}

int OperationLog::append(const unsigned char* log_record) {
  if (int status = ensure_open(true); status != kSuccess) return status;
  std::array<unsigned char, kRecordSize> record;
  std::memcpy(record.data() + kSequenceDigits, log_record, kLogRecordSize);
  int status = kDuplicateKey;
  for (int attempt = 0; attempt < kSequenceRetries && status == kDuplicateKey; ++attempt) {
    if (next_sequence_ == 0 || attempt > 0) {
      if (int read = read_last_sequence(); read != kSuccess) return read;
    }
    frame::DigitField<kSequenceDigits>(record.data()).set(next_sequence_);
    unsigned char key[kSequenceDigits];
    std::memcpy(key, record.data(), sizeof key);
    uint16_t length = kRecordSize;
    status = file_.call(kInsert, record.data(), &length, key, 0);
  }
  if (status == kSuccess) ++next_sequence_;
  return status;
}

int OperationLog::for_each(bool newest_first, const std::function<bool(const Entry&)>& visit) {
  int status = ensure_open(false);
  if (status == kFileNotFound) return kSuccess;
  if (status != kSuccess) return status;
  std::array<unsigned char, kRecordSize> record;
  unsigned char key[kSequenceDigits];
  uint16_t length = kRecordSize;
  status = file_.call(newest_first ? kGetLast : kGetFirst, record.data(), &length, key, 0);
  while (status == kSuccess) {
    Entry entry;
    entry.sequence = frame::DigitField<kSequenceDigits>(record.data()).get();
    std::memcpy(entry.record.data(), record.data() + kSequenceDigits, kLogRecordSize);
    if (!visit(entry)) return kSuccess;
    length = kRecordSize;
    status = file_.call(newest_first ? kGetPrevious : kGetNext, record.data(), &length, key, 0);
  }
  return status == kEndOfFile ? kSuccess : status;
}

}  // namespace veltrano::suite
