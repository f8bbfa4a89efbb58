// Finding an outside program (cobc) on PATH, for the tests and benchmarks
// that use GnuCOBOL as a caller or a peer.
#ifndef VELTRANO_TESTS_TOOL_SUPPORT_FIND_PROGRAM_H_
#define VELTRANO_TESTS_TOOL_SUPPORT_FIND_PROGRAM_H_

#ifndef _WIN32
#include <unistd.h>
#endif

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
#ifdef _WIN32
  while (std::getline(dirs, dir, ';')) {
    std::filesystem::path candidate = std::filesystem::path(dir) / (name + ".exe");
    std::error_code ec;
    if (std::filesystem::is_regular_file(candidate, ec)) return candidate.string();
  }
#else
  while (std::getline(dirs, dir, ':')) {
    std::filesystem::path candidate = std::filesystem::path(dir) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
  }
#endif
  return {};
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_TOOL_SUPPORT_FIND_PROGRAM_H_
