// The machine-readable forms of the tool's output (--format json, csv):
//   json  one object (call, file stat), an array of objects (log,
//         catalogue list), or one object a line as each call returns (run);
//         texts of the records are their Latin-1 bytes as Unicode, and the
//         bytes themselves are there in hex too; always valid UTF-8 (written
//         by nlohmann-json): a byte of a text that is no part of a UTF-8
//         sequence (a Latin-1 byte of a host path) is taken as Latin-1
//   csv   a header line, then a row a line (RFC 4180: a field with a comma,
//         a quote or a line break is quoted, quotes doubled)
//
// Thread safety: pure functions.
#ifndef VELTRANO_CLI_OUTPUT_FORMAT_H_
#define VELTRANO_CLI_OUTPUT_FORMAT_H_

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace veltrano::cli {

enum class OutputForm { kText, kJson, kCsv };

// A JSON string of UTF-8 text, quotes included; a byte that is no part of
// a well-formed UTF-8 sequence stands for its Latin-1 character.
std::string json_string(std::string_view utf8);
// A JSON string of a record's Latin-1 bytes.
std::string json_latin1(std::span<const unsigned char> bytes);

// One JSON object, built field by field in order.
class JsonObject {
 public:
  JsonObject& raw(std::string_view key, std::string json);
  JsonObject& text(std::string_view key, std::string_view utf8);
  JsonObject& number(std::string_view key, int64_t value);
  JsonObject& boolean(std::string_view key, bool value);
  std::string str() const;

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

// "[a,b]" of JSON values.
std::string json_array(const std::vector<std::string>& values);

// One CSV row with its line ending.
std::string csv_row(const std::vector<std::string>& fields);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_OUTPUT_FORMAT_H_
