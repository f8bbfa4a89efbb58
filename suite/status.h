// The outcome of a fallible operation of the suite layer: success, or an
// error with a message written for the operator ("veltrano.toml:7: setting
// 'call.path_mode': ...").
//
// Statuses of the record manager are plain integers (veltrano/recman.h);
// this type carries the suite's own failures, such as malformed settings.
#ifndef VELTRANO_SUITE_STATUS_H_
#define VELTRANO_SUITE_STATUS_H_

#include <string>
#include <utility>

#include "veltrano/export.h"

namespace veltrano::suite {

class VELTRANO_EXPORT Status {
 public:
  Status() = default;  // success
  static Status error(std::string message) { return Status(std::move(message)); }

  bool ok() const { return !failed_; }
  // Empty on success.
  const std::string& message() const { return message_; }

 private:
  explicit Status(std::string message) : failed_(true), message_(std::move(message)) {}
  bool failed_ = false;
  std::string message_;
};

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_STATUS_H_
