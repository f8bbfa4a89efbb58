// SCONA02: the file-access program of the suite's file catalogue, in the
// 6-parameter form: (CommonArea, operation, FileCatalogueRecord, status,
// key_number, open_mode).
//
// Get equal ("00005") on key 0, the program name in the record's first eight
// bytes: status 0 with the record filled in, 4 when the program is not
// catalogued, 84 while another run unit holds the record locked. Close
// ("00001") closes the catalogue. Any other operation answers 1 (invalid
// operation): changes to the catalogue go through the veltrano tool.
//
// CommonArea is not touched, so requested_operation and the three saved
// fields stay as they were. As the suite's file-access programs do,
// operation, key_number and open_mode come back as "00002", "0000" and
// "000". The catalogue stays open in the run unit between calls.
//
// A catalogue that cannot be opened is also reported once on standard error
// and in the error log, naming the file: it is the installation's mistake,
// and the module's own report of the failed lookup cannot name the file.
#include "module/frame/common_area.h"
#include "module/frame/digit_field.h"
#include "module/frame/text_field.h"
#include "platform/suite/catalogue.h"
#include "platform/suite/service_context.h"
#include "platform/suite/services/stand_ins.h"
#include "platform/suite/status_text.h"

namespace veltrano::suite {

namespace {

struct CatalogueState {
  Catalogue catalogue;
  bool open_failure_reported = false;
};

}  // namespace

int scona02_service(int argc, void** argv) {
  if (!has_arguments(argc, argv, 6)) return 0;
  runtime::RunUnit& unit = runtime::RunUnit::current();
  ServiceContext& context = context_of(unit);
  auto* state = stand_in_state<CatalogueState>(
      unit, "SCONA02", [&] { return new CatalogueState{Catalogue(unit, context.settings())}; });
  frame::DigitField<5> operation(argv[1]);
  frame::DigitField<7> status(argv[3]);
  int result = 1;  // invalid operation
  if (operation.get() == 5) {
    result = state->catalogue.get(static_cast<unsigned char*>(argv[2]));
    if ((result == 11 || result == 12 || result == 2 || result == 30 || result == 46 ||
         result == 51) &&
        !state->open_failure_reported) {
      state->open_failure_reported = true;
      context.error_log().report(
          "SCONA02: the file catalogue " + context.settings().catalogue_file + " under " +
          context.settings().data_root.string() + " cannot be read: status " +
          std::to_string(result) + " (" + std::string(status_meaning(result)) +
          "); 'veltrano init' makes a data directory with one");
    }
  } else if (operation.get() == 1) {
    state->catalogue.close();
    result = 0;
  }
  status.set(static_cast<uint64_t>(result));
  operation.assign("00002");
  frame::DigitField<4>(argv[4]).assign("0000");
  frame::TextField<3>(argv[5]).set("000");
  return 0;
}

}  // namespace veltrano::suite
