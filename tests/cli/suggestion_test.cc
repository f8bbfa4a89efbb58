/*
 * Calls two helpers for command-line words directly: the search for the known name nearest to a
 * mistyped one, with its edit distance, and the parser of a comma-separated status list, with the
 * text that describes it. One status set is reused across the parser calls, to show what a failure
 * and a later success leave in it.
 */
#include "cli/suggestion.h"

#include <gtest/gtest.h>

#include "cli/expected_statuses.h"

namespace veltrano::cli {
namespace {

TEST(SuggestionTest, TheNearestNameWhenItIsNearEnough) {
  const std::vector<std::string> commands = {"init", "call", "run", "log", "catalogue", "file"};
  struct Case {
    const char* word;
    std::optional<std::string> nearest;
  };
  const Case cases[] = {
      {"lgo", "log"},   // two letters swapped
      {"cal", "call"},  // the start of a name
      {"catalog", "catalogue"}, {"fiel", "file"}, {"rn", "run"},
      {"frob", std::nullopt},  // nothing is near
      {"", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(nearest_name(c.word, commands), c.nearest) << c.word;
  EXPECT_EQ(nearest_name("--lats", {"--home", "--program", "--last"}), "--last");
  EXPECT_EQ(edit_distance("kitten", "sitting"), 3u);
  // A swap of neighbouring letters counts as one edit here; plain Levenshtein distance would make
  // it two.
  EXPECT_EQ(edit_distance("ab", "ba"), 1u);
}

TEST(ExpectedStatusesTest, ListsOfStatuses) {
  ExpectedStatuses statuses;
  std::string error;
  ASSERT_TRUE(parse_expected_statuses("0, 4,9", &statuses, &error)) << error;
  EXPECT_EQ(statuses, (ExpectedStatuses{0, 4, 9}));
  EXPECT_EQ(describe_expected_statuses(statuses), "0, 4 or 9");
  for (const char* bad : {"", "0,", "a", "0,,4", "-1", "12345678"}) {
    EXPECT_FALSE(parse_expected_statuses(bad, &statuses, &error)) << bad;
    EXPECT_NE(error.find("is not a list of statuses"), std::string::npos) << error;
  }
  EXPECT_EQ(statuses, (ExpectedStatuses{0, 4, 9}));  // untouched by a failure
  // Success belongs to every list.
  ASSERT_TRUE(parse_expected_statuses("4", &statuses, &error)) << error;
  // The new list replaces the old one: 9 is gone, and 0 is there without being written.
  EXPECT_EQ(statuses, (ExpectedStatuses{0, 4}));
}

}  // namespace
}  // namespace veltrano::cli
