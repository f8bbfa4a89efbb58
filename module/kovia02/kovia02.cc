// KOVIA02 as an extension of the standard file-access flow. Everything that
// sets it apart from KOVIA03 is in this file:
//   before_operation()      text cleaning (step 12) and, in the key-1 form,
//                           the key text's case (step 6), on every pass
//   operation_key_buffer()  key_buffer in the key-1 form (step 7)
//   on_operation_status()   80 reported in the key-1 form (step 10)
#include "module/kovia02/kovia02.h"

#include <cstddef>
#include <cstdint>

#include "module/datafiles/record_manager.h"
#include "module/frame/entry_guard.h"
#include "module/frame/file_access_flow.h"
#include "module/frame/file_access_state.h"
#include "module/frame/program_state.h"
#include "module/frame/text_work_area.h"
#include "module/program_interface.h"

namespace veltrano::kovia02 {
namespace {

constexpr frame::FileAccessProgram kKovia02{"KOVIA02", "Kovia02 ", frame::kKovia02RecordWidth};

// record: key_text at 8, 30 characters. key_buffer: the key text at 4.
constexpr std::size_t kKeyTextOffset = 8;
constexpr std::size_t kKeyTextWidth = 30;
constexpr std::size_t kKeyBufferTextOffset = 4;
static_assert(frame::kKovia02KeyBufferWidth == kKeyBufferTextOffset + kKeyTextWidth);
static_assert(kKeyTextOffset + kKeyTextWidth <= frame::kKovia02RecordWidth);

struct Kovia02State {
  frame::FileAccessState file;
  frame::TextWorkArea text_work_area;
  frame::FileAccessOutside outside;

  void discard() { frame::FileAccessFlow::close_on_discard(file, outside); }
};

class Kovia02Flow final : public frame::FileAccessFlow {
 public:
  Kovia02Flow(Kovia02State& state, const frame::FileAccessParameters& parameters)
      : FileAccessFlow(kKovia02, state.file, state.outside, parameters),
        text_work_area_(state.text_work_area),
        // Step 2: chosen once, before any step can change key_number.
        key1_form_(frame::DigitField<4>(parameters.key_number).is("0001")) {}

 protected:
  void before_operation() override {
    // Step 12, in both forms: the operation as an integer, as step 7 takes it.
    const auto operation_number = static_cast<std::uint16_t>(operation_.get());
    if (operation_number == VELTRANO_RECMAN_OP_INSERT ||
        operation_number == VELTRANO_RECMAN_OP_UPDATE) {
      frame::clean_text(text_work_area_, outside_.services, common_area_, record_ + kKeyTextOffset,
                        kKeyTextWidth);
    }
    // Step 6.
    if (key1_form_) {
      frame::convert_key_text_case(text_work_area_, outside_.runtime,
                                   common_area_.case_mode().data()[0],
                                   key_buffer_ + kKeyBufferTextOffset, kKeyTextWidth);
    }
  }

  unsigned char* operation_key_buffer() override { return key1_form_ ? key_buffer_ : record_; }

  AfterStatus on_operation_status() override {
    // Steps 8 to 11 of the key-1 form are the standard steps 10 to 14 except
    // that a conflict is reported like any other error, never re-read.
    if (key1_form_ && state_.working_status().get() == VELTRANO_RECMAN_CONFLICT) {
      report(state_.operation_number().get(), VELTRANO_RECMAN_CONFLICT);
      return AfterStatus::kEndCall;
    }
    return FileAccessFlow::on_operation_status();
  }

 private:
  frame::TextWorkArea& text_work_area_;
  const bool key1_form_;
};

}  // namespace
}  // namespace veltrano::kovia02

VELTRANO_PROGRAM int KOVIA02(void* common_area, void* operation, void* record, void* key_buffer,
                             void* status, void* key_number, void* open_mode) {
  using namespace veltrano;
  return frame::guarded_entry(kovia02::kKovia02.id, [&] {
    static veltrano_state_memo memo{};
    auto* state = frame::program_state<kovia02::Kovia02State>(kovia02::kKovia02.id, memo);
    if (state == nullptr) return;
    kovia02::Kovia02Flow flow(
        *state, {common_area, operation, record, key_buffer, status, key_number, open_mode});
    flow.run();
  });
}
