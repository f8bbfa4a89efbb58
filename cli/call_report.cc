#include "cli/call_report.h"

#include <fmt/format.h>

#include "cli/operation_names.h"
#include "module/frame/operation_log_record.h"

namespace veltrano::cli {

namespace {

std::string quoted(std::span<const unsigned char> bytes) {
  return "\"" + escape_text(bytes) + "\"";
}

// The four-digit key number and three-character open mode as the call
// passed them.
std::string key_number_field(int key_number) {
  return fmt::format("{:04}", key_number);
}

std::string open_mode_field(int open_mode) {
  if (open_mode >= 0) return fmt::format("{:03}", open_mode);
  int magnitude = -open_mode;
  return fmt::format("{:02}{}", magnitude / 10, static_cast<char>('p' + magnitude % 10));
}

std::string indented_dump(std::span<const unsigned char> bytes) {
  std::string dump = hex_dump(bytes);
  std::string out;
  std::size_t start = 0;
  while (start < dump.size()) {
    std::size_t end = dump.find('\n', start);
    out += "            " + dump.substr(start, end - start + 1);
    start = end + 1;
  }
  return out;
}

}  // namespace

std::string describe_request(const CallRequest& request) {
  return fmt::format("{} {} ({:05}) key number {} open mode {}", request.program->name,
                     operation_label(request.operation), request.operation,
                     key_number_field(request.key_number), open_mode_field(request.open_mode));
}

std::string describe_status(const CallResult& result, const StatusMeaning& meaning) {
  return fmt::format("{} {}", result.status, meaning(result.status_number));
}

std::string describe_log_record(const Bytes& bytes) {
  Bytes copy = bytes;
  frame::OperationLogRecord log(copy.data());
  auto text = [](auto field) { return std::string(field.trimmed()); };
  auto digits = [](auto field) {
    return std::string(reinterpret_cast<const char*>(field.data()), decltype(field)::kWidth);
  };
  std::string out;
  out += fmt::format("  program        {}\n", text(log.program_name()));
  out +=
      fmt::format("  started        {} {}\n", digits(log.start_date()), digits(log.start_time()));
  out += fmt::format("  ended          {} {}\n", digits(log.end_date()), digits(log.end_time()));
  out += fmt::format("  counts         insert {} update {} delete {}\n", digits(log.insert_count()),
                     digits(log.update_count()), digits(log.delete_count()));
  out +=
      fmt::format("  result, status {} {}\n", digits(log.result_code()), digits(log.status_code()));
  out += fmt::format("  path mode      \"{}\"\n",
                     escape_text(std::span<const unsigned char>(log.path_mode().data(), 1)));
  out +=
      fmt::format("  context 1-5    \"{}\" \"{}\" \"{}\" \"{}\" \"{}\"\n",
                  text(log.log_context_1()), text(log.log_context_2()), text(log.log_context_3()),
                  text(log.log_context_4()), text(log.log_context_5()));
  return out;
}

std::string call_report(const CallRequest& request, const CallResult& result,
                        const StatusMeaning& meaning) {
  std::string out;
  out += fmt::format("call        {}\n", describe_request(request));
  out += fmt::format("status      {}\n", describe_status(result, meaning));
  out += fmt::format("record      {}\n", quoted(trim_right(result.record)));
  out += indented_dump(result.record);
  if (result.key) {
    out += fmt::format("key buffer  {}\n", quoted(trim_right(*result.key)));
    out += indented_dump(*result.key);
  }
  out += fmt::format("returned    operation {} key number {} open mode {}\n", result.operation,
                     result.key_number, result.open_mode);
  if (result.log_records_lost > 0) {
    out += fmt::format("operation log record: LOST ({} not kept; the error log says why)\n",
                       result.log_records_lost);
  } else if (result.log_record) {
    out += "operation log record\n";
    out += describe_log_record(*result.log_record);
  } else {
    out += "operation log record: none found\n";
  }
  return out;
}

std::string run_line_report(int line, const CallRequest& request, const CallResult& result,
                            const StatusMeaning& meaning) {
  std::string out =
      fmt::format("{:>3}  {} {:<12} {}  record {}", line, request.program->name,
                  operation_label(request.operation), describe_status(result, meaning),
                  quoted(trim_right(result.record)));
  if (result.key && request.key_number == 1)
    out += fmt::format(" key {}", quoted(trim_right(*result.key)));
  if (result.log_records_lost > 0) out += "  LOG RECORD LOST";
  return out;
}

}  // namespace veltrano::cli
