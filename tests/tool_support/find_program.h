// Finding an outside program (cobc) on PATH, for the tests and benchmarks
// that use GnuCOBOL as a caller or a peer.
#ifndef VELTRANO_TESTS_TOOL_SUPPORT_FIND_PROGRAM_H_
#define VELTRANO_TESTS_TOOL_SUPPORT_FIND_PROGRAM_H_

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <sstream>
#include <string>

namespace veltrano::testing {

// The path of an executable named name in a folder of PATH, or "" when
// there is none.
inline std::string find_program(const std::string& name) {
  const char* path = std::getenv("PATH");
  std::istringstream dirs(path ? path : "");
  std::string dir;
  while (std::getline(dirs, dir, ':')) {
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
  return {};
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_TOOL_SUPPORT_FIND_PROGRAM_H_
