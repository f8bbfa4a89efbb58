// KOVIA01's auxiliary file: a keyed file of the host run-time's file handler
// EXTFH (not of the record manager), which the module only ever empties.
//
// Definition handed to EXTFH: indexed, fixed-length records of 295 bytes, one
// unique primary key on the record's first 14 bytes, the 42-character
// auxiliary name (space-padded).
//
// Auxiliary-file state, part of KOVIA01's working state (offsets from 0):
//
//     0   64  control_block  the file-control block of include/veltrano/extfh.h
//    64   42  name           auxiliary file name, rebuilt at every purge
//   106  295  record_area    never filled
//   401    2  file_status    copied from the control block after every call
//
// The control block is set up once, on the program's first call (with the
// file closed), and points at the name and the record area of this same
// state, which the run-time keeps in place until it discards the program.
#ifndef VELTRANO_MODULE_KOVIA01_AUXILIARY_FILE_H_
#define VELTRANO_MODULE_KOVIA01_AUXILIARY_FILE_H_

#include <array>
#include <cstddef>

#include "module/file_access/program_handle.h"
#include "module/layouts/layout.h"
#include "module/layouts/text_field.h"
#include "veltrano/extfh.h"

namespace veltrano::kovia01 {

struct AuxiliaryFileLayout {
  static constexpr std::size_t kSize = 403;
  static constexpr std::size_t kRecordLength = 295;
  static constexpr std::size_t kKeyLength = 14;
  static constexpr layouts::FieldSpan control_block{0, VELTRANO_FCB_SIZE};
  static constexpr layouts::FieldSpan name{64, 42};
  static constexpr layouts::FieldSpan record_area{106, kRecordLength};
  static constexpr layouts::FieldSpan file_status{401, 2};
  static constexpr layouts::FieldSpan kFields[] = {control_block, name, record_area, file_status};
};
static_assert(layouts::fields_fit(AuxiliaryFileLayout::kFields, AuxiliaryFileLayout::kSize, true));

class AuxiliaryFile {
 public:
  AuxiliaryFile();                               // sets the control block up, file closed
  AuxiliaryFile(const AuxiliaryFile&) = delete;  // the block points into this object
  AuxiliaryFile& operator=(const AuxiliaryFile&) = delete;

  layouts::TextField<42> name() { return layouts::TextField<42>(at(L::name)); }
  layouts::TextField<2> file_status() { return layouts::TextField<2>(at(L::file_status)); }
  // True when the control block shows the file open.
  bool is_open() const;

  // Opens the file for output under name() (FA 01), which leaves it empty,
  // then closes it (FA 80). Neither file status is consulted.
  void empty();
  // Closes the file (FA 80) if the control block shows it open.
  void close_if_open();

 private:
  using L = AuxiliaryFileLayout;
  unsigned char* at(const layouts::FieldSpan& span) { return bytes_.data() + span.offset; }
  void call(unsigned char operation);

  std::array<unsigned char, L::kSize> bytes_;
  file_access::ProgramHandle extfh_{"EXTFH"};
};

}  // namespace veltrano::kovia01

#endif  // VELTRANO_MODULE_KOVIA01_AUXILIARY_FILE_H_
