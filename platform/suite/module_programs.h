// The module's six file-access programs as the installation knows them: their
// parameter form, the sizes of the buffers a caller hands over, and where an
// installation keeps their data files. The tool calls them with these
// buffers; the checks that keep a data file's keys inside a program's
// buffers (file_fit.h) read them too.
//
//   program  form  record  key buffer  key 0  page size  data file
//   KOVIA01    7     598      104        14     4096     DATA\KOVIA01.DAT
//   KOVIA02    7      58       34         8     1024     DATA\KOVIA02.DAT
//   KOVIA03    6      34        -         4      512     DATA\KOVIA03.DAT
//   KOVIA04    6     117        -        14     1024     DATA\KOVIA04.DAT
//   KOVIA05    6     124        -        43     1024     DATA\KOVIA05.DAT
//   KOVIA06    6     106        -        41     1024     DATA\KOVIA06.DAT
//
// A 7-parameter program hands its separate key buffer to the record manager
// for key 1 and its record for every other key; a 6-parameter program hands
// its record for every key.
//
// Thread safety: constant data.
#ifndef VELTRANO_PLATFORM_SUITE_MODULE_PROGRAMS_H_
#define VELTRANO_PLATFORM_SUITE_MODULE_PROGRAMS_H_

#include <array>
#include <cctype>
#include <cstddef>
#include <span>
#include <string_view>

namespace veltrano::suite {

struct ProgramInfo {
  std::string_view name;          // upper case, as called ("KOVIA03")
  int parameters;                 // 6 or 7
  std::size_t record_length;      // the caller's record buffer
  std::size_t key_buffer_length;  // the separate key buffer; 0 in the 6-parameter form
  std::size_t key_length;         // leading bytes of the record that are key 0
  std::size_t page_size;          // page size written into a new catalogue
  std::string_view data_file;     // suite path written into a new catalogue

  // The most bytes the record manager may write into the key buffer that
  // the program hands over with key_number.
  std::size_t key_buffer_for(int key_number) const {
    return parameters == 7 && key_number == 1 ? key_buffer_length : record_length;
  }
};

inline constexpr std::array<ProgramInfo, 6> kModulePrograms{{
    {"KOVIA01", 7, 598, 104, 14, 4096, "DATA\\KOVIA01.DAT"},
    {"KOVIA02", 7, 58, 34, 8, 1024, "DATA\\KOVIA02.DAT"},
    {"KOVIA03", 6, 34, 0, 4, 512, "DATA\\KOVIA03.DAT"},
    {"KOVIA04", 6, 117, 0, 14, 1024, "DATA\\KOVIA04.DAT"},
    {"KOVIA05", 6, 124, 0, 43, 1024, "DATA\\KOVIA05.DAT"},
    {"KOVIA06", 6, 106, 0, 41, 1024, "DATA\\KOVIA06.DAT"},
}};

// The program of that name, letter case and trailing spaces ignored; null
// when there is none.
inline const ProgramInfo* find_module_program(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  for (const ProgramInfo& program : kModulePrograms) {
    if (program.name.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i)
      same = std::toupper(static_cast<unsigned char>(name[i])) == program.name[i];
    if (same) return &program;
  }
  return nullptr;
}

}  // namespace veltrano::suite

#endif  // VELTRANO_PLATFORM_SUITE_MODULE_PROGRAMS_H_
