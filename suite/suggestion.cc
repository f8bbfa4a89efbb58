/*
 * Fills a full edit-distance table for each pair of words, and picks a name by prefix first, by
 * distance only when no prefix matches.
 */
#include "suite/suggestion.h"

#include <algorithm>

namespace veltrano::suite {

std::size_t edit_distance(std::string_view a, std::string_view b) {
  // d[i][j]: the distance of a's first i and b's first j characters.
  std::vector<std::vector<std::size_t>> d(a.size() + 1, std::vector<std::size_t>(b.size() + 1));
  for (std::size_t i = 0; i <= a.size(); ++i) d[i][0] = i;
  for (std::size_t j = 0; j <= b.size(); ++j) d[0][j] = j;
  for (std::size_t i = 1; i <= a.size(); ++i) {
    for (std::size_t j = 1; j <= b.size(); ++j) {
      d[i][j] = std::min(
          {d[i - 1][j] + 1, d[i][j - 1] + 1, d[i - 1][j - 1] + (a[i - 1] == b[j - 1] ? 0 : 1)});
      // A swap of neighbours costs one step: "ab" to "ba" gives 1, not 2.
      if (i > 1 && j > 1 && a[i - 1] == b[j - 2] && a[i - 2] == b[j - 1])
        d[i][j] = std::min(d[i][j], d[i - 2][j - 2] + 1);
    }
  }
  return d[a.size()][b.size()];
}

std::optional<std::string> nearest_name(std::string_view word,
                                        const std::vector<std::string>& candidates) {
  // Every string starts with the empty word, so the first candidate would win.
  if (word.empty()) return std::nullopt;
  for (const std::string& candidate : candidates) {
    if (candidate.starts_with(word)) return candidate;
  }
  // Rounds down: 8 letters allow 2 edits, 2 letters allow 1.
  const std::size_t bound = std::max<std::size_t>(1, word.size() / 3);
  std::optional<std::string> best;
  // Starting one past the bound lets the strict comparison reject distant names and keep the
  // earliest tie.
  std::size_t best_distance = bound + 1;
  for (const std::string& candidate : candidates) {
    const std::size_t d = edit_distance(word, candidate);
    if (d < best_distance) {
      best_distance = d;
      best = candidate;
    }
  }
  return best;
}

}  // namespace veltrano::suite
