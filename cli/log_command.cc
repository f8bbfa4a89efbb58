// veltrano log [--program P] [--last N] [--since T] [--until T]: the
// operation log as a table, newest first.
// veltrano log prune --before T: drops the oldest records of the log, those
// that started before T (whole segments of the mapped file), while writers
// go on.
// veltrano log import FILE: appends the records of a mapped log file (the
// log of an installation on LMDB, or a backup's copy) to the installation's
// log, oldest first.
//
// A record that cannot be shown (a field of digits that holds others) is
// named on standard error and skipped; the listing goes on with the rest
// (once one such frame made every listing fail with the C++ library's
// "stoi"). The dates of --since, --until and --before are checked against
// the calendar.
#include <fmt/format.h>

#include <algorithm>
#include <cctype>
#include <filesystem>
#include <system_error>
#include <vector>

#include "cli/commands.h"
#include "cli/process_io.h"
#include "cli/program_table.h"
#include "cli/tool_session.h"
#include "module/layouts/operation_log_record.h"
#include "suite/mapped_operation_log.h"

namespace veltrano::cli {

namespace {

// One object serves the table, prune and import; each run function reads only the fields that
// concern it.
struct LogOptions {
  std::string program;
  // 0 means no limit; the option's own check starts at 1, so 0 can only mean that --last was not
  // given.
  std::size_t last = 0;
  std::string since, until;  // as given
  std::string before;        // prune
  std::string file;          // import
  OutputForm form = OutputForm::kText;
};

// Whether a stamp (YYYYMMDDHHMMSShh) names a moment of the calendar: a month
// of 1 to 12, a day that the month has (29 February in a leap year only),
// hours to 23, minutes to 59, seconds to 60 (a leap second). A month or day
// of 0 stands for the start of the year or month when every digit after it
// is 0 as well (a stamp given as plain digits, "2026"). 2026-02-30 and
// 2027-13-45 were once taken, and filtered by a moment that never comes.
bool calendar_stamp(const std::string& stamp) {
  auto part = [&](std::size_t at, std::size_t length) {
    return std::stoi(stamp.substr(at, length));
  };
  if (stamp.size() != 16 || stamp.find_first_not_of("0123456789") != std::string::npos)
    return false;
  const int year = part(0, 4), month = part(4, 2), day = part(6, 2);
  auto rest_zero = [&](std::size_t from) {
    return stamp.find_first_not_of('0', from) == std::string::npos;
  };
  if (month == 0) return rest_zero(6);
  if (month > 12) return false;
  if (day == 0) return rest_zero(8);
  static constexpr int kDays[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  const bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
  const int days = kDays[month - 1] + (month == 2 && leap ? 1 : 0);
  return day <= days && part(8, 2) <= 23 && part(10, 2) <= 59 && part(12, 2) <= 60;
}

// A date and time option as a stamp of the log; empty when it was not given.
bool stamp_option(const std::string& text, const char* name, std::string* stamp,
                  GlobalOptions& global) {
  if (text.empty()) return true;
  *stamp = suite::log_stamp(text);
  if (!stamp->empty() && calendar_stamp(*stamp)) return true;
  global.fail(fmt::format("{} {}: not a date (YYYY-MM-DD, YYYY-MM-DD HH:MM or YYYY-MM-DD HH:MM:SS)",
                          name, text));
  return false;
}

// A log that cannot be used: named with what is wrong with it, and exit
// code 2 (damage found, as `file check` has it) when it is damaged.
void log_failure(const suite::OperationLog& log, const char* what, int status,
                 GlobalOptions& global) {
  const std::string damage = log.damage();
  global.fail(fmt::format("operation log {}: cannot be {}: status {} {}{}", log.where(), what,
                          status, status_text(status),
                          damage.empty() ? std::string()
                                         : ": " + damage +
                                               "; the next record written sets it aside and "
                                               "starts a new log"));
  if (!damage.empty()) global.exit_code = 2;
}

std::string upper(std::string_view text) {
  std::string out(text);
  // The cast to unsigned char matters: toupper is undefined for the negative values that bytes
  // above 127 have where char is signed.
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// "20261222" "15404412" as "2026-12-22 15:40:44.12".
std::string stamp(const std::string& date, const std::string& time) {
  // Both texts need at least six characters, since substr throws when its start lies past the end.
  return fmt::format("{}-{}-{} {}:{}:{}.{}", date.substr(0, 4), date.substr(4, 2),
                     date.substr(6, 2), time.substr(0, 2), time.substr(2, 2), time.substr(4, 2),
                     time.substr(6, 2));
}

// The digits of a count or stamp field (checked by unshowable first).
int to_int(const std::string& digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

// Why a record cannot be shown (a field that is not digits), or empty. Such
// a frame, whose CRC says it is as written (a foreign file imported as the
// old log once wrote them), is named and skipped: it never stops the
// listing of the others.
std::string unshowable(const suite::OperationLog::Entry& entry) {
  layouts::OperationLogRecordReader log(entry.record.data());
  const std::pair<const char*, std::string> fields[] = {
      {"start date", std::string(log.start_date().view())},
      {"start time", std::string(log.start_time().view())},
      {"end date", std::string(log.end_date().view())},
      {"end time", std::string(log.end_time().view())},
      {"insert count", std::string(log.insert_count().view())},
      {"update count", std::string(log.update_count().view())},
      {"delete count", std::string(log.delete_count().view())}};
  for (const auto& [name, digits] : fields) {
    if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos)
      return fmt::format("its {} is not digits", name);
  }
  return "";
}

// One record's fields as JSON or CSV show them.
struct LogFields {
  uint64_t sequence;
  std::string program, started, ended, context;
  int inserts, updates, deletes;
};

LogFields fields_of(const suite::OperationLog::Entry& entry) {
  layouts::OperationLogRecordReader log(entry.record.data());
  const bool ended = !(std::string(log.end_time().view()).substr(0, 6) == "000000" &&
                       std::string(log.end_date().view()) == "00000000");
  auto text = [](auto field) {
    const auto trimmed = field.trimmed();
    return latin1_to_utf8(bytes_of(trimmed));
  };
  return LogFields{
      entry.sequence,
      text(log.program_name()),
      stamp(std::string(log.start_date().view()), std::string(log.start_time().view())),
      ended ? stamp(std::string(log.end_date().view()), std::string(log.end_time().view()))
            : std::string(),
      text(log.log_context_1()),
      to_int(std::string(log.insert_count().view())),
      to_int(std::string(log.update_count().view())),
      to_int(std::string(log.delete_count().view()))};
}

// The end goes in raw because null must stand without quotes; a call with no end gives null here
// and an empty column in CSV.
std::string json_of(const LogFields& f) {
  return JsonObject()
      .number("seq", static_cast<int64_t>(f.sequence))
      .text("program", f.program)
      .text("started", f.started)
      .raw("ended", f.ended.empty() ? "null" : json_string(f.ended))
      .number("inserts", f.inserts)
      .number("updates", f.updates)
      .number("deletes", f.deletes)
      .text("context", f.context)
      .str();
}

// A text of the record escaped as the tool shows records (bytes_format.h).
template <typename Field>
std::string shown(const Field& field, bool utf8) {
  const auto trimmed = field.trimmed();
  return escape_text(bytes_of(trimmed), utf8);
}

std::string row(const suite::OperationLog::Entry& entry, bool utf8) {
  layouts::OperationLogRecordReader log(entry.record.data());
  std::string program = shown(log.program_name(), utf8);
  if (program.empty()) program = "(blank)";
  return fmt::format(
      "{:>6}  {:<8} {}  {}  {:>3} {:>3} {:>3}  {}", entry.sequence, program,
      stamp(std::string(log.start_date().view()), std::string(log.start_time().view())),
      std::string(log.end_time().view()).substr(0, 6) == "000000" &&
              std::string(log.end_date().view()) == "00000000"
          ? std::string("-")
          : stamp(std::string(log.end_date().view()), std::string(log.end_time().view()))
                .substr(11),
      to_int(std::string(log.insert_count().view())),
      to_int(std::string(log.update_count().view())),
      to_int(std::string(log.delete_count().view())), shown(log.log_context_1(), utf8));
}

void run_log(const LogOptions& options, GlobalOptions& global) {
  std::string since, until;
  if (!stamp_option(options.since, "--since", &since, global) ||
      !stamp_option(options.until, "--until", &until, global))
    return;
  const std::string wanted = upper(options.program);
  // The log holds the records of the module's programs: another name would
  // answer "(no records)" for a typing mistake.
  const std::vector<std::string> known = module_program_names();
  if (!wanted.empty() && std::ranges::find(known, wanted) == known.end())
    return global.fail(unknown_program_message(options.program));
  auto session = global.open_session();
  if (!session) return;
  auto log = suite::open_operation_log(session->unit(), session->settings(), session->env());
  const bool utf8 = global.text_form().utf8;
  std::vector<std::string> rows;
  std::vector<LogFields> records;
  std::vector<std::string> unshown;  // the first ten of unshown_count
  uint64_t unshown_count = 0;
  suite::OperationLog::Skipped skipped;
  int status = log->for_each(
                      true,
                      [&](const suite::OperationLog::Entry& entry) {
                        if (std::string why = unshowable(entry); !why.empty()) {
                          if (++unshown_count <= 10)
                            unshown.push_back(fmt::format("record {} ({})", entry.sequence, why));
                          return true;
                        }
                        const std::string started = suite::start_stamp(entry.record.data());
                        if (!since.empty() && started < since) return true;
                        if (!until.empty() && started >= until) return true;
                        if (!wanted.empty()) {
                          layouts::OperationLogRecordReader view(entry.record.data());
                          if (upper(view.program_name().trimmed()) != wanted) return true;
                        }
                        if (options.form == OutputForm::kText) {
                          rows.push_back(row(entry, utf8));
                        } else {
                          records.push_back(fields_of(entry));
                        }
                        const std::size_t shown = rows.size() + records.size();
                        return options.last == 0 || shown < options.last;
                      },
                      &skipped)
                   .code();
  if (status != 0) return log_failure(*log, "read", status, global);
  if (options.form == OutputForm::kJson) {
    std::vector<std::string> objects;
    for (const LogFields& f : records) objects.push_back(json_of(f));
    fmt::print("{}\n", json_array(objects));
  } else if (options.form == OutputForm::kCsv) {
    fmt::print("{}", csv_row({"seq", "program", "started", "ended", "inserts", "updates", "deletes",
                              "context"}));
    for (const LogFields& f : records)
      fmt::print("{}", csv_row({std::to_string(f.sequence), f.program, f.started, f.ended,
                                std::to_string(f.inserts), std::to_string(f.updates),
                                std::to_string(f.deletes), f.context}));
  }
  if (options.form == OutputForm::kText) {
    fmt::print("{:>6}  {:<8} {:<22}  {:<11}  {:>3} {:>3} {:>3}  {}\n", "seq", "program", "started",
               "ended", "ins", "upd", "del", "context");
    for (const std::string& line : rows) fmt::print("{}\n", line);
    if (rows.empty()) fmt::print("(no records)\n");
  }
  flush_standard_output();
  if (skipped.damaged > 0)
    fmt::print(stderr, "veltrano: operation log {}: {} damaged record(s) skipped\n",
               session->settings().operation_log_file, skipped.damaged);
  for (const std::string& record : unshown)
    fmt::print(stderr, "veltrano: operation log {}: {} cannot be shown; skipped\n",
               session->settings().operation_log_file, record);
  if (unshown_count > unshown.size())
    fmt::print(stderr,
               "veltrano: operation log {}: {} more record(s) that cannot be shown skipped\n",
               session->settings().operation_log_file, unshown_count - unshown.size());
}

void run_prune(const LogOptions& options, GlobalOptions& global) {
  std::string before;
  if (!stamp_option(options.before, "--before", &before, global)) return;
  auto session = global.open_session();
  if (!session) return;
  auto log = suite::open_operation_log(session->unit(), session->settings(), session->env());
  suite::OperationLog::Pruned pruned;
  if (int status = log->prune_before(before, &pruned).code(); status != 0)
    return log_failure(*log, "pruned", status, global);
  if (dynamic_cast<suite::MappedOperationLog*>(log.get()) != nullptr) {
    fmt::print("{} segment(s) dropped, {} record(s)\n", pruned.segments, pruned.records);
  } else {
    fmt::print("{} record(s) dropped\n", pruned.records);
  }
  if (pruned.stopped_by_writer)
    fmt::print("an older segment is still a writer's window; it goes on a later prune\n");
}

void run_import(const LogOptions& options, GlobalOptions& global) {
  std::error_code error;
  const std::filesystem::path file = std::filesystem::absolute(options.file, error);
  if (error || !std::filesystem::is_regular_file(file, error))
    return global.fail(fmt::format("{}: no such file", options.file));
  auto session = global.open_session();
  if (!session) return;
  auto log = suite::open_operation_log(session->unit(), session->settings(), session->env());
  if (int status = log->create().code(); status != 0)
    return log_failure(*log, "opened", status, global);
  // Reading a log while appending its records to it would never end.
  if (auto* mapped = dynamic_cast<suite::MappedOperationLog*>(log.get());
      mapped != nullptr && std::filesystem::equivalent(file, mapped->path(), error))
    return global.fail(
        fmt::format("{}: is the installation's own operation log; nothing imported", options.file));
  suite::MappedOperationLog source(session->unit(), session->settings(), session->env(), file);
  uint64_t copied = 0;
  suite::OperationLog::Skipped skipped;
  const int status = suite::copy_log_records(source, *log, &copied, &skipped).code();
  fmt::print("{} record(s) imported from {} into {}\n", copied, options.file, log->where());
  flush_standard_output();
  if (skipped.damaged > 0)
    fmt::print(stderr, "veltrano: {}: {} damaged record(s) skipped\n", options.file,
               skipped.damaged);
  if (status != 0) {
    const std::string damage = !source.damage().empty() ? source.damage() : log->damage();
    global.fail(fmt::format("{}: the import stopped: status {} {}{}", options.file, status,
                            status_text(status), damage.empty() ? std::string() : ": " + damage));
    if (!damage.empty()) global.exit_code = 2;
  }
}

}  // namespace

// The callbacks run after this function has returned, so they share ownership of the options. They
// hold global by reference, so it must outlive the parsing.
void add_log_command(CLI::App& app, GlobalOptions& global) {
  auto options = std::make_shared<LogOptions>();
  CLI::App* log = app.add_subcommand(
      "log",
      "Show the operation log as a table, newest first: sequence, program, start and end of the "
      "call, insert/update/delete counts, and the caller's context.");
  log->add_option("--program", options->program,
                  "Only the records of this program (KOVIA03, KOVIR01, ...)")
      ->option_text("P");
  log->add_option("--last", options->last, "Only the newest N records")
      ->option_text("N")
      ->check(whole_number(1, 1000000000));
  add_format_option(*log, &options->form, true);
  log->add_option("--since", options->since,
                  "Only the records of calls started at or after T (YYYY-MM-DD[ HH:MM[:SS]])")
      ->option_text("T");
  log->add_option("--until", options->until, "Only the records of calls started before T")
      ->option_text("T");
  CLI::App* prune = log->add_subcommand(
      "prune",
      "Drop the log's oldest records, those that started before a date, up to the first that "
      "did not; writers may go on meanwhile. The mapped file drops whole segments, and its "
      "newest segment always stays.");
  prune->add_option("--before", options->before, "The date (YYYY-MM-DD[ HH:MM[:SS]])")
      ->option_text("T")
      ->required();
  prune->callback([options, &global] { run_prune(*options, global); });
  CLI::App* import = log->add_subcommand(
      "import",
      "Append the records of a mapped operation log file (OPLOG.DAT of an installation on the "
      "LMDB store, or of a backup) to this installation's log, oldest first, each with a new "
      "sequence; the file is left as it is. The way to bring a log along when an installation "
      "moves to a PostgreSQL server.");
  import->add_option("FILE", options->file, "The log file to import")
      ->option_text("FILE")
      ->required();
  import->callback([options, &global] { run_import(*options, global);
});
// None or one: a bare log shows the table, and prune and import cannot be given together.
log->require_subcommand(0, 1);
// CLI11 runs this callback for the subcommands too; without the test, a prune or an import would
// also print the table.
log->callback([options, &global, prune, import] {
  if (!prune->parsed() && !import->parsed()) run_log(*options, global);
});
}  // namespace veltrano::cli

}  // namespace veltrano::cli
