#include "cli/tool_session.h"

#include <fmt/format.h>

#include <cctype>
#include <cstdlib>
#include <cstring>

#include "module/layouts/common_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/integer_field.h"
#include "module/layouts/operation_log_record.h"
#include "module/layouts/program_interface.h"
#include "module/layouts/signed_digit_field.h"
#include "platform/os/env.h"
#include "suite/operation_log.h"
#include "veltrano/runtime.h"

namespace veltrano::cli {

namespace {

constexpr const char* kModuleLibrary = "Veltrano.dll";

std::string field_text(const unsigned char* bytes, std::size_t width) {
  return std::string(reinterpret_cast<const char*>(bytes), width);
}

// The newest operation log record of the program, if it is the newest of all.
std::optional<Bytes> newest_log_record(runtime::RunUnit& unit, const suite::Settings& settings,
                                       os::Env& env, std::string_view program) {
  auto log = suite::open_operation_log(unit, settings, env);
  std::optional<Bytes> found;
  log->for_each(true, [&](const suite::OperationLog::Entry& entry) {
    layouts::OperationLogRecordReader view(entry.record.data());
    // The program writes its name in mixed case; a blank name is a get next.
    std::string name(view.program_name().trimmed());
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    if (name.empty() || name == program) found = Bytes(entry.record.begin(), entry.record.end());
    return false;
  });
  return found;
}

}  // namespace

// Reads up to 16 digits, year to hundredths, and fills missing ones at the end with zeros:
// 20240315 is midnight on 15 March 2024. Month and day have no valid zero, so 2024 alone is
// refused, and so is an empty text.
std::optional<runtime::ClockReading> parse_fixed_clock(std::string_view text) {
  if (text.size() > 16) return std::nullopt;
  std::string digits(text);
  for (char c : digits) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
  }
  digits.resize(16, '0');
  // stoi() cannot throw here: the text is 16 digits by now and a part is at most 4 long.
  auto part = [&](std::size_t at, std::size_t n) { return std::stoi(digits.substr(at, n)); };
  runtime::ClockReading reading{part(0, 4),  part(4, 2),  part(6, 2), part(8, 2),
                                part(10, 2), part(12, 2), part(14, 2)};
  if (reading.month < 1 || reading.month > 12 || reading.day < 1 || reading.day > 31 ||
      reading.hour > 23 || reading.minute > 59 || reading.second > 59)
    return std::nullopt;
  return reading;
}

bool ToolSession::open(os::Env& env, const std::filesystem::path& data_directory,
                       std::unique_ptr<ToolSession>* out, std::string* error) {
  std::unique_ptr<ToolSession> session(new ToolSession(env));
  if (auto fixed = env.environment_variable("VELTRANO_FIXED_CLOCK"); fixed && !fixed->empty()) {
    auto reading = parse_fixed_clock(*fixed);
    if (!reading) {
      *error = fmt::format("VELTRANO_FIXED_CLOCK '{}' is not YYYYMMDDHHMMSShh", *fixed);
      return false;
    }
    session->unit_.set_clock([r = *reading] { return r; });
  }
  suite::Status status = suite::Installation::open(env, data_directory, &session->installation_);
  if (!status.ok()) {
    *error = status.message();
    return false;
  }
  session->scope_.emplace(session->unit_);
  status = session->installation_->start(session->unit_);
  if (!status.ok()) {
    *error = status.message();
    return false;
  }
  if (session->unit_.locate_library(kModuleLibrary) != 0) {
    *error =
        fmt::format("the module library ({}, libveltrano.so) is not on the library search path",
                    kModuleLibrary);
    return false;
  }
  session->common_area_.assign(layouts::CommonArea::kSize, ' ');
  layouts::CommonArea common(session->common_area_.data());
  common.record_manager_context_number().set(0);
  common.case_length().set(0);
  common.case_result().set(0);
  common.fatal_error_flag().set("N");
  common.log_context_1().set("VELTRANO");
  *out = std::move(session);
  return true;
}

ToolSession::~ToolSession() {
  // The programs close their files while the record manager and the
  // services are still there.
  unit_.release_all_states();
  // Null, for one, when open() gave up on the fixed clock.
  if (installation_) installation_->stop();
  scope_.reset();
}

