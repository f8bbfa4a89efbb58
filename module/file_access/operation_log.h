// The operation log record's life within one call, the same for every
// program of the module (the file-access programs and KOVIR01):
//
//   start_operation_log   steps 1 to 3 of the standard flow: the context
//                         fields of CommonArea, the current date and then the
//                         current time as the start stamps, "00000000" in
//                         both end stamps, the program name, "00", "0000000",
//                         spaces, zero counts and path_mode; then a blank
//                         program name for operation "00006" and a count of 1
//                         for "00002" (insert), "00003" (update) or "00004"
//                         (delete)
//   end_operation_log     steps 34 to 36: the current date and then the
//                         current time as the end stamps, Sconr974(CommonArea,
//                         log record), then operation "00002", key number
//                         "0000" and open mode "000" and Smena04(CommonArea,
//                         operation, log record, log key, status, key number,
//                         open mode)
//
// Nothing is read back from Sconr974 or Smena04; whatever Smena04 leaves in
// the status it is handed stays there.
#ifndef VELTRANO_MODULE_FILE_ACCESS_OPERATION_LOG_H_
#define VELTRANO_MODULE_FILE_ACCESS_OPERATION_LOG_H_

#include <string_view>

#include "module/layouts/common_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/operation_log_record.h"
#include "module/layouts/signed_digit_field.h"
#include "module/layouts/text_field.h"
#include "module/services/suite_services.h"

namespace veltrano::file_access {

// program_name goes into the record's 20-character field, cut or padded.
void start_operation_log(layouts::OperationLogRecord log, layouts::CommonArea common_area,
                         std::string_view program_name, layouts::DigitField<5> operation);

// operation, key_number and open_mode are overwritten with "00002", "0000"
// and "000" before Smena04 is called.
void end_operation_log(layouts::OperationLogRecord log, layouts::CommonArea common_area,
                       services::SuiteServices& services, layouts::DigitField<5> operation,
                       layouts::TextField<60> log_key, layouts::DigitField<7> status,
                       layouts::DigitField<4> key_number, layouts::SignedDigitField<3> open_mode);

}  // namespace veltrano::file_access

#endif  // VELTRANO_MODULE_FILE_ACCESS_OPERATION_LOG_H_
