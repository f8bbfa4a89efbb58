// CommonArea: the suite's shared record, the first argument of every program.
//
// 250542 bytes. The module reads and writes only the fields below; every other
// byte is the suite's business and passes through untouched. Offsets from 0:
//
//   0x00005  requested_operation            6-digit field
//   0x00017  call_marker                    1 character (KOVIA01)
//   0x00018  log_context_4                  4-character text
//   0x0007A  path_mode                      1 character
//   0x000A5  log_context_2                  8-character text
//   0x000B5  log_context_5                  8-character text
//   0x0017A  log_context_3                  100-character text
//   0x00487  task_title                     80-character text (KOVIA01)
//   0x0076A  fallback_lookup_text           35-character text
//   0x0080B  record_manager_context_number  integer field
//   0x0080D  record_manager_context_text    15-character text
//   0x00AED  case_length                    integer field
//   0x00AEF  case_result                    1 byte
//   0x00B36  case_mode                      1 character (KOVIA01, KOVIA02)
//   0x00B41  fatal_error_flag               1 character
//   0x00B9C  lock_retry_limit               4-digit field
//   0x3CED1  file_owner_name                9-character text
//   0x3D25B  log_context_1                  18-character text
//   0x3D26D  creation_delegation_flag       1 character (KOVIR01)
//   0x3D26E  saved_operation                5-digit field
//   0x3D273  saved_key_number               4-digit field
//   0x3D277  saved_open_mode                3 characters
//   0x3D27A  fallback_lookup_input          52-character text
//
// The last six fields lie end to end and close the record.
#ifndef VELTRANO_MODULE_LAYOUTS_COMMON_AREA_H_
#define VELTRANO_MODULE_LAYOUTS_COMMON_AREA_H_

#include <cstddef>

#include "module/layouts/digit_field.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/layout.h"
#include "module/layouts/text_field.h"

namespace veltrano::layouts {

struct CommonAreaLayout {
  static constexpr std::size_t kSize = 250542;
  static constexpr FieldSpan requested_operation{0x00005, 6};
  static constexpr FieldSpan call_marker{0x00017, 1};
  static constexpr FieldSpan log_context_4{0x00018, 4};
  static constexpr FieldSpan path_mode{0x0007A, 1};
  static constexpr FieldSpan log_context_2{0x000A5, 8};
  static constexpr FieldSpan log_context_5{0x000B5, 8};
  static constexpr FieldSpan log_context_3{0x0017A, 100};
  static constexpr FieldSpan task_title{0x00487, 80};
  static constexpr FieldSpan fallback_lookup_text{0x0076A, 35};
  static constexpr FieldSpan record_manager_context_number{0x0080B, 2};
  static constexpr FieldSpan record_manager_context_text{0x0080D, 15};
  static constexpr FieldSpan case_length{0x00AED, 2};
  static constexpr FieldSpan case_result{0x00AEF, 1};
  static constexpr FieldSpan case_mode{0x00B36, 1};
  static constexpr FieldSpan fatal_error_flag{0x00B41, 1};
  static constexpr FieldSpan lock_retry_limit{0x00B9C, 4};
  static constexpr FieldSpan file_owner_name{0x3CED1, 9};
  static constexpr FieldSpan log_context_1{0x3D25B, 18};
  static constexpr FieldSpan creation_delegation_flag{0x3D26D, 1};
  static constexpr FieldSpan saved_operation{0x3D26E, 5};
  static constexpr FieldSpan saved_key_number{0x3D273, 4};
  static constexpr FieldSpan saved_open_mode{0x3D277, 3};
  static constexpr FieldSpan fallback_lookup_input{0x3D27A, 52};

