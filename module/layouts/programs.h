// The module's file-access programs: the one table of what each program is,
// read by the programs themselves, KOVIR01 (the key structure of the file it
// creates), the interface generator, the suite's file checks, the veltrano
// tool (its buffers, a new catalogue) and the tests.
//
//   program  name      form  record  key buffer  key 0          key 1                         page
//   size  data file KOVIA01  Kovia01    7     598      104      (1, 14, 3)     (1, 4, 19) then (15,
//   100, 3)     4096     DATA\KOVIA01.DAT KOVIA02  Kovia02    7      58       34      (1, 8, 3) (1,
//   4, 19) then (9, 30, 3)       1024     DATA\KOVIA02.DAT KOVIA03  Kovia03    6      34        -
//   (1, 4, 2)                                        512     DATA\KOVIA03.DAT KOVIA04  Kovia04    6
//   117        -      (1, 14, 2)                                      1024     DATA\KOVIA04.DAT
//   KOVIA05  Kovia05    6     124        -      (1, 43, 2) 1024     DATA\KOVIA05.DAT KOVIA06
//   Kovia06    6     106        -      (1, 41, 2)                                      1024
//   DATA\KOVIA06.DAT
//
// The name is the exported name, and space-padded to 8 the program's key in
// the file catalogue and the program_id it hands to KOVIR01. The mixed-case
// name (8 characters, space-padded) is the one the program writes into its
// log records and reports. The form is the number of parameters:
//
//   6: PROGRAM(CommonArea, operation, record, status, key_number, open_mode)
//   7: PROGRAM(CommonArea, operation, record, key_buffer, status, key_number,
//              open_mode)
//
// A 7-parameter program hands its separate key buffer to the record manager
// for key 1 and its record for every other key; a 6-parameter program hands
// its record for every key. Key segments are (position from 1, length, key
// flags): the two-key files allow duplicates and modification on both keys;
// the standard files have one modifiable key without duplicates. The page
// size and the data file are what a new installation's catalogue holds.
//
// A program joins the module by a row here, its entry point and, for the
// exported names, the module's CMake list.
//
// Thread safety: constant data.
#ifndef VELTRANO_MODULE_LAYOUTS_PROGRAMS_H_
#define VELTRANO_MODULE_LAYOUTS_PROGRAMS_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "module/layouts/key_structure.h"

namespace veltrano::programs {

struct FileAccessProgram {
  // "KOVIA03": the exported name, and its working state's. A literal:
  // name.data() is a C string.
  std::string_view name;
  std::string_view mixed_name;    // "Kovia03 ": the program name, 8 characters
  int parameters;                 // 6 or 7
  std::size_t record_length;      // the caller's record buffer
  std::size_t key_buffer_length;  // the separate key buffer; 0 in the 6-parameter form
  layouts::KeyStructure keys;     // of the data file KOVIR01 creates for it
  std::uint16_t page_size;        // written into a new catalogue
  std::string_view data_file;     // suite path written into a new catalogue

  // Leading bytes of the record that are key 0.
  constexpr std::size_t key_length() const { return keys.segments[0].length; }

