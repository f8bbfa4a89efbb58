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
//
// The lookup comes before every open of a program's data file, so it is
// where a file that would overflow the program's buffers is stopped
// (file_fit.h): for one of the module's programs, the file that the program
// is about to open (path A, else path B; for a program the catalogue does
// not know, its definition's path) is read with a stat, and when one of its
// keys is longer than the buffer the program hands over for it, the lookup
// answers 29 (bad key length) and says why on standard error and in the
// error log. The module reports a failed lookup and ends the run unit, so
// nothing reaches that file. A file that is not there (KOVIR01 makes it
// with the program's own keys) or that cannot be opened here (the module's
// own open meets the same) passes.
#include <cctype>
#include "module/layouts/common_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/text_field.h"

#include "platform/os/path_text.h"
#include "suite/catalogue.h"
#include "suite/file_fit.h"
#include "suite/service_context.h"
#include "suite/services/stand_ins.h"
#include "veltrano/recman.h"

namespace veltrano::suite {

namespace {

struct CatalogueState {
  Catalogue catalogue;
  bool open_failure_reported = false;
};

constexpr int kSuccess = VELTRANO_RECMAN_SUCCESS, kNotCatalogued = VELTRANO_RECMAN_KEY_NOT_FOUND,
              kBadKeyLength = VELTRANO_RECMAN_BAD_KEY_LENGTH;

// The path that the program will open after a lookup that answered status
// with record: as Sconr995 and SCONR01 settle it. Empty when there is none.
std::string path_to_open(const Settings& settings, const ProgramInfo& program,
                         const unsigned char* record, int status) {
  if (status == kNotCatalogued) {
    auto it = settings.definitions.find(std::string(program.name));
    return it == settings.definitions.end() ? std::string() : it->second.path;
  }
  CatalogueEntry entry = CatalogueEntry::from_record(record);
  std::string path = entry.path_a.empty() ? entry.path_b : entry.path_a;
  // The module turns path A to upper case before it opens it.
  for (std::size_t i = 0; i < path.size() && i < 42; ++i)
    path[i] = static_cast<char>(std::toupper(static_cast<unsigned char>(path[i])));
  return path;
}

// kSuccess, or kBadKeyLength with the reason told, for the file that the
// program of record is about to open.
int check_program_file(runtime::RunUnit& unit, ServiceContext& context,
                       layouts::CommonAreaReader common, const unsigned char* record, int status) {
  const ProgramInfo* program =
      programs::find_program(std::string_view(reinterpret_cast<const char*>(record), 8));
  if (program == nullptr) return status;
  std::string path = path_to_open(context.settings(), *program, record, status);
  if (path.empty()) return status;
  FileShape shape;
  if (read_file_shape(unit, path, common.file_owner_name().view(), &shape) != kSuccess)
    return status;
  std::string problem = keys_beyond_buffers(*program, shape);
  if (problem.empty()) return status;
  context.error_log().report("SCONA02: " + std::string(program->name) + "'s data file " + path +
                             " is refused: " + problem +
                             "; the record manager would write past that buffer");
  return kBadKeyLength;
}

}  // namespace

int scona02_service(int argc, void** argv) {
  if (!has_arguments(argc, argv, 6)) return 0;
  runtime::RunUnit& unit = runtime::RunUnit::current();
  ServiceContext& context = context_of(unit);
  auto* state = stand_in_state<CatalogueState>(
      unit, "SCONA02", [&] { return new CatalogueState{Catalogue(unit, context.settings())}; });
  layouts::DigitField<5> operation(argv[1]);
  layouts::DigitField<7> status(argv[3]);
  int result = VELTRANO_RECMAN_INVALID_OPERATION;
  if (operation.get() == VELTRANO_RECMAN_OP_GET_EQUAL) {
    result = state->catalogue.get(static_cast<unsigned char*>(argv[2])).code();
    if (result == kSuccess || result == kNotCatalogued)
      result = check_program_file(unit, context, layouts::CommonAreaReader(argv[0]),
                                  static_cast<unsigned char*>(argv[2]), result);
    if ((result == VELTRANO_RECMAN_INVALID_FILE_NAME || result == VELTRANO_RECMAN_FILE_NOT_FOUND ||
         result == VELTRANO_RECMAN_IO_ERROR || result == VELTRANO_RECMAN_NOT_A_DATA_FILE ||
         result == VELTRANO_RECMAN_ACCESS_DENIED || result == VELTRANO_RECMAN_INVALID_OWNER) &&
        !state->open_failure_reported) {
      state->open_failure_reported = true;
      context.error_log().report(
          "SCONA02: the file catalogue " + context.settings().catalogue_file + " under " +
          os::utf8_of(context.settings().data_root) + " cannot be read: status " +
          std::to_string(result) + " (" + veltrano_recman_strerror(result) +
          "); 'veltrano init' makes a data directory with one");
    }
  } else if (operation.get() == VELTRANO_RECMAN_OP_CLOSE) {
    state->catalogue.close();
    result = VELTRANO_RECMAN_SUCCESS;
  }
  status.set(static_cast<uint64_t>(result));
  operation.assign("00002");
  layouts::DigitField<4>(argv[4]).assign("0000");
  layouts::TextField<3>(argv[5]).set("000");
  return 0;
}

}  // namespace veltrano::suite