  static constexpr FieldSpan kFields[] = {
      requested_operation,
      call_marker,
      log_context_4,
      path_mode,
      log_context_2,
      log_context_5,
      log_context_3,
      task_title,
      fallback_lookup_text,
      record_manager_context_number,
      record_manager_context_text,
      case_length,
      case_result,
      case_mode,
      fatal_error_flag,
      lock_retry_limit,
      file_owner_name,
      log_context_1,
      creation_delegation_flag,
      saved_operation,
      saved_key_number,
      saved_open_mode,
      fallback_lookup_input,
  };
};
static_assert(fields_fit(CommonAreaLayout::kFields, CommonAreaLayout::kSize, false));
static_assert(CommonAreaLayout::fallback_lookup_input.offset +
                      CommonAreaLayout::fallback_lookup_input.width ==
                  CommonAreaLayout::kSize,
              "fallback_lookup_input closes the record");
static_assert(CommonAreaLayout::log_context_1.offset + CommonAreaLayout::log_context_1.width ==
                      CommonAreaLayout::creation_delegation_flag.offset &&
                  CommonAreaLayout::creation_delegation_flag.offset + 1 ==
                      CommonAreaLayout::saved_operation.offset &&
                  CommonAreaLayout::saved_operation.offset + 5 ==
                      CommonAreaLayout::saved_key_number.offset &&
                  CommonAreaLayout::saved_key_number.offset + 4 ==
                      CommonAreaLayout::saved_open_mode.offset &&
                  CommonAreaLayout::saved_open_mode.offset + 3 ==
                      CommonAreaLayout::fallback_lookup_input.offset,
              "the last six fields lie end to end");

// A view over the caller's CommonArea. REQUIRES: bytes points to at least
// kSize bytes that outlive the view.
template <typename Byte>
class BasicCommonArea : public LayoutView<CommonAreaLayout, Byte> {
  using L = CommonAreaLayout;

 public:
  using LayoutView<L, Byte>::LayoutView;

  auto requested_operation() const {
    return field_at<DigitField<6>, L::requested_operation>(*this);
  }
  auto call_marker() const { return field_at<TextField<1>, L::call_marker>(*this); }
  auto log_context_4() const { return field_at<TextField<4>, L::log_context_4>(*this); }
  auto path_mode() const { return field_at<TextField<1>, L::path_mode>(*this); }
  auto log_context_2() const { return field_at<TextField<8>, L::log_context_2>(*this); }
  auto log_context_5() const { return field_at<TextField<8>, L::log_context_5>(*this); }
  auto log_context_3() const { return field_at<TextField<100>, L::log_context_3>(*this); }
  auto task_title() const { return field_at<TextField<80>, L::task_title>(*this); }
  auto fallback_lookup_text() const {
    return field_at<TextField<35>, L::fallback_lookup_text>(*this);
  }
  auto record_manager_context_number() const {
    return field_at<IntegerField, L::record_manager_context_number>(*this);
  }
  auto record_manager_context_text() const {
    return field_at<TextField<15>, L::record_manager_context_text>(*this);
  }
  auto case_length() const { return field_at<IntegerField, L::case_length>(*this); }
  auto case_result() const { return field_at<ByteField, L::case_result>(*this); }
  auto case_mode() const { return field_at<TextField<1>, L::case_mode>(*this); }
  auto fatal_error_flag() const { return field_at<TextField<1>, L::fatal_error_flag>(*this); }
  auto lock_retry_limit() const { return field_at<DigitField<4>, L::lock_retry_limit>(*this); }
  auto file_owner_name() const { return field_at<TextField<9>, L::file_owner_name>(*this); }
  auto log_context_1() const { return field_at<TextField<18>, L::log_context_1>(*this); }
  auto creation_delegation_flag() const {
    return field_at<TextField<1>, L::creation_delegation_flag>(*this);
  }
  auto saved_operation() const { return field_at<DigitField<5>, L::saved_operation>(*this); }
  auto saved_key_number() const { return field_at<DigitField<4>, L::saved_key_number>(*this); }
  auto saved_open_mode() const { return field_at<TextField<3>, L::saved_open_mode>(*this); }
  auto fallback_lookup_input() const {
    return field_at<TextField<52>, L::fallback_lookup_input>(*this);
  }
};

using CommonArea = BasicCommonArea<unsigned char>;
using CommonAreaReader = BasicCommonArea<const unsigned char>;

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_COMMON_AREA_H_
