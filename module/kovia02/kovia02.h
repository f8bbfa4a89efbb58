// KOVIA02, exported from the module library (7-parameter form):
//
//   KOVIA02(CommonArea, operation, record 58, key_buffer 34, status,
//           key_number, open_mode)
//
// Kovia02Flow (kovia02_flow.h) describes the record and what the program
// does. It runs the standard file-access flow under "Kovia02 " (so its
// catalogue key and the program_id it hands to KOVIR01 are "KOVIA02 ") and
// adds:
//   - the key-1 form, chosen once per call from key_number "0001" as the
//     caller passed it: key_buffer is the operation's key buffer, its key text
//     is brought to the case that case_mode asks for ("N" lower, "M" upper,
//     anything else unchanged) on every pass, and a conflict (80) is reported
//     through SCONR31 instead of re-read;
//   - the cleaning of key_text through QUITA before every insert and update,
//     in both forms, on every pass (a lock retry or a conflict re-read cleans
//     again).
// Both changes are made in the caller's storage after the open step returns
// and before the record-manager operation, so the caller sees them whatever
// the status; a call that ends inside the open step changes neither.
//
// A call returns what its last outward call returned (it sets no return code
// of its own); the results are in record, key_buffer and status, and
// operation, key_number and open_mode come back as "00002", "0000" and "000".
#ifndef VELTRANO_MODULE_KOVIA02_KOVIA02_H_
#define VELTRANO_MODULE_KOVIA02_KOVIA02_H_

#include "module/file_access/file_access_flow.h"
#include "module/kovia02/kovia02_flow.h"
#include "veltrano/export.h"

namespace veltrano::kovia02 {

// KOVIA02's working state, kept by the run-time. Discarding the program
// closes the data file if it is open.
struct Kovia02State {
  file_access::FileAccessState file;
  file_access::TextWorkArea text_work_area;
  file_access::FileAccessOutside outside;

  void discard() { file_access::FileAccessFlow::close_on_discard(file, outside); }
};

}  // namespace veltrano::kovia02

extern "C" VELTRANO_EXPORT int KOVIA02(void* common_area, void* operation, void* record,
                                       void* key_buffer, void* status, void* key_number,
                                       void* open_mode);

#endif  // VELTRANO_MODULE_KOVIA02_KOVIA02_H_