  // The most bytes the record manager may write into the key buffer that
  // the program hands over with key_number.
  constexpr std::size_t key_buffer_for(int key_number) const {
    return parameters == 7 && key_number == 1 ? key_buffer_length : record_length;
  }
};

namespace key_flags {
inline constexpr std::uint16_t kTwoKey = layouts::kKeyDuplicates | layouts::kKeyModifiable;  // 3
inline constexpr std::uint16_t kSegmentedTwoKey = kTwoKey | layouts::kKeySegmented;          // 19
inline constexpr std::uint16_t kStandard = layouts::kKeyModifiable;                          // 2
}  // namespace key_flags

// A key structure of two keys: key 0 the record's first key0_length bytes;
// key 1 its first 4 bytes, then text_length bytes at text_position.
constexpr layouts::KeyStructure two_keys(std::uint16_t key0_length, std::uint16_t text_position,
                                         std::uint16_t text_length) {
  return {2,
          3,
          {{{1, key0_length, key_flags::kTwoKey},
            {1, 4, key_flags::kSegmentedTwoKey},
            {text_position, text_length, key_flags::kTwoKey}}}};
}
// A key structure of one key, the record's first length bytes.
constexpr layouts::KeyStructure one_key(std::uint16_t length) {
  return {1, 1, {{{1, length, key_flags::kStandard}}}};
}

inline constexpr FileAccessProgram kKovia01{
    "KOVIA01", "Kovia01 ", 7, 598, 104, two_keys(14, 15, 100), 4096, "DATA\\KOVIA01.DAT"};
inline constexpr FileAccessProgram kKovia02{
    "KOVIA02", "Kovia02 ", 7, 58, 34, two_keys(8, 9, 30), 1024, "DATA\\KOVIA02.DAT"};
inline constexpr FileAccessProgram kKovia03{"KOVIA03", "Kovia03 ", 6,   34,
                                            0,         one_key(4), 512, "DATA\\KOVIA03.DAT"};
inline constexpr FileAccessProgram kKovia04{"KOVIA04", "Kovia04 ",  6,    117,
                                            0,         one_key(14), 1024, "DATA\\KOVIA04.DAT"};
inline constexpr FileAccessProgram kKovia05{"KOVIA05", "Kovia05 ",  6,    124,
                                            0,         one_key(43), 1024, "DATA\\KOVIA05.DAT"};
inline constexpr FileAccessProgram kKovia06{"KOVIA06", "Kovia06 ",  6,    106,
                                            0,         one_key(41), 1024, "DATA\\KOVIA06.DAT"};

// Every file-access program, in the order KOVIR01 compares them.
inline constexpr std::array<FileAccessProgram, 6> kFileAccessPrograms{kKovia01, kKovia02, kKovia03,
                                                                      kKovia04, kKovia05, kKovia06};

// The program of that name, letter case and trailing spaces ignored; null
// when there is none.
constexpr const FileAccessProgram* find_program(std::string_view name) {
  while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
  for (const FileAccessProgram& program : kFileAccessPrograms) {
    const std::string_view own = program.name;
    if (own.size() != name.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < name.size() && same; ++i) {
      const char c = name[i];
      same = (c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c) == own[i];
    }
    if (same) return &program;
  }
  return nullptr;
}

// "KOVIA01 to KOVIA06": the names from the first to the last, as help texts
// give them.
inline constexpr std::string_view kFirstProgram = kFileAccessPrograms.front().name;
inline constexpr std::string_view kLastProgram = kFileAccessPrograms.back().name;

// Each mixed-case name is the name in the program's own letter case, padded.
constexpr bool names_agree() {
  for (const FileAccessProgram& program : kFileAccessPrograms) {
    const std::string_view name = program.name, mixed = program.mixed_name;
    if (name.size() > 8 || mixed.size() != 8 || name.data()[name.size()] != '\0') return false;
    for (std::size_t i = 0; i < 8; ++i) {
      const char c = i < name.size() ? name[i] : ' ';
      const char m = mixed[i];
      if ((m >= 'a' && m <= 'z' ? static_cast<char>(m - 'a' + 'A') : m) != c) return false;
    }
  }
  return true;
}
static_assert(names_agree(),
              "a name is a C string; a mixed-case name is its program's name, padded to 8");

// Key 0 lies in the record, and key 1 of a two-key file in the key buffer.
constexpr bool keys_fit_buffers() {
  for (const FileAccessProgram& program : kFileAccessPrograms) {
    if (program.key_length() > program.record_length) return false;
    if (program.keys.two_keys() &&
        std::size_t{program.keys.segments[1].length} + program.keys.segments[2].length >
            program.key_buffer_length)
      return false;
  }
  return true;
}
static_assert(keys_fit_buffers(), "every key fits the buffer the program hands over with it");

}  // namespace veltrano::programs

#endif  // VELTRANO_MODULE_LAYOUTS_PROGRAMS_H_
