/*
 * Converts log stamps to plain counts of hundredths, ranks the times of a group and draws the
 * calls per minute as SVG text. Stamps and minutes both count from 1970: days_of makes the day
 * number and minute_text turns it back into a date. chart_svg goes over its map twice, first to
 * collect the statuses and the busiest minute, then to draw to that scale. Statuses come in sorted
 * order throughout, so stacked parts and legend agree.
 */
#include "cli/call_stats.h"

#include <fmt/format.h>

#include <algorithm>
#include <iterator>
#include <set>

namespace veltrano::cli {

namespace {

int64_t digits_of(const std::string& digits) {
  int64_t value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// A time of a sorted list at the nearest rank of fraction (0.5, 0.99).
int64_t at_rank(const std::vector<int64_t>& sorted, double fraction) {
  if (sorted.empty()) return 0;
  std::size_t rank = static_cast<std::size_t>(fraction * static_cast<double>(sorted.size()));
  // Rounds up to the next whole rank: five times at 0.5 give 2.5 and so the third, four give
  // exactly 2 and so the second.
  if (static_cast<double>(rank) < fraction * static_cast<double>(sorted.size())) ++rank;
  // Ranks count from 1; the lower bound keeps a fraction of 0 from indexing before the first
  // element.
  return sorted[std::max<std::size_t>(rank, 1) - 1];
}

std::string xml_text(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '&':
        out += "&amp;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out += c;
    }
  }
  return out;
}

// Days since 1970-01-01 of a date of the proleptic Gregorian calendar.
int64_t days_of(int64_t year, int64_t month, int64_t day) {
  // The year is taken to begin in March, which puts a leap day at its end; January and February
  // thus belong to the year before.
  year -= month <= 2 ? 1 : 0;
  const int64_t era = (year >= 0 ? year : year - 399) / 400;
  const int64_t of_era = year - era * 400;
  // For 1 January 1970 the month index is 10 and this gives 306, from which the final sum comes to
  // 0.
  const int64_t of_year = (153 * (month + (month > 2 ? -3 : 9)) + 2) / 5 + day - 1;
  const int64_t of_cycle = of_era * 365 + of_era / 4 - of_era / 100 + of_year;
  return era * 146097 + of_cycle - 719468;
}

}  // namespace

int64_t hundredths(const std::string& date, const std::string& time) {
  const int64_t days = days_of(digits_of(date.substr(0, 4)), digits_of(date.substr(4, 2)),
                               digits_of(date.substr(6, 2)));
  // Counting whole days lets a call run past midnight: from 23595950 to 00000050 on the next day
  // is 100 hundredths.
  return days * 8640000 + digits_of(time.substr(0, 2)) * 360000 +
         digits_of(time.substr(2, 2)) * 6000 + digits_of(time.substr(4, 2)) * 100 +
         digits_of(time.substr(6, 2));
}

std::string seconds(int64_t value) {
  return fmt::format("{}.{:02}", value / 100, value % 100);
}

Times times_of(Group& group) {
  std::sort(group.times.begin(), group.times.end());
  // The default value has any false, which tells a group without times from one whose times are 0.
  if (group.times.empty()) return {};
  return {true, at_rank(group.times, 0.5), at_rank(group.times, 0.99), group.times.back()};
}

std::string minute_text(int64_t minute) {
  int64_t days = minute / 1440;
  const int64_t of_day = minute % 1440;
  // Civil date from days (the inverse of days_of).
  days += 719468;
  const int64_t era = (days >= 0 ? days : days - 146096) / 146097;
  const int64_t of_era = days - era * 146097;
  // Takes out the leap days passed so far, so that the last day of a leap year does not count as a
  // year of its own.
  const int64_t year_of_era = (of_era - of_era / 1460 + of_era / 36524 - of_era / 146096) / 365;
  const int64_t of_year = of_era - (365 * year_of_era + year_of_era / 4 - year_of_era / 100);
  const int64_t mp = (5 * of_year + 2) / 153;
  const int64_t day = of_year - (153 * mp + 2) / 5 + 1;
  // mp counts months from March as 0, so 10 becomes January, and the next line adds one to the
  // year for it.
  const int64_t month = mp + (mp < 10 ? 3 : -9);
  const int64_t year = year_of_era + era * 400 + (month <= 2 ? 1 : 0);
  return fmt::format("{:04}-{:02}-{:02} {:02}:{:02}", year, month, day, of_day / 60, of_day % 60);
}

