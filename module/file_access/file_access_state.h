// FileAccessState: the working state of one file-access program, created when
// the program is first called in a run unit and kept between calls until the
// run-time discards the program. Its fields are handed by reference to the
// record manager and the suite's services, so it is a byte layout like the
// caller's records (offsets from 0):
//
//      0     1  open_flag         '1' while the data file is open, else '0'
//      1   128  position_block    the record manager's, of the open file
//    129     2  working_status    integer field: status of the last
//                                 record-manager call
//    131     2  operation_number  integer field: the caller's operation
//    133     2  key_number        signed integer field; the open mode for open
//    135     2  data_length       integer field
//    137    44  file_path         text: path found by the lookup
//    181    44  open_key          text: key buffer of the open and close calls
//    225     1  open_key_end      a space, never written: where the record
//                                 manager stops reading a path that fills
//                                 all 44 characters of open_key
//    226     2  record_length     integer field, from the lookup
//    228     2  page_size         integer field, from the lookup
//    230     2  service_result    text: result of EXIST, KOVIR01, SCONR01
//    232     4  lock_retries      4-digit field: lock retries in this call
//    236     8  program_name      text: "Kovia03 "
//    244     8  lookup_name       text: "Kovia03 ", "KOVIA03 " after the lookup
//    252  4096  scratch_record    target of the re-read after a conflict
//   4348   174  catalogue_record  FileCatalogueRecord
//   4522   325  log_record        OperationLogRecord
//   4847    60  log_key           text: key buffer handed to Smena04, never set
//   4907  4096  scratch_key       key buffer of the re-read after a conflict:
//                                 a copy of the caller's key, so that what the
//                                 record manager writes back into its key
//                                 buffer never reaches the caller
//
// A new state has the file closed, a working status of 0, a zero position
// block, blank texts and a zero-filled rest.
#ifndef VELTRANO_MODULE_FILE_ACCESS_FILE_ACCESS_STATE_H_
#define VELTRANO_MODULE_FILE_ACCESS_FILE_ACCESS_STATE_H_

#include <array>
#include <cstddef>

#include "module/layouts/byte_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/file_catalogue_record.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/layout.h"
#include "module/layouts/operation_log_record.h"
#include "module/layouts/text_field.h"

namespace veltrano::file_access {

struct FileAccessStateLayout {
  static constexpr std::size_t kSize = 9003;
  static constexpr std::size_t kPositionBlockSize = 128;
  static constexpr std::size_t kScratchRecordSize = 4096;
  static constexpr layouts::FieldSpan open_flag{0, 1};
  static constexpr layouts::FieldSpan position_block{1, kPositionBlockSize};
  static constexpr layouts::FieldSpan working_status{129, 2};
  static constexpr layouts::FieldSpan operation_number{131, 2};
  static constexpr layouts::FieldSpan key_number{133, 2};
  static constexpr layouts::FieldSpan data_length{135, 2};
  static constexpr layouts::FieldSpan file_path{137, 44};
  static constexpr layouts::FieldSpan open_key{181, 44};
  static constexpr layouts::FieldSpan open_key_end{225, 1};
  static constexpr layouts::FieldSpan record_length{226, 2};
  static constexpr layouts::FieldSpan page_size{228, 2};
  static constexpr layouts::FieldSpan service_result{230, 2};
  static constexpr layouts::FieldSpan lock_retries{232, 4};
  static constexpr layouts::FieldSpan program_name{236, 8};
  static constexpr layouts::FieldSpan lookup_name{244, 8};
  static constexpr layouts::FieldSpan scratch_record{252, kScratchRecordSize};
  static constexpr layouts::FieldSpan catalogue_record{4348, layouts::FileCatalogueRecord::kSize};
  static constexpr layouts::FieldSpan log_record{4522, layouts::OperationLogRecord::kSize};
  static constexpr layouts::FieldSpan log_key{4847, 60};
  static constexpr layouts::FieldSpan scratch_key{4907, kScratchRecordSize};
  static constexpr layouts::FieldSpan kFields[] = {
      open_flag,      position_block,   working_status, operation_number, key_number,
      data_length,    file_path,        open_key,       open_key_end,     record_length,
      page_size,      service_result,   lock_retries,   program_name,     lookup_name,
      scratch_record, catalogue_record, log_record,     log_key,          scratch_key};
};
static_assert(layouts::fields_fit(FileAccessStateLayout::kFields, FileAccessStateLayout::kSize,
                                  true));

class FileAccessState {
 public:
  static constexpr std::size_t kSize = FileAccessStateLayout::kSize;
  using PositionBlock = layouts::ByteArea<FileAccessStateLayout::kPositionBlockSize>;
  using ScratchRecord = layouts::ByteArea<FileAccessStateLayout::kScratchRecordSize>;

  FileAccessState();

  layouts::TextField<1> open_flag() { return at<layouts::TextField<1>, L::open_flag>(); }
  bool is_open() { return bytes_[L::open_flag.offset] == '1'; }
  PositionBlock position_block() { return at<PositionBlock, L::position_block>(); }
  layouts::IntegerField working_status() { return at<layouts::IntegerField, L::working_status>(); }
  layouts::IntegerField operation_number() {
    return at<layouts::IntegerField, L::operation_number>();
  }
  layouts::SignedIntegerField key_number() {
    return at<layouts::SignedIntegerField, L::key_number>();
  }
  layouts::IntegerField data_length() { return at<layouts::IntegerField, L::data_length>(); }
  layouts::TextField<44> file_path() { return at<layouts::TextField<44>, L::file_path>(); }
  layouts::TextField<44> open_key() { return at<layouts::TextField<44>, L::open_key>(); }
  layouts::TextField<1> open_key_end() { return at<layouts::TextField<1>, L::open_key_end>(); }
  layouts::IntegerField record_length() { return at<layouts::IntegerField, L::record_length>(); }
  layouts::IntegerField page_size() { return at<layouts::IntegerField, L::page_size>(); }
  layouts::TextField<2> service_result() { return at<layouts::TextField<2>, L::service_result>(); }
  layouts::DigitField<4> lock_retries() { return at<layouts::DigitField<4>, L::lock_retries>(); }
  layouts::TextField<8> program_name() { return at<layouts::TextField<8>, L::program_name>(); }
  layouts::TextField<8> lookup_name() { return at<layouts::TextField<8>, L::lookup_name>(); }
  ScratchRecord scratch_record() { return at<ScratchRecord, L::scratch_record>(); }
  layouts::FileCatalogueRecord catalogue_record() {
    return layouts::FileCatalogueRecord(bytes_.data() + L::catalogue_record.offset);
  }
  layouts::OperationLogRecord log_record() {
    return layouts::OperationLogRecord(bytes_.data() + L::log_record.offset);
  }
  layouts::TextField<60> log_key() { return at<layouts::TextField<60>, L::log_key>(); }
  ScratchRecord scratch_key() { return at<ScratchRecord, L::scratch_key>(); }

 private:
  using L = FileAccessStateLayout;

  template <typename Field, const layouts::FieldSpan& Span>
  Field at() {
    static_assert(Field::kWidth == Span.width, "field type and layout width agree");
    return Field(bytes_.data() + Span.offset);
  }

  std::array<unsigned char, kSize> bytes_;
};

}  // namespace veltrano::file_access

#endif  // VELTRANO_MODULE_FILE_ACCESS_FILE_ACCESS_STATE_H_
