// The calls of the operation log counted as `veltrano stats` shows them:
// by program, operation and status, with the times between each record's
// start and end stamps (median, 99th percentile at the nearest rank,
// maximum), and the calls per minute by status drawn as an SVG picture.
//
// Thread safety: none; pure values.
#ifndef VELTRANO_CLI_CALL_STATS_H_
#define VELTRANO_CLI_CALL_STATS_H_

#include <cstdint>
#include <map>
#include <string>
#include <tuple>
#include <vector>

namespace veltrano::cli {

// A date (YYYYMMDD) and time (HHMMSShh) of the log as hundredths of a
// second since 1970. REQUIRES: digits.
int64_t hundredths(const std::string& date, const std::string& time);

// "2026-01-02 09:30" of a minute since 1970.
std::string minute_text(int64_t minute);

// "0.12": hundredths as seconds.
std::string seconds(int64_t value);

struct Group {
  uint64_t calls = 0, unfinished = 0;
  std::vector<int64_t> times;  // hundredths
};

// program, operation, status
using GroupKey = std::tuple<std::string, std::string, std::string>;

struct Times {
  bool any = false;  // a call with both stamps
  int64_t median = 0, p99 = 0, max = 0;
};

// The times of a group (sorting its list).
Times times_of(Group& group);

// Calls per minute since 1970, by status.
using PerMinute = std::map<int64_t, std::map<std::string, uint64_t>>;

// The calls per minute by status as an SVG picture: a bar a minute from
// the first call's minute to the last's, its parts by status, stacked.
std::string chart_svg(const PerMinute& per_minute);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_CALL_STATS_H_
