// How the tool shows a call and its result: a block of lines for
// `veltrano call`, one line for each call of `veltrano run`.
//
// Thread safety: pure functions.
#ifndef VELTRANO_CLI_CALL_REPORT_H_
#define VELTRANO_CLI_CALL_REPORT_H_

#include <functional>
#include <string>
#include <string_view>
#include <vector>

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
std::string describe_log_record(const Bytes& record, bool utf8 = false);

// The block that `veltrano call` prints: status, record as text and hex, the
// returned fields, the key buffer in the 7-parameter form, and the operation
// log record.
// With utf8 the records' Latin-1 letters show as UTF-8 (text_encoding.h).
std::string call_report(const CallRequest& request, const CallResult& result,
                        const StatusMeaning& meaning, bool utf8 = false);

// The line that `veltrano run` prints for a call on script line `line`.
std::string run_line_report(int line, const CallRequest& request, const CallResult& result,
                            const StatusMeaning& meaning, bool utf8 = false);

// The machine-readable forms (output_format.h) of a call: every field of the
// request and of the result, the record and key buffer as text and hex, the
// operation log record's fields. line is the script line (0: none);
// expected tells whether the status counted as fine.
std::string call_json(int line, const CallRequest& request, const CallResult& result,
                      const StatusMeaning& meaning, bool expected);
// An operation log record's fields as a JSON object. REQUIRES: 325 bytes.
std::string log_record_json(const Bytes& record);
// A row for `run --format csv`, under run_csv_header(); expected as in
// call_json ("true" or "false").
std::vector<std::string> run_csv_header();
std::vector<std::string> run_csv_fields(int line, const CallRequest& request,
                                        const CallResult& result, const StatusMeaning& meaning,
                                        bool expected, bool utf8);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_CALL_REPORT_H_
