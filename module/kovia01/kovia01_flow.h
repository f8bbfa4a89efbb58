// Kovia01Flow: KOVIA01, the file-access program of the module's first
// two-key data file, as the standard file-access flow with these changes
// (step numbers are KOVIA01's own):
//
//   step  2  a task_title of "BORRADO AUXILIARES" followed by spaces purges
//            the auxiliary file and returns at once, without a log record
//            (as the first program of its run unit it goes on after the
//            purge)
//   step  4  its own lock-retry counter, six digits, zero at each call
//   step  5  key_number "0001" takes the key-1 form for the whole call:
//            key_buffer is the key buffer of the operation
//   step  7  before an insert or update, on every pass, key_text (100),
//            second_text (60) and third_text (30, handed over with a text
//            length of 20) are cleaned through QUITA
//   step  8  in the key-1 form, on every pass, key_buffer's key text (bytes
//            4 to 103) is brought to case_mode's letter case
//   step 10  its own status table: 3006 opens again without a close; 84 on
//            get equal and get greater-or-equal closes and opens again up to
//            lock_retry_limit times, 84 on get next repeats it on the open
//            file as often (a reopen would lose the record it goes on from);
//            84 on update, insert and delete re-reads and repeats without
//            limit and without a report (an update or delete re-reads the
//            record it is positioned on, by its address; an insert by its
//            key); 3, 4, 5, 9 are handed back; anything else, 80 included,
//            is reported
//   step 11  closing the data file also closes the auxiliary file if it is
//            open and sets status to "0000000"
//   step 12  operations "00991" to "00993" purge the auxiliary file before
//            the end steps; call_marker is set to a space
//
// The purge: close the auxiliary file if open, find the data file through
// the catalogue lookup, derive the auxiliary name (auxiliary_name.h), open
// it for output through EXTFH and close it.
//
// The contract beyond the standard flow's: an update or delete that meets a
// lock writes only the record the call is positioned on; a path with no
// ".DAT" in its first 42 characters purges nothing (reported, status 11);
// after operations "00991" to "00993" status keeps the operation's own
// status. Why, and the rest: docs/integrating.md, "KOVIA01", "Decisions".
#ifndef VELTRANO_MODULE_KOVIA01_KOVIA01_FLOW_H_
#define VELTRANO_MODULE_KOVIA01_KOVIA01_FLOW_H_

#include <array>

#include "module/file_access/file_access_flow.h"
#include "module/file_access/text_work_area.h"
#include "module/kovia01/auxiliary_file.h"

namespace veltrano::kovia01 {

// The data record fields that KOVIA01 cleans, and the key-1 value's text.
struct Kovia01RecordLayout {
  static constexpr std::size_t kRecordWidth = programs::kKovia01.record_length;
  static constexpr std::size_t kKeyBufferWidth = programs::kKovia01.key_buffer_length;
  static constexpr layouts::FieldSpan key_text{14, 100};
  static constexpr layouts::FieldSpan second_text{114, 60};
  static constexpr layouts::FieldSpan third_text{194, 30};
  static constexpr std::uint32_t kThirdTextLength = 20;  // what QUITA is told
  static constexpr layouts::FieldSpan key_buffer_text{4, 100};
  static constexpr layouts::FieldSpan kFields[] = {key_text, second_text, third_text};
};
static_assert(layouts::fields_fit(Kovia01RecordLayout::kFields, Kovia01RecordLayout::kRecordWidth,
                                  false));
// The key text of key 1 is the record's key_text, and the key buffer's.
static_assert(programs::kKovia01.keys.segments[2].position ==
                  Kovia01RecordLayout::key_text.offset + 1 &&
              programs::kKovia01.keys.segments[2].length == Kovia01RecordLayout::key_text.width &&
              Kovia01RecordLayout::key_buffer_text.offset +
                      Kovia01RecordLayout::key_buffer_text.width ==
                  Kovia01RecordLayout::kKeyBufferWidth);

// KOVIA01's additions to FileAccessState.
struct Kovia01Additions {
  std::array<unsigned char, 6> lock_retries;  // 6-digit field
  file_access::TextWorkArea text_area;
  AuxiliaryFile auxiliary;
};

class Kovia01Flow : public file_access::FileAccessFlow {
 public:
  // REQUIRES: as FileAccessFlow; parameters.key_buffer points at 104 bytes.
  Kovia01Flow(file_access::FileAccessState& state, file_access::FileAccessOutside& outside,
              Kovia01Additions& additions, const file_access::FileAccessParameters& parameters);

 protected:
  Start on_start() override;
  void start_attempts() override;
  void before_operation() override;
  unsigned char* operation_key_buffer() override;
  AfterStatus on_operation_status() override;
  void close_file() override;
  void before_end() override;

 private:
  void purge();
  bool purge_requested_by_task_title() const;
  layouts::DigitField<6> lock_retries() {
    return layouts::DigitField<6>(additions_.lock_retries.data());
  }

  Kovia01Additions& additions_;
  bool key_one_form_ = false;
};

}  // namespace veltrano::kovia01

#endif  // VELTRANO_MODULE_KOVIA01_KOVIA01_FLOW_H_
