// FileCreationState: KOVIR01's working state, created when KOVIR01 is first
// called in a run unit and kept between calls until a caller cancels it. Its
// fields are handed by reference to the record manager and the suite's
// services, so it is a byte layout (offsets from 0):
//
//      0   35  program_name            text: "Kovir01", set at every call
//     35    5  operation               5-digit field: "00002" after every call
//                                      that reaches the end; read at the start
//                                      of the next for the log record's counts
//     40    2  working_status          integer field: status of the create
//     42   80  two_key_spec            FileSpecification of KOVIA01, KOVIA02
//                                      (64 bytes of it are passed)
//    122   32  one_key_spec            FileSpecification of KOVIA03..KOVIA06
//    154  128  two_key_position_block  handed to the two-key creations
//    282  128  one_key_position_block  handed to the one-key creations
//    410    2  data_length             integer field: FileSpecification length
//    412    2  key_number              signed integer field: 0
//    414  325  log_record              OperationLogRecord
//    739   60  log_key                 text: key buffer for Smena04, never set
//    799    7  log_status              7-digit field: status for Smena04,
//                                      never set
//    806    4  log_key_number          4-digit field: "0000" for Smena04
//    810    3  log_open_mode           signed digit field: "000" for Smena04
//
// A new state has spaces in its texts and its operation (so the operation
// holds none of the codes that the counts test), "0000000" as log status,
// zero position blocks and a zero-filled rest.
#ifndef VELTRANO_MODULE_CREATION_FILE_CREATION_STATE_H_
#define VELTRANO_MODULE_CREATION_FILE_CREATION_STATE_H_

#include <array>
#include <cstddef>

#include "module/layouts/byte_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/file_spec.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/layout.h"
#include "module/layouts/operation_log_record.h"
#include "module/layouts/signed_digit_field.h"
#include "module/layouts/text_field.h"

namespace veltrano::creation {

struct FileCreationStateLayout {
  static constexpr std::size_t kSize = 813;
  static constexpr std::size_t kPositionBlockSize = 128;
  static constexpr std::size_t kTwoKeySpecificationSize = 80;
  static constexpr std::size_t kOneKeySpecificationSize = 32;
  using FieldSpan = layouts::FieldSpan;
  static constexpr layouts::FieldSpan program_name{0, 35};
  static constexpr layouts::FieldSpan operation{35, 5};
  static constexpr layouts::FieldSpan working_status{40, 2};
  static constexpr layouts::FieldSpan two_key_spec{42, kTwoKeySpecificationSize};
  static constexpr layouts::FieldSpan one_key_spec{122, kOneKeySpecificationSize};
  static constexpr layouts::FieldSpan two_key_position_block{154, kPositionBlockSize};
  static constexpr layouts::FieldSpan one_key_position_block{282, kPositionBlockSize};
  static constexpr layouts::FieldSpan data_length{410, 2};
  static constexpr layouts::FieldSpan key_number{412, 2};
  static constexpr layouts::FieldSpan log_record{414, layouts::OperationLogRecord::kSize};
  static constexpr layouts::FieldSpan log_key{739, 60};
  static constexpr layouts::FieldSpan log_status{799, 7};
  static constexpr layouts::FieldSpan log_key_number{806, 4};
  static constexpr layouts::FieldSpan log_open_mode{810, 3};
  static constexpr layouts::FieldSpan kFields[] = {program_name,
                                                   operation,
                                                   working_status,
                                                   two_key_spec,
                                                   one_key_spec,
                                                   two_key_position_block,
                                                   one_key_position_block,
                                                   data_length,
                                                   key_number,
                                                   log_record,
                                                   log_key,
                                                   log_status,
                                                   log_key_number,
                                                   log_open_mode};
};
static_assert(layouts::fields_fit(FileCreationStateLayout::kFields, FileCreationStateLayout::kSize,
                                  true));

class FileCreationState {
 public:
  static constexpr std::size_t kSize = FileCreationStateLayout::kSize;
  using PositionBlock = layouts::ByteArea<FileCreationStateLayout::kPositionBlockSize>;

  FileCreationState();

  layouts::TextField<35> program_name() { return at<layouts::TextField<35>, L::program_name>(); }
  layouts::DigitField<5> operation() { return at<layouts::DigitField<5>, L::operation>(); }
  layouts::IntegerField working_status() { return at<layouts::IntegerField, L::working_status>(); }
  layouts::FileSpecification two_key_spec() {
    return layouts::FileSpecification(bytes_.data() + L::two_key_spec.offset,
                                      L::two_key_spec.width);
  }
  layouts::FileSpecification one_key_spec() {
    return layouts::FileSpecification(bytes_.data() + L::one_key_spec.offset,
                                      L::one_key_spec.width);
  }
  PositionBlock two_key_position_block() { return at<PositionBlock, L::two_key_position_block>(); }
  PositionBlock one_key_position_block() { return at<PositionBlock, L::one_key_position_block>(); }
  layouts::IntegerField data_length() { return at<layouts::IntegerField, L::data_length>(); }
  layouts::SignedIntegerField key_number() {
    return at<layouts::SignedIntegerField, L::key_number>();
  }
  layouts::OperationLogRecord log_record() {
    return layouts::OperationLogRecord(bytes_.data() + L::log_record.offset);
  }
  layouts::TextField<60> log_key() { return at<layouts::TextField<60>, L::log_key>(); }
  layouts::DigitField<7> log_status() { return at<layouts::DigitField<7>, L::log_status>(); }
  layouts::DigitField<4> log_key_number() {
    return at<layouts::DigitField<4>, L::log_key_number>();
  }
  layouts::SignedDigitField<3> log_open_mode() {
    return at<layouts::SignedDigitField<3>, L::log_open_mode>();
  }

 private:
  using L = FileCreationStateLayout;

  template <typename Field, const layouts::FieldSpan& Span>
  Field at() {
    static_assert(Field::kWidth == Span.width, "field type and layout width agree");
    return Field(bytes_.data() + Span.offset);
  }

  std::array<unsigned char, kSize> bytes_;
};

}  // namespace veltrano::creation

#endif  // VELTRANO_MODULE_CREATION_FILE_CREATION_STATE_H_
