#include "module/file_access/operation_log.h"

#include "module/file_access/host_runtime.h"

namespace veltrano::file_access {

void start_operation_log(layouts::OperationLogRecord log, layouts::CommonArea common_area,
                         std::string_view program_name, layouts::DigitField<5> operation) {
  log.log_context_1().set(common_area.log_context_1());
  log.log_context_2().set(common_area.log_context_2());
  // The date, then the time, of one reading of the clock: the stamp of one
  // moment, also across midnight.
  HostRuntime::current_date_time(log.start_date(), log.start_time());
  log.end_date().assign("00000000");
  log.end_time().assign("00000000");
  log.log_context_3().set(common_area.log_context_3());  // 100 characters, then spaces
  log.log_context_4().set(common_area.log_context_4());
  log.program_name().set(program_name);
  log.log_context_5().set(common_area.log_context_5());
  log.result_code().assign("00");
  log.status_code().assign("0000000");
  log.filler().fill(' ');
  log.insert_count().assign("0000000");
  log.update_count().assign("0000000");
  log.delete_count().assign("0000000");
  log.path_mode().set(common_area.path_mode());
  // Step 2 of the standard flow: a get next is logged without a program
  // name. Step 3: the counts of the operation.
  if (operation.is("00006")) log.program_name().fill(' ');
  if (operation.is("00002")) log.insert_count().set(log.insert_count().get() + 1);
  if (operation.is("00003")) log.update_count().set(log.update_count().get() + 1);
  if (operation.is("00004")) log.delete_count().set(log.delete_count().get() + 1);
}

void end_operation_log(layouts::OperationLogRecord log, layouts::CommonArea common_area,
                       services::SuiteServices& services, layouts::DigitField<5> operation,
                       layouts::TextField<60> log_key, layouts::DigitField<7> status,
                       layouts::DigitField<4> key_number, layouts::SignedDigitField<3> open_mode) {
  // Step 34 of the standard flow: the end stamp.
  HostRuntime::current_date_time(log.end_date(), log.end_time());
  // Steps 35 and 36: the record to Sconr974, then Smena04 with the end
  // values of operation, key_number and open_mode.
  services.sconr974(common_area, log);
  operation.assign("00002");
  key_number.assign("0000");
  open_mode.assign("000");
  services.smena04(common_area, operation, log, log_key, status, key_number, open_mode);
}

}  // namespace veltrano::file_access
