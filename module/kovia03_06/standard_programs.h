// KOVIA03, KOVIA04, KOVIA05 and KOVIA06: the standard file-access programs,
// four instances of FileAccessFlow that differ only in their row of the
// program table (module/layouts/programs.h: name, record width, key), all of the
// 6-parameter form:
//
//   PROGRAM(CommonArea, operation, record, status, key_number, open_mode)
//
// A call returns what its last outward call returned, normally Smena04's (the
// programs set no return code of their own); the results are in record and
// status, and operation, key_number and open_mode
// come back as "00002", "0000" and "000".
#ifndef VELTRANO_MODULE_KOVIA03_06_STANDARD_PROGRAMS_H_
#define VELTRANO_MODULE_KOVIA03_06_STANDARD_PROGRAMS_H_

#include "module/file_access/file_access_flow.h"
#include "veltrano/export.h"

namespace veltrano::kovia {

// The working state of a standard program, kept by the run-time.
struct StandardProgramState {
  file_access::FileAccessState file;
  file_access::FileAccessOutside outside;

  void discard() { file_access::FileAccessFlow::close_on_discard(file, outside); }
};

}  // namespace veltrano::kovia

extern "C" VELTRANO_EXPORT int KOVIA03(void* common_area, void* operation, void* record,
                                       void* status, void* key_number, void* open_mode);
extern "C" VELTRANO_EXPORT int KOVIA04(void* common_area, void* operation, void* record,
                                       void* status, void* key_number, void* open_mode);
extern "C" VELTRANO_EXPORT int KOVIA05(void* common_area, void* operation, void* record,
                                       void* status, void* key_number, void* open_mode);
extern "C" VELTRANO_EXPORT int KOVIA06(void* common_area, void* operation, void* record,
                                       void* status, void* key_number, void* open_mode);

#endif  // VELTRANO_MODULE_KOVIA03_06_STANDARD_PROGRAMS_H_
