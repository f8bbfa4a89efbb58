// Statuses of the record manager, by their published numbers.
#ifndef VELTRANO_PLATFORM_RECMAN_STATUS_H_
#define VELTRANO_PLATFORM_RECMAN_STATUS_H_

#include <cstdint>

namespace veltrano::recman {

enum class Status : int16_t {
  kSuccess = 0,
  kInvalidOperation = 1,
  kIoError = 2,
  kFileNotOpen = 3,
  kKeyNotFound = 4,
  kDuplicateKey = 5,
  kInvalidKeyNumber = 6,
  kDifferentKeyNumber = 7,
  kInvalidPositioning = 8,
  kEndOfFile = 9,
  kKeyNotModifiable = 10,
  kInvalidFileName = 11,
  kFileNotFound = 12,
  kDiskFull = 18,
  kInactive = 20,
  kKeyBufferTooShort = 21,
  kDataBufferTooShort = 22,
  kInvalidPositionBlock = 23,
  kBadPageSize = 24,
  kCannotCreate = 25,
  kBadNumberOfKeys = 26,
  kBadKeyPosition = 27,
  kBadRecordLength = 28,
  kBadKeyLength = 29,
  kNotOurFile = 30,
  kInvalidRecordAddress = 43,
  kInconsistentKeyFlags = 45,
  kAccessDenied = 46,
  kInvalidOwner = 51,
  kFileExists = 59,
  kConflict = 80,
  kLockError = 81,
  kLostPosition = 82,
  kRecordLocked = 84,
  kFileLocked = 85,
  kIncompatibleMode = 88,
  kPermissionError = 94,
  kConnectionLost = 3006,
};

constexpr int16_t to_int(Status s) {
  return static_cast<int16_t>(s);
}

// The status's meaning in a few words ("record locked").
const char* status_text(Status s);

// The status of a failed open or creation of a file, by its errno: 11 (a
// link opened without following it, a directory, a device or socket), 94
// (no permission), 18 (no room), 2 (anything else).
Status status_of_file_error(int err);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_STATUS_H_
