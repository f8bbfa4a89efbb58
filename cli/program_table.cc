/*
 * Answers lookups in the module's program table and words the phrases that help texts use,
 * deriving them from that table and its first and last names.
 */
#include "cli/program_table.h"

#include <vector>

namespace veltrano::cli {

std::span<const ProgramInfo> programs() {
  return programs::kFileAccessPrograms;
}

const ProgramInfo* find_program(std::string_view name) {
  // "KOVIA03 " is not a name the tool is given.
  if (!name.empty() && name.back() == ' ') return nullptr;
  return programs::find_program(name);
}

std::string program_range() {
  return std::string(programs::kFirstProgram) + " to " + std::string(programs::kLastProgram);
}

std::string program_span() {
  return std::string(programs::kFirstProgram) + ".." + std::string(programs::kLastProgram);
}

std::string key_buffer_programs() {
  std::vector<std::string_view> names;
  for (const ProgramInfo& program : programs()) {
    if (program.parameters == 7) names.push_back(program.name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The separator goes before each name but the first: two names read "A and B", three read "A,
    // B and C".
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace veltrano::cli
