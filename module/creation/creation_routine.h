// CreationRoutine: the call interface of KOVIR01, the module's routine that
// creates a missing data file, called by name through the host run-time:
//
//   KOVIR01(CommonArea, caller_name (8), program_id (8), file_path (the
//           caller's 44-character path field, of which KOVIR01 reads 42),
//           record_length (integer field), page_size (integer field),
//           creation_result (2 characters))
//
// creation_result "00": the file was created or there was nothing to create
// (also when a file with the program's keys was there already, made by
// another run unit between the caller's EXIST and the create); anything
// else: the file was not created (the record manager refused, or a file of
// other keys is there). After a "00" the caller cancels KOVIR01.
#ifndef VELTRANO_MODULE_CREATION_CREATION_ROUTINE_H_
#define VELTRANO_MODULE_CREATION_CREATION_ROUTINE_H_

#include "module/file_access/program_handle.h"
#include "module/layouts/common_area.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/text_field.h"

namespace veltrano::creation {

class CreationRoutine {
 public:
  void create(layouts::CommonArea common_area, layouts::TextField<8> caller_name,
              layouts::TextField<8> program_id, layouts::TextField<44> file_path,
              layouts::IntegerField record_length, layouts::IntegerField page_size,
              layouts::TextField<2> creation_result) {
    kovir01_(common_area.data(), caller_name.data(), program_id.data(), file_path.data(),
             record_length.data(), page_size.data(), creation_result.data());
  }

  void cancel() const { kovir01_.cancel(); }

 private:
  file_access::ProgramHandle kovir01_{"KOVIR01"};
};

}  // namespace veltrano::creation

#endif  // VELTRANO_MODULE_CREATION_CREATION_ROUTINE_H_
