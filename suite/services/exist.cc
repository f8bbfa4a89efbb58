// EXIST: "00" when the file exists, through the path resolver that the
// record manager uses, so both agree on where a file lives. On an
// installation whose data files are on a database server there is no file
// on this machine's disk to look at: the record manager is asked (an open,
// read-only, closed at once), so every machine sees the files the others
// made.
//
// Other answers: "01" no such file (or a directory stands there), "11" the
// path is not a valid file name, "12" there is no usable place for it.
#include <cstring>

#include "module/layouts/text_field.h"
#include "platform/os/env.h"
#include "suite/btrv_handle.h"
#include "suite/service_context.h"
#include "suite/services/stand_ins.h"
#include "veltrano/recman.h"

namespace veltrano::suite {

int exist_service(int argc, void** argv) {
  if (!has_arguments(argc, argv, 2)) return 0;
  layouts::TextField<44> path(argv[0]);
  layouts::TextField<2> result(argv[1]);
  char resolved[4096];
  int status = veltrano_resolve_path(reinterpret_cast<const char*>(path.data()), 44, resolved,
                                     sizeof resolved);
  if (status == VELTRANO_RECMAN_INVALID_FILE_NAME) {
    result.set("11");
  } else if (status != 0) {
    result.set("12");
  } else if (runtime::RunUnit& unit = runtime::RunUnit::current();
             context_of(unit).settings().store == StoreKind::kPostgresql) {
    // Any answer but "no such file" is a file that is there (one held
    // exclusively elsewhere, or of another owner, too).
    BtrvHandle file(unit);
    const int opened = file.open(path.trimmed(), VELTRANO_RECMAN_MODE_READ_ONLY,
                                 context_of(unit).settings().call.file_owner_name)
                           .code();
    result.set(opened == VELTRANO_RECMAN_FILE_NOT_FOUND ? "01" : "00");
  } else {
    os::FileInfo info;
    bool exists = context_of(runtime::RunUnit::current()).env().file_info(resolved, &info).ok() &&
                  info.kind != os::FileKind::kFolder;
    result.set(exists ? "00" : "01");
  }
  return 0;
}

}  // namespace veltrano::suite
