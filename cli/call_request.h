// One call of a file-access program as the tool makes it, checked against
// the program's parameter form before anything runs.
//
// The record and the key buffer are given as bytes of at most the buffer's
// length and padded with spaces to it. A request without a record leaves the
// record buffer as the previous call of the same program left it (spaces for
// the first call); the same holds for the key buffer.
//
// Thread safety: pure functions.
#ifndef VELTRANO_CLI_CALL_REQUEST_H_
#define VELTRANO_CLI_CALL_REQUEST_H_

#include <optional>
#include <string>

#include "cli/bytes_format.h"
#include "cli/program_table.h"

namespace veltrano::cli {

struct CallRequest {
  const ProgramInfo* program = nullptr;
  int operation = 0;            // 0 to 65535 (kMaxOperation)
  std::optional<Bytes> record;  // exactly program->record_length bytes
  std::optional<Bytes> key;     // exactly program->key_buffer_length bytes
  int key_number = 0;           // 0 to 9999
  int open_mode = 0;            // -99 to 999
};

// What an operator gave, before it is checked.
struct RequestFields {
  std::string program;
  std::string operation;                  // see operation_names.h
  std::optional<Bytes> record;            // at most the record length
  std::optional<Bytes> key;               // 7-parameter form only
  std::optional<std::string> key_number;  // up to four digits
  std::optional<std::string> open_mode;   // "-2", "0", or the field form "00r"
};

// Checks and completes a request. Returns false with *error set to a message
// for the operator. REQUIRES: out, error not null.
bool build_request(const RequestFields& fields, CallRequest* out, std::string* error);

// An open mode written as an integer ("-2") or as the three-character signed
// digit field ("00r"); nullopt when it is neither or lies outside -99 to 999.
std::optional<int> parse_open_mode(std::string_view text);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_CALL_REQUEST_H_
