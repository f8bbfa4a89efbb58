// KOVIA01, exported from the module library (7-parameter form):
//
//   KOVIA01(CommonArea, operation, record 598, key_buffer 104, status,
//           key_number, open_mode)
//
// Kovia01Flow (kovia01_flow.h) describes what it does. A call returns what
// its last outward call returned (it sets no return code of its own); the
// results are in record, key_buffer and status.
#ifndef VELTRANO_MODULE_KOVIA01_KOVIA01_H_
#define VELTRANO_MODULE_KOVIA01_KOVIA01_H_

#include "module/file_access/file_access_flow.h"
#include "module/kovia01/kovia01_flow.h"
#include "veltrano/export.h"

namespace veltrano::kovia01 {

// KOVIA01's working state, kept by the run-time. Discarding the program
// closes the data file and the auxiliary file if they are open.
struct Kovia01State {
  file_access::FileAccessState file;
  file_access::FileAccessOutside outside;
  Kovia01Additions additions;

  void discard() {
    file_access::FileAccessFlow::close_on_discard(file, outside);
    additions.auxiliary.close_if_open();
  }
};

}  // namespace veltrano::kovia01

extern "C" VELTRANO_EXPORT int KOVIA01(void* common_area, void* operation, void* record,
                                       void* key_buffer, void* status, void* key_number,
                                       void* open_mode);

#endif  // VELTRANO_MODULE_KOVIA01_KOVIA01_H_
