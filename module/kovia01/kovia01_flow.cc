#include "module/kovia01/kovia01_flow.h"

#include <cstring>

#include "module/creation/record_manager.h"
#include "module/kovia01/auxiliary_name.h"

namespace veltrano::kovia01 {

using R = Kovia01RecordLayout;

Kovia01Flow::Kovia01Flow(file_access::FileAccessState& state,
                         file_access::FileAccessOutside& outside, Kovia01Additions& additions,
                         const file_access::FileAccessParameters& parameters)
    : FileAccessFlow(programs::kKovia01, state, outside, parameters), additions_(additions) {}

bool Kovia01Flow::purge_requested_by_task_title() const {
  return common_area_.task_title().is("BORRADO AUXILIARES");
}

file_access::FileAccessFlow::Start Kovia01Flow::on_start() {
  // KOVIA01's step 2: the purge asked for by task_title.
  if (!purge_requested_by_task_title()) return Start::kGoOn;
  purge();
  return veltrano_first_program() ? Start::kGoOn : Start::kReturnNow;
}

void Kovia01Flow::start_attempts() {
  // KOVIA01's step 4: its own lock-retry counter; step 5: the key-1 form,
  // for the whole call.
  lock_retries().set(0);
  key_one_form_ = key_number_.is("0001");
}

unsigned char* Kovia01Flow::operation_key_buffer() {
  return key_one_form_ ? key_buffer_ : record_;
}

void Kovia01Flow::before_operation() {
  // KOVIA01's step 7, text cleaning: the operation as an integer, as the
  // standard flow's step 7 converts it.
  const auto operation = static_cast<std::uint16_t>(operation_.get());
  if (operation == VELTRANO_RECMAN_OP_INSERT || operation == VELTRANO_RECMAN_OP_UPDATE) {
    file_access::TextWorkArea& area = additions_.text_area;
    file_access::clean_text(area, outside_.services, common_area_, record_ + R::key_text.offset,
                            R::key_text.width);
    file_access::clean_text(area, outside_.services, common_area_, record_ + R::second_text.offset,
                            R::second_text.width);
    file_access::clean_text(area, outside_.services, common_area_, record_ + R::third_text.offset,
                            R::third_text.width, R::kThirdTextLength);
  }
  // KOVIA01's step 8: the key text's letter case in the key-1 form.
  if (key_one_form_) {
    file_access::convert_key_text_case(
        additions_.text_area, outside_.runtime, common_area_.case_mode().data()[0],
        key_buffer_ + R::key_buffer_text.offset, R::key_buffer_text.width);
  }
}

file_access::FileAccessFlow::AfterStatus Kovia01Flow::on_operation_status() {
  // KOVIA01's step 10, its own status table, in this order.
  const std::uint16_t status = state_.working_status().get();
  const std::uint16_t operation = state_.operation_number().get();
  if (status == VELTRANO_RECMAN_CONNECTION_LOST) {
    // a: the next pass opens again with the same position block.
    state_.open_flag().set("0");
    return AfterStatus::kRepeat;
  }
  if (status == VELTRANO_RECMAN_RECORD_LOCKED &&
      (operation_.is("00005") || operation_.is("00006") || operation_.is("00009")) &&
      lock_retries().get() < common_area_.lock_retry_limit().get()) {
    // b: a fresh open gives a fresh position; no wait between retries. Get
    // next goes on from the current record, which a reopen would lose: it is
    // repeated on the open file, as the standard flow repeats it.
    if (!needs_current_record()) close_file();
    state_.working_status().set(0);
    lock_retries().set(lock_retries().get() + 1);
    return AfterStatus::kRepeat;
  }
  if (status == VELTRANO_RECMAN_RECORD_LOCKED &&
      (operation == VELTRANO_RECMAN_OP_UPDATE || operation == VELTRANO_RECMAN_OP_INSERT ||
       operation == VELTRANO_RECMAN_OP_DELETE)) {
    // c: re-read and repeat until the lock clears; the re-read's status is
    // not consulted and nothing is reported here. Before a repeated update or
    // delete the re-read refreshes the record the call is positioned on and
    // no other (file_access_flow.h): the repeated operation then acts on the
    // caller's own record, and answers what the record manager finds there
    // (82 for a record the holder deleted, reported by e). An insert has no
    // record yet: its re-read is the get equal by the caller's key, on a copy
    // of record, with the caller's key number.
    if (operation == VELTRANO_RECMAN_OP_INSERT) {
      reread_into_scratch();
    } else {
      refresh_current_record();
    }
    state_.working_status().set(0);
    return AfterStatus::kRepeat;
  }
  if (creation::handed_back(status)) return AfterStatus::kEndCall;   // d
  if (status != VELTRANO_RECMAN_SUCCESS) report(operation, status);  // e, 80 among them
  return AfterStatus::kEndCall;                                      // f
}

void Kovia01Flow::close_file() {
  // KOVIA01's step 11: the data file, then the auxiliary file; status
  // "0000000".
  FileAccessFlow::close_file();
  additions_.auxiliary.close_if_open();
  status_.assign("0000000");
}

void Kovia01Flow::before_end() {
  // KOVIA01's step 12: operations "00991" to "00993" purge, keeping the
  // operation's own status; call_marker to a space.
  if (operation_.is("00991") || operation_.is("00992") || operation_.is("00993")) {
    std::array<unsigned char, 7> own_status;
    std::memcpy(own_status.data(), status_.data(), own_status.size());
    purge();
    std::memcpy(status_.data(), own_status.data(), own_status.size());
  }
  common_area_.call_marker().set(" ");
}

void Kovia01Flow::purge() {
  AuxiliaryFile& auxiliary = additions_.auxiliary;
  // The purge's step 1: close the auxiliary file if open.
  auxiliary.close_if_open();
  // The purge's step 2: the lookup refreshes the file path; an open data file stays open
  // under its open key.
  state_.lookup_name().set(state_.program_name());
  find_file();
  // The purge's step 3: a failed lookup ends it.
  if (state_.working_status().get() != VELTRANO_RECMAN_SUCCESS) return;
  // The purge's steps 4 and 5: the auxiliary name from the data file's path.
  if (!derive_auxiliary_name(state_.file_path(), auxiliary.name())) {
    // The name would be the data file's own: opening it for output would
    // destroy the data file. Nothing is opened; the operator is told.
    // A skipped purge reports status 11, invalid file name.
    report(static_cast<std::uint16_t>(operation_.get()), VELTRANO_RECMAN_INVALID_FILE_NAME);
    return;
  }
  // The purge's step 6: open the auxiliary file for output and close it.
  auxiliary.empty();
}

}  // namespace veltrano::kovia01
