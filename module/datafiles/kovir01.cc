// KOVIR01's flow, steps 1 to 11:
//   1     offer the request to Sconr776 when creation_delegation_flag is "S"
//   2-3   start the operation log record, count what the operation field
//         says (it carries over from the previous call)
//   4-7   build the FileSpecification of the caller's key structure and
//         create the file through _BTRV (operation 14)
//   8-11  end the log record and hand it to Sconr974 and Smena04
#include "module/datafiles/kovir01.h"

#include <cstring>

#include "module/datafiles/file_creation_state.h"
#include "module/datafiles/key_structure.h"
#include "module/datafiles/record_manager.h"
#include "module/frame/common_area.h"
#include "module/frame/entry_guard.h"
#include "module/frame/integer_field.h"
#include "module/frame/operation_log.h"
#include "module/frame/program_state.h"
#include "module/frame/text_field.h"
#include "module/program_interface.h"
#include "module/services/suite_services.h"
#include "veltrano/export.h"

namespace veltrano::datafiles {

namespace {

constexpr const char* kName = "KOVIR01";

// The callers pass their 44-character path field as file_path.
constexpr std::size_t kCallerPathWidth = 44;

// What the run-time keeps for KOVIR01 between calls: the working state and
// the resolved names it calls.
struct Kovir01 {
  FileCreationState state;
  RecordManager record_manager;
  services::SuiteServices services;
  unsigned char create_operation[2];
  // The create call's key buffer: the caller's 44-character path field and a
  // space, so the record manager's search for the end of the path stops
  // inside storage of ours when the path fills the whole field.
  unsigned char create_path[kCallerPathWidth + 1];
};

struct Arguments {
  frame::CommonArea common_area;
  frame::TextField<8> caller_name;
  frame::TextField<8> program_id;
  frame::TextField<42> file_path;
  frame::IntegerField record_length;
  frame::IntegerField page_size;
  frame::TextField<2> creation_result;
};
// The callers' interface files describe the parameters as KOVIR01 reads them.
static_assert(
    frame::parameter_width("KOVIR01", "caller_name") == decltype(Arguments::caller_name)::kWidth &&
    frame::parameter_width("KOVIR01", "program_id") == decltype(Arguments::program_id)::kWidth &&
    frame::parameter_width("KOVIR01", "file_path") == kCallerPathWidth &&
    frame::parameter_width("KOVIR01", "record_length") ==
        decltype(Arguments::record_length)::kWidth &&
    frame::parameter_width("KOVIR01", "page_size") == decltype(Arguments::page_size)::kWidth &&
    frame::parameter_width("KOVIR01", "creation_result") ==
        decltype(Arguments::creation_result)::kWidth);

// 1. True when Sconr776 has taken the request over.
bool delegated(Kovir01& program, Arguments in) {
  if (!in.common_area.creation_delegation_flag().is("S")) return false;
  program.services.sconr776(in.common_area, in.caller_name, in.program_id, in.file_path,
                            in.record_length, in.page_size, in.creation_result);
  // The flag is read again: Sconr776 may have changed it.
  return in.common_area.creation_delegation_flag().is("S") && in.creation_result.is("00");
}

unsigned char* create_key_buffer(Kovir01& program, const Arguments& in) {
  std::memcpy(program.create_path, in.file_path.data(), kCallerPathWidth);
  program.create_path[kCallerPathWidth] = ' ';
  return program.create_path;
}

void run(Kovir01& program, Arguments in) {
  if (delegated(program, in)) return;
  FileCreationState& state = program.state;
  // 2-3.
  state.program_name().set("Kovir01");
  // The operation field is what the previous call left: "00002" after a
  // call that reached the end, unless a cancel came in between.
  frame::start_operation_log(state.log_record(), in.common_area, state.program_name().view(),
                             state.operation());

  // 4.
  in.creation_result.set("00");
  state.data_length().set(32);
  state.two_key_spec().reset();
  state.one_key_spec().reset();

  // 5-7.
  if (const KeyStructure* structure = find_key_structure(in.program_id.data())) {
    FileSpecification spec = structure->two_keys() ? state.two_key_spec() : state.one_key_spec();
    build_spec(*structure, in.record_length.get(), in.page_size.get(), spec);
    state.key_number().set(0);
    if (structure->two_keys()) state.data_length().set(structure->spec_length());
    frame::IntegerField operation(program.create_operation);
    operation.set(VELTRANO_RECMAN_OP_CREATE);
    program.record_manager.call(
        operation, state.working_status(),
        structure->two_keys() ? state.two_key_position_block() : state.one_key_position_block(),
        spec.data(), state.data_length(), create_key_buffer(program, in), state.key_number(),
        in.common_area.record_manager_context_text(),
        in.common_area.record_manager_context_number());
    if (state.working_status().get() != 0) in.creation_result.set("09");
  }

  // 8-10. The log key and the log status are never set: Smena04 gets
  // spaces and zeros.
  frame::end_operation_log(state.log_record(), in.common_area, program.services, state.operation(),
                           state.log_key(), state.log_status(), state.log_key_number(),
                           state.log_open_mode());
}

}  // namespace

}  // namespace veltrano::datafiles

extern "C" VELTRANO_EXPORT int KOVIR01(void* common_area, void* caller_name, void* program_id,
                                       void* file_path, void* record_length, void* page_size,
                                       void* creation_result) {
  using namespace veltrano;
  return frame::guarded_entry(datafiles::kName, [&] {
    datafiles::Arguments in{frame::CommonArea(common_area),      frame::TextField<8>(caller_name),
                            frame::TextField<8>(program_id),     frame::TextField<42>(file_path),
                            frame::IntegerField(record_length),  frame::IntegerField(page_size),
                            frame::TextField<2>(creation_result)};
    static veltrano_state_memo memo{};
    auto* program = frame::program_state<datafiles::Kovir01>(datafiles::kName, memo);
    if (program == nullptr) {
      // No working state to be had: nothing can be created, and the caller
      // must not go on to open a file that is not there.
      in.creation_result.set("09");
      return;
    }
    datafiles::run(*program, in);
  });
}