bool ToolSession::transaction(int operation, int* status, std::string* error) {
  veltrano_entry* btrv = unit_.lookup("_BTRV");
  if (btrv == nullptr) {
    *error = "the record manager is not in the run unit";
    return false;
  }
  int16_t op = static_cast<int16_t>(operation), st = 0, key_number = 0;
  uint16_t length = 0;
  unsigned char position[128] = {};
  char context_text[15];
  std::memset(context_text, ' ', sizeof context_text);
  int16_t context_number = 0;
  void* argv[] = {&op,     &st,         position,     nullptr,        &length,
                  nullptr, &key_number, context_text, &context_number};
  unit_.call(btrv, 9, argv);
  *status = st;
  return true;
}

bool ToolSession::call(const CallRequest& request, CallResult* result, std::string* error) {
  const ProgramInfo& program = *request.program;
  auto [it, fresh] = buffers_.try_emplace(std::string(program.name));
  Buffers& buffers = it->second;
  if (fresh) {
    buffers.record.assign(program.record_length, ' ');
    buffers.key.assign(program.key_buffer_length, ' ');
  }
  if (request.record) buffers.record = *request.record;
  if (request.key) buffers.key = *request.key;

  installation_->apply_call_settings(common_area_.data());
  const uint64_t lost_before = installation_->lost_log_records();
  unsigned char operation[5], status[7], key_number[4], open_mode[3];
  layouts::DigitField<5>(operation).set(static_cast<std::uint64_t>(request.operation));
  // Spaces, which no program's status is: a status the program leaves as
  // it came is told as such instead of passing for a success.
  std::memset(status, ' ', sizeof status);
  layouts::DigitField<4>(key_number).set(static_cast<std::uint64_t>(request.key_number));
  layouts::SignedDigitField<3>(open_mode).set(request.open_mode);

  std::string name(program.name);
  if (program.parameters == 7) {
    void* argv[] = {
        common_area_.data(), operation, buffers.record.data(), buffers.key.data(), status,
        key_number,          open_mode};
    veltrano_call(name.c_str(), 7, argv);
  } else {
    void* argv[] = {common_area_.data(), operation, buffers.record.data(), status,
                    key_number,          open_mode};
    veltrano_call(name.c_str(), 6, argv);
  }

  CallResult out;
  out.status = field_text(status, 7);
  out.status_unchanged = out.status == std::string(7, ' ');
  out.status_number =
      out.status_unchanged ? 0 : static_cast<int>(layouts::DigitFieldReader<7>(status).get());
  out.operation = field_text(operation, 5);
  out.key_number = field_text(key_number, 4);
  out.open_mode = field_text(open_mode, 3);
  out.record = buffers.record;
  if (program.parameters == 7) out.key = buffers.key;
  out.log_records_lost = static_cast<int>(installation_->lost_log_records() - lost_before);
  if (out.log_records_lost == 0)
    out.log_record = newest_log_record(unit_, settings(), *env_, program.name);
  *result = std::move(out);
  (void)error;
  return true;
}

std::size_t ToolSession::creation_path_width() {
  return layouts::parameter_width("KOVIR01", "file_path");
}

ToolSession::CreationResult ToolSession::create_file(const CreationCall& request) {
  installation_->apply_call_settings(common_area_.data());
  const uint64_t lost_before = installation_->lost_log_records();
  auto text_field = [](std::string_view text, std::size_t width) {
    std::string field(text.substr(0, width));
    field.resize(width, ' ');
    return field;
  };
  // The caller's name as a file-access program writes it: "Kovia03 ".
  std::string caller = request.program_id;
  for (std::size_t i = 1; i < caller.size(); ++i)
    caller[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(caller[i])));
  std::string caller_name = text_field(caller, layouts::parameter_width("KOVIR01", "caller_name"));
  std::string program_id =
      text_field(request.program_id, layouts::parameter_width("KOVIR01", "program_id"));
  std::string path = text_field(request.path, creation_path_width());
  unsigned char record_length[2], page_size[2];
  layouts::IntegerField(record_length).set(static_cast<std::uint16_t>(request.record_length));
  layouts::IntegerField(page_size).set(static_cast<std::uint16_t>(request.page_size));
  char result[2] = {'0', '0'};
  void* argv[] = {common_area_.data(),
                  caller_name.data(),
                  program_id.data(),
                  path.data(),
                  record_length,
                  page_size,
                  result};
  veltrano_call("KOVIR01", 7, argv);
  CreationResult out;
  out.result.assign(result, 2);
  out.log_records_lost = static_cast<int>(installation_->lost_log_records() - lost_before);
  if (out.log_records_lost == 0)
    out.log_record = newest_log_record(unit_, settings(), *env_, "KOVIR01");
  return out;
}

}  // namespace veltrano::cli
