#include "module/kovia01/kovia01.h"

#include "module/file_access/entry_guard.h"
#include "module/file_access/program_state.h"

extern "C" VELTRANO_EXPORT int KOVIA01(void* common_area, void* operation, void* record,
                                       void* key_buffer, void* status, void* key_number,
                                       void* open_mode) {
  using namespace veltrano;
  return file_access::guarded_entry(programs::kKovia01.name.data(), [&] {
    static veltrano_state_memo memo{};
    auto* state =
        file_access::program_state<kovia01::Kovia01State>(programs::kKovia01.name.data(), memo);
    if (state == nullptr) return;
    kovia01::Kovia01Flow flow(
        state->file, state->outside, state->additions,
        {common_area, operation, record, key_buffer, status, key_number, open_mode});
    flow.run();
  });
}
