// What Child does the same on every system, on the primitives of
// subprocess_system.h (which also make and end the Child, where its Process
// is known whole).
#include "tests/tool_support/subprocess.h"
#include "tests/tool_support/subprocess_system.h"

namespace veltrano::testing {

void Child::write_line(const std::string& line) {
  system::write_input(*process_, line + "\n");
}

std::optional<std::string> Child::read_line() {
  for (;;) {
    if (auto newline = pending_.find('\n'); newline != std::string::npos) {
      std::string line = pending_.substr(0, newline);
      pending_.erase(0, newline + 1);
      return line;
    }
    if (!system::read_output(*process_, &pending_)) return std::nullopt;
  }
}

void Child::stop() {
  if (!finished_) system::stop(*process_);
}

ProcessResult Child::finish() {
  if (finished_) return result_;
  finished_ = true;
  result_.out = pending_;
  result_.exit_code = system::finish(*process_, &result_.out, &result_.err);
  return result_;
}

}  // namespace veltrano::testing
