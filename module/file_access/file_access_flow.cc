#include "module/file_access/file_access_flow.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstring>

#include "module/creation/record_manager.h"
#include "module/file_access/operation_log.h"
#include "module/file_access/suite_module_table.h"

namespace veltrano::file_access {

// Step numbers here are those of the standard file-access flow, 1 to 37
// (file_access_flow.h); KOVIA01 and KOVIA02 number their own changes apart.

FileAccessFlow::FileAccessFlow(const FileAccessProgram& program, FileAccessState& state,
                               FileAccessOutside& outside, const FileAccessParameters& parameters)
    : program_(program),
      state_(state),
      outside_(outside),
      common_area_(parameters.common_area),
      operation_(parameters.operation),
      record_(static_cast<unsigned char*>(parameters.record)),
      key_buffer_(static_cast<unsigned char*>(parameters.key_buffer)),
      status_(parameters.status),
      key_number_(parameters.key_number),
      open_mode_(parameters.open_mode) {}

void FileAccessFlow::run() {
  start_call();  // steps 1 to 3: the program name and the log record
  if (on_start() == Start::kReturnNow) return;
  if (operation_.is("00001")) {  // step 4: "00001" closes the file and ends
    close_file();
    end_call();
    return;
  }
  start_attempts();  // step 5: no lock retries yet
  for (;;) {
    // Step 6: a failed open either returns with the file still closed (the
    // operation then answers 3) or ends the call.
    if (!state_.is_open() && open_file() == Opening::kEndCall) break;
    before_operation();
    perform_operation();  // steps 7 to 9: the record-manager operation
    // Steps 10 to 14: what the status leads to (a retry, a re-read, a report).
    if (on_operation_status() == AfterStatus::kEndCall) break;
  }
  end_call();  // steps 33 to 37: unlock, the log record to Sconr974 and Smena04
}

void FileAccessFlow::start_call() {
  state_.program_name().set(program_.mixed_name);
  start_operation_log(state_.log_record(), common_area_, state_.program_name().view(),
                      operation_);  // steps 1 to 3
}

void FileAccessFlow::start_attempts() {
  state_.lock_retries().assign("0000");
}

void FileAccessFlow::perform_operation() {
  // Step 7. The integer fields keep the low-order bits, as a move of a digit
  // field into a binary field does; digits that are not digits convert by
  // their low four bits.
  state_.operation_number().set(static_cast<std::uint16_t>(operation_.get()));
  state_.key_number().set(static_cast<std::int16_t>(key_number_.get()));
  // Step 8: record is the data buffer and, unless an extension says
  // otherwise, the key buffer.
  call_record_manager(state_.operation_number(), record_, operation_key_buffer());
  // Step 9: the working status is the caller's status.
  status_.set(state_.working_status().get());
}

FileAccessFlow::AfterStatus FileAccessFlow::on_operation_status() {
  const std::uint16_t status = state_.working_status().get();
  // Step 10: 3, 4, 5 and 9 are handed back as they are.
  if (creation::handed_back(status)) return AfterStatus::kEndCall;
  if (status == VELTRANO_RECMAN_RECORD_LOCKED && lock_retry_operation() && lock_retry_allowed()) {
    // Step 11, the lock retry, with no wait between retries. A fresh open gives a fresh position:
    // an operation on the current record is repeated on the open file
    // instead, keeping its record and the version seen (file comment).
    if (!needs_current_record()) close_file();
    state_.working_status().set(0);
    state_.lock_retries().set(state_.lock_retries().get() + 1);
    return AfterStatus::kRepeat;
  }
  if (status == VELTRANO_RECMAN_CONFLICT &&
      state_.operation_number().get() == VELTRANO_RECMAN_OP_UPDATE) {
    // Step 12, the conflict re-read: the record the call is positioned on is
    // read back by its address, without touching the caller's record, and
    // the update is repeated. A refresh that finds the record gone ends the
    // retries with the conflict reported (file comment).
    if (refresh_current_record() == VELTRANO_RECMAN_SUCCESS) {
      state_.working_status().set(0);
      return AfterStatus::kRepeat;
    }
    state_.working_status().set(VELTRANO_RECMAN_CONFLICT);
    report(VELTRANO_RECMAN_OP_UPDATE, VELTRANO_RECMAN_CONFLICT);
    return AfterStatus::kEndCall;
  }
  // Step 13: any other failure is reported through SCONR31; step 14: the
  // call ends.
  if (status != VELTRANO_RECMAN_SUCCESS) report(state_.operation_number().get(), status);
  return AfterStatus::kEndCall;
}

bool FileAccessFlow::lock_retry_operation() const {
  return operation_.is("00002") || operation_.is("00003") || operation_.is("00004") ||
         operation_.is("00005") || operation_.is("00006") || operation_.is("00009");
}

bool FileAccessFlow::lock_retry_allowed() {
  // The lock retries hold real digits; a limit that holds other characters
  // still compares as a string, so the counter is kept from wrapping past
  // 9999 back to 0000 and retrying for ever.
  if (state_.lock_retries().is("9999")) return false;
  return common_area_.lock_retry_limit().compare(state_.lock_retries()) > 0;
}

bool FileAccessFlow::needs_current_record() const {
  const std::uint16_t operation = state_.operation_number().get();
  return operation == VELTRANO_RECMAN_OP_UPDATE || operation == VELTRANO_RECMAN_OP_DELETE ||
         operation == VELTRANO_RECMAN_OP_GET_NEXT;
}

std::uint16_t FileAccessFlow::reread_into_scratch() {
  // The record manager reads the key from the start of its key buffer and
  // writes there the key it found: it gets the caller's bytes in a copy.
  unsigned char* key = state_.scratch_key().data();
  std::memcpy(key, record_,
              std::min(program_.record_length, FileAccessState::ScratchRecord::kWidth));
  call_record_manager(VELTRANO_RECMAN_OP_GET_EQUAL, state_.scratch_record().data(), key);
  return state_.working_status().get();
}

std::uint16_t FileAccessFlow::refresh_current_record() {
  const std::uint16_t data_length = state_.data_length().get();
  unsigned char* scratch = state_.scratch_record().data();
  unsigned char* key = state_.scratch_key().data();
  call_record_manager(VELTRANO_RECMAN_OP_GET_POSITION, scratch, key);
  if (state_.working_status().get() == VELTRANO_RECMAN_SUCCESS) {
    // The address stays at the start of the scratch record, where get direct
    // reads it; the record read back goes over it.
    state_.data_length().set(static_cast<std::uint16_t>(program_.record_length));
    call_record_manager(VELTRANO_RECMAN_OP_GET_DIRECT, scratch, key);
  }
  state_.data_length().set(data_length);
  return state_.working_status().get();
}

FileAccessFlow::Opening FileAccessFlow::open_file() {
  // Step 15: find the file through the catalogue lookup under the program's
  // name.
  state_.lookup_name().set(state_.program_name());
  if (find_file() == Lookup::kNoPath) {
    // No path to open: handled as a file the record manager cannot find.
    return Opening::kReturned;
  }
  // Step 16: a failed lookup ends the call; the path found is the open key.
  if (state_.working_status().get() != VELTRANO_RECMAN_SUCCESS) return Opening::kEndCall;
  state_.open_key().set(state_.file_path());
  // call_record_manager() caps it to the record width before every call.
  state_.data_length().set(state_.record_length().get());
  // Step 17: on open mode zero a file that is not there is created first
  // (EXIST, then KOVIR01); a refused creation ends the call with 25.
  if (open_mode_.is_zero()) {
    outside_.services.exist(state_.open_key(), state_.service_result());
    if (!state_.service_result().is("00")) {
      SuiteModuleTable::installation().locate_all();
      outside_.creation.create(common_area_, state_.program_name(), state_.lookup_name(),
                               state_.file_path(), state_.record_length(), state_.page_size(),
                               state_.service_result());
      if (!state_.service_result().is("00")) {
        status_.set(VELTRANO_RECMAN_CANNOT_CREATE);
        return Opening::kEndCall;
      }
      outside_.creation.cancel();
    }
  }
  // Steps 18 to 20: open the file in the caller's open mode.
  state_.key_number().set(static_cast<std::int16_t>(open_mode_.get()));
  call_record_manager(VELTRANO_RECMAN_OP_OPEN, common_area_.file_owner_name().data(),
                      state_.open_key().data());
  state_.key_number().set(0);
  const std::uint16_t status = state_.working_status().get();
  // Step 21: a file not found leaves it closed (the operation answers 3).
  if (status == VELTRANO_RECMAN_FILE_NOT_FOUND) return Opening::kReturned;
  // Step 22: any other failure is reported and ends the call.
  if (status != VELTRANO_RECMAN_SUCCESS) {
    report(VELTRANO_RECMAN_OP_OPEN, status);
    status_.set(status);
    return Opening::kEndCall;
  }
  state_.open_flag().set("1");
  return Opening::kReturned;
}

FileAccessFlow::Lookup FileAccessFlow::find_file() {
  // Step 23. The lookup borrows operation, key_number, open_mode and status
  // for its own SCONA02 call and gives the first three back at step 31.
  std::memcpy(common_area_.saved_operation().data(), operation_.data(), 5);
  std::memcpy(common_area_.saved_key_number().data(), key_number_.data(), 4);
  std::memcpy(common_area_.saved_open_mode().data(), open_mode_.data(), 3);
  SuiteModuleTable::installation().locate(1);
  // Step 24: the lookup name in upper case; no path, length or page size
  // yet.
  common_area_.case_length().set(8);
  common_area_.case_result().set(
      outside_.runtime.to_upper(state_.lookup_name().data(), common_area_.case_length().get()));
  state_.file_path().fill(' ');
  state_.record_length().set(0);
  state_.page_size().set(0);

  layouts::FileCatalogueRecord catalogue = state_.catalogue_record();
  Lookup result = Lookup::kNoPath;
  bool from_catalogue = false;
  for (;;) {
    // Step 25: look the program up in the file catalogue (SCONA02, get
    // equal), the caller's operation kept in requested_operation.
    catalogue.program_name().set(state_.lookup_name());
    unsigned char* requested = common_area_.requested_operation().data();
    requested[0] = '0';
    std::memcpy(requested + 1, operation_.data(), 5);
    operation_.assign("00005");
    key_number_.assign("0000");
    open_mode_.assign("00r");
    outside_.services.scona02(common_area_, operation_, catalogue, status_, key_number_,
                              open_mode_);
    std::memcpy(operation_.data(), common_area_.requested_operation().data() + 1, 5);
    const std::uint64_t status = status_.get();
    if (status == VELTRANO_RECMAN_KEY_NOT_FOUND) {
      // Step 26: not catalogued; SCONR01 gives the definition.
      common_area_.fallback_lookup_input().set(common_area_.fallback_lookup_text());
      outside_.services.sconr01(common_area_, state_.lookup_name(), state_.file_path(),
                                state_.record_length(), state_.page_size(),
                                state_.service_result());
      common_area_.fallback_lookup_input().fill(' ');
      if (!state_.file_path().is_blank()) {
        state_.working_status().set(0);
        result = Lookup::kPath;
      }
      break;
    }
    // Step 27: a locked catalogue record is looked up again at once.
    if (status == VELTRANO_RECMAN_RECORD_LOCKED) continue;
    if (status != VELTRANO_RECMAN_SUCCESS) {
      // Step 28: the run unit cannot go on without its file catalogue.
      std::array<unsigned char, 8> reporter;
      std::memcpy(reporter.data(), "SCONA02 ", 8);
      std::array<unsigned char, 2> operation_field{};
      std::array<unsigned char, 2> status_field{};
      layouts::IntegerField(operation_field.data()).set(VELTRANO_RECMAN_OP_GET_EQUAL);
      layouts::IntegerField(status_field.data()).set(static_cast<std::uint16_t>(status));
      common_area_.fatal_error_flag().set("S");
      outside_.services.sconr31(common_area_, layouts::TextField<8>(reporter.data()),
                                layouts::IntegerField(operation_field.data()),
                                layouts::IntegerField(status_field.data()));
      common_area_.fatal_error_flag().set("N");
      char reason[96];
      std::snprintf(reason, sizeof reason, "%s: file catalogue lookup failed (SCONA02 status %.7s)",
                    program_.name.data(), reinterpret_cast<const char*>(status_.data()));
      HostRuntime::stop_run(1, reason);
    }
    from_catalogue = true;
    break;
  }
  if (from_catalogue) {
    // Step 29: path A in upper case, and the paths to Sconr995.
    common_area_.case_length().set(42);
    common_area_.case_result().set(
        outside_.runtime.to_upper(catalogue.path_a().data(), common_area_.case_length().get()));
    outside_.services.sconr995(common_area_, state_.lookup_name(), catalogue.path_a(),
                               catalogue.path_b());
    outside_.services.cancel_sconr995();
    // Step 30: the catalogue's path, record length and page size, unless
    // path_mode "1" leaves a blank path A without a path.
    if (!(common_area_.path_mode().is("1") && catalogue.path_a().is_blank())) {
      state_.file_path().set(catalogue.path_a());
      state_.record_length().set(static_cast<std::uint16_t>(catalogue.record_length().get()));
      state_.page_size().set(static_cast<std::uint16_t>(catalogue.page_size().get()));
      state_.working_status().set(0);
      result = Lookup::kPath;
    }
  }
  // Step 31: operation, key_number and open_mode given back.
  std::memcpy(operation_.data(), common_area_.saved_operation().data(), 5);
  std::memcpy(key_number_.data(), common_area_.saved_key_number().data(), 4);
  std::memcpy(open_mode_.data(), common_area_.saved_open_mode().data(), 3);
  return result;
}

void FileAccessFlow::close_file() {
  // Step 32: close the file if it is open; a failed close is reported.
  if (state_.is_open()) {
    call_record_manager(VELTRANO_RECMAN_OP_CLOSE, common_area_.file_owner_name().data(),
                        state_.open_key().data());
    const std::uint16_t status = state_.working_status().get();
    if (status != VELTRANO_RECMAN_SUCCESS) report(VELTRANO_RECMAN_OP_CLOSE, status);
  }
  state_.open_flag().set("0");
}

void FileAccessFlow::end_call() {
  before_end();
  // Step 33: a read-only caller drops whatever locks its reads took.
  if (open_mode_.is("00r")) call_record_manager(VELTRANO_RECMAN_OP_UNLOCK, record_, record_);
  // Steps 34 to 36. Smena04 gets the caller's own status; what it leaves
  // there is what the caller finds.
  end_operation_log(state_.log_record(), common_area_, outside_.services, operation_,
                    state_.log_key(), status_, key_number_, open_mode_);
}

void FileAccessFlow::report(std::uint16_t operation_number, std::uint16_t status) {
  std::array<unsigned char, 2> operation_field{};
  std::array<unsigned char, 2> status_field{};
  layouts::IntegerField(operation_field.data()).set(operation_number);
  layouts::IntegerField(status_field.data()).set(status);
  outside_.services.sconr31(common_area_, state_.program_name(),
                            layouts::IntegerField(operation_field.data()),
                            layouts::IntegerField(status_field.data()));
  outside_.services.cancel_sconr31();
}

void FileAccessFlow::call_record_manager(layouts::IntegerField operation, void* data_buffer,
                                         void* key_buffer) {
  // The record manager moves at most data length bytes into the caller's
  // record, and may rewrite the length: it never gets more than the record
  // width the program declares.
  if (state_.data_length().get() > program_.record_length)
    state_.data_length().set(static_cast<std::uint16_t>(program_.record_length));
  outside_.record_manager.call(operation, state_.working_status(), state_.position_block(),
                               data_buffer, state_.data_length(), key_buffer, state_.key_number(),
                               common_area_.record_manager_context_text(),
                               common_area_.record_manager_context_number());
}

void FileAccessFlow::call_record_manager(std::uint16_t operation, void* data_buffer,
                                         void* key_buffer) {
  std::array<unsigned char, 2> operation_field{};
  layouts::IntegerField(operation_field.data()).set(operation);
  call_record_manager(layouts::IntegerField(operation_field.data()), data_buffer, key_buffer);
}

void FileAccessFlow::close_on_discard(FileAccessState& state, FileAccessOutside& outside) {
  if (!state.is_open()) return;
  std::array<unsigned char, 2> operation_field{};
  layouts::IntegerField(operation_field.data()).set(VELTRANO_RECMAN_OP_CLOSE);
  std::array<unsigned char, 15> context_text;
  context_text.fill(' ');
  std::array<unsigned char, 2> context_number{};
  // The scratch record stands in for the owner name: it is long enough for
  // any data length the state can hold.
  outside.record_manager.call(layouts::IntegerField(operation_field.data()), state.working_status(),
                              state.position_block(), state.scratch_record().data(),
                              state.data_length(), state.open_key().data(), state.key_number(),
                              layouts::TextField<15>(context_text.data()),
                              layouts::IntegerField(context_number.data()));
  state.open_flag().set("0");
}

}  // namespace veltrano::file_access
