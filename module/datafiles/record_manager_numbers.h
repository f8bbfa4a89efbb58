// Operation and status numbers of the record manager behind _BTRV, in the
// published numbering. The module names only those it issues or acts on.
#ifndef VELTRANO_MODULE_DATAFILES_RECORD_MANAGER_NUMBERS_H_
#define VELTRANO_MODULE_DATAFILES_RECORD_MANAGER_NUMBERS_H_

#include <cstdint>
#include <string_view>

namespace veltrano::datafiles {

namespace operation {
inline constexpr std::uint16_t kOpen = 0;
inline constexpr std::uint16_t kClose = 1;
inline constexpr std::uint16_t kInsert = 2;
inline constexpr std::uint16_t kUpdate = 3;
inline constexpr std::uint16_t kDelete = 4;
inline constexpr std::uint16_t kGetEqual = 5;
inline constexpr std::uint16_t kGetNext = 6;
inline constexpr std::uint16_t kGetGreaterOrEqual = 9;
inline constexpr std::uint16_t kCreate = 14;
inline constexpr std::uint16_t kGetPosition = 22;
inline constexpr std::uint16_t kGetDirect = 23;
inline constexpr std::uint16_t kUnlock = 27;
}  // namespace operation

namespace status {
inline constexpr std::uint16_t kSuccess = 0;
inline constexpr std::uint16_t kFileNotOpen = 3;
inline constexpr std::uint16_t kKeyNotFound = 4;
inline constexpr std::uint16_t kDuplicateKey = 5;
inline constexpr std::uint16_t kEndOfFile = 9;
inline constexpr std::uint16_t kFileNotFound = 12;
inline constexpr std::uint16_t kCannotCreate = 25;
inline constexpr std::uint16_t kConflict = 80;
inline constexpr std::uint16_t kRecordLocked = 84;
inline constexpr std::uint16_t kConnectionLost = 3006;

// True for the statuses that a caller expects and gets back without a
// report: 3, 4, 5 and 9.
constexpr bool handed_back(std::uint16_t value) {
  return value == kFileNotOpen || value == kKeyNotFound || value == kDuplicateKey ||
         value == kEndOfFile;
}
}  // namespace status

// The meaning of a status in a few words ("record locked"); "unknown status"
// for a number the published numbering does not list.
std::string_view status_text(std::uint16_t status);

}  // namespace veltrano::datafiles

#endif  // VELTRANO_MODULE_DATAFILES_RECORD_MANAGER_NUMBERS_H_
