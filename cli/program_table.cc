/*
 * Answers lookups, help texts and error messages from the module's constant program table. The
 * name lists and range texts are built from that table at each call, so a change to it reaches
 * them all, while KOVIR01 is added by name.
 */
#include "cli/program_table.h"

#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <vector>

#include "cli/suggestion.h"

namespace veltrano::cli {

std::span<const ProgramInfo> programs() {
  return programs::kFileAccessPrograms;
}

const ProgramInfo* find_program(std::string_view name) {
  // "KOVIA03 " is not a name the tool is given.
  if (!name.empty() && name.back() == ' ') return nullptr;
  // A name before :: is looked up among namespaces and types, not functions, so this calls the
  // table's own find_program and not itself.
  return programs::find_program(name);
}

std::string program_range() {
  return std::string(programs::kFirstProgram) + " to " + std::string(programs::kLastProgram);
}

std::string program_span() {
  return std::string(programs::kFirstProgram) + ".." + std::string(programs::kLastProgram);
}

std::vector<std::string> module_program_names() {
  std::vector<std::string> names;
  for (const ProgramInfo& program : programs()) names.emplace_back(program.name);
  names.emplace_back("KOVIR01");
  return names;
}

std::string unknown_program_message(std::string_view name) {
  std::string upper(name);
  for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  std::string message = fmt::format("unknown program '{}' ({} and KOVIR01)", name, program_range());
  // A name as near to several (KOVIA07) suggests none of them.
  const std::vector<std::string> names = module_program_names();
  if (auto near = nearest_name(upper, names)) {
    const std::size_t distance = edit_distance(upper, *near);
    // The count includes *near itself, so 1 means no tie. KOVIA07 is one character from six names
    // and gets no hint, but a prefix such as KOVIA0 may tie and still get one.
    const auto as_near = std::ranges::count_if(
        names, [&](const std::string& other) { return edit_distance(upper, other) == distance; });
    if (as_near == 1 || near->starts_with(upper))
      message += fmt::format("; did you mean '{}'?", *near);
  }
  return message;
}

std::string key_buffer_programs() {
  std::vector<std::string_view> names;
  for (const ProgramInfo& program : programs()) {
    if (program.parameters == 7) names.push_back(program.name);
  }
  std::string text;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // Three names would read "A, B and C"; a single one gets no separator.
    if (i > 0) text += i + 1 == names.size() ? " and " : ", ";
    text += names[i];
  }
  return text;
}

}  // namespace veltrano::cli
