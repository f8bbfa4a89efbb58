#include "module/kovia03_06/standard_programs.h"

#include "module/file_access/entry_guard.h"
#include "module/file_access/program_state.h"
#include "veltrano/export.h"

namespace veltrano::kovia {
namespace {

template <const file_access::FileAccessProgram& Program>
int run_standard(void* common_area, void* operation, void* record, void* status, void* key_number,
                 void* open_mode) noexcept {
  return file_access::guarded_entry(Program.name.data(), [&] {
    static veltrano_state_memo memo{};
    StandardProgramState* state =
        file_access::program_state<StandardProgramState>(Program.name.data(), memo);
    if (state == nullptr) return;
    file_access::FileAccessFlow flow(
        Program, state->file, state->outside,
        {common_area, operation, record, nullptr, status, key_number, open_mode});
    flow.run();
  });
}

}  // namespace
}  // namespace veltrano::kovia

using veltrano::kovia::run_standard;

extern "C" VELTRANO_EXPORT int KOVIA03(void* common_area, void* operation, void* record,
                                       void* status, void* key_number, void* open_mode) {
  return run_standard<veltrano::programs::kKovia03>(common_area, operation, record, status,
                                                    key_number, open_mode);
}

extern "C" VELTRANO_EXPORT int KOVIA04(void* common_area, void* operation, void* record,
                                       void* status, void* key_number, void* open_mode) {
  return run_standard<veltrano::programs::kKovia04>(common_area, operation, record, status,
                                                    key_number, open_mode);
}

extern "C" VELTRANO_EXPORT int KOVIA05(void* common_area, void* operation, void* record,
                                       void* status, void* key_number, void* open_mode) {
  return run_standard<veltrano::programs::kKovia05>(common_area, operation, record, status,
                                                    key_number, open_mode);
}

extern "C" VELTRANO_EXPORT int KOVIA06(void* common_area, void* operation, void* record,
                                       void* status, void* key_number, void* open_mode) {
  return run_standard<veltrano::programs::kKovia06>(common_area, operation, record, status,
                                                    key_number, open_mode);
}
