// RecordManager: the call interface of the outside record manager, reached
// by name through the host run-time as "_BTRV" with nine arguments, all by
// reference:
//
//   1  operation number   integer field
//   2  status             integer field, set by the record manager; 0 success
//   3  position block     128 bytes, one per open file, the caller's
//   4  data buffer        record, FileSpecification (create) or the file's
//                         owner name (open, close)
//   5  data length        integer field; the record manager may rewrite it
//   6  key buffer         key value; the file path for open, close, create
//   7  key number         signed integer field; the open mode for open
//   8  context text       15-character text, CommonArea's
//                         record_manager_context_text, unchanged
//   9  context number     integer field, CommonArea's
//                         record_manager_context_number, unchanged
#ifndef VELTRANO_MODULE_CREATION_RECORD_MANAGER_H_
#define VELTRANO_MODULE_CREATION_RECORD_MANAGER_H_

#include <cstdint>

#include "module/file_access/program_handle.h"
#include "module/layouts/byte_area.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/text_field.h"
#include "veltrano/recman.h"

namespace veltrano::creation {

using PositionBlock = layouts::ByteArea<128>;

// The operation and status numbers are the record manager's own
// (veltrano/recman.h: VELTRANO_RECMAN_OP_GET_EQUAL, VELTRANO_RECMAN_CONFLICT).

// True for the statuses that a caller expects and gets back without a
// report: 3, 4, 5 and 9.
constexpr bool handed_back(std::uint16_t status) {
  return status == VELTRANO_RECMAN_FILE_NOT_OPEN || status == VELTRANO_RECMAN_KEY_NOT_FOUND ||
         status == VELTRANO_RECMAN_DUPLICATE_KEY || status == VELTRANO_RECMAN_END_OF_FILE;
}

class RecordManager {
 public:
  // One record-manager call. The record manager's answer is in status (and
  // whatever it writes into the buffers and the data length); the return
  // value of _BTRV is not used.
  void call(layouts::IntegerField operation, layouts::IntegerField status,
            PositionBlock position_block, void* data_buffer, layouts::IntegerField data_length,
            void* key_buffer, layouts::SignedIntegerField key_number,
            layouts::TextField<15> context_text, layouts::IntegerField context_number) {
    void* argv[] = {operation.data(),  status.data(),       position_block.data(),
                    data_buffer,       data_length.data(),  key_buffer,
                    key_number.data(), context_text.data(), context_number.data()};
    btrv_.call(9, argv);
  }

 private:
  file_access::ProgramHandle btrv_{"_BTRV"};
};

}  // namespace veltrano::creation

#endif  // VELTRANO_MODULE_CREATION_RECORD_MANAGER_H_
