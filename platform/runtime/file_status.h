// The two-character file statuses of the keyed-file handler, as values.
//
// Every operation of the handler answers one of these; status_text() is the
// one place that turns a value into the characters that the caller finds in
// its file-control block (include/veltrano/extfh.h lists their meanings).
#ifndef VELTRANO_PLATFORM_RUNTIME_FILE_STATUS_H_
#define VELTRANO_PLATFORM_RUNTIME_FILE_STATUS_H_

#include <cstdint>
#include <string_view>

namespace veltrano::runtime {

enum class FileStatus : std::uint8_t {
  kSuccess,             // "00"
  kEndOfFile,           // "10"
  kKeyOutOfOrder,       // "21"
  kDuplicateKey,        // "22"
  kNotFound,            // "23"
  kFileFull,            // "24"
  kPermanentError,      // "30"
  kFileMissing,         // "35"
  kAccessDenied,        // "37"
  kDefinitionMismatch,  // "39"
  kAlreadyOpen,         // "41"
  kNotOpen,             // "42"
  kBadRecordLength,     // "44"
  kNoNextRecord,        // "46"
  kNotOpenForReading,   // "47"
  kNotOpenForWriting,   // "48"
  kNotOpenForUpdate,    // "49"
  kInUse,               // "61"
  kInvalidBlock,        // "90"
  kUnknownOperation,    // "91"
};

// The two characters of a status, e.g. "23".
std::string_view status_text(FileStatus status);

// What the status means, for messages.
std::string_view status_meaning(FileStatus status);

}  // namespace veltrano::runtime

#endif  // VELTRANO_PLATFORM_RUNTIME_FILE_STATUS_H_
