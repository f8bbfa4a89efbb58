#include "cli/program_table.h"

namespace veltrano::cli {

std::span<const ProgramInfo> programs() {
  return suite::kModulePrograms;
}

const ProgramInfo* find_program(std::string_view name) {
  // "KOVIA03 " is not a name the tool is given.
  if (!name.empty() && name.back() == ' ') return nullptr;
  return suite::find_module_program(name);
}

}  // namespace veltrano::cli
