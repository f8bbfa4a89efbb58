#include "module/creation/file_creation_state.h"

namespace veltrano::creation {

FileCreationState::FileCreationState() {
  bytes_.fill(0);
  program_name().fill(' ');
  // No initial value: spaces are none of the codes that the counts test, so a
  // first call logs no insert, update or delete.
  layouts::TextField<5>(operation().data()).fill(' ');
  log_key().fill(' ');
  // Never set by the flow; handed to Smena04 as zeros.
  log_status().set(0);
  log_key_number().assign("0000");
  log_open_mode().assign("000");
}

}  // namespace veltrano::creation
