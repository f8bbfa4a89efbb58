// Smena04: the file-access program of the operation log, in the 7-parameter
// form: (CommonArea, operation, OperationLogRecord, log_key, status,
// key_number, open_mode).
//
// Insert ("00002") appends the record to the operation log (operation_log.h),
// creating the file on first use; other operations do nothing. No argument
// is written: the status argument is the calling program's own status
// parameter, whose value its caller reads, so it is never changed. A record
// that cannot be kept is reported on standard error and in the error log,
// and counted in the run unit's context (ServiceContext::lost_log_records),
// where the caller's caller finds that the call failed.
#include "module/layouts/digit_field.h"
#include "suite/operation_log.h"
#include "suite/service_context.h"
#include "suite/services/stand_ins.h"
#include "veltrano/recman.h"

namespace veltrano::suite {

int smena04_service(int argc, void** argv) {
  if (!has_arguments(argc, argv, 7)) return 0;
  if (layouts::DigitField<5>(argv[1]).get() != 2) return 0;
  runtime::RunUnit& unit = runtime::RunUnit::current();
  ServiceContext& context = context_of(unit);
  auto* log = stand_in_state<OperationLog>(unit, "SMENA04", [&] {
    return open_operation_log(unit, context.settings(), context.env()).release();
  });
  int status = log->append(static_cast<const unsigned char*>(argv[2])).code();
  if (status != VELTRANO_RECMAN_SUCCESS) {
    context.count_lost_log_record();
    context.error_log().report("Smena04: operation 2 (insert) into the operation log " +
                               context.settings().operation_log_file + ": status " +
                               std::to_string(status) + " (" + veltrano_recman_strerror(status) +
                               "); the record is lost");
  }
  return 0;
}

}  // namespace veltrano::suite
