// How the tool shows a call and its result: a block of lines for
// `veltrano call`, one line for each call of `veltrano run`.
//
// Thread safety: pure functions.
#ifndef VELTRANO_CLI_CALL_REPORT_H_
#define VELTRANO_CLI_CALL_REPORT_H_

#include <functional>
#include <string>
#include <string_view>

#include "cli/call_request.h"
#include "cli/call_result.h"

namespace veltrano::cli {

// Meaning of a record manager status ("duplicate key value ...").
using StatusMeaning = std::function<std::string(int status)>;

// The request as one line: "KOVIA02 get-equal (00005) key number 0001 open mode 000".
std::string describe_request(const CallRequest& request);

// The status field with its meaning: "0000005 duplicate key value ...".
std::string describe_status(const CallResult& result, const StatusMeaning& meaning);

// Every field of an operation log record, one a line, indented by two.
// REQUIRES: record holds 325 bytes.
std::string describe_log_record(const Bytes& record);

// The block that `veltrano call` prints: status, record as text and hex, the
// returned fields, the key buffer in the 7-parameter form, and the operation
// log record.
std::string call_report(const CallRequest& request, const CallResult& result,
                        const StatusMeaning& meaning);

// The line that `veltrano run` prints for a call on script line `line`.
std::string run_line_report(int line, const CallRequest& request, const CallResult& result,
                            const StatusMeaning& meaning);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_CALL_REPORT_H_
