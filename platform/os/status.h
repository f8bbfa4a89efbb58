// The outcome of a call into the operating-system layer: success, or an
// error made of a portable code, the system's own error number (errno on
// POSIX, GetLastError() on Windows; 0 when the failure is not the system's),
// and a message that names what was being done ("open /data/x.dat: ...").
//
// Callers decide on code(); the number and the message are for people.
// A Status is a plain value: cheap to copy when ok (no allocation), safe to
// keep, never thrown.
#ifndef VELTRANO_PLATFORM_OS_STATUS_H_
#define VELTRANO_PLATFORM_OS_STATUS_H_

#include <string>
#include <string_view>
#include <utility>

namespace veltrano::os {

// Portable error codes. Every implementation maps its system's errors onto
// these; anything without a closer match is kIoError.
enum class Code : int {
  kOk = 0,
  kNotFound,         // no such file or folder (ENOENT, ENOTDIR)
  kExists,           // the name is taken (EEXIST): exclusive create, link
  kAccessDenied,     // permission or read-only file system (EACCES, EPERM, EROFS)
  kBusy,             // a lock is held elsewhere and the caller asked not to wait
  kDeadlock,         // waiting for a lock would never end (EDEADLK)
  kDiskFull,         // no room on the file system (ENOSPC, EDQUOT)
  kFileTooLarge,     // beyond the file-size limit of the process (EFBIG)
  kNotRegularFile,   // a link, folder, FIFO or device where a regular file was required
  kWrongOwner,       // a regular file owned by another user where one's own was required
  kInvalidArgument,  // the call itself is malformed (EINVAL, a name with a NUL)
  kNotSupported,     // the system or the file system cannot do this (ENOSYS, EOPNOTSUPP)
  kIoError,          // anything else, including EIO
};

// A short fixed name of a code ("not found", "disk full"); never null.
const char* code_name(Code code);

class Status {
 public:
  Status() = default;  // success

  // REQUIRES: code != Code::kOk.
  static Status error(Code code, std::string message, int system_error = 0) {
    return Status(code, std::move(message), system_error);
  }

  bool ok() const { return code_ == Code::kOk; }
  Code code() const { return code_; }
  // errno / GetLastError() behind the failure; 0 on success or when the
  // failure was found by this layer itself (a wrong owner, an injected fault).
  int system_error() const { return system_error_; }
  // Empty on success.
  const std::string& message() const { return message_; }

  bool is(Code code) const { return code_ == code; }

  // "OK", or "<code name>: <message>".
  std::string to_string() const;

 private:
  Status(Code code, std::string message, int system_error)
      : code_(code), system_error_(system_error), message_(std::move(message)) {}

  Code code_ = Code::kOk;
  int system_error_ = 0;
  std::string message_;
};

}  // namespace veltrano::os

#endif  // VELTRANO_PLATFORM_OS_STATUS_H_
