/*
 * Turns the texts and bytes an operator gave into a CallRequest, or into one message saying why
 * that cannot be done. build_request looks up the program first, because the lengths of the record
 * and key buffer, and whether a key is taken at all, depend on it. The other fields are then
 * checked in turn, and the first that fails ends the work.
 */
#include "cli/call_request.h"

#include <fmt/format.h>

#include <cctype>

#include "cli/operation_names.h"
#include "module/layouts/signed_digit_field.h"

namespace veltrano::cli {

namespace {

bool all_digits(std::string_view text) {
  // An empty text counts as no number, so a lone "-" fails as an open mode.
  if (text.empty()) return false;
  for (char c : text) {
    if (!std::isdigit(static_cast<unsigned char>(c))) return false;
  }
  return true;
}

// No overflow check is made here: the callers pass digits that all_digits accepted, at most four
// of them.
int to_int(std::string_view digits) {
  int value = 0;
  for (char c : digits) value = value * 10 + (c - '0');
  return value;
}

}  // namespace

std::optional<int> parse_open_mode(std::string_view text) {
  // The field form is tested first; it ends in a letter from p to y, which the integer path below
  // would refuse.
  if (text.size() == 3 && all_digits(text.substr(0, 2)) && text[2] >= 'p' && text[2] <= 'y')
    return static_cast<int>(layouts::SignedDigitFieldReader<3>(text.data()).get());
  bool minus = !text.empty() && text[0] == '-';
  std::string_view digits = minus ? text.substr(1) : text;
  if (!all_digits(digits) || digits.size() > 3) return std::nullopt;
  int value = to_int(digits);
  // The sign takes one of the three characters, so "-99" passes and "-100" does not, while "999"
  // passes without a sign.
  if (minus && value > 99) return std::nullopt;
  return minus ? -value : value;
}

bool build_request(const RequestFields& fields, CallRequest* out, std::string* error) {
  const ProgramInfo* program = find_program(fields.program);
  if (program == nullptr) {
    std::string name(fields.program);
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    *error = name == "KOVIR01" ? "KOVIR01 takes a program, not an operation: 'veltrano call "
                                 "KOVIR01 PROGRAM' creates the program's data file"
                               : unknown_program_message(fields.program);
    return false;
  }
  auto operation = parse_operation(fields.operation);
  if (!operation) {
    *error = fmt::format(
        "'{}' is not an operation (a number up to 65535 or a name such as "
        "get-equal)",
        fields.operation);
    if (auto near = nearest_operation_name(fields.operation))
      *error += fmt::format("; did you mean '{}'?", *near);
    return false;
  }
  // Filled locally and moved to *out at the end, so a failed check leaves the caller's request
  // untouched.
  CallRequest request;
  request.program = program;
  request.operation = *operation;
  if (fields.record) {
    Bytes record;
    std::string why;
    if (!fit_to_field(*fields.record, program->record_length, &record, &why)) {
      *error = fmt::format("record: {}-byte record of {}", why, program->name);
      return false;
    }
    request.record = std::move(record);
  }
  if (fields.key) {
    if (program->parameters != 7) {
      *error =
          fmt::format("{} takes no key buffer (only {} do)", program->name, key_buffer_programs());
      return false;
    }
    Bytes key;
    std::string why;
    if (!fit_to_field(*fields.key, program->key_buffer_length, &key, &why)) {
      *error = fmt::format("key: {}-byte key buffer of {}", why, program->name);
      return false;
    }
    request.key = std::move(key);
  }
  if (fields.key_number) {
    // Four digits keep the value within 0 to 9999; leading zeros pass, so "0012" gives 12.
    if (!all_digits(*fields.key_number) || fields.key_number->size() > 4) {
      *error =
          fmt::format("key number '{}' is not a number of up to four digits", *fields.key_number);
      return false;
    }
    request.key_number = to_int(*fields.key_number);
  }
  if (fields.open_mode) {
    auto mode = parse_open_mode(*fields.open_mode);
    if (!mode) {
      *error = fmt::format("open mode '{}' is neither a number of -99 to 999 nor a field like 00r",
                           *fields.open_mode);
      return false;
    }
    request.open_mode = *mode;
  }
  *out = std::move(request);
  return true;
}

}  // namespace veltrano::cli
