// KOVIR01's flow, steps 1 to 11:
//   1     offer the request to Sconr776 when creation_delegation_flag is "S"
//   2-3   start the operation log record, count what the operation field
//         says (it carries over from the previous call)
//   4-7   build the FileSpecification of the caller's key structure and
//         create the file through _BTRV (operation 14); a create that meets
//         a file already there (59) takes that file when it fits the program
//   8-11  end the log record and hand it to Sconr974 and Smena04
//
// A file already there. The file-access programs call KOVIR01 when EXIST has
// found their file missing, and run units that make their first call at
// once all find it missing: one creates it, and the others' creates meet
// the file it has just made (59). That is no failure to create (it ended
// the others' calls with 25 and their records not written): the file there
// is looked at, through a read-only open of KOVIR01's own, a stat and a
// close, and when it has exactly the keys that KOVIR01 builds for the
// program (the same keys of the same segments: position, length, key
// flags), the answer is "00" and the caller opens it. A file of other keys,
// or one that cannot be looked at, stays a refused creation ("09"): a key
// longer than the program's buffer would be written past it.
#include "module/creation/kovir01.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "module/creation/file_creation_state.h"
#include "module/creation/record_manager.h"
#include "module/file_access/entry_guard.h"
#include "module/file_access/operation_log.h"
#include "module/file_access/program_state.h"
#include "module/layouts/common_area.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/key_structure.h"
#include "module/layouts/program_interface.h"
#include "module/layouts/text_field.h"
#include "module/services/suite_services.h"
#include "veltrano/export.h"
#include "veltrano/file_spec.h"
#include "veltrano/recman.h"

namespace veltrano::creation {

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
  // The look at a file that a create met (59), in fields of its own, so that
  // the state keeps the create's status. The answer holds the stat of a file
  // of the module's keys, three segments at most; a file of more answers
  // 22, and does not fit.
  struct Look {
    unsigned char position_block[PositionBlock::kWidth];
    unsigned char operation[2];
    unsigned char status[2];
    unsigned char data_length[2];
    unsigned char key_number[2];
    unsigned char answer[file_spec::size_for(3)];
  } look;
};

