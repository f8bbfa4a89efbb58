// Names of the record manager's operations and meanings of its statuses, by
// their published numbers: the one table behind every message that an
// operator sees (the SCONR31 report, the veltrano tool).
//
//   operation_name(5)    "get equal"
//   operation_name(205)  "get equal, single lock no wait"
//   status_meaning(84)   "record locked by another position block"
//
// Thread safety: pure functions.
#ifndef VELTRANO_PLATFORM_SUITE_STATUS_TEXT_H_
#define VELTRANO_PLATFORM_SUITE_STATUS_TEXT_H_

#include <string>
#include <string_view>

#include "platform/suite/export.h"

namespace veltrano::suite {

// The operation's name, with its read biases spelled out (+50 get key; +100
// to +400 the lock kinds). "unknown operation" for a number that names none.
VELTRANO_SUITE_API std::string operation_name(int operation);

// The status's meaning in a few words. "unknown status" for a number that
// the record manager does not publish.
VELTRANO_SUITE_API std::string_view status_meaning(int status);

}  // namespace veltrano::suite

#endif  // VELTRANO_PLATFORM_SUITE_STATUS_TEXT_H_
