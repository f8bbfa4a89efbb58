#include "cli/output_format.h"

#include <nlohmann/json.hpp>

#include <cstdint>

#include "cli/text_encoding.h"

namespace veltrano::cli {

namespace {

using Json = nlohmann::ordered_json;

// The text as valid UTF-8: its well-formed sequences as they are, and every
// other byte (a Latin-1 byte of a host path, a record shown with --raw) as
// the Latin-1 character of that byte, so that nothing is lost or replaced.
std::string valid_utf8(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t length = c < 0x80             ? 1
                         : (c & 0xE0) == 0xC0 ? 2
                         : (c & 0xF0) == 0xE0 ? 3
                         : (c & 0xF8) == 0xF0 ? 4
                                              : 0;
    bool whole = length > 0 && i + length <= text.size();
    for (std::size_t k = 1; whole && k < length; ++k)
      whole = (static_cast<unsigned char>(text[i + k]) & 0xC0) == 0x80;
    if (whole && length > 1) {
      // No overlong form, no surrogate, nothing above U+10FFFF.
      uint32_t point = c & (0x7F >> length);
      for (std::size_t k = 1; k < length; ++k)
        point = (point << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
      const uint32_t least[] = {0, 0, 0x80, 0x800, 0x10000};
      whole = point >= least[length] && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF);
    }
    if (whole) {
      out.append(text.substr(i, length));
      i += length;
    } else {
      const unsigned char byte[] = {c};
      out += latin1_to_utf8(byte);
      ++i;
    }
  }
  return out;
}

// A value as JSON text, on one line. DEL is written as an escape, as the
// other control characters are.
std::string dumped(const Json& value) {
  std::string out = value.dump();
  for (std::size_t at = out.find('\x7f'); at != std::string::npos; at = out.find('\x7f', at))
    out.replace(at, 1, "\\u007f");
  return out;
}

Json parsed(const std::string& json) {
  Json value = Json::parse(json, nullptr, false);
  return value.is_discarded() ? Json(valid_utf8(json)) : value;
}

}  // namespace

std::string json_string(std::string_view utf8) {
  return dumped(Json(valid_utf8(utf8)));
}

std::string json_latin1(std::span<const unsigned char> bytes) {
  return json_string(latin1_to_utf8(bytes));
}

JsonObject& JsonObject::raw(std::string_view key, std::string json) {
  fields_.emplace_back(std::string(key), std::move(json));
  return *this;
}
JsonObject& JsonObject::text(std::string_view key, std::string_view utf8) {
  return raw(key, json_string(utf8));
}
JsonObject& JsonObject::number(std::string_view key, int64_t value) {
  return raw(key, dumped(Json(value)));
}
JsonObject& JsonObject::boolean(std::string_view key, bool value) {
  return raw(key, dumped(Json(value)));
}

std::string JsonObject::str() const {
  Json object = Json::object();
  for (const auto& [key, json] : fields_) object[valid_utf8(key)] = parsed(json);
  return dumped(object);
}

std::string json_array(const std::vector<std::string>& values) {
  Json array = Json::array();
  for (const std::string& json : values) array.push_back(parsed(json));
  return dumped(array);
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
