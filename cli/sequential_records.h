// The records of a sequential file that another system exported, as
// `veltrano file load --from` reads them:
//
//   fixed     records of one length back to back, nothing between them
//   line      one record a line, ended by a newline (a carriage return before
//             it is dropped too); a record shorter than the record length is
//             padded with spaces by the load
//   variable  each record preceded by a 4-byte header: the record's length
//             as a 2-byte big-endian number, then two zero bytes (the form
//             GnuCOBOL writes for a file of records varying in size)
//
// A reader reads a stream one record at a time and says where a malformed
// one is: a short last record, a header whose length runs past the end, a
// line longer than the record. It never holds more than a record.
//
// Thread safety: none; one reader per stream.
#ifndef VELTRANO_CLI_SEQUENTIAL_RECORDS_H_
#define VELTRANO_CLI_SEQUENTIAL_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <istream>
#include <optional>
#include <string>
#include <string_view>

#include "cli/bytes_format.h"

namespace veltrano::cli {

enum class SequentialForm { kFixed, kLine, kVariable };

// "fixed", "line", "variable" as the form; nullopt for another word.
std::optional<SequentialForm> sequential_form_named(std::string_view name);

class SequentialReader {
 public:
  // record_length: the length of every record (fixed), the longest a line
  // may be (line; 0 for no bound but the longest record the record manager
  // takes), or the longest a record may be (variable; 0 likewise).
  // REQUIRES: in outlives the reader; record_length > 0 for kFixed.
  SequentialReader(std::istream& in, SequentialForm form, std::size_t record_length);

  // The next record into *record; false at the end or, with *error set, at
  // a malformed record (error is cleared at a clean end).
  bool next(Bytes* record, std::string* error);

  // Records read so far (the number of the last one read).
  uint64_t records() const { return records_; }
  // "record 3 (byte 120)" or "line 3": where the last record read starts.
  std::string where() const;

 private:
  std::istream& in_;
  SequentialForm form_;
  std::size_t record_length_;
  uint64_t records_ = 0;
  uint64_t offset_ = 0;         // of the next record
  uint64_t record_offset_ = 0;  // of the last record read
};

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_SEQUENTIAL_RECORDS_H_
