#include "module/file_access/file_access_state.h"

namespace veltrano::file_access {

FileAccessState::FileAccessState() {
  bytes_.fill(0);
  open_flag().set("0");
  // The working status starts at 0, so a lookup that ends without a
  // record-manager call never hands on a status nobody set.
  working_status().set(0);
  file_path().fill(' ');
  open_key().fill(' ');
  open_key_end().fill(' ');
  service_result().fill(' ');
  lock_retries().set(0);
  program_name().fill(' ');
  lookup_name().fill(' ');
  log_key().fill(' ');
}

}  // namespace veltrano::file_access
