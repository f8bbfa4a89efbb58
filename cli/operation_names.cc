#include "cli/operation_names.h"

#include <array>
#include <cctype>
#include <utility>

namespace veltrano::cli {

namespace {

constexpr std::array<std::pair<std::string_view, int>, 14> kNames{{
    {"close", 1},
    {"insert", 2},
    {"update", 3},
    {"delete", 4},
    {"get-equal", 5},
    {"get-next", 6},
    {"get-previous", 7},
    {"get-greater", 8},
    {"get-greater-or-equal", 9},
    {"get-less", 10},
    {"get-less-or-equal", 11},
    {"get-first", 12},
    {"get-last", 13},
    {"unlock", 27},
}};

}  // namespace

std::optional<int> parse_operation(std::string_view token) {
  if (token.empty()) return std::nullopt;
  if (std::isdigit(static_cast<unsigned char>(token[0]))) {
    if (token.size() > 5) return std::nullopt;
    int value = 0;
    for (char c : token) {
      if (!std::isdigit(static_cast<unsigned char>(c))) return std::nullopt;
      value = value * 10 + (c - '0');
    }
    // The record manager's operation is a 2-byte integer: 65538 would arrive
    // as 2, an insert.
    if (value > kMaxOperation) return std::nullopt;
    return value;
  }
  std::string lower(token);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  for (const auto& [name, number] : kNames) {
    if (name == lower) return number;
  }
  return std::nullopt;
}

std::string operation_label(int operation) {
  for (const auto& [name, number] : kNames) {
    if (number == operation) return std::string(name);
  }
  return std::to_string(operation);
}

}  // namespace veltrano::cli
