// The counts and times of `veltrano stats`, and its chart read back as XML.
#include "cli/call_stats.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace veltrano::cli {
namespace {

// A rank is the share of the count rounded up, with no averaging. For {1, 2} the median is time 1
// of the sorted two, so 1 and not 1.5. For {3, 1, 2} it is time 2 of the sorted three, and the
// 99th percentile, 2.97 rounded up, is time 3.
TEST(CallStatsTest, TimesAreTheNearestRanksOfTheCallsWithBothStamps) {
  const struct {
    std::vector<int64_t> times;
    int64_t median, p99, max;
  } cases[] = {
      {{7}, 7, 7, 7},
      {{1, 2}, 1, 2, 2},
      {{3, 1, 2}, 2, 3, 3},
      // 100 calls: the 99th percentile is the 99th time, not the slowest.
      {[] {
         std::vector<int64_t> v;
         for (int64_t i = 1; i <= 100; ++i) v.push_back(i);
         // Replacing 100 by 5000 sets the slowest call apart from rank 99, so a 99th percentile
         // that took the maximum would fail.
         v.back() = 5000;
         return v;
       }(),
       50, 99, 5000},
  };
  for (const auto& c : cases) {
    Group group;
    group.times = c.times;
    const Times t = times_of(group);
    EXPECT_TRUE(t.any);
    EXPECT_EQ(t.median, c.median);
    EXPECT_EQ(t.p99, c.p99);
    EXPECT_EQ(t.max, c.max);
  }
  // A group without times has no median to give, so the flag must be read before the numbers.
  Group none;
  EXPECT_FALSE(times_of(none).any);
}

TEST(CallStatsTest, StampsCountAcrossMidnightMonthsAndLeapDays) {
  // Times are hours, minutes, seconds and hundredths in two digits each. From 23:59:59.99 to
  // 00:00:00.01 of the next year are 2 hundredths, and a day is 8640000.
  const struct {
    const char *from_date, *from_time, *to_date, *to_time;
    int64_t hundredths_between;
  } cases[] = {
      {"20260102", "09300000", "20260102", "09300012", 12},
      {"20261231", "23595999", "20270101", "00000001", 2},
      {"20240228", "12000000", "20240301", "12000000", 2 * 8640000},  // 29 February
      {"20230228", "12000000", "20230301", "12000000", 8640000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(hundredths(c.to_date, c.to_time) - hundredths(c.from_date, c.from_time),
              c.hundredths_between)
        << c.from_date;
  // A minute is 6000 hundredths; the quotient is the minute number that also keys the chart's
  // data.
  EXPECT_EQ(minute_text(hundredths("20240229", "23590000") / 6000), "2024-02-29 23:59");
  EXPECT_EQ(seconds(1234), "12.34");
  EXPECT_EQ(seconds(5), "0.05");
}

// Whether text is well-formed as far as an SVG of ours needs: every tag
// closed in order, attributes quoted, no bare "&" or "<" in text.
bool well_formed(const std::string& text, std::string* why) {
  // The names of tags still open, innermost last; a closing tag must match the last.
  std::vector<std::string> open;
  for (std::size_t at = 0; at < text.size();) {
    if (text[at] == '&') {
      const std::size_t end = text.find(';', at);
      // Without a semicolon the entity is just "&", which the list below refuses, so the step past
      // the end is never taken from npos.
      const std::string entity = text.substr(at, end == std::string::npos ? 1 : end - at + 1);
      if (entity != "&lt;" && entity != "&gt;" && entity != "&amp;" && entity != "&quot;") {
        *why = "bare & at " + std::to_string(at);
        return false;
      }
      at = end + 1;
      continue;
    }
    if (text[at] != '<') {
      ++at;
      continue;
    }
    const std::size_t end = text.find('>', at);
    if (end == std::string::npos) {
      *why = "a tag not ended";
      return false;
    }
    std::string tag = text.substr(at + 1, end - at - 1);
    at = end + 1;
    // The XML declaration has no closing tag and is left off the stack.
    if (tag.starts_with("?")) continue;
    if (tag.find('<') != std::string::npos) {
      *why = "< inside a tag";
      return false;
    }
    std::size_t quotes = 0;
    for (char c : tag) quotes += c == '"';
    if (quotes % 2 != 0) {
      *why = "an attribute not quoted: " + tag;
      return false;
    }
    if (tag.starts_with("/")) {
      if (open.empty() || open.back() != tag.substr(1)) {
        *why = "</" + tag.substr(1) + "> closes " + (open.empty() ? "nothing" : open.back());
        return false;
      }
      open.pop_back();
    } else if (!tag.ends_with("/")) {
      // The name stops at the first space, so attributes don't take part in the match with the
      // closing tag.
      open.push_back(tag.substr(0, tag.find(' ')));
    }
  }
  if (!open.empty()) *why = "<" + open.back() + "> never closed";
  return open.empty();
}

TEST(CallStatsTest, TheChartIsWellFormedWithABarPartPerMinuteAndStatus) {
  const int64_t minute = hundredths("20260102", "09300000") / 6000;
  PerMinute per_minute;
  per_minute[minute]["0000000"] = 3;
  per_minute[minute]["0000004"] = 1;
  // Nine minutes later, with empty minutes between, so the label must come from the key (09:39)
  // and not from the bar's position.
  per_minute[minute + 9]["0000000"] = 2;
  const std::string svg = chart_svg(per_minute);
  std::string why;
  EXPECT_TRUE(well_formed(svg, &why)) << why << "\n" << svg;
  EXPECT_TRUE(svg.starts_with("<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<svg "));
  std::size_t parts = 0;
  // Two statuses in the first minute and one in the later give 3 parts; the step by one keeps a
  // match from being found again.
  for (std::size_t at = 0; (at = svg.find("call(s) of status", at)) != std::string::npos; ++at)
    ++parts;
  EXPECT_EQ(parts, 3u);
  EXPECT_NE(svg.find("2026-01-02 09:30: 3 call(s) of status 0000000"), std::string::npos);
  EXPECT_NE(svg.find("2026-01-02 09:39: 2 call(s) of status 0000000"), std::string::npos);
  EXPECT_NE(svg.find(">status 0000004</text>"), std::string::npos) << "the legend";
  // No calls: still a picture.
  EXPECT_TRUE(well_formed(chart_svg({}), &why)) << why;
}

}  // namespace
}  // namespace veltrano::cli
