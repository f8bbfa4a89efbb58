// SCONR31: reports a failed record-manager call, as one line on standard
// error and in the error log:
//
//   Kovia03: operation 5 (get equal): status 84 (record locked by another position block)
//
// followed by ": fatal" when fatal_error_flag is "S" (the run unit ends right
// after the report). Names and meanings are the record manager's own
// (veltrano/recman.h), as the tool prints them too.
#include "module/layouts/common_area.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/text_field.h"
#include "suite/service_context.h"
#include "suite/services/stand_ins.h"
#include "veltrano/recman.h"

namespace veltrano::suite {

int sconr31_service(int argc, void** argv) {
  if (!has_arguments(argc, argv, 4)) return 0;
  layouts::CommonAreaReader common(argv[0]);
  std::string program = printable(layouts::TextFieldReader<8>(argv[1]).view());
  int operation = layouts::IntegerFieldReader(argv[2]).get();
  int status = layouts::IntegerFieldReader(argv[3]).get();
  std::string line = (program.empty() ? std::string("(no program)") : program) + ": operation " +
                     std::to_string(operation) + " (" + veltrano_recman_operation_name(operation) +
                     "): status " + std::to_string(status) + " (" +
                     veltrano_recman_strerror(status) + ")";
  if (common.fatal_error_flag().is("S")) line += ": fatal";
  ServiceContext& context = context_of(runtime::RunUnit::current());
  // The journal's lines come before the report in time: keep them in order
  // for whoever reads both.
  context.journal().flush();
  context.error_log().report(line);
  return 0;
}

}  // namespace veltrano::suite
