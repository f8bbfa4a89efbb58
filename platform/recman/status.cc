#include "status.h"

#include <cerrno>

namespace veltrano::recman {

const char* status_text(Status s) {
  switch (s) {
    case Status::kSuccess:
      return "success";
    case Status::kInvalidOperation:
      return "invalid operation";
    case Status::kIoError:
      return "I/O error or damaged file";
    case Status::kFileNotOpen:
      return "file not open";
    case Status::kKeyNotFound:
      return "key value not found";
    case Status::kDuplicateKey:
      return "duplicate key value";
    case Status::kInvalidKeyNumber:
      return "invalid key number";
    case Status::kDifferentKeyNumber:
      return "key number changed";
    case Status::kInvalidPositioning:
      return "invalid positioning";
    case Status::kEndOfFile:
      return "end of file";
    case Status::kKeyNotModifiable:
      return "key not modifiable";
    case Status::kInvalidFileName:
      return "invalid file name";
    case Status::kFileNotFound:
      return "file not found";
    case Status::kDiskFull:
      return "disk full";
    case Status::kInactive:
      return "record manager inactive";
    case Status::kKeyBufferTooShort:
      return "key buffer too short";
    case Status::kDataBufferTooShort:
      return "data buffer too short";
    case Status::kInvalidPositionBlock:
      return "position block not valid";
    case Status::kBadPageSize:
      return "bad page size";
    case Status::kCannotCreate:
      return "the file cannot be created";
    case Status::kBadNumberOfKeys:
      return "bad number of keys";
    case Status::kBadKeyPosition:
      return "bad key position";
    case Status::kBadRecordLength:
      return "bad record length";
    case Status::kBadKeyLength:
      return "bad key length";
    case Status::kNotOurFile:
      return "not a file of this record manager";
    case Status::kInvalidRecordAddress:
      return "invalid record address";
    case Status::kInconsistentKeyFlags:
      return "key flags differ between segments";
    case Status::kAccessDenied:
      return "access denied";
    case Status::kInvalidOwner:
      return "invalid owner name";
    case Status::kFileExists:
      return "file already exists";
    case Status::kConflict:
      return "conflict";
    case Status::kLockError:
      return "lock error";
    case Status::kLostPosition:
      return "lost position";
    case Status::kRecordLocked:
      return "record locked";
    case Status::kFileLocked:
      return "file locked";
    case Status::kIncompatibleMode:
      return "incompatible open mode";
    case Status::kPermissionError:
      return "permission error";
    case Status::kConnectionLost:
      return "connection no longer valid";
  }
  return "unknown status";
}

Status status_of_file_error(int err) {
  switch (err) {
    case ELOOP:  // a symbolic link, opened without following it
    case EISDIR:
    case ENXIO:  // a device or a socket
    case ENOTDIR:
      return Status::kInvalidFileName;
    case EACCES:
    case EPERM:
    case EROFS:
      return Status::kPermissionError;
    case ENOSPC:
    case EDQUOT:
      return Status::kDiskFull;
    default:
      return Status::kIoError;
  }
}

}  // namespace veltrano::recman
