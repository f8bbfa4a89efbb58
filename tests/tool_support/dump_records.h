// The record lines of a dump that `veltrano file dump` wrote, without its
// comments and file spec line: what tests compare of a file's records.
#ifndef VELTRANO_TESTS_TOOL_SUPPORT_DUMP_RECORDS_H_
#define VELTRANO_TESTS_TOOL_SUPPORT_DUMP_RECORDS_H_

#include <sstream>
#include <string>
#include <vector>

namespace veltrano::testing {

inline std::vector<std::string> record_lines(const std::string& dump) {
  std::vector<std::string> out;
  std::istringstream in(dump);
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') out.push_back(line);
  return out;
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_TOOL_SUPPORT_DUMP_RECORDS_H_
