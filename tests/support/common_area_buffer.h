// CommonAreaBuffer: a caller's CommonArea for tests, 250542 bytes of its own
// heap storage, with the fields the module reads set to plain values:
//   log_context_1..5              "LOG-CONTEXT-1", "LOGCTX2 ", ...
//   path_mode "0", lock_retry_limit "0000", case_mode " ",
//   fatal_error_flag "N", creation_delegation_flag "N",
//   record_manager_context_text "RM-CONTEXT", record_manager_context_number 7,
//   file_owner_name spaces, fallback_lookup_text "FALLBACK-TEXT".
// Every other byte is '.', so a test can see a byte the module should not
// have touched.
#ifndef VELTRANO_TESTS_SUPPORT_COMMON_AREA_BUFFER_H_
#define VELTRANO_TESTS_SUPPORT_COMMON_AREA_BUFFER_H_

#include <vector>

#include "module/layouts/common_area.h"

namespace veltrano::testing {

class CommonAreaBuffer {
 public:
  CommonAreaBuffer() : bytes_(layouts::CommonArea::kSize, '.') {
    layouts::CommonArea area = view();
    area.log_context_1().set("LOG-CONTEXT-1");
    area.log_context_2().set("LOGCTX2");
    area.log_context_3().set("LOG-CONTEXT-3, A HUNDRED CHARACTERS WIDE");
    area.log_context_4().set("LC4");
    area.log_context_5().set("LOGCTX5");
    area.path_mode().set("0");
    area.lock_retry_limit().assign("0000");
    area.case_mode().set(" ");
    area.fatal_error_flag().set("N");
    area.creation_delegation_flag().set("N");
    area.record_manager_context_text().set("RM-CONTEXT");
    area.record_manager_context_number().set(7);
    area.file_owner_name().fill(' ');
    area.fallback_lookup_text().set("FALLBACK-TEXT");
    area.fallback_lookup_input().fill(' ');
  }

  layouts::CommonArea view() { return layouts::CommonArea(bytes_.data()); }
  void* data() { return bytes_.data(); }
  std::vector<unsigned char>& bytes() { return bytes_; }

 private:
  std::vector<unsigned char> bytes_;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_COMMON_AREA_BUFFER_H_
