// veltrano stats [--since T] [--until T] [--program P] [--chart FILE.svg]:
// the calls of the operation log counted by program, operation and status,
// with their times from each record's start and end stamps (median, 99th
// percentile, maximum), as a table, CSV or JSON; --chart draws the calls
// per minute by status as an SVG picture.
//
// The log record holds no operation code: the operation is the one its
// counts name (insert, update, delete), else "other" (reads, closes). The
// status is the record's status field as the call wrote it. A call whose
// record has no end stamp yet is counted, and left out of the times. The
// stamps are hundredths of a second, and so are the times.
#include <fmt/format.h>

#include <algorithm>
#include <cstdint>
#include <map>
#include <set>
#include <tuple>
#include <vector>

#include "cli/call_stats.h"
#include "cli/commands.h"
#include "cli/log_reading.h"
#include "cli/process_io.h"
#include "cli/tool_session.h"
#include "module/layouts/operation_log_record.h"
#include "platform/os/env.h"
#include "platform/os/path_text.h"

namespace veltrano::cli {

namespace {

// Filled by the parser before run_stats reads it. An empty text means the option was not given; an
// empty chart means no picture is drawn.
struct StatsOptions {
  std::string program, since, until, chart;
  OutputForm form = OutputForm::kText;
};

// Reads the log once, adding each shown call to its group, to the total and to its minute, then
// prints the table in the chosen form, draws the chart if asked, and ends with notes on skipped
// records. Nothing is printed before the reading is over, so a log that fails midway gives no
// partial table.
void run_stats(const StatsOptions& options, GlobalOptions& global) {
  LogFilter filter;
  if (!log_filter(options.since, options.until, options.program, &filter, global)) return;
  auto session = global.open_session();
  if (!session) return;
  auto log = suite::open_operation_log(session->unit(), session->settings(), session->env());
  std::map<GroupKey, Group> groups;
  Group total;
  PerMinute per_minute;
  uint64_t unshown = 0;
  suite::OperationLog::Skipped skipped;
  const int status =
      log->for_each(
             false,
             [&](const suite::OperationLog::Entry& entry) {
               layouts::OperationLogRecordReader record(entry.record.data());
               const std::string status_digits(record.status_code().view());
               // This test comes before the filter, because the filter needs readable fields. So
               // the number of unshown records is for the whole log read, not for the chosen
               // program or period.
               if (!unshowable(entry).empty() ||
                   status_digits.find_first_not_of("0123456789") != std::string::npos) {
                 ++unshown;
                 return true;
               }
               if (!filter.matches(entry)) return true;
               // Upper case puts names that differ only in case into one group; a blank name gets
               // a visible label in the output.
               std::string program = upper(record.program_name().trimmed());
               if (program.empty()) program = "(blank)";
               // The first count above zero decides, in this order: a record with no inserts, 2
               // updates and 1 delete counts as an update.
               const char* operation =
                   to_int(std::string(record.insert_count().view())) > 0   ? "insert"
                   : to_int(std::string(record.update_count().view())) > 0 ? "update"
                   : to_int(std::string(record.delete_count().view())) > 0 ? "delete"
                                                                           : "other";
               // The map makes the group at its first call and keeps the keys sorted, so the rows
               // come out by program, then operation, then status.
               Group& group = groups[{program, operation, status_digits}];
               ++group.calls;
               ++total.calls;
               const std::string start_date(record.start_date().view()),
                   start_time(record.start_time().view()), end_date(record.end_date().view()),
                   end_time(record.end_time().view());
               const int64_t started = hundredths(start_date, start_time);
               // A minute has 60 * 100 = 6000 hundredths, so starts at 5999 and 6000 fall into
               // minutes 0 and 1. This stands before the test for an end stamp, so unfinished
               // calls are in the chart too.
               per_minute[started / 6000][status_digits]++;
               // An end date of zeros marks a call without an end stamp. It is already in calls,
               // so calls less unfinished is the number of times behind the median.
               if (end_date == "00000000") {
                 ++group.unfinished;
                 ++total.unfinished;
                 return true;
               }
               // The stamps are clock readings, and a clock set back can put the end before the
               // start: a difference of -10 is taken as 0.
               const int64_t took = std::max<int64_t>(0, hundredths(end_date, end_time) - started);
               group.times.push_back(took);
               total.times.push_back(took);
               return true;
             },
             &skipped)
          .code();
  if (status != 0) return log_failure(*log, "read", status, global);

  // The total keeps its own list of times, since a median or percentile of the whole cannot be
  // worked out from those of the groups.
  const Times all = times_of(total);
  if (options.form == OutputForm::kJson) {
    auto times_json = [](JsonObject& object, const Group& group, const Times& t) {
      object.number("calls", static_cast<int64_t>(group.calls))
          .number("unfinished", static_cast<int64_t>(group.unfinished));
      // Without a finished call there is no time to give. The keys stay, with null as their value,
      // so a reader finds the same keys in each object.
      if (t.any) {
        object.raw("median_s", seconds(t.median))
            .raw("p99_s", seconds(t.p99))
            .raw("max_s", seconds(t.max));
      } else {
        object.raw("median_s", "null").raw("p99_s", "null").raw("max_s", "null");
      }
    };
    std::vector<std::string> rows;
    for (auto& [key, group] : groups) {
      JsonObject object;
      object.text("program", std::get<0>(key))
          .text("operation", std::get<1>(key))
          .text("status", std::get<2>(key));
      times_json(object, group, times_of(group));
      rows.push_back(object.str());
    }
    JsonObject totals;
    times_json(totals, total, all);
    fmt::print("{}\n",
               JsonObject().raw("groups", json_array(rows)).raw("total", totals.str()).str());
  } else if (options.form == OutputForm::kCsv) {
    fmt::print("{}", csv_row({"program", "operation", "status", "calls", "unfinished", "median_s",
                              "p99_s", "max_s"}));
    auto csv = [](const std::string& program, const std::string& operation,
                  const std::string& status_text, const Group& group, const Times& t) {
      return csv_row({program, operation, status_text, std::to_string(group.calls),
                      std::to_string(group.unfinished), t.any ? seconds(t.median) : "",
                      t.any ? seconds(t.p99) : "", t.any ? seconds(t.max) : ""});
    };
    for (auto& [key, group] : groups)
      fmt::print("{}",
                 csv(std::get<0>(key), std::get<1>(key), std::get<2>(key), group, times_of(group)));
    // The total is a row like the others, with empty operation and status, and is written even
    // when there are no groups. Whoever adds up the calls column must leave it out.
    fmt::print("{}", csv("(all)", "", "", total, all));
  } else {
    fmt::print("{:<8}  {:<9}  {:<7}  {:>8}  {:>10}  {:>8}  {:>8}  {:>8}\n", "program", "operation",
               "status", "calls", "unfinished", "median", "p99", "max");
    auto line = [](const std::string& program, const std::string& operation,
                   const std::string& status_text, const Group& group, const Times& t) {
      fmt::print("{:<8}  {:<9}  {:<7}  {:>8}  {:>10}  {:>8}  {:>8}  {:>8}\n", program, operation,
                 status_text, group.calls, group.unfinished, t.any ? seconds(t.median) : "-",
                 t.any ? seconds(t.p99) : "-", t.any ? seconds(t.max) : "-");
    };
    for (auto& [key, group] : groups)
      line(std::get<0>(key), std::get<1>(key), std::get<2>(key), group, times_of(group));
    // The text form says that nothing was found, where CSV and JSON give a total of zero calls.
    if (groups.empty()) {
      fmt::print("(no records)\n");
    } else {
      line("(all)", "", "", total, all);
      fmt::print("times in seconds, from each record's start and end stamps (hundredths)\n");
    }
  }
  // The picture comes after the table, so a file that cannot be written does not cost the user the
  // counts.
  if (!options.chart.empty()) {
    const os::Status written =
        os::write_owner_only_file(global.env, options.chart, chart_svg(per_minute));
    if (!written.ok())
      return global.fail(
          fmt::format("{}: cannot be written: {}", options.chart, os::reason(written)));
    // Standard output is flushed before writing to standard error, so the notes follow the table
    // when both go to one terminal. The span in the note counts both end minutes and the empty
    // ones between: first 600 and last 603 make 4.
    flush_standard_output();
    fmt::print(stderr, "veltrano: {}: calls per minute by status, {} minute(s)\n", options.chart,
               per_minute.empty() ? 0 : per_minute.rbegin()->first - per_minute.begin()->first + 1);
  }
  flush_standard_output();
  // Damaged records are counted by the log itself, unreadable ones by the callback above. Both are
  // only notes here and leave the exit code alone.
  if (skipped.damaged > 0)
    fmt::print(stderr, "veltrano: operation log {}: {} damaged record(s) skipped\n", log->where(),
               skipped.damaged);
  if (unshown > 0)
    fmt::print(stderr, "veltrano: operation log {}: {} record(s) that cannot be read skipped\n",
               log->where(), unshown);
}

}  // namespace

// The parser fills the options after this function has returned, so the callback shares their
// ownership; global is held by reference and must outlive the parser.
void add_stats_command(CLI::App& app, GlobalOptions& global) {
  auto options = std::make_shared<StatsOptions>();
  CLI::App* stats = app.add_subcommand(
      "stats",
      "Count the calls of the operation log by program, operation (insert, update, delete, or "
      "other) and status, with their times from the records' start and end stamps: median, "
      "99th percentile and maximum, in seconds.");
  stats->add_option("--program", options->program, "Only the calls of this program")
      ->option_text("P");
  stats
      ->add_option("--since", options->since,
                   "Only the calls started at or after T (YYYY-MM-DD[ HH:MM[:SS]])")
      ->option_text("T");
  stats->add_option("--until", options->until, "Only the calls started before T")->option_text("T");
  stats
      ->add_option("--chart", options->chart,
                   "Also draw the calls per minute by status into FILE (an SVG picture)")
      ->option_text("FILE.svg");
  add_format_option(*stats, &options->form, true);
  stats->callback([options, &global] { run_stats(*options, global); });
}

}  // namespace veltrano::cli
