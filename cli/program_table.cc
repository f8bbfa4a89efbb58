#include "cli/program_table.h"

#include <array>
#include <cctype>

namespace veltrano::cli {

namespace {

constexpr std::array<ProgramInfo, 6> kPrograms{{
    {"KOVIA01", 7, 598, 104, 14, 4096, "DATA\\KOVIA01.DAT"},
    {"KOVIA02", 7, 58, 34, 8, 1024, "DATA\\KOVIA02.DAT"},
    {"KOVIA03", 6, 34, 0, 4, 512, "DATA\\KOVIA03.DAT"},
    {"KOVIA04", 6, 117, 0, 14, 1024, "DATA\\KOVIA04.DAT"},
    {"KOVIA05", 6, 124, 0, 43, 1024, "DATA\\KOVIA05.DAT"},
    {"KOVIA06", 6, 106, 0, 41, 1024, "DATA\\KOVIA06.DAT"},
}};

bool same_name(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::toupper(static_cast<unsigned char>(a[i])) !=
        std::toupper(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

}  // namespace

std::span<const ProgramInfo> programs() {
  return kPrograms;
}

const ProgramInfo* find_program(std::string_view name) {
  for (const ProgramInfo& program : kPrograms) {
    if (same_name(program.name, name)) return &program;
  }
  return nullptr;
}

}  // namespace veltrano::cli
