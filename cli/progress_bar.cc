/*
 * Prints progress only when the percentage (terminal) or tenth (elsewhere) changes, so update()
 * may be called for every step. finish() draws the full bar once, and the destructor calls it in
 * case the owner did not.
 */
#include "cli/progress_bar.h"

#include <fmt/format.h>

#include "platform/os/env.h"

namespace veltrano::cli {

ProgressBar::ProgressBar(os::Env& env, std::string label, std::size_t total, std::FILE* out)
    : label_(std::move(label)),
      total_(total),
      out_(out),
      enabled_(total >= kThreshold),
      terminal_(env.is_terminal(out)) {}

ProgressBar::~ProgressBar() {
  finish();
}

void ProgressBar::update(std::size_t done) {
  if (enabled_ && !finished_) draw(done);
}

void ProgressBar::finish() {
  if (!enabled_ || finished_) return;
  draw(total_);
  if (terminal_) fmt::print(out_, "\n");
  finished_ = true;
}

void ProgressBar::draw(std::size_t done) {
  // Rounds down: 1234 of 5000 gives 24 percent, tenth 2 and 7 filled cells. total_ is not zero
  // here, since enabled_ needs at least kThreshold.
  const int percent = static_cast<int>(done * 100 / total_);
  const int step = terminal_ ? percent : percent / 10;
  if (step == last_shown_) return;
  last_shown_ = step;
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, ' ');
  fmt::print(out_, "{}{} [{}] {:3}% {}/{}{}", terminal_ ? "\r" : "", label_, bar, percent, done,
             total_, terminal_ ? "" : "\n");
  std::fflush(out_);
}

}  // namespace veltrano::cli
