/*
 * Turns a Code into fixed text, and a Status into one printable line that starts with that text.
 */
#include "platform/os/status.h"

namespace veltrano::os {

const char* code_name(Code code) {
  switch (code) {
    case Code::kOk:
      return "OK";
    case Code::kNotFound:
      return "not found";
    case Code::kExists:
      return "exists";
    case Code::kAccessDenied:
      return "access denied";
    case Code::kBusy:
      return "busy";
    case Code::kDeadlock:
      return "deadlock";
    case Code::kDiskFull:
      return "disk full";
    case Code::kFileTooLarge:
      return "file too large";
    case Code::kNotRegularFile:
      return "not a regular file";
    case Code::kWrongOwner:
      return "wrong owner";
    case Code::kInvalidArgument:
      return "invalid argument";
    case Code::kNotSupported:
      return "not supported";
    case Code::kIoError:
      return "I/O error";
  }
  // Reached only by a value outside the enumerators; without a default label, compilers can warn
  // when a new Code lacks a case.
  return "unknown error";
}

std::string Status::to_string() const {
  if (ok()) return "OK";
  std::string text = code_name(code_);
  // kDiskFull with "write a.dat" gives "disk full: write a.dat"; an empty message adds no colon,
  // and system_error_ is left out.
  if (!message_.empty()) text += ": " + message_;
  return text;
}

}  // namespace veltrano::os
