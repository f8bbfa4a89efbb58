#include "module/kovia02/kovia02_flow.h"

#include <cstdint>

#include "module/creation/record_manager.h"
#include "module/layouts/digit_field.h"

namespace veltrano::kovia02 {

using R = Kovia02RecordLayout;

Kovia02Flow::Kovia02Flow(file_access::FileAccessState& state,
                         file_access::FileAccessOutside& outside,
                         file_access::TextWorkArea& text_work_area,
                         const file_access::FileAccessParameters& parameters)
    : FileAccessFlow(programs::kKovia02, state, outside, parameters),
      text_work_area_(text_work_area),
      // Step 2, the key-1 form: chosen once, before any step can change
      // key_number.
      key1_form_(layouts::DigitFieldReader<4>(parameters.key_number).is("0001")) {}

void Kovia02Flow::before_operation() {
  // Step 12, text cleaning, in both forms: the operation as an integer, as
  // step 7 takes it.
  const auto operation_number = static_cast<std::uint16_t>(operation_.get());
  if (operation_number == VELTRANO_RECMAN_OP_INSERT ||
      operation_number == VELTRANO_RECMAN_OP_UPDATE) {
    file_access::clean_text(text_work_area_, outside_.services, common_area_,
                            record_ + R::key_text.offset, R::key_text.width);
  }
  // Step 6, the key text's letter case in the key-1 form.
  if (key1_form_) {
    file_access::convert_key_text_case(
        text_work_area_, outside_.runtime, common_area_.case_mode().data()[0],
        key_buffer_ + R::key_buffer_text.offset, R::key_buffer_text.width);
  }
}

unsigned char* Kovia02Flow::operation_key_buffer() {
  // Step 7: key_buffer in the key-1 form.
  return key1_form_ ? key_buffer_ : record_;
}

file_access::FileAccessFlow::AfterStatus Kovia02Flow::on_operation_status() {
  // Steps 8 to 11 of the key-1 form are the standard steps 10 to 14 except
  // that a conflict is reported like any other error, never re-read.
  if (key1_form_ && state_.working_status().get() == VELTRANO_RECMAN_CONFLICT) {
    report(state_.operation_number().get(), VELTRANO_RECMAN_CONFLICT);
    return AfterStatus::kEndCall;
  }
  return FileAccessFlow::on_operation_status();
}

}  // namespace veltrano::kovia02
