// The module's six file-access programs as the tool calls them: their
// parameter form and buffer sizes (platform/suite/module_programs.h).
//
// Thread safety: constant data.
#ifndef VELTRANO_CLI_PROGRAM_TABLE_H_
#define VELTRANO_CLI_PROGRAM_TABLE_H_

#include <span>
#include <string_view>

#include "platform/suite/module_programs.h"

namespace veltrano::cli {

using suite::ProgramInfo;

std::span<const ProgramInfo> programs();

// The program of that name, letter case ignored; null when there is none.
const ProgramInfo* find_program(std::string_view name);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_PROGRAM_TABLE_H_
