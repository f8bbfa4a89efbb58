// ProgramCall: the parameters of one call of a file-access program, as a
// suite program would hold them. Each parameter is its own heap buffer of
// exactly the width of its layout, so that a read or a write past it shows
// under AddressSanitizer.
#ifndef VELTRANO_TESTS_SUPPORT_PROGRAM_CALL_H_
#define VELTRANO_TESTS_SUPPORT_PROGRAM_CALL_H_

#include <cstring>
#include <string>
#include <string_view>

#include "tests/support/call_journal.h"
#include "tests/support/common_area_buffer.h"
#include "veltrano/runtime.h"

namespace veltrano::testing {

using SixParameterProgram = int (*)(void*, void*, void*, void*, void*, void*);
using SevenParameterProgram = int (*)(void*, void*, void*, void*, void*, void*, void*);

class ProgramCall {
 public:
  // A call with operation "00005", a record of spaces, status "0000000",
  // key_number "0000" and open_mode "000".
  explicit ProgramCall(std::size_t record_width, std::size_t key_buffer_width = 0)
      : operation(5, '0'),
        record(record_width, ' '),
        key_buffer(key_buffer_width, ' '),
        status(7, '0'),
        key_number(4, '0'),
        open_mode(3, '0') {
    set(operation, "00005");
  }

  // Sets a field to text, cut or padded with spaces to its width.
  static void set(Bytes& field, std::string_view text) {
    std::size_t n = std::min(text.size(), field.size());
    std::memcpy(field.data(), text.data(), n);
    std::memset(field.data() + n, ' ', field.size() - n);
  }
  static std::string text(const Bytes& field) { return std::string(field.begin(), field.end()); }

  ProgramCall& with(std::string_view operation_text, std::string_view record_text = {}) {
    set(operation, operation_text);
    if (!record_text.empty()) set(record, record_text);
    return *this;
  }

  int run(SixParameterProgram program, CommonAreaBuffer& common_area) {
    return program(common_area.data(), operation.data(), record.data(), status.data(),
                   key_number.data(), open_mode.data());
  }
  int run(SevenParameterProgram program, CommonAreaBuffer& common_area) {
    return program(common_area.data(), operation.data(), record.data(), key_buffer.data(),
                   status.data(), key_number.data(), open_mode.data());
  }
  // Calls the program by name through the host run-time, as a suite program
  // does: in the 7-parameter form when the call has a key buffer, else in the
  // 6-parameter form.
  int run(const char* name, CommonAreaBuffer& common_area) {
    if (key_buffer.empty()) {
      void* argv[] = {common_area.data(), operation.data(),  record.data(),
                      status.data(),      key_number.data(), open_mode.data()};
      return veltrano_call(name, 6, argv);
    }
    void* argv[] = {common_area.data(), operation.data(),  record.data(),   key_buffer.data(),
                    status.data(),      key_number.data(), open_mode.data()};
    return veltrano_call(name, 7, argv);
  }

  std::string status_text() const { return text(status); }
  std::string record_text() const { return text(record); }

  Bytes operation;
  Bytes record;
  Bytes key_buffer;
  Bytes status;
  Bytes key_number;
  Bytes open_mode;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_PROGRAM_CALL_H_
