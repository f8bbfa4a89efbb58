// Sconr776: takes a creation over from KOVIR01 only when the settings name a
// program to hand it to; that program gets KOVIR01's seven parameters as
// they came and answers in creation_result. Without one it answers "01": the
// creation is not taken over, and KOVIR01 creates the file itself.
#include "module/layouts/text_field.h"
#include "suite/service_context.h"
#include "suite/services/stand_ins.h"

namespace veltrano::suite {

int sconr776_service(int argc, void** argv) {
  if (!has_arguments(argc, argv, 7)) return 0;
  runtime::RunUnit& unit = runtime::RunUnit::current();
  const std::string& delegate = context_of(unit).settings().sconr776_delegate;
  if (delegate.empty()) {
    layouts::TextField<2>(argv[6]).set("01");
    return 0;
  }
  return unit.call(delegate, 7, argv);
}

}  // namespace veltrano::suite
