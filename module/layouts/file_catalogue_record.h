// FileCatalogueRecord: the suite's file-catalogue record, as exchanged with
// SCONA02 (174 bytes, offsets from 0):
//
//     0   8  program_name   program name in upper case, space-padded
//                           ("KOVIA03 "); key 0 of the catalogue
//     8  44  path_a         data-file path
//    52  44  path_b         second path; handed to Sconr995 only
//    96  70  (not read)
//   166   4  record_length  4-digit field
//   170   4  page_size      4-digit field
//
// The module reads only these fields and leaves the others as SCONA02
// returns them.
#ifndef VELTRANO_MODULE_LAYOUTS_FILE_CATALOGUE_RECORD_H_
#define VELTRANO_MODULE_LAYOUTS_FILE_CATALOGUE_RECORD_H_

#include <cstddef>

#include "module/layouts/byte_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/layout.h"
#include "module/layouts/text_field.h"

namespace veltrano::layouts {

struct FileCatalogueRecordLayout {
  static constexpr std::size_t kSize = 174;
  static constexpr FieldSpan program_name{0, 8};
  static constexpr FieldSpan path_a{8, 44};
  static constexpr FieldSpan path_b{52, 44};
  static constexpr FieldSpan unread{96, 70};
  static constexpr FieldSpan record_length{166, 4};
  static constexpr FieldSpan page_size{170, 4};
  static constexpr FieldSpan kFields[] = {program_name, path_a,        path_b,
                                          unread,       record_length, page_size};
};
static_assert(fields_fit(FileCatalogueRecordLayout::kFields, FileCatalogueRecordLayout::kSize,
                         true));

// REQUIRES: bytes points to at least kSize bytes that outlive the view.
template <typename Byte>
class BasicFileCatalogueRecord : public LayoutView<FileCatalogueRecordLayout, Byte> {
  using L = FileCatalogueRecordLayout;

 public:
  using LayoutView<L, Byte>::LayoutView;

  auto program_name() const { return field_at<TextField<8>, L::program_name>(*this); }
  auto path_a() const { return field_at<TextField<44>, L::path_a>(*this); }
  auto path_b() const { return field_at<TextField<44>, L::path_b>(*this); }
  auto record_length() const { return field_at<DigitField<4>, L::record_length>(*this); }
  auto page_size() const { return field_at<DigitField<4>, L::page_size>(*this); }
};

using FileCatalogueRecord = BasicFileCatalogueRecord<unsigned char>;
using FileCatalogueRecordReader = BasicFileCatalogueRecord<const unsigned char>;

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_FILE_CATALOGUE_RECORD_H_
