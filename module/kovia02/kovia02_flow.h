// Kovia02Flow: KOVIA02, the file-access program of the module's second
// two-key data file, as the standard file-access flow with these changes
// (step numbers are KOVIA02's own):
//
//   step  2  key_number "0001" takes the key-1 form for the whole call,
//            chosen before any step can change key_number
//   step  6  in the key-1 form, on every pass, key_buffer's key text (bytes
//            4 to 33) is brought to case_mode's letter case
//   step  7  in the key-1 form, key_buffer is the operation's key buffer
//   step 10  in the key-1 form, a conflict (80) is reported through SCONR31
//            instead of re-read; its steps 8 to 11 are otherwise the
//            standard flow's steps 10 to 14
//   step 12  before an insert or update, in both forms, on every pass,
//            key_text is cleaned through QUITA
//
// The record (58 bytes), data buffer of every operation and its key buffer
// unless key_number is "0001":
//
//    0   8  key 0
//    0   4  first segment of key 1
//    8  30  key_text, second segment of key 1
//   38  20  not touched
//
// key_buffer (34 bytes), the key buffer in the key-1 form: bytes 0-3 the
// first segment, 4-33 the key text; neither read nor written otherwise.
#ifndef VELTRANO_MODULE_KOVIA02_KOVIA02_FLOW_H_
#define VELTRANO_MODULE_KOVIA02_KOVIA02_FLOW_H_

#include "module/file_access/file_access_flow.h"
#include "module/file_access/text_work_area.h"
#include "module/layouts/layout.h"
#include "module/layouts/programs.h"

namespace veltrano::kovia02 {

// The data record field that KOVIA02 cleans, and the key-1 value's text.
struct Kovia02RecordLayout {
  static constexpr std::size_t kRecordWidth = programs::kKovia02.record_length;
  static constexpr std::size_t kKeyBufferWidth = programs::kKovia02.key_buffer_length;
  static constexpr layouts::FieldSpan key_text{8, 30};
  static constexpr layouts::FieldSpan key_buffer_text{4, 30};
  static constexpr layouts::FieldSpan kFields[] = {key_text};
};
static_assert(layouts::fields_fit(Kovia02RecordLayout::kFields, Kovia02RecordLayout::kRecordWidth,
                                  false));
// The key text of key 1 is the record's key_text, and the key buffer's.
static_assert(programs::kKovia02.keys.segments[2].position ==
                  Kovia02RecordLayout::key_text.offset + 1 &&
              programs::kKovia02.keys.segments[2].length == Kovia02RecordLayout::key_text.width &&
              Kovia02RecordLayout::key_buffer_text.offset +
                      Kovia02RecordLayout::key_buffer_text.width ==
                  Kovia02RecordLayout::kKeyBufferWidth);

class Kovia02Flow final : public file_access::FileAccessFlow {
 public:
  // REQUIRES: as FileAccessFlow; parameters.key_buffer points at 34 bytes.
  Kovia02Flow(file_access::FileAccessState& state, file_access::FileAccessOutside& outside,
              file_access::TextWorkArea& text_work_area,
              const file_access::FileAccessParameters& parameters);

 protected:
  void before_operation() override;
  unsigned char* operation_key_buffer() override;
  AfterStatus on_operation_status() override;

 private:
  file_access::TextWorkArea& text_work_area_;
  const bool key1_form_;
};

}  // namespace veltrano::kovia02

#endif  // VELTRANO_MODULE_KOVIA02_KOVIA02_FLOW_H_
