/*
 * Turns one script line into a call or a transaction step in two passes. split() cuts the line
 * into words with their columns, leaving quotes and escapes in place, and the parsers then take
 * each word apart at its "=" and let read_value() strip the quotes. A call's options are gathered
 * in RequestFields and become a request only at the end, through build_request(). Errors name the
 * column where the word at fault begins, as far as they are found here.
 */
#include "cli/script_line.h"

#include <fmt/format.h>

#include <vector>

namespace veltrano::cli {

namespace {

struct Token {
  // Kept raw because read_value() needs the quotes to tell a quoted text from a bare word.
  std::string text;    // the word, quotes and escapes kept as written
  std::size_t column;  // 1-based
};

bool is_space(char c) {
  // A carriage return counts as space, so lines ending in CR LF parse like those ending in LF.
  return c == ' ' || c == '\t' || c == '\r';
}

// Splits a line into words; a quoted part keeps its spaces and a "#" outside
// quotes ends the line.
bool split(std::string_view line, std::vector<Token>* tokens, std::string* error) {
  std::size_t i = 0;
  while (i < line.size()) {
    while (i < line.size() && is_space(line[i])) ++i;
    // A "#" ends a word even with no space before it: expect=4#x gives the word expect=4, and the
    // rest is dropped here.
    if (i == line.size() || line[i] == '#') break;
    Token token{{}, i + 1};
    bool quoted = false;
    while (i < line.size() && (quoted || (!is_space(line[i]) && line[i] != '#'))) {
      char c = line[i];
      token.text += c;
      // Inside quotes a backslash takes the next character with it, so \" does not close the
      // quote. Outside quotes it is an ordinary character.
      if (quoted && c == '\\' && i + 1 < line.size()) {
        token.text += line[++i];
      } else if (c == '"') {
        quoted = !quoted;
      }
      ++i;
    }
    if (quoted) {
      *error = fmt::format("column {}: a quote is not closed", token.column);
      return false;
    }
    tokens->push_back(std::move(token));
  }
  return true;
}

// The value of an option: a quoted text (whose escapes are read when
// `escaped`) or a bare word, which may not hold quotes.
bool read_value(std::string_view raw, bool escaped, Bytes* out, std::string* error) {
  // With escaped false only the outer quotes go and backslashes stay as they are, as for hex
  // digits, numbers and status lists.
  if (raw.size() >= 2 && raw.front() == '"' && raw.back() == '"') {
    std::string_view inner = raw.substr(1, raw.size() - 2);
    if (escaped) return unescape_text(inner, out, error);
    out->assign(inner.begin(), inner.end());
    return true;
  }
  // Catches a quote that does not enclose the whole value, such as ab"c d", which split() accepts
  // as one word.
  if (raw.find('"') != std::string_view::npos) {
    *error = "a quote inside a bare value";
    return false;
  }
  if (escaped) return unescape_text(raw, out, error);
  out->assign(raw.begin(), raw.end());
  return true;
}

std::string lower(std::string_view text) {
  std::string out(text);
  // Changes only ASCII letters, whatever the locale; other bytes pass as they are.
  for (char& c : out)
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  return out;
}

// A transaction step: its word and its expect=.
bool parse_step(const std::vector<Token>& tokens, ScriptLine* out, std::string* error) {
  static constexpr struct {
    const char* word;
    int operation;
  } kSteps[] = {{"begin", 19}, {"begin-concurrent", 1019}, {"end", 20}, {"abort", 21}};
  if (tokens.size() < 2) {
    *error = fmt::format("column {}: transaction needs begin, begin-concurrent, end or abort",
                         tokens[0].column);
    return false;
  }
  const std::string word = lower(tokens[1].text);
  for (const auto& step : kSteps)
    if (word == step.word) out->transaction = step.operation;
  // The caller has reset transaction, so it is still empty only when no word matched.
  if (!out->transaction) {
    *error = fmt::format(
        "column {}: '{}' is no transaction step (begin, begin-concurrent, end, "
        "abort)",
        tokens[1].column, tokens[1].text);
    return false;
  }
  for (std::size_t t = 2; t < tokens.size(); ++t) {
    const Token& token = tokens[t];
    std::string why;
    Bytes value;
    ExpectedStatuses statuses;
    // The second test refuses a repeated expect=, which would otherwise replace the first list.
    if (!token.text.starts_with("expect=") || out->expect) {
      *error = fmt::format("column {}: a transaction step takes only expect= (once)", token.column);
      return false;
    }
    if (!read_value(std::string_view(token.text).substr(7), false, &value, &why) ||
        !parse_expected_statuses(std::string(value.begin(), value.end()), &statuses, &why)) {
      *error = fmt::format("column {}: expect: {}", token.column, why);
      return false;
    }
    out->expect = std::move(statuses);
  }
  return true;
}

}  // namespace

bool parse_script_line(std::string_view line, ScriptLine* out, std::string* error) {
  std::vector<Token> tokens;
  if (!split(line, &tokens, error)) return false;
  // Clears what an earlier line left in *out. A blank or comment line returns true with all three
  // empty, which tells the caller that there is nothing to run.
  out->expect.reset();
  out->call.reset();
  out->transaction.reset();
  if (tokens.empty()) return true;
  // Tested before the program name is read, so a line whose first word is "transaction" is taken
  // as a step and not as a call.
  if (lower(tokens[0].text) == "transaction") return parse_step(tokens, out, error);
  if (tokens.size() < 2) {
    *error = fmt::format("column {}: '{}' needs an operation after it", tokens[0].column,
                         tokens[0].text);
    return false;
  }
  RequestFields fields;
  fields.program = tokens[0].text;
  fields.operation = tokens[1].text;
  bool record_given = false, key_given = false;
  for (std::size_t t = 2; t < tokens.size(); ++t) {
    const Token& token = tokens[t];
    // Only the first "=" divides name from value, so key="a=b" keeps its second one. A word that
    // begins with "=" has no name and is refused.
    auto equals = token.text.find('=');
    if (equals == std::string::npos || equals == 0) {
      *error = fmt::format("column {}: '{}' is not an option of the form name=value", token.column,
                           token.text);
      return false;
    }
    std::string name = token.text.substr(0, equals);
    // A view into the token's text, valid because tokens is not changed after split().
    std::string_view raw = std::string_view(token.text).substr(equals + 1);
    auto fail = [&](const std::string& why) {
      *error = fmt::format("column {}: {}: {}", token.column, name, why);
      return false;
    };
    Bytes value;
    std::string why;
    if (name == "record" || name == "record-hex" || name == "key" || name == "key-hex") {
      bool hex = name.ends_with("-hex");
      if (!read_value(raw, !hex, &value, &why)) return fail(why);
      // The digits are decoded after the quotes are gone: record-hex="30303031" gives the four
      // bytes 0001.
      if (hex) {
        Bytes decoded;
        if (!hex_decode(std::string(value.begin(), value.end()), &decoded, &why)) return fail(why);
        value = std::move(decoded);
      }
      bool is_record = name.starts_with("record");
      // The text and hex forms share one flag, so record= with record-hex= is refused like record=
      // twice.
      bool& given = is_record ? record_given : key_given;
      if (given) return fail(is_record ? "the record is given twice" : "the key is given twice");
      given = true;
      (is_record ? fields.record : fields.key) = std::move(value);
    } else if (name == "key-number" || name == "open-mode") {
      if (!read_value(raw, false, &value, &why)) return fail(why);
      // Both numbers are kept as text here; an empty slot means that the option was not given.
      auto& slot = name == "key-number" ? fields.key_number : fields.open_mode;
      if (slot) return fail("given twice");
      slot = std::string(value.begin(), value.end());
    } else if (name == "expect") {
      if (!read_value(raw, false, &value, &why)) return fail(why);
      if (out->expect) return fail("given twice");
      ExpectedStatuses statuses;
      if (!parse_expected_statuses(std::string(value.begin(), value.end()), &statuses, &why))
        return fail(why);
      out->expect = std::move(statuses);
    } else {
      return fail(
          "unknown option (record, record-hex, key, key-hex, key-number, open-mode, expect)");
    }
  }
  CallRequest request;
  // On failure call stays empty, though expect may already be set, so *out is of use only after
  // true.
  if (!build_request(fields, &request, error)) return false;
  out->call = std::move(request);
  return true;
}

}  // namespace veltrano::cli
