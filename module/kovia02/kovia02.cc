#include "module/kovia02/kovia02.h"

#include "module/file_access/entry_guard.h"
#include "module/file_access/program_state.h"

extern "C" VELTRANO_EXPORT int KOVIA02(void* common_area, void* operation, void* record,
                                       void* key_buffer, void* status, void* key_number,
                                       void* open_mode) {
  using namespace veltrano;
  return file_access::guarded_entry(programs::kKovia02.name.data(), [&] {
    static veltrano_state_memo memo{};
    auto* state =
        file_access::program_state<kovia02::Kovia02State>(programs::kKovia02.name.data(), memo);
    if (state == nullptr) return;
    kovia02::Kovia02Flow flow(
        state->file, state->outside, state->text_work_area,
        {common_area, operation, record, key_buffer, status, key_number, open_mode});
    flow.run();
  });
}
