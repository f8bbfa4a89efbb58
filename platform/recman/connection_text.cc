#include "platform/recman/connection_text.h"

#include <cctype>
#include <string>

namespace veltrano::recman {
namespace {

constexpr int kNestingLimit = 4;

bool is_space(char c) {
  return std::isspace(static_cast<unsigned char>(c)) != 0;
}

std::string lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A URI component with its %XX escapes decoded.
std::string percent_decoded(std::string_view text) {
  std::string out;
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Both digits must exist and be hexadecimal, otherwise the '%' is copied as it stands.
    // "%70assword" becomes "password", as 7 * 16 + 0 is 'p'.
    if (text[i] == '%' && i + 2 < text.size()) {
      int high = hex_digit(text[i + 1]), low = hex_digit(text[i + 2]);
      if (high >= 0 && low >= 0) {
        out += static_cast<char>(high * 16 + low);
        i += 2;
        continue;
      }
    }
    out += text[i];
  }
  return out;
}

bool looks_like_uri(std::string_view text) {
  const std::string l = lower(text.substr(0, 13));
  return l.rfind("postgresql://", 0) == 0 || l.rfind("postgres://", 0) == 0;
}

// Declared ahead because it and value_carries() call each other.
bool carries(std::string_view text, int depth);

bool value_carries(std::string_view keyword, std::string_view value, int depth) {
  const std::string key = lower(keyword);
  // The password of the client's key (sslpassword) is a secret as much.
  if (key == "password" || key == "sslpassword") return true;
  // libpq may take a dbname that is a connection text of its own as one.
  if (key == "dbname" && (value.find('=') != std::string_view::npos || looks_like_uri(value)))
    return carries(value, depth + 1);
  return false;
}

bool uri_carries(std::string_view text, int depth) {
  // Relies on looks_like_uri() having matched, so "://" is there to be found.
  std::string_view rest = text.substr(text.find("://") + 3);
  const std::size_t query_at = rest.find('?');
  const std::string_view query =
      query_at == std::string_view::npos ? std::string_view() : rest.substr(query_at + 1);
  const std::string_view before_query = rest.substr(0, query_at);
  const std::size_t authority_end = before_query.find('/');
  const std::string_view authority = before_query.substr(0, authority_end);
  // The last '@' ends the user part, so an earlier one cannot hide a colon. The colon of a port
  // comes after it: "clerk@db1:5432" holds no password.
  const std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos && authority.substr(0, at).find(':') != std::string_view::npos)
    return true;
  // A dbname of the path that is a connection text.
  if (authority_end != std::string_view::npos &&
      value_carries("dbname", percent_decoded(before_query.substr(authority_end + 1)), depth))
    return true;
  std::size_t start = 0;
  // An empty query makes one pass with an empty pair, which matches nothing.
  while (start <= query.size()) {
    std::size_t end = query.find('&', start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view pair = query.substr(start, end - start);
    const std::size_t eq = pair.find('=');
    // Decoding follows the splitting, so an encoded '&' or '=' stays inside its key or value.
    const std::string key = percent_decoded(pair.substr(0, eq));
    const std::string value =
        eq == std::string_view::npos ? std::string() : percent_decoded(pair.substr(eq + 1));
    if (value_carries(key, value, depth)) return true;
    start = end + 1;
  }
  return false;
}

bool pairs_carry(std::string_view text, int depth) {
  std::size_t i = 0;
  const std::size_t n = text.size();
  while (i < n) {
    while (i < n && is_space(text[i])) ++i;
    if (i >= n) break;
    const std::size_t key_start = i;
    while (i < n && text[i] != '=' && !is_space(text[i])) ++i;
    const std::string_view keyword = text.substr(key_start, i - key_start);
    while (i < n && is_space(text[i])) ++i;
    if (i >= n || text[i] != '=') {
      // Not a pair libpq accepts; a word "password" alone is still refused.
      if (lower(keyword).find("password") != std::string::npos) return true;
      // The word and the spaces after it are already passed, so the scan goes on at the next word.
      continue;
    }
    ++i;
    while (i < n && is_space(text[i])) ++i;
    std::string value;
    // In quotes, spaces belong to the value and a backslash takes the next character literally, so
    // \' does not end it. A value without its closing quote runs to the end of the text.
    if (i < n && text[i] == '\'') {
      ++i;
      while (i < n && text[i] != '\'') {
        if (text[i] == '\\' && i + 1 < n) ++i;
        value += text[i++];
      }
      if (i < n) ++i;
    } else {
      while (i < n && !is_space(text[i])) {
        if (text[i] == '\\' && i + 1 < n) ++i;
        value += text[i++];
      }
    }
    if (value_carries(keyword, value, depth)) return true;
  }
  return false;
}

// The given text is depth 0, so depths 0 to 4 are read and a fifth nesting counts as carrying a
// password. This also bounds the recursion.
bool carries(std::string_view text, int depth) {
  // Too deep to follow: refused, as libpq does not go so deep either.
  if (depth > kNestingLimit) return true;
  return looks_like_uri(text) ? uri_carries(text, depth) : pairs_carry(text, depth);
}

}  // namespace

bool carries_password(std::string_view connection) {
  return carries(connection, 0);
}

bool plain_schema_name(std::string_view name) {
  // The server's own schemas: pg_catalog, pg_toast, pg_temp_..., and the
  // standard's information_schema (which only the server's owner should
  // change; tables put there would sit among the server's views).
  if (name.empty() || name.size() > 63 || name.rfind("pg_", 0) == 0) return false;
  if (name == "information_schema") return false;
  if (name[0] >= '0' && name[0] <= '9') return false;
  for (char c : name) {
    if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_')) return false;
  }
  return true;
}

}  // namespace veltrano::recman
