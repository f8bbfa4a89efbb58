// The nearest of a few names to a word an operator mistyped, for messages
// such as "'frob' is not a command; did you mean 'file'?" (the tool's) and
// "unknown setting 'lock_wait'; did you mean 'lock_wait_ms'?" (the
// settings'). Compiled into the suite layer and into the tool's core.
//
// Thread safety: pure functions.
#ifndef VELTRANO_SUITE_SUGGESTION_H_
#define VELTRANO_SUITE_SUGGESTION_H_

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::suite {

// The number of single-character insertions, deletions, replacements and
// swaps of neighbours that turn a into b.
std::size_t edit_distance(std::string_view a, std::string_view b);

// The candidate nearest to word, when it is near enough to be what was
// meant: at most a third of its letters (and at least one) differ, or word
// is the start of it. The first of equally near candidates wins.
std::optional<std::string> nearest_name(std::string_view word,
                                        const std::vector<std::string>& candidates);

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_SUGGESTION_H_
