#ifndef VELTRANO_PLATFORM_RECMAN_PROBLEM_REPORT_H_
#define VELTRANO_PLATFORM_RECMAN_PROBLEM_REPORT_H_

#include <functional>
#include <string>

namespace veltrano::recman {

// A problem found and where: "page 12", "table key1".
using ProblemReport = std::function<void(const std::string& where, const std::string& what)>;

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_PROBLEM_REPORT_H_
