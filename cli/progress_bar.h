// A progress bar on standard error for long jobs (loading a large file, a
// backup, a restore).
//
// Shown only where someone watches it: when the stream is a terminal, and
// the tool's --quiet was not given. It is redrawn in place, its line
// prefixed "veltrano: " as every line the tool writes on standard error, and
// ended with a newline when the job ends. A log or a pipe gets none of it.
// Jobs of fewer steps than the threshold show nothing.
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

  // env tells whether out is a terminal; quiet: the tool's --quiet;
  // threshold: the fewest steps that show a bar (a backup's files are few,
  // each a long step).
  ProgressBar(os::Env& env, std::string label, std::size_t total, bool quiet,
              std::size_t threshold = kThreshold, std::FILE* out = stderr);
  ~ProgressBar();  // ends the bar where it stands (a job that stopped early)
  ProgressBar(const ProgressBar&) = delete;
  ProgressBar& operator=(const ProgressBar&) = delete;

  void update(std::size_t done);
  // Ends the bar's line, drawn full first when the job is complete.
  void finish(bool complete = true);

 private:
  void draw(std::size_t done);

  std::string label_;
  std::size_t total_;
  std::FILE* out_;
  bool enabled_;
  int last_shown_ = -1;  // last percentage shown
  bool finished_ = false;
};

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_PROGRESS_BAR_H_
