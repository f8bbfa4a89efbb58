#include "cli/progress_bar.h"

#include <fmt/format.h>

namespace veltrano::cli {

ProgressBar::ProgressBar(os::Env& env, std::string label, std::size_t total, bool quiet,
                         std::size_t threshold, std::FILE* out)
    : label_(std::move(label)),
      total_(total),
      out_(out),
      enabled_(total > 0 && total >= threshold && !quiet && env.is_terminal(out)) {}

ProgressBar::~ProgressBar() {
  finish(false);
}

void ProgressBar::update(std::size_t done) {
  if (enabled_ && !finished_) draw(done);
}

void ProgressBar::finish(bool complete) {
  if (!enabled_ || finished_) return;
  if (complete) draw(total_);
  fmt::print(out_, "\n");
  std::fflush(out_);
  finished_ = true;
}

void ProgressBar::draw(std::size_t done) {
  const int percent = static_cast<int>(done * 100 / total_);
  if (percent == last_shown_) return;
  last_shown_ = percent;
  constexpr int kWidth = 30;
  const int filled = percent * kWidth / 100;
  const std::string bar = std::string(filled, '#') + std::string(kWidth - filled, ' ');
  fmt::print(out_, "\rveltrano: {} [{}] {:3}% {}/{}", label_, bar, percent, done, total_);
  std::fflush(out_);
}

}  // namespace veltrano::cli
