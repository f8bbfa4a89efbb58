// The module's file-access programs as the tool calls them: their parameter
// form and buffer sizes, and what a new catalogue holds for each, from the
// module's program table (module/layouts/programs.h).
//
// Thread safety: constant data.
#ifndef VELTRANO_CLI_PROGRAM_TABLE_H_
#define VELTRANO_CLI_PROGRAM_TABLE_H_

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "module/layouts/programs.h"

namespace veltrano::cli {

using ProgramInfo = programs::FileAccessProgram;

std::span<const ProgramInfo> programs();

// The program of that name, letter case ignored; null when there is none.
const ProgramInfo* find_program(std::string_view name);

// The programs as help texts name them: "KOVIA01 to KOVIA06" (range),
// "KOVIA01..KOVIA06" (span).
std::string program_range();
std::string program_span();

// Every program name of the module, the file-access programs and KOVIR01.
std::vector<std::string> module_program_names();

// What the tool answers a name that is none of them: "unknown program
// 'KOVIA3' (KOVIA01 to KOVIA06 and KOVIR01); did you mean 'KOVIA03'?".
std::string unknown_program_message(std::string_view name);

// The programs of the 7-parameter form, which take a separate key buffer:
// "KOVIA01 and KOVIA02".
std::string key_buffer_programs();

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_PROGRAM_TABLE_H_
