// A status of the record manager as a C++ value: the numbering of
// veltrano/recman.h (0 success, 18 a full disk, 95 a server that cannot be
// reached, ...), which the record manager's callers above it (the suite's
// handle on a file through _BTRV, the operation log on either storage)
// answer as it is. The number is never lost: code() gives it back, and
// veltrano_recman_strerror(code()) its meaning.
//
// A number converts to a status (the record manager's answers are numbers);
// a status converts to a number only through code().
#ifndef VELTRANO_RECMAN_STATUS_H_
#define VELTRANO_RECMAN_STATUS_H_

#include <ostream>

#include "veltrano/recman.h"

namespace veltrano {

class RecmanStatus {
 public:
  constexpr RecmanStatus() = default;  // success
  constexpr RecmanStatus(int code) : code_(code) {}

  constexpr bool ok() const { return code_ == VELTRANO_RECMAN_SUCCESS; }
  constexpr int code() const { return code_; }
  friend constexpr bool operator==(RecmanStatus a, RecmanStatus b) { return a.code_ == b.code_; }
  friend std::ostream& operator<<(std::ostream& out, RecmanStatus s) { return out << s.code_; }

 private:
  int code_ = VELTRANO_RECMAN_SUCCESS;
};

}  // namespace veltrano

#endif  // VELTRANO_RECMAN_STATUS_H_
