// A progress bar on standard error for long jobs (loading a large file).
//
// On a terminal the bar is redrawn in place; otherwise a line is written at
// every tenth of the way, so a log shows progress without a flood. Jobs of
// fewer than kThreshold steps show nothing.
//
// Thread safety: none.
#ifndef VELTRANO_CLI_PROGRESS_BAR_H_
#define VELTRANO_CLI_PROGRESS_BAR_H_

#include <cstddef>
#include <cstdio>
#include <string>

#include "platform/os/env.h"

namespace veltrano::cli {

class ProgressBar {
 public:
  static constexpr std::size_t kThreshold = 1000;

  // env tells whether out is a terminal.
  ProgressBar(os::Env& env, std::string label, std::size_t total, std::FILE* out = stderr);
  ~ProgressBar();  // finishes the bar
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(std::size_t done);
  void finish();

 private:
  void draw(std::size_t done);

  std::string label_;
  std::size_t total_;
  std::FILE* out_;
  bool enabled_;
  bool terminal_;
  int last_shown_ = -1;  // last percentage (terminal) or tenth (otherwise) shown
  bool finished_ = false;
};

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_PROGRESS_BAR_H_