struct Arguments {
  layouts::CommonArea common_area;
  layouts::TextField<8> caller_name;
  layouts::TextField<8> program_id;
  layouts::TextField<42> file_path;
  layouts::IntegerField record_length;
  layouts::IntegerField page_size;
  layouts::TextField<2> creation_result;
};
// The callers' interface files describe the parameters as KOVIR01 reads them.
static_assert(layouts::parameter_width("KOVIR01", "caller_name") ==
                  decltype(Arguments::caller_name)::kWidth &&
              layouts::parameter_width("KOVIR01", "program_id") ==
                  decltype(Arguments::program_id)::kWidth &&
              layouts::parameter_width("KOVIR01", "file_path") == kCallerPathWidth &&
              layouts::parameter_width("KOVIR01", "record_length") ==
                  decltype(Arguments::record_length)::kWidth &&
              layouts::parameter_width("KOVIR01", "page_size") ==
                  decltype(Arguments::page_size)::kWidth &&
              layouts::parameter_width("KOVIR01", "creation_result") ==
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

// Whether the stat answer of size bytes shows exactly the keys of
// structure: as many keys, of the same segments.
bool has_keys_of(const layouts::KeyStructure& structure, const unsigned char* answer,
                 std::size_t size) {
  const file_spec::Reader spec(answer);
  if (size < file_spec::size_for(structure.segment_count) ||
      spec.number_of_keys() != structure.keys ||
      spec.segment_count(size) != structure.segment_count)
    return false;
  for (std::size_t n = 0; n < structure.segment_count; ++n) {
    const layouts::KeySegment& own = structure.segments[n];
    if (spec.position(n) != own.position || spec.length(n) != own.length ||
        spec.key_flags(n) != own.flags)
      return false;
  }
  return true;
}

// 7. Whether the file that the create met at the path fits the program (the
// file comment): open read-only, stat, close.
bool existing_file_fits(Kovir01& program, const layouts::KeyStructure& structure,
                        const Arguments& in) {
  Kovir01::Look& look = program.look;
  layouts::IntegerField operation(look.operation), status(look.status),
      data_length(look.data_length);
  layouts::SignedIntegerField key_number(look.key_number);
  auto call = [&](std::uint16_t op, void* data, std::uint16_t length, std::int16_t number) {
    operation.set(op);
    data_length.set(length);
    key_number.set(number);
    program.record_manager.call(operation, status, PositionBlock(look.position_block), data,
                                data_length, program.create_path, key_number,
                                in.common_area.record_manager_context_text(),
                                in.common_area.record_manager_context_number());
    return status.get();
  };
  const auto owner = in.common_area.file_owner_name();
  if (call(VELTRANO_RECMAN_OP_OPEN, owner.data(), decltype(owner)::kWidth,
           VELTRANO_RECMAN_MODE_READ_ONLY) != VELTRANO_RECMAN_SUCCESS)
    return false;
  std::memset(look.answer, 0, sizeof look.answer);
  const bool stated =
      call(VELTRANO_RECMAN_OP_STAT, look.answer, sizeof look.answer, 0) == VELTRANO_RECMAN_SUCCESS;
  const std::size_t answered = std::min<std::size_t>(data_length.get(), sizeof look.answer);
  call(VELTRANO_RECMAN_OP_CLOSE, nullptr, 0, 0);
  return stated && has_keys_of(structure, look.answer, answered);
}

void run(Kovir01& program, Arguments in) {
  if (delegated(program, in)) return;
  FileCreationState& state = program.state;
  // 2-3.
  state.program_name().set("Kovir01");
  // The operation field is what the previous call left: "00002" after a
  // call that reached the end, unless a cancel came in between.
  file_access::start_operation_log(state.log_record(), in.common_area, state.program_name().view(),
                                   state.operation());

  // 4.
  in.creation_result.set("00");
  state.data_length().set(32);
  state.two_key_spec().reset();
  state.one_key_spec().reset();

  // 5-7.
  if (const layouts::KeyStructure* structure = layouts::find_key_structure(in.program_id.data())) {
    layouts::FileSpecification spec =
        structure->two_keys() ? state.two_key_spec() : state.one_key_spec();
    layouts::build_spec(*structure, in.record_length.get(), in.page_size.get(), spec);
    state.key_number().set(0);
    if (structure->two_keys()) state.data_length().set(structure->spec_length());
    layouts::IntegerField operation(program.create_operation);
    operation.set(VELTRANO_RECMAN_OP_CREATE);
    program.record_manager.call(
        operation, state.working_status(),
        structure->two_keys() ? state.two_key_position_block() : state.one_key_position_block(),
        spec.data(), state.data_length(), create_key_buffer(program, in), state.key_number(),
        in.common_area.record_manager_context_text(),
        in.common_area.record_manager_context_number());
    const std::uint16_t created = state.working_status().get();
    const bool taken =
        created == VELTRANO_RECMAN_FILE_EXISTS && existing_file_fits(program, *structure, in);
    if (created != VELTRANO_RECMAN_SUCCESS && !taken) in.creation_result.set("09");
  }

  // 8-10. The log key and the log status are never set: Smena04 gets
  // spaces and zeros.
  file_access::end_operation_log(state.log_record(), in.common_area, program.services,
                                 state.operation(), state.log_key(), state.log_status(),
                                 state.log_key_number(), state.log_open_mode());
}

}  // namespace

}  // namespace veltrano::creation

extern "C" VELTRANO_EXPORT int KOVIR01(void* common_area, void* caller_name, void* program_id,
                                       void* file_path, void* record_length, void* page_size,
                                       void* creation_result) {
  using namespace veltrano;
  return file_access::guarded_entry(creation::kName, [&] {
    creation::Arguments in{
        layouts::CommonArea(common_area),      layouts::TextField<8>(caller_name),
        layouts::TextField<8>(program_id),     layouts::TextField<42>(file_path),
        layouts::IntegerField(record_length),  layouts::IntegerField(page_size),
        layouts::TextField<2>(creation_result)};
    static veltrano_state_memo memo{};
    auto* program = file_access::program_state<creation::Kovir01>(creation::kName, memo);
    if (program == nullptr) {
      // No working state to be had: nothing can be created, and the caller
      // must not go on to open a file that is not there.
      in.creation_result.set("09");
      return;
    }
    creation::run(*program, in);
  });
}
