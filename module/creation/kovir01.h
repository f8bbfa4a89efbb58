// KOVIR01: creates the missing data file of one of the module's six
// file-access programs, with the key structure of the program that owns it.
//
//   KOVIR01(CommonArea, caller_name, program_id, file_path, record_length,
//           page_size, creation_result)
//
// Every argument by reference (encodings of the module's layouts):
//   CommonArea       250542 bytes  in   creation_delegation_flag, the
//                                       record manager's context fields and
//                                       the log context fields are read
//   caller_name      8-char text   in   the caller's name as it writes it
//                                       ("Kovia03 "); only handed to Sconr776
//   program_id       8-char text   in   the caller's name in upper case
//                                       ("KOVIA03 "); selects the key structure
//   file_path        42-char text  in   path of the file to create; the
//                                       create operation's key buffer
//   record_length    integer field in
//   page_size        integer field in
//   creation_result  2 characters  in/out "00": created, or nothing to create
//                                       (an unknown program_id, Sconr776
//                                       took the request over, or a file
//                                       with the program's keys is there
//                                       already); "09": the record manager
//                                       refused the creation, or the file
//                                       there has other keys
//
// With creation_delegation_flag "S" the request is first offered to Sconr776
// with these seven arguments; when it answers "00" KOVIR01 returns at once,
// without creating anything or writing a log record. Otherwise KOVIR01 builds
// the FileSpecification, calls the record manager's create (14) through
// _BTRV with file_path as key buffer and key number 0, and writes its
// operation log record through Sconr974 and Smena04. A create that meets a
// file already there (59) is no failure when that file has the program's
// keys: callers that run at once all find the file missing, and all but one
// meet the file that one of them has just made (kovir01.cc tells how the
// file there is looked at).
//
// KOVIR01 keeps a FileCreationState in the host run-time under its own name
// until a caller cancels it: after a refused creation (which callers do not
// cancel) the next call's log record counts an insert.
//
// Exported with C linkage from the module library. Returns what its last
// outward call returned: it sets no return code of its own. Nothing is thrown out of it.
#ifndef VELTRANO_MODULE_CREATION_KOVIR01_H_
#define VELTRANO_MODULE_CREATION_KOVIR01_H_

#include "veltrano/export.h"

extern "C" VELTRANO_EXPORT int KOVIR01(void* common_area, void* caller_name, void* program_id,
                                       void* file_path, void* record_length, void* page_size,
                                       void* creation_result);

#endif  // VELTRANO_MODULE_CREATION_KOVIR01_H_
