/*
 * Builds JSON and CSV text in memory and returns it as strings. A JSON object holds its values as
 * finished JSON: the typed adders encode a value and pass it to the raw one, and the final
 * assembly escapes the keys and joins the pairs in the order they were added.
 */
#include "cli/output_format.h"

#include <fmt/format.h>

#include "cli/text_encoding.h"

namespace veltrano::cli {

std::string json_string(std::string_view utf8) {
  std::string out = "\"";
  for (char ch : utf8) {
    const auto c = static_cast<unsigned char>(ch);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{:04x}", c);
        } else {
          out += ch;
        }
    }
  }
  return out + "\"";
}

std::string json_latin1(std::span<const unsigned char> bytes) {
  return json_string(latin1_to_utf8(bytes));
}

// The value is stored as given and written without escaping, so it must already be valid JSON,
// such as the text of a nested object or array. A key added twice appears twice.
JsonObject& JsonObject::raw(std::string_view key, std::string json) {
  fields_.emplace_back(std::string(key), std::move(json));
  return *this;
}
JsonObject& JsonObject::text(std::string_view key, std::string_view utf8) {
  return raw(key, json_string(utf8));
}
JsonObject& JsonObject::number(std::string_view key, int64_t value) {
  return raw(key, std::to_string(value));
}
JsonObject& JsonObject::boolean(std::string_view key, bool value) {
  return raw(key, value ? "true" : "false");
}

std::string JsonObject::str() const {
  std::string out = "{";
  for (std::size_t i = 0; i < fields_.size(); ++i) {
    if (i) out += ",";
    out += json_string(fields_[i].first) + ":" + fields_[i].second;
  }
  return out + "}";
}

std::string json_array(const std::vector<std::string>& values) {
  std::string out = "[";
  for (std::size_t i = 0; i < values.size(); ++i) out += (i ? "," : "") + values[i];
  return out + "]";
}

std::string csv_row(const std::vector<std::string>& fields) {
  std::string out;
  for (std::size_t i = 0; i < fields.size(); ++i) {
    if (i) out += ',';
    const std::string& f = fields[i];
    if (f.find_first_of(",\"\r\n") == std::string::npos) {
      out += f;
      continue;
    }
    // The field a"b leaves here as "a""b", so a reader can tell a quote in the data from the
    // closing one.
    out += '"';
    for (char c : f) out += c == '"' ? std::string("\"\"") : std::string(1, c);
    out += '"';
  }
  return out + "\n";
}

}  // namespace veltrano::cli
