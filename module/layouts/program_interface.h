// The module's programs as their callers see them: each program's parameters
// in the order they are passed, and every CommonArea field the module reads
// or writes, with its encoding, who sets it and what it means.
//
// The interface files of the callers (veltrano/programs.h for C, the COBOL
// copybook VELTRANO.cpy) are generated from these tables when the module is
// built. Offsets come from CommonAreaLayout, widths and encodings from the
// field types the programs use, record widths from the module's program
// table (programs.h); the checks at the end keep the tables complete.
#ifndef VELTRANO_MODULE_LAYOUTS_PROGRAM_INTERFACE_H_
#define VELTRANO_MODULE_LAYOUTS_PROGRAM_INTERFACE_H_

#include <cstddef>
#include <span>
#include <string_view>
#include <type_traits>
#include <utility>

#include "module/layouts/byte_area.h"
#include "module/layouts/common_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/programs.h"
#include "module/layouts/signed_digit_field.h"
#include "module/layouts/text_field.h"

namespace veltrano::layouts {

// The four encodings in which values cross a program boundary, and the
// areas passed through whole.
enum class Encoding {
  kDigits,         // ASCII digits, zero-filled on the left: "00002"
  kSignedDigits,   // digits, the sign in the last byte: "p".."y" for -0..-9 ("00r" is -2)
  kText,           // characters, padded on the right with spaces
  kInteger,        // little-endian binary, unsigned (2 bytes; 1 byte for a byte field)
  kSignedInteger,  // little-endian binary, two's complement
  kArea,           // bytes passed through as they are (CommonArea, a record)
};

template <typename Field>
struct EncodingOf;
template <std::size_t W>
struct EncodingOf<DigitField<W>> {
  static constexpr Encoding value = Encoding::kDigits;
};
template <std::size_t W>
struct EncodingOf<SignedDigitField<W>> {
  static constexpr Encoding value = Encoding::kSignedDigits;
};
template <std::size_t W>
struct EncodingOf<TextField<W>> {
  static constexpr Encoding value = Encoding::kText;
};
template <typename T>
struct EncodingOf<LittleEndianField<T>> {
  static constexpr Encoding value =
      std::is_signed_v<T> ? Encoding::kSignedInteger : Encoding::kInteger;
};
template <std::size_t W>
struct EncodingOf<ByteArea<W>> {
  static constexpr Encoding value = Encoding::kArea;
};

enum class Direction { kIn, kOut, kInOut };

// One parameter: its name, width and encoding (from the field type the
// program views it through), direction and meaning.
struct ParameterDescription {
  std::string_view name;
  std::size_t width;
  Encoding encoding;
  Direction direction;
  std::string_view meaning;
};

template <typename Field>
constexpr ParameterDescription parameter(std::string_view name, Direction direction,
                                         std::string_view meaning) {
  return {name, Field::kWidth, EncodingOf<Field>::value, direction, meaning};
}

// Who gives a CommonArea field its value.
enum class SetBy {
  kCaller,  // the caller, before the call; the module only reads it
  kModule,  // the module, during the call; what the caller left there does not count
};

struct CommonAreaFieldDescription {
  std::string_view name;
  FieldSpan span;
  Encoding encoding;
  SetBy set_by;
  std::string_view programs;  // "all", or the programs that use it
  std::string_view meaning;
};

// A field of the CommonArea view, described by its accessor: the name, the
// layout's span and the encoding of the accessor's type, all from one word.
#define VELTRANO_COMMON_AREA_FIELD(field, set_by, programs, meaning)                     \
  ::veltrano::layouts::CommonAreaFieldDescription {                                      \
#field, ::veltrano::layouts::CommonAreaLayout::field,                                \
        ::veltrano::layouts::EncodingOf <                                                \
            decltype(std::declval <::veltrano::layouts::CommonArea>().field())> ::value, \
        set_by, programs, meaning                                                        \
  }

inline constexpr CommonAreaFieldDescription kCommonAreaFields[] = {
    VELTRANO_COMMON_AREA_FIELD(requested_operation, SetBy::kModule, "all",
                               "the caller's operation with a leading \"0\", set before each "
                               "file-catalogue lookup; the lookup restores operation from its "
                               "last five digits"),
    VELTRANO_COMMON_AREA_FIELD(call_marker, SetBy::kModule, "KOVIA01",
                               "set to a space after operations 00991 to 00993"),
    VELTRANO_COMMON_AREA_FIELD(log_context_4, SetBy::kCaller, "all",
                               "copied into the operation log record"),
    VELTRANO_COMMON_AREA_FIELD(path_mode, SetBy::kCaller, "all",
                               "\"1\": a blank catalogue path leaves the file without a path; "
                               "copied into the operation log record"),
    VELTRANO_COMMON_AREA_FIELD(log_context_2, SetBy::kCaller, "all",
                               "copied into the operation log record"),
    VELTRANO_COMMON_AREA_FIELD(log_context_5, SetBy::kCaller, "all",
                               "copied into the operation log record"),
    VELTRANO_COMMON_AREA_FIELD(log_context_3, SetBy::kCaller, "all",
                               "copied into the operation log record"),
    VELTRANO_COMMON_AREA_FIELD(task_title, SetBy::kCaller, "KOVIA01",
                               "\"BORRADO AUXILIARES\" followed by spaces purges the auxiliary "
                               "file and returns at once"),
    VELTRANO_COMMON_AREA_FIELD(fallback_lookup_text, SetBy::kCaller, "all",
                               "copied into fallback_lookup_input before SCONR01 looks up a "
                               "program missing from the catalogue"),
    VELTRANO_COMMON_AREA_FIELD(record_manager_context_number, SetBy::kCaller, "all",
                               "ninth argument of every record-manager call (0 as a rule)"),
    VELTRANO_COMMON_AREA_FIELD(record_manager_context_text, SetBy::kCaller, "all",
                               "eighth argument of every record-manager call"),
    VELTRANO_COMMON_AREA_FIELD(case_length, SetBy::kModule, "all",
                               "number of characters handed to CBL_TOUPPER"),
    VELTRANO_COMMON_AREA_FIELD(case_result, SetBy::kModule, "all",
                               "receives the result byte of CBL_TOUPPER"),
    VELTRANO_COMMON_AREA_FIELD(case_mode, SetBy::kCaller, "KOVIA01 KOVIA02",
                               "letter case of the key-1 text: \"N\" lower, \"M\" upper, "
                               "anything else unchanged"),
    VELTRANO_COMMON_AREA_FIELD(fatal_error_flag, SetBy::kModule, "all",
                               "\"S\" while SCONR31 reports a failed file-catalogue lookup, "
                               "\"N\" afterwards"),
    VELTRANO_COMMON_AREA_FIELD(lock_retry_limit, SetBy::kCaller, "all",
                               "how many times a locked record is retried"),
    VELTRANO_COMMON_AREA_FIELD(file_owner_name, SetBy::kCaller, "all",
                               "the data files' owner name, data buffer of the record "
                               "manager's open and close (spaces: no owner)"),
    VELTRANO_COMMON_AREA_FIELD(log_context_1, SetBy::kCaller, "all",
                               "copied into the operation log record"),
    VELTRANO_COMMON_AREA_FIELD(creation_delegation_flag, SetBy::kCaller, "KOVIR01",
                               "\"S\" makes KOVIR01 offer a file's creation to Sconr776 first"),
    VELTRANO_COMMON_AREA_FIELD(saved_operation, SetBy::kModule, "all",
                               "the caller's operation, saved during the file lookup"),
    VELTRANO_COMMON_AREA_FIELD(saved_key_number, SetBy::kModule, "all",
                               "the caller's key_number, saved during the file lookup"),
    VELTRANO_COMMON_AREA_FIELD(saved_open_mode, SetBy::kModule, "all",
                               "the caller's open_mode, saved during the file lookup"),
    VELTRANO_COMMON_AREA_FIELD(fallback_lookup_input, SetBy::kModule, "all",
                               "fallback_lookup_text padded with spaces while SCONR01 runs; "
                               "spaces afterwards"),
};

#undef VELTRANO_COMMON_AREA_FIELD

// The parameters that every file-access program shares.
using OperationParameter = DigitField<5>;
using StatusParameter = DigitField<7>;
using KeyNumberParameter = DigitField<4>;
using OpenModeParameter = SignedDigitField<3>;

inline constexpr std::string_view kOperationMeaning =
    "record-manager operation to perform (\"00001\" closes the file); \"00002\" on return";
inline constexpr std::string_view kStatusMeaning =
    "record-manager status of the operation, seven digits";
inline constexpr std::string_view kKeyNumberMeaning =
    "key number of the operation; \"0000\" on return";
inline constexpr std::string_view kOpenModeMeaning =
    "open mode used when the call opens the file (\"00r\", -2, also unlocks at the end of "
    "the call); \"000\" on return";
inline constexpr std::string_view kCommonAreaMeaning = "the suite's common area";

// A file-access program's parameters: the 6-parameter form, or with a
// separate key buffer the 7-parameter form.
template <std::size_t RecordWidth, std::size_t KeyBufferWidth>
struct FileAccessParameters7 {
  static constexpr ParameterDescription kParameters[] = {
      parameter<ByteArea<CommonAreaLayout::kSize>>("common_area", Direction::kInOut,
                                                   kCommonAreaMeaning),
      parameter<OperationParameter>("operation", Direction::kInOut, kOperationMeaning),
      parameter<ByteArea<RecordWidth>>("record", Direction::kInOut,
                                       "the file's record: data buffer of the operation, and "
                                       "its key buffer unless key_number is \"0001\""),
      parameter<ByteArea<KeyBufferWidth>>("key_buffer", Direction::kInOut,
                                          "key buffer of the operation when key_number is "
                                          "\"0001\" (key 1): its key text is brought to "
                                          "case_mode's letter case"),
      parameter<StatusParameter>("status", Direction::kOut, kStatusMeaning),
      parameter<KeyNumberParameter>("key_number", Direction::kInOut, kKeyNumberMeaning),
      parameter<OpenModeParameter>("open_mode", Direction::kInOut, kOpenModeMeaning),
  };
};
template <std::size_t RecordWidth>
struct FileAccessParameters6 {
  static constexpr ParameterDescription kParameters[] = {
      parameter<ByteArea<CommonAreaLayout::kSize>>("common_area", Direction::kInOut,
                                                   kCommonAreaMeaning),
      parameter<OperationParameter>("operation", Direction::kInOut, kOperationMeaning),
      parameter<ByteArea<RecordWidth>>("record", Direction::kInOut,
                                       "the file's record: data buffer of the operation and "
                                       "its key buffer (the key is the record's leading bytes)"),
      parameter<StatusParameter>("status", Direction::kOut, kStatusMeaning),
      parameter<KeyNumberParameter>("key_number", Direction::kInOut, kKeyNumberMeaning),
      parameter<OpenModeParameter>("open_mode", Direction::kInOut, kOpenModeMeaning),
  };
};

// KOVIR01(CommonArea, caller_name, program_id, file_path, record_length,
// page_size, creation_result).
inline constexpr ParameterDescription kKovir01Parameters[] = {
    parameter<ByteArea<CommonAreaLayout::kSize>>("common_area", Direction::kInOut,
                                                 kCommonAreaMeaning),
    parameter<TextField<8>>("caller_name", Direction::kIn,
                            "the calling program's name as it writes it (\"Kovia03 \")"),
    parameter<TextField<8>>("program_id", Direction::kIn,
                            "the same name in upper case (\"KOVIA03 \"); selects the key "
                            "structure"),
    parameter<TextField<44>>("file_path", Direction::kIn,
                             "the suite's path field of the file to create; its first 42 "
                             "characters name the file"),
    parameter<IntegerField>("record_length", Direction::kIn, "record length of the file"),
    parameter<IntegerField>("page_size", Direction::kIn, "page size of the file"),
    parameter<TextField<2>>("creation_result", Direction::kInOut,
                            "\"00\": created, or nothing to create (a file already "
                            "there with the program's keys too); \"09\": the record "
                            "manager refused the creation, or the file there has other "
                            "keys"),
};

struct ProgramDescription {
  std::string_view name;
  std::string_view summary;
  std::span<const ParameterDescription> parameters;
};

inline constexpr ProgramDescription kPrograms[] = {
    {"KOVIA01",
     "file-access program of the first two-key data file, with a key-1 form, text cleaning "
     "and the purge of its auxiliary file",
     FileAccessParameters7<programs::kKovia01.record_length,
                           programs::kKovia01.key_buffer_length>::kParameters},
    {"KOVIR01", "creates the missing data file of a file-access program", kKovir01Parameters},
    {"KOVIA02",
     "file-access program of the second two-key data file, with a key-1 form and text "
     "cleaning",
     FileAccessParameters7<programs::kKovia02.record_length,
                           programs::kKovia02.key_buffer_length>::kParameters},
    {"KOVIA03", "standard file-access program; its key is the record's first 4 bytes",
     FileAccessParameters6<programs::kKovia03.record_length>::kParameters},
    {"KOVIA04", "standard file-access program; its key is the record's first 14 bytes",
     FileAccessParameters6<programs::kKovia04.record_length>::kParameters},
    {"KOVIA05", "standard file-access program; its key is the record's first 43 bytes",
     FileAccessParameters6<programs::kKovia05.record_length>::kParameters},
    {"KOVIA06", "standard file-access program; its key is the record's first 41 bytes",
     FileAccessParameters6<programs::kKovia06.record_length>::kParameters},
};

// The width of one parameter of one program; 0 when there is none.
constexpr std::size_t parameter_width(std::string_view program, std::string_view parameter) {
  for (const ProgramDescription& p : kPrograms) {
    if (p.name != program) continue;
    for (const ParameterDescription& d : p.parameters) {
      if (d.name == parameter) return d.width;
    }
  }
  return 0;
}

// A standard program's summary names its key's length, as the table has it.
constexpr bool summary_names_key_length(std::string_view summary, std::size_t length) {
  constexpr std::string_view kLead = "the record's first ";
  const std::size_t at = summary.find(kLead);
  if (at == std::string_view::npos) return false;
  std::size_t value = 0, i = at + kLead.size();
  for (; i < summary.size() && summary[i] >= '0' && summary[i] <= '9'; ++i)
    value = value * 10 + static_cast<std::size_t>(summary[i] - '0');
  return value == length && summary.substr(i) == " bytes";
}

// Every program of the table is described, under its name, with its form;
// the standard ones with their key length.
constexpr bool describes_every_program() {
  for (const programs::FileAccessProgram& program : programs::kFileAccessPrograms) {
    bool found = false;
    for (const ProgramDescription& p : kPrograms) {
      if (p.name != program.name) continue;
      found =
          p.parameters.size() == static_cast<std::size_t>(program.parameters) &&
          (program.parameters == 7 || summary_names_key_length(p.summary, program.key_length()));
    }
    if (!found) return false;
  }
  return true;
}
static_assert(describes_every_program(), "kPrograms describes every program of programs.h");

// Every field of the layout is described, in the layout's order.
constexpr bool describes_every_field() {
  constexpr std::size_t n = std::size(CommonAreaLayout::kFields);
  if (std::size(kCommonAreaFields) != n) return false;
  for (std::size_t i = 0; i < n; ++i) {
    if (kCommonAreaFields[i].span.offset != CommonAreaLayout::kFields[i].offset ||
        kCommonAreaFields[i].span.width != CommonAreaLayout::kFields[i].width)
      return false;
  }
  return true;
}
static_assert(describes_every_field(), "kCommonAreaFields describes CommonAreaLayout::kFields");

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_PROGRAM_INTERFACE_H_
