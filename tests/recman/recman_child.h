// Children of the record manager's tests: roles of the child-process helper
// (tests/os/child_process.h) that work on the parent's data root with its
// record-manager settings. A child does not share the parent's memory where
// there is no fork, so the root, the durability and the lock wait travel in
// front of the role's own arguments:
//
//   ChildProcess child(kHolder, in_this_process_setting({"F.DAT", "0010"}));
//
//   int holder(const ChildArgs& args, const Channel& parent) { ... }
//   const ChildRole kHolder{"holder", on_the_parents_root<holder>};
#ifndef VELTRANO_TESTS_RECMAN_RECMAN_CHILD_H_
#define VELTRANO_TESTS_RECMAN_RECMAN_CHILD_H_

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/os/child_process.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::recman::testing {

using os::testing::Channel;
using os::testing::ChildProcess;
using os::testing::ChildRole;
using ChildArgs = std::vector<std::string>;

// The data root, this process's durability and lock wait, then args.
inline ChildArgs in_this_process_setting(const std::string& data_root, ChildArgs args = {}) {
  args.insert(args.begin(), {data_root, std::to_string(veltrano_recman_durability()),
                             std::to_string(veltrano_recman_lock_wait_ms())});
  return args;
}

// A role's body, run with the parent's setting in place and given the
// arguments after it.
using ChildBody = int (*)(const ChildArgs& args, const Channel& parent);

template <ChildBody body>
int on_the_parents_root(const ChildArgs& args, const Channel& parent) {
  if (args.size() < 3) return 125;
  veltrano_set_data_root(args[0].c_str());
  if (veltrano_recman_set_durability(std::atoi(args[1].c_str())) != 0) return 126;
  veltrano_recman_set_lock_wait_ms(
      static_cast<uint32_t>(std::strtoul(args[2].c_str(), nullptr, 10)));
  return body(ChildArgs(args.begin() + 3, args.end()), parent);
}

// Agreed points between parent and child: one side signals, the other
// waits; wait_for is false when the other side went away.
inline void signal(const Channel& channel, char what = 1) {
  channel.send(what);
}
inline bool wait_for(const Channel& channel) {
  char what;
  return channel.receive(&what);
}

}  // namespace veltrano::recman::testing

#endif  // VELTRANO_TESTS_RECMAN_RECMAN_CHILD_H_
