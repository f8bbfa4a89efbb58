// OperationLogRecord: built at every call and handed to Sconr974 and Smena04
// (325 bytes, offsets from 0):
//
//     0  18  log_context_1    text, from CommonArea
//    18   8  log_context_2    text, from CommonArea
//    26   8  start_date       digits YYYYMMDD, at the start of the call
//    34   8  start_time       digits HHMMSShh, at the start of the call
//    42   8  end_date         digits, "00000000" until the end of the call
//    50   8  end_time         digits, "00000000" until the end of the call
//    58 200  log_context_3    CommonArea's 100 characters followed by 100 spaces
//   258   4  log_context_4    text, from CommonArea
//   262  20  program_name     "Kovia03" padded; all spaces for operation "00006"
//   282   8  log_context_5    text, from CommonArea
//   290   2  result_code      digits, "00"
//   292   7  status_code      digits, "0000000"
//   299   4  filler           spaces
//   303   7  insert_count     digits, 1 for operation "00002", else 0
//   310   7  update_count     digits, 1 for operation "00003", else 0
//   317   7  delete_count     digits, 1 for operation "00004", else 0
//   324   1  path_mode        from CommonArea
#ifndef VELTRANO_MODULE_LAYOUTS_OPERATION_LOG_RECORD_H_
#define VELTRANO_MODULE_LAYOUTS_OPERATION_LOG_RECORD_H_

#include <cstddef>

#include "module/layouts/byte_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/layout.h"
#include "module/layouts/text_field.h"

namespace veltrano::layouts {

struct OperationLogRecordLayout {
  static constexpr std::size_t kSize = 325;
  static constexpr FieldSpan log_context_1{0, 18};
  static constexpr FieldSpan log_context_2{18, 8};
  static constexpr FieldSpan start_date{26, 8};
  static constexpr FieldSpan start_time{34, 8};
  static constexpr FieldSpan end_date{42, 8};
  static constexpr FieldSpan end_time{50, 8};
  static constexpr FieldSpan log_context_3{58, 200};
  static constexpr FieldSpan log_context_4{258, 4};
  static constexpr FieldSpan program_name{262, 20};
  static constexpr FieldSpan log_context_5{282, 8};
  static constexpr FieldSpan result_code{290, 2};
  static constexpr FieldSpan status_code{292, 7};
  static constexpr FieldSpan filler{299, 4};
  static constexpr FieldSpan insert_count{303, 7};
  static constexpr FieldSpan update_count{310, 7};
  static constexpr FieldSpan delete_count{317, 7};
  static constexpr FieldSpan path_mode{324, 1};
  static constexpr FieldSpan kFields[] = {
      log_context_1, log_context_2, start_date,   start_time,    end_date,    end_time,
      log_context_3, log_context_4, program_name, log_context_5, result_code, status_code,
      filler,        insert_count,  update_count, delete_count,  path_mode};
};
static_assert(fields_fit(OperationLogRecordLayout::kFields, OperationLogRecordLayout::kSize, true));

// REQUIRES: bytes points to at least kSize bytes that outlive the view.
template <typename Byte>
class BasicOperationLogRecord : public LayoutView<OperationLogRecordLayout, Byte> {
  using L = OperationLogRecordLayout;

 public:
  using LayoutView<L, Byte>::LayoutView;

  auto log_context_1() const { return field_at<TextField<18>, L::log_context_1>(*this); }
  auto log_context_2() const { return field_at<TextField<8>, L::log_context_2>(*this); }
  auto start_date() const { return field_at<DigitField<8>, L::start_date>(*this); }
  auto start_time() const { return field_at<DigitField<8>, L::start_time>(*this); }
  auto end_date() const { return field_at<DigitField<8>, L::end_date>(*this); }
  auto end_time() const { return field_at<DigitField<8>, L::end_time>(*this); }
  auto log_context_3() const { return field_at<TextField<200>, L::log_context_3>(*this); }
  auto log_context_4() const { return field_at<TextField<4>, L::log_context_4>(*this); }
  auto program_name() const { return field_at<TextField<20>, L::program_name>(*this); }
  auto log_context_5() const { return field_at<TextField<8>, L::log_context_5>(*this); }
  auto result_code() const { return field_at<DigitField<2>, L::result_code>(*this); }
  auto status_code() const { return field_at<DigitField<7>, L::status_code>(*this); }
  auto filler() const { return field_at<TextField<4>, L::filler>(*this); }
  auto insert_count() const { return field_at<DigitField<7>, L::insert_count>(*this); }
  auto update_count() const { return field_at<DigitField<7>, L::update_count>(*this); }
  auto delete_count() const { return field_at<DigitField<7>, L::delete_count>(*this); }
  auto path_mode() const { return field_at<TextField<1>, L::path_mode>(*this); }
};

using OperationLogRecord = BasicOperationLogRecord<unsigned char>;
using OperationLogRecordReader = BasicOperationLogRecord<const unsigned char>;

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_OPERATION_LOG_RECORD_H_
