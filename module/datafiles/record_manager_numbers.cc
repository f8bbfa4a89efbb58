/*
 * Maps a record manager status number to a short phrase for people to read, through a single
 * stateless switch that gives every input a result.
 */
#include "module/datafiles/record_manager_numbers.h"

namespace veltrano::datafiles {

// Each result views a string literal, so it stays valid for the whole run and the caller frees
// nothing.
std::string_view status_text(std::uint16_t status) {
  switch (status) {
    // The labels are plain numbers, not the constants of namespace status, so the two lists must
    // be kept in step by hand: 84 here is kRecordLocked there.
    case 0:
      return "success";
    case 1:
      return "invalid operation";
    case 2:
      return "I/O error or damaged file";
    case 3:
      return "file not open";
    case 4:
      return "key value not found";
    case 5:
      return "duplicate key value";
    case 6:
      return "invalid key number";
    case 7:
      return "key number changed";
    case 8:
      return "invalid positioning";
    case 9:
      return "end of file";
    case 10:
      return "key not modifiable";
    case 11:
      return "invalid file name";
    case 12:
      return "file not found";
    // 13 to 17 have no case; 15, for example, reaches the default.
    case 18:
      return "disk full";
    case 20:
      return "record manager inactive";
    case 21:
      return "key buffer too short";
    case 22:
      return "data buffer too short";
    case 23:
      return "position block not valid";
    // 24 and 26 to 29 concern values that build_spec writes: page size, number of keys, segment
    // position, record length and segment length.
    case 24:
      return "bad page size";
    case 25:
      return "the file cannot be created";
    case 26:
      return "bad number of keys";
    case 27:
      return "bad key position";
    case 28:
      return "bad record length";
    case 29:
      return "bad key length";
    case 30:
      return "not a file of this record manager";
    case 43:
      return "invalid record address";
    case 45:
      return "key flags differ between segments";
    case 46:
      return "access denied";
    case 51:
      return "invalid owner name";
    case 59:
      return "file already exists";
    case 80:
      return "conflict";
    case 81:
      return "lock error";
    case 82:
      return "lost position";
    case 84:
      return "record locked";
    case 85:
      return "file locked";
    case 88:
      return "incompatible open mode";
    case 3006:
      return "client connection no longer valid";
    default:
      return "unknown status";
  }
}

}  // namespace veltrano::datafiles
