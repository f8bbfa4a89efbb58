// The statuses that a caller counts as fine, as `call --expect`, `run
// --expect` and a script line's expect= give them: numbers separated by
// commas ("4,9"), to which 0 always belongs: a call that succeeded is never
// a failure (`--expect 4` once made a status 0 "not expected", against what
// the operator's guide promises). A call that answers any other status makes the
// tool's exit code 2.
//
// Thread safety: pure functions.
#ifndef VELTRANO_CLI_EXPECTED_STATUSES_H_
#define VELTRANO_CLI_EXPECTED_STATUSES_H_

#include <set>
#include <string>
#include <string_view>

namespace veltrano::cli {

using ExpectedStatuses = std::set<int>;

// Only success.
inline ExpectedStatuses only_success() {
  return {0};
}

// Reads "4,9" (each a number of up to seven digits, spaces around the
// commas allowed) as those statuses and 0. Returns false with *error set when a part is no number
// or the list is empty. REQUIRES: out, error not null.
bool parse_expected_statuses(std::string_view text, ExpectedStatuses* out, std::string* error);

// "0, 4 or 9".
std::string describe_expected_statuses(const ExpectedStatuses& statuses);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_EXPECTED_STATUSES_H_