std::string chart_svg(const PerMinute& per_minute) {
  static constexpr const char* kColours[] = {"#2e7d32", "#c62828", "#1565c0", "#ef6c00",
                                             "#6a1b9a", "#00838f", "#9e9d24", "#4e342e"};
  constexpr double kLeft = 60, kTop = 40, kWidth = 900, kHeight = 300;
  std::set<std::string> statuses;
  // Starts at 1 so that the heights below are not divided by zero.
  uint64_t highest = 1;
  for (const auto& [minute, counts] : per_minute) {
    uint64_t total = 0;
    for (const auto& [status, count] : counts) {
      statuses.insert(status);
      total += count;
    }
    highest = std::max(highest, total);
  }
  const int64_t first = per_minute.empty() ? 0 : per_minute.begin()->first;
  const int64_t last = per_minute.empty() ? 0 : per_minute.rbegin()->first;
  // Both end minutes get a bar, hence the added one: minutes 10 to 12 make three bars of 300.
  const double bar = kWidth / static_cast<double>(last - first + 1);
  std::map<std::string, const char*> colour;
  std::size_t next = 0;
  // With more than eight statuses the colours repeat from the first.
  for (const std::string& status : statuses)
    colour[status] = kColours[next++ % std::size(kColours)];
  std::string svg = fmt::format(
      "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n"
      "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"{}\" height=\"{}\" "
      "viewBox=\"0 0 {} {}\" font-family=\"sans-serif\" font-size=\"12\">\n"
      "<title>Calls per minute by status</title>\n"
      "<rect x=\"0\" y=\"0\" width=\"{}\" height=\"{}\" fill=\"white\"/>\n"
      "<text x=\"{}\" y=\"20\" font-size=\"14\">Calls per minute by status</text>\n",
      kLeft + kWidth + 160, kTop + kHeight + 50, kLeft + kWidth + 160, kTop + kHeight + 50,
      kLeft + kWidth + 160, kTop + kHeight + 50, kLeft);
  // The axes, the highest count and the first and last minute.
  svg += fmt::format(
      "<line x1=\"{0}\" y1=\"{1}\" x2=\"{0}\" y2=\"{2}\" stroke=\"black\"/>\n"
      "<line x1=\"{0}\" y1=\"{2}\" x2=\"{3}\" y2=\"{2}\" stroke=\"black\"/>\n"
      "<text x=\"{4}\" y=\"{5}\" text-anchor=\"end\">{6}</text>\n"
      "<text x=\"{4}\" y=\"{2}\" text-anchor=\"end\">0</text>\n"
      "<text x=\"{0}\" y=\"{7}\">{8}</text>\n"
      "<text x=\"{3}\" y=\"{7}\" text-anchor=\"end\">{9}</text>\n",
      kLeft, kTop, kTop + kHeight, kLeft + kWidth, kLeft - 6, kTop + 10, highest,
      kTop + kHeight + 20, xml_text(minute_text(first)), xml_text(minute_text(last)));
  for (const auto& [minute, counts] : per_minute) {
    double y = kTop + kHeight;
    // Placed by the minute and not by the position in the map, so minutes without calls stay as
    // gaps.
    const double x = kLeft + bar * static_cast<double>(minute - first);
    for (const auto& [status, count] : counts) {
      const double h = kHeight * static_cast<double>(count) / static_cast<double>(highest);
      // In SVG y grows downwards, so the top of a part is found before it is drawn. With counts 3
      // and 1 and a highest of 4, the heights are 225 and 75 and the tops 115 and 40.
      y -= h;
      svg += fmt::format(
          "<rect x=\"{:.2f}\" y=\"{:.2f}\" width=\"{:.2f}\" height=\"{:.2f}\" fill=\"{}\">"
          "<title>{}: {} call(s) of status {}</title></rect>\n",
          x, y, std::max(bar, 0.5), h, colour[status], xml_text(minute_text(minute)), count,
          xml_text(status));
    }
  }
  double legend = kTop;
  for (const std::string& status : statuses) {
    svg += fmt::format(
        "<rect x=\"{}\" y=\"{}\" width=\"12\" height=\"12\" fill=\"{}\"/>\n"
        "<text x=\"{}\" y=\"{}\">status {}</text>\n",
        kLeft + kWidth + 20, legend, colour[status], kLeft + kWidth + 38, legend + 11,
        xml_text(status));
    legend += 20;
  }
  return svg + "</svg>\n";
}

}  // namespace veltrano::cli
