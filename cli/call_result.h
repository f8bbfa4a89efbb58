// What came back from one call of a file-access program.
#ifndef VELTRANO_CLI_CALL_RESULT_H_
#define VELTRANO_CLI_CALL_RESULT_H_

#include <optional>
#include <string>

#include "cli/bytes_format.h"
#include "cli/call_request.h"

namespace veltrano::cli {

struct CallResult {
  std::string status;     // the 7-digit status field as it came back
  int status_number = 0;  // its value (0 when left unchanged)
  // The program left the status field as the tool passed it (seven spaces):
  // it set no status on this call (a close of KOVIA02 to KOVIA06).
  bool status_unchanged = false;
  std::string operation;            // the returned 5-digit operation field ("00002")
  std::string key_number;           // the returned 4-digit key number field ("0000")
  std::string open_mode;            // the returned 3-character open mode field ("000")
  Bytes record;                     // the record buffer after the call
  std::optional<Bytes> key;         // the key buffer after the call (7-parameter form)
  std::optional<Bytes> log_record;  // the operation log record of the call, when found
  // Operation log records of the call that Smena04 could not keep: the call
  // failed even when its status is 0, and log_record is then not looked for
  // (the newest record would be another call's).
  int log_records_lost = 0;
};

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_CALL_RESULT_H_
