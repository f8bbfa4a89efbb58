// Statuses of the record manager: the published numbering of
// veltrano/recman.h as a typed value, and the status of a file error.
#ifndef VELTRANO_PLATFORM_RECMAN_STATUS_H_
#define VELTRANO_PLATFORM_RECMAN_STATUS_H_

#include <cstdint>

#include "veltrano/recman.h"

namespace veltrano::recman {

enum class Status : int16_t {
  kSuccess = VELTRANO_RECMAN_SUCCESS,
  kInvalidOperation = VELTRANO_RECMAN_INVALID_OPERATION,
  kIoError = VELTRANO_RECMAN_IO_ERROR,
  kFileNotOpen = VELTRANO_RECMAN_FILE_NOT_OPEN,
  kKeyNotFound = VELTRANO_RECMAN_KEY_NOT_FOUND,
  kDuplicateKey = VELTRANO_RECMAN_DUPLICATE_KEY,
  kInvalidKeyNumber = VELTRANO_RECMAN_INVALID_KEY_NUMBER,
  kDifferentKeyNumber = VELTRANO_RECMAN_DIFFERENT_KEY_NUMBER,
  kInvalidPositioning = VELTRANO_RECMAN_INVALID_POSITIONING,
  kEndOfFile = VELTRANO_RECMAN_END_OF_FILE,
  kKeyNotModifiable = VELTRANO_RECMAN_KEY_NOT_MODIFIABLE,
  kInvalidFileName = VELTRANO_RECMAN_INVALID_FILE_NAME,
  kFileNotFound = VELTRANO_RECMAN_FILE_NOT_FOUND,
  kDiskFull = VELTRANO_RECMAN_DISK_FULL,
  kInactive = VELTRANO_RECMAN_INACTIVE,
  kKeyBufferTooShort = VELTRANO_RECMAN_KEY_BUFFER_TOO_SHORT,
  kDataBufferTooShort = VELTRANO_RECMAN_DATA_BUFFER_TOO_SHORT,
  kInvalidPositionBlock = VELTRANO_RECMAN_INVALID_POSITION_BLOCK,
  kBadPageSize = VELTRANO_RECMAN_BAD_PAGE_SIZE,
  kCannotCreate = VELTRANO_RECMAN_CANNOT_CREATE,
  kBadNumberOfKeys = VELTRANO_RECMAN_BAD_NUMBER_OF_KEYS,
  kBadKeyPosition = VELTRANO_RECMAN_BAD_KEY_POSITION,
  kBadRecordLength = VELTRANO_RECMAN_BAD_RECORD_LENGTH,
  kBadKeyLength = VELTRANO_RECMAN_BAD_KEY_LENGTH,
  kNotOurFile = VELTRANO_RECMAN_NOT_A_DATA_FILE,
  kTransactionError = VELTRANO_RECMAN_TRANSACTION_ERROR,
  kTransactionActive = VELTRANO_RECMAN_TRANSACTION_ACTIVE,
  kTransactionControlError = VELTRANO_RECMAN_TRANSACTION_CONTROL_ERROR,
  kNoTransaction = VELTRANO_RECMAN_NO_TRANSACTION,
  kInvalidRecordAddress = VELTRANO_RECMAN_INVALID_RECORD_ADDRESS,
  kOperationNotAllowed = VELTRANO_RECMAN_OPERATION_NOT_ALLOWED,
  kInconsistentKeyFlags = VELTRANO_RECMAN_INCONSISTENT_KEY_FLAGS,
  kAccessDenied = VELTRANO_RECMAN_ACCESS_DENIED,
  kInvalidOwner = VELTRANO_RECMAN_INVALID_OWNER,
  kFileExists = VELTRANO_RECMAN_FILE_EXISTS,
  kDeadlock = VELTRANO_RECMAN_DEADLOCK,
  kConflict = VELTRANO_RECMAN_CONFLICT,
  kLockError = VELTRANO_RECMAN_LOCK_ERROR,
  kLostPosition = VELTRANO_RECMAN_LOST_POSITION,
  kRecordLocked = VELTRANO_RECMAN_RECORD_LOCKED,
  kFileLocked = VELTRANO_RECMAN_FILE_LOCKED,
  kIncompatibleMode = VELTRANO_RECMAN_INCOMPATIBLE_MODE,
  kServerError = VELTRANO_RECMAN_SERVER_ERROR,
  kPermissionError = VELTRANO_RECMAN_PERMISSION_ERROR,
  kSessionNotValid = VELTRANO_RECMAN_SESSION_NOT_VALID,
  kConnectionLost = VELTRANO_RECMAN_CONNECTION_LOST,
};

constexpr int16_t to_int(Status s) {
  return static_cast<int16_t>(s);
}

// The status of a failed open or creation of a file, by the system's error
// number (as os::code_of_system_error reads it): 11 (a link opened without
// following it, a directory, a device or socket), 94 (no permission, a
// read-only medium), 18 (no room), 2 (anything else).
Status status_of_file_error(int err);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_STATUS_H_
