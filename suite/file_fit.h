// Whether a data file fits the program that is to use it.
//
// The record manager writes a key of the file's own key length into the key
// buffer that a caller hands over, and cannot know how large that buffer is:
// a file of another key structure (another program's file, a dump of
// another file loaded into it) would have it write past the buffer. So the
// installation checks, at the points where a file and a program meet:
//   - the tool, before the catalogue points a program at an existing file
//     and before a dump is loaded into a program's file: the file's key
//     structure is the program's own, the one KOVIR01 builds for it (the
//     same keys made of the same segments: position, length, key flags);
//   - SCONA02, on the lookup that comes before every open of a program's
//     file: every key of the file fits the buffer that the program hands
//     over with it (the module's program table, module/layouts/programs.h). The open itself is left
//     as it is.
//
// A FileShape is read from the stat answer or a file spec (little-endian):
//   header  16 bytes: record length (0-1), page size (2-3), number of keys
//           (4), file flags (10-11)
//   segment 16 bytes each: position from 1 (0-1), length (2-3), key flags
//           (4-5), extended type (10), null value (11); a segment flagged
//           16 is followed by another of its key
//
// Thread safety: pure functions.
#ifndef VELTRANO_SUITE_FILE_FIT_H_
#define VELTRANO_SUITE_FILE_FIT_H_

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "module/layouts/programs.h"
#include "platform/runtime/run_unit.h"
#include "veltrano/export.h"
#include "veltrano/file_spec.h"

namespace veltrano::suite {

// A program of the module, as its program table describes it.
using ProgramInfo = programs::FileAccessProgram;

struct SegmentShape {
  uint16_t position = 0;  // from 1
  uint16_t length = 0;
  uint16_t flags = 0;
  // Only where the flags give them a meaning (256 extended type; 8 or 512
  // null key), else 0: the bytes are filler otherwise.
  uint8_t extended_type = 0;
  uint8_t null_value = 0;
  bool operator==(const SegmentShape&) const = default;
};

struct VELTRANO_EXPORT FileShape {
  uint16_t record_length = 0;
  uint16_t page_size = 0;
  uint16_t file_flags = 0;
  std::vector<std::vector<SegmentShape>> keys;

  std::size_t key_length(std::size_t key) const;
  // Bytes of the header and the segments.
  std::size_t spec_size() const;
  bool variable_length() const { return (file_flags & file_spec::file_flag::kVariableLength) != 0; }

  // Reads the header and every key's segments from bytes[0, length); false
  // when they do not all fit.
  static bool read(const unsigned char* bytes, std::size_t length, FileShape* out);
  // The keys as an operator reads them: "key 0 (1, 4, flags 2); key 1 ...".
  std::string describe_keys() const;
};

// The shape of the file that KOVIR01 creates for program (a name of the
// module's program table, letter case ignored) with the record length and page
// size given; nullopt for any other program.
VELTRANO_EXPORT std::optional<FileShape> module_file_shape(std::string_view program,
                                                           uint16_t record_length,
                                                           uint16_t page_size);

// Empty when file has exactly the keys of program's own structure, or when
// program is not one of the module's; otherwise a sentence that names both.
VELTRANO_EXPORT std::string key_structure_mismatch(std::string_view program, const FileShape& file);

// Empty when every key of file fits the buffer that program hands over with
// its key number; otherwise a sentence naming the key and both lengths.
VELTRANO_EXPORT std::string keys_beyond_buffers(const ProgramInfo& program, const FileShape& file);

// Opens the data file at path (a suite path) read-only through the record
// manager of unit, reads its shape from the stat answer and closes it.
// Answers 0 with *out filled, or the status of the open or the stat (12: no
// file there). REQUIRES: out not null.
VELTRANO_EXPORT int read_file_shape(runtime::RunUnit& unit, std::string_view path,
                                    std::string_view owner, FileShape* out);

// The status with which the record manager would refuse to create the file
// of program with that record length and page size, or 0 when it would
// create it: KOVIR01's file spec for one of the module's programs, one key
// on the record's first byte for any other.
VELTRANO_EXPORT int creation_status(std::string_view program, uint16_t record_length,
                                    uint16_t page_size);

// The status with which the record manager's create refuses the file spec,
// or 0 when it takes it (the record manager's own check).
VELTRANO_EXPORT int file_spec_status(const unsigned char* spec, std::size_t length);

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_FILE_FIT_H_
