// The module's six file-access programs as the tool calls them: their
// parameter form, the sizes of the buffers a caller hands over, and where an
// installation keeps their data files.
//
//   program  form  record  key buffer  key 0  page size  data file
//   KOVIA01    7     598      104        14     4096     DATA\KOVIA01.DAT
//   KOVIA02    7      58       34         8     1024     DATA\KOVIA02.DAT
//   KOVIA03    6      34        -         4      512     DATA\KOVIA03.DAT
//   KOVIA04    6     117        -        14     1024     DATA\KOVIA04.DAT
//   KOVIA05    6     124        -        43     1024     DATA\KOVIA05.DAT
//   KOVIA06    6     106        -        41     1024     DATA\KOVIA06.DAT
//
// Thread safety: constant data.
#ifndef VELTRANO_CLI_PROGRAM_TABLE_H_
#define VELTRANO_CLI_PROGRAM_TABLE_H_

#include <cstddef>
#include <span>
#include <string_view>

namespace veltrano::cli {

struct ProgramInfo {
  std::string_view name;          // upper case, as called ("KOVIA03")
  int parameters;                 // 6 or 7
  std::size_t record_length;      // the caller's record buffer
  std::size_t key_buffer_length;  // the separate key buffer; 0 in the 6-parameter form
  std::size_t key_length;         // leading bytes of the record that are key 0
  std::size_t page_size;          // page size written into a new catalogue
  std::string_view data_file;     // suite path written into a new catalogue
};

std::span<const ProgramInfo> programs();

// The program of that name, letter case ignored; null when there is none.
const ProgramInfo* find_program(std::string_view name);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_PROGRAM_TABLE_H_
