// veltrano log [--program P] [--last N]: the operation log as a table,
// oldest first.
#include <fmt/format.h>

#include <cctype>
#include <deque>

#include "cli/commands.h"
#include "cli/tool_session.h"
#include "module/frame/operation_log_record.h"
#include "platform/suite/operation_log.h"
#include "platform/suite/status_text.h"

namespace veltrano::cli {

namespace {

struct LogOptions {
  std::string program;
  std::size_t last = 0;
};

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

template <typename Field>
std::string digits(const Field& field) {
  return std::string(reinterpret_cast<const char*>(field.data()), Field::kWidth);
}

// "20261222" "15404412" as "2026-12-22 15:40:44.12".
std::string stamp(const std::string& date, const std::string& time) {
  return fmt::format("{}-{}-{} {}:{}:{}.{}", date.substr(0, 4), date.substr(4, 2),
                     date.substr(6, 2), time.substr(0, 2), time.substr(2, 2), time.substr(4, 2),
                     time.substr(6, 2));
}

int to_int(const std::string& digits) {
  return std::stoi(digits);
}

std::string row(const suite::OperationLog::Entry& entry) {
  auto record = entry.record;
  frame::OperationLogRecord log(record.data());
  std::string program(log.program_name().trimmed());
  if (program.empty()) program = "(blank)";
  return fmt::format(
      "{:>6}  {:<8} {}  {}  {:>3} {:>3} {:>3}  {}", entry.sequence, program,
      stamp(digits(log.start_date()), digits(log.start_time())),
      digits(log.end_time()).substr(0, 6) == "000000" && digits(log.end_date()) == "00000000"
          ? std::string("-")
          : stamp(digits(log.end_date()), digits(log.end_time())).substr(11),
      to_int(digits(log.insert_count())), to_int(digits(log.update_count())),
      to_int(digits(log.delete_count())), log.log_context_1().trimmed());
}

void run_log(const LogOptions& options, GlobalOptions& global) {
  auto session = global.open_session();
  if (!session) return;
  suite::OperationLog log(session->unit(), session->settings());
  const std::string wanted = upper(options.program);
  std::deque<std::string> rows;
  int status = log.for_each(false, [&](const suite::OperationLog::Entry& entry) {
    if (!wanted.empty()) {
      auto record = entry.record;
      frame::OperationLogRecord view(record.data());
      if (upper(view.program_name().trimmed()) != wanted) return true;
    }
    rows.push_back(row(entry));
    if (options.last > 0 && rows.size() > options.last) rows.pop_front();
    return true;
  });
  if (status != 0)
    return global.fail(fmt::format("operation log {}: cannot be read: status {} {}",
                                   session->settings().operation_log_file, status,
                                   status_text(status)));
  fmt::print("{:>6}  {:<8} {:<22}  {:<11}  {:>3} {:>3} {:>3}  {}\n", "seq", "program", "started",
             "ended", "ins", "upd", "del", "context");
  for (const std::string& line : rows) fmt::print("{}\n", line);
  if (rows.empty()) fmt::print("(no records)\n");
}

}  // namespace

void add_log_command(CLI::App& app, GlobalOptions& global) {
  auto options = std::make_shared<LogOptions>();
  CLI::App* log = app.add_subcommand(
      "log",
      "Show the operation log as a table, oldest first: sequence, program, start and end of the "
      "call, insert/update/delete counts, and the caller's context.");
  log->add_option("--program", options->program,
                  "Only the records of this program (KOVIA03, KOVIR01, ...)")
      ->option_text("P");
  log->add_option("--last", options->last, "Only the last N records")
      ->option_text("N")
      ->check(whole_number(1, 1000000000));
  log->callback([options, &global] { run_log(*options, global); });
}

}  // namespace veltrano::cli
