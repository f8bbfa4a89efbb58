/*
 * Turns the request and result of one call into output: a full text report, a single line, a JSON
 * object or a row of CSV fields. The functions only build strings; printing and the choice of exit
 * code stay with the caller, which also decides whether a status was expected and passes that in.
 * The meaning of a status comes from a function the caller supplies, so the same code serves
 * different sets of meanings. Text forms show trimmed buffers with escapes, while JSON and the
 * dumps also keep the full width.
 */
#include "cli/call_report.h"

#include <fmt/format.h>

#include "cli/operation_names.h"
#include "cli/output_format.h"
#include "cli/text_encoding.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/operation_log_record.h"
#include "module/layouts/signed_digit_field.h"

namespace veltrano::cli {

namespace {

std::string quoted(std::span<const unsigned char> bytes, bool utf8) {
  return "\"" + escape_text(bytes, utf8) + "\"";
}

// The four-digit key number and three-character open mode as the call
// passed them.
std::string key_number_field(int key_number) {
  // The field has no terminating zero, so the string must be built with an explicit length. Key
  // number 1 shows as 0001.
  char text[4];
  layouts::DigitField<4>(text).set(static_cast<std::uint64_t>(key_number));
  return std::string(text, sizeof text);
}

std::string open_mode_field(int open_mode) {
  // The sign shares a character with the last digit, so three characters are enough: open mode -2
  // is 00r, the form the --open-mode option also names.
  char text[3];
  layouts::SignedDigitField<3>(text).set(open_mode);
  return std::string(text, sizeof text);
}

// Puts each dump line under the value column of the report, twelve characters in.
std::string indented_dump(std::span<const unsigned char> bytes) {
  std::string dump = hex_dump(bytes);
  std::string out;
  std::size_t start = 0;
  while (start < dump.size()) {
    // Relies on hex_dump ending each line with a newline. Without the last one, find would return
    // npos, npos + 1 would wrap to 0, and the loop would start again from the top without end.
    std::size_t end = dump.find('\n', start);
    out += "            " + dump.substr(start, end - start + 1);
    start = end + 1;
  }
  return out;
}

}  // namespace

// Gives the operation both as a label and as the five digits it is passed in, so operation 5 is
// followed by (00005).
std::string describe_request(const CallRequest& request) {
  return fmt::format("{} {} ({:05}) key number {} open mode {}", request.program->name,
                     operation_label(request.operation), request.operation,
                     key_number_field(request.key_number), open_mode_field(request.open_mode));
}

// When the call left the status field alone, status_number says nothing about this call, so it
// isn't looked up.
std::string status_meaning(const CallResult& result, const StatusMeaning& meaning) {
  return result.status_unchanged ? "left as passed" : meaning(result.status_number);
}

std::string describe_status(const CallResult& result, const StatusMeaning& meaning) {
  // Dashes take the place of the status so that the old value isn't mistaken for an answer.
  if (result.status_unchanged) return "------- " + status_meaning(result, meaning);
  return fmt::format("{} {}", result.status, meaning(result.status_number));
}

std::string describe_log_record(const Bytes& bytes, bool utf8) {
  // The reader gets a pointer and no length, so bytes must hold a whole operation log record.
  layouts::OperationLogRecordReader log(bytes.data());
  // Texts escaped as the records are: a byte the terminal would take for
  // something else never reaches it as it is.
  auto text = [utf8](auto field) {
    const auto trimmed = field.trimmed();
    return escape_text(bytes_of(trimmed), utf8);
  };
  std::string out;
  out += fmt::format("  program        {}\n", text(log.program_name()));
  out += fmt::format("  started        {} {}\n", std::string(log.start_date().view()),
                     std::string(log.start_time().view()));
  out += fmt::format("  ended          {} {}\n", std::string(log.end_date().view()),
                     std::string(log.end_time().view()));
  out += fmt::format("  counts         insert {} update {} delete {}\n",
                     std::string(log.insert_count().view()), std::string(log.update_count().view()),
                     std::string(log.delete_count().view()));
  out += fmt::format("  result, status {} {}\n", std::string(log.result_code().view()),
                     std::string(log.status_code().view()));
  // This one byte is escaped without the Latin-1 option, so a value above the ASCII range shows as
  // \xHH whatever the terminal can display.
  out += fmt::format("  path mode      \"{}\"\n",
                     escape_text(std::span<const unsigned char>(log.path_mode().data(), 1)));
  out +=
      fmt::format("  context 1-5    \"{}\" \"{}\" \"{}\" \"{}\" \"{}\"\n",
                  text(log.log_context_1()), text(log.log_context_2()), text(log.log_context_3()),
                  text(log.log_context_4()), text(log.log_context_5()));
  return out;
}

std::string call_report(const CallRequest& request, const CallResult& result,
                        const StatusMeaning& meaning, bool utf8) {
  std::string out;
  out += fmt::format("call        {}\n", describe_request(request));
  out += fmt::format("status      {}\n", describe_status(result, meaning));
  // The quoted text drops trailing spaces for reading; the dump below it shows the buffer at full
  // width, padding included.
  out += fmt::format("record      {}\n", quoted(trim_right(result.record), utf8));
  out += indented_dump(result.record);
  if (result.key) {
    out += fmt::format("key buffer  {}\n", quoted(trim_right(*result.key), utf8));
    out += indented_dump(*result.key);
  }
  out += fmt::format("returned    operation {} key number {} open mode {}\n", result.operation,
                     result.key_number, result.open_mode);
  // A loss is reported ahead of any record that was found, because one that was kept doesn't make
  // up for those that weren't.
  if (result.log_records_lost > 0) {
    out += fmt::format("operation log record: LOST ({} not kept; the error log says why)\n",
                       result.log_records_lost);
  } else if (result.log_record) {
    out += "operation log record\n";
    out += describe_log_record(*result.log_record, utf8);
  } else {
    out += "operation log record: none found\n";
  }
  return out;
}

// One line for each call of a run. The label is padded to twelve characters but not cut, so a
// longer one pushes the rest of its line to the right.
std::string run_line_report(int line, const CallRequest& request, const CallResult& result,
                            const StatusMeaning& meaning, bool utf8) {
  std::string out =
      fmt::format("{:>3}  {} {:<12} {}  record {}", line, request.program->name,
                  operation_label(request.operation), describe_status(result, meaning),
                  quoted(trim_right(result.record), utf8));
  // The key buffer is shown only for key number 1, the form that uses it, to keep the line short.
  // The full report, JSON and CSV give it whenever the result has one.
  if (result.key && request.key_number == 1)
    out += fmt::format(" key {}", quoted(trim_right(*result.key), utf8));
  if (result.log_records_lost > 0) out += "  LOG RECORD LOST";
  return out;
}

namespace {

// Returns finished JSON, quotes included, so callers must add it with raw; text would quote it a
// second time.
template <typename Field>
std::string field_json(const Field& field) {
  const auto trimmed = field.trimmed();
  return json_latin1(bytes_of(trimmed));
}

}  // namespace

// Dates, times and codes stay strings and so keep their leading zeros. The counts become numbers,
// so a field of 0012 is written as 12; stoll throws on a field without digits, so the counts must
// be numeric.
std::string log_record_json(const Bytes& bytes) {
  layouts::OperationLogRecordReader log(bytes.data());
  return JsonObject()
      .raw("program", field_json(log.program_name()))
      .text("start_date", std::string(log.start_date().view()))
      .text("start_time", std::string(log.start_time().view()))
      .text("end_date", std::string(log.end_date().view()))
      .text("end_time", std::string(log.end_time().view()))
      .number("inserts", std::stoll(std::string(log.insert_count().view())))
      .number("updates", std::stoll(std::string(log.update_count().view())))
      .number("deletes", std::stoll(std::string(log.delete_count().view())))
      .text("result_code", std::string(log.result_code().view()))
      .text("status_code", std::string(log.status_code().view()))
      .raw("path_mode", json_latin1(std::span<const unsigned char>(log.path_mode().data(), 1)))
      .raw("context", json_array({field_json(log.log_context_1()), field_json(log.log_context_2()),
                                  field_json(log.log_context_3()), field_json(log.log_context_4()),
                                  field_json(log.log_context_5())}))
      .str();
}

// The request's values stand at the top level as numbers, and what the program handed back stands
// under "returned" as text, so the two can be compared. Members for special cases are left out
// when they don't apply, except log_record, which is then null.
std::string call_json(int line, const CallRequest& request, const CallResult& result,
                      const StatusMeaning& meaning, bool expected) {
  JsonObject out;
  if (line > 0) out.number("line", line);
  out.text("program", request.program->name)
      .number("operation", request.operation)
      .text("operation_name", operation_label(request.operation))
      .number("key_number", request.key_number)
      .number("open_mode", request.open_mode)
      .text("status", result.status)
      .number("status_number", result.status_number)
      .text("meaning", status_meaning(result, meaning));
  if (result.status_unchanged) out.boolean("status_unchanged", true);
  // The readable record is trimmed but the hex isn't: a four-byte record "AB" with two spaces
  // gives "AB" and 41422020.
  out.boolean("expected", expected)
      .raw("record", json_latin1(trim_right(result.record)))
      .text("record_hex", hex_encode(result.record));
  if (result.key) {
    out.raw("key", json_latin1(trim_right(*result.key))).text("key_hex", hex_encode(*result.key));
  }
  out.raw("returned", JsonObject()
                          .text("operation", result.operation)
                          .text("key_number", result.key_number)
                          .text("open_mode", result.open_mode)
                          .str());
  out.raw("log_record", result.log_record ? log_record_json(*result.log_record) : "null");
  if (result.log_records_lost > 0) out.number("log_records_lost", result.log_records_lost);
  return out.str();
}

// The names must stay in the order of the values in run_csv_fields, as nothing but position ties
// them together.
std::vector<std::string> run_csv_header() {
  return {"line", "program", "operation", "status", "meaning", "expected", "record", "key"};
}

// Returns the bare values without any CSV quoting. A result without a key buffer gives an empty
// last field, so each row keeps the eight columns of the header.
std::vector<std::string> run_csv_fields(int line, const CallRequest& request,
                                        const CallResult& result, const StatusMeaning& meaning,
                                        bool expected, bool utf8) {
  auto text = [utf8](std::span<const unsigned char> bytes) {
    // Without UTF-8 the bytes pass through unchanged, one for one. With it a Latin-1 letter such
    // as 0xE9 becomes the two bytes C3 A9. Neither way are escapes used, unlike in the text
    // reports.
    return utf8 ? latin1_to_utf8(bytes) : std::string(bytes.begin(), bytes.end());
  };
  return {std::to_string(line),
          std::string(request.program->name),
          operation_label(request.operation),
          result.status,
          status_meaning(result, meaning),
          expected ? "true" : "false",
          text(trim_right(result.record)),
          result.key ? text(trim_right(*result.key)) : std::string()};
}

}  // namespace veltrano::cli
