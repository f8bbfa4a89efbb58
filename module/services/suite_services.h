// SuiteServices: the call interfaces of the suite's service programs that the
// module calls, each by name through the host run-time with every argument by
// reference. What the module relies on:
//
//   EXIST(file path 44, result 2)
//       result "00" when the file exists; any other value: it is missing.
//   SCONA02(CommonArea, operation "00005", FileCatalogueRecord, status 7,
//           key number "0000", open mode "00r")
//       get equal on the catalogue: status 0 with the record filled in, 4
//       when not catalogued, 84 while locked.
//   SCONR01(CommonArea, program name 8, file path 44, record length, page
//           size (integer fields), result 2)
//       path, record length and page size of a program missing from the
//       catalogue; it may read fallback_lookup_input; the result is not read.
//   Sconr995(CommonArea, program name 8, path A 44, path B 44)
//       path A as left on return is the data file's path; cancelled
//       afterwards as "sconr995".
//   SCONR31(CommonArea, program name 8, operation number, status (integer
//           fields))
//       told of a failed record-manager call; cancelled after every call.
//   Sconr974(CommonArea, OperationLogRecord)
//   Smena04(CommonArea, operation "00002", OperationLogRecord, log key 60,
//           status 7, key number "0000", open mode "000")
//       asked to insert the log record; nothing is read back.
//   QUITA(CommonArea, text area 4096, text length (4-byte integer))
//       the cleaned text at the start of the text area.
//   Sconr776(CommonArea, caller name 8, program id 8, file path 42, record
//            length, page size, creation result 2)
//       creation result "00" when it has taken over the creation.
//
// Nothing else is read back from any of them.
#ifndef VELTRANO_MODULE_SERVICES_SUITE_SERVICES_H_
#define VELTRANO_MODULE_SERVICES_SUITE_SERVICES_H_

#include "module/file_access/program_handle.h"
#include "module/layouts/byte_area.h"
#include "module/layouts/common_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/file_catalogue_record.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/operation_log_record.h"
#include "module/layouts/signed_digit_field.h"
#include "module/layouts/text_field.h"

namespace veltrano::services {

using layouts::ByteArea;
using layouts::CommonArea;
using layouts::DigitField;
using layouts::FileCatalogueRecord;
using layouts::IntegerField;
using layouts::LongIntegerField;
using layouts::OperationLogRecord;
using layouts::SignedDigitField;
using layouts::TextField;

using TextArea = ByteArea<4096>;

class SuiteServices {
 public:
  void exist(TextField<44> file_path, TextField<2> result) {
    exist_(file_path.data(), result.data());
  }

  void scona02(CommonArea common_area, DigitField<5> operation, FileCatalogueRecord record,
               DigitField<7> status, DigitField<4> key_number, SignedDigitField<3> open_mode) {
    scona02_(common_area.data(), operation.data(), record.data(), status.data(), key_number.data(),
             open_mode.data());
  }

  void sconr01(CommonArea common_area, TextField<8> program_name, TextField<44> file_path,
               IntegerField record_length, IntegerField page_size, TextField<2> result) {
    sconr01_(common_area.data(), program_name.data(), file_path.data(), record_length.data(),
             page_size.data(), result.data());
  }

  void sconr995(CommonArea common_area, TextField<8> program_name, TextField<44> path_a,
                TextField<44> path_b) {
    sconr995_(common_area.data(), program_name.data(), path_a.data(), path_b.data());
  }
  // Sconr995 is cancelled under the name the suite writes, "sconr995".
  void cancel_sconr995() const { veltrano_cancel("sconr995"); }

  void sconr31(CommonArea common_area, TextField<8> program_name, IntegerField operation,
               IntegerField status) {
    sconr31_(common_area.data(), program_name.data(), operation.data(), status.data());
  }
  void cancel_sconr31() const { sconr31_.cancel(); }

  void sconr974(CommonArea common_area, OperationLogRecord log_record) {
    sconr974_(common_area.data(), log_record.data());
  }

  void smena04(CommonArea common_area, DigitField<5> operation, OperationLogRecord log_record,
               TextField<60> log_key, DigitField<7> status, DigitField<4> key_number,
               SignedDigitField<3> open_mode) {
    smena04_(common_area.data(), operation.data(), log_record.data(), log_key.data(), status.data(),
             key_number.data(), open_mode.data());
  }

  void quita(CommonArea common_area, TextArea text, LongIntegerField text_length) {
    quita_(common_area.data(), text.data(), text_length.data());
  }

  void sconr776(CommonArea common_area, TextField<8> caller_name, TextField<8> program_id,
                TextField<42> file_path, IntegerField record_length, IntegerField page_size,
                TextField<2> creation_result) {
    sconr776_(common_area.data(), caller_name.data(), program_id.data(), file_path.data(),
              record_length.data(), page_size.data(), creation_result.data());
  }

 private:
  file_access::ProgramHandle exist_{"EXIST"};
  file_access::ProgramHandle scona02_{"SCONA02"};
  file_access::ProgramHandle sconr01_{"SCONR01"};
  file_access::ProgramHandle sconr995_{"Sconr995"};
  file_access::ProgramHandle sconr31_{"SCONR31"};
  file_access::ProgramHandle sconr974_{"Sconr974"};
  file_access::ProgramHandle smena04_{"Smena04"};
  file_access::ProgramHandle quita_{"QUITA"};
  file_access::ProgramHandle sconr776_{"Sconr776"};
};

}  // namespace veltrano::services

#endif  // VELTRANO_MODULE_SERVICES_SUITE_SERVICES_H_
