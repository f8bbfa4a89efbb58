/*
 * Turns operation tokens into numbers and numbers back into names, from one table. A token that
 * starts with a digit is read only as a number; any other is lowered and must equal a whole name.
 * The search for a near name is a separate call that yields a suggestion, not a number.
 */
#include "cli/operation_names.h"

#include <array>
#include <cctype>
#include <utility>
#include <vector>

#include "cli/suggestion.h"

#include "veltrano/recman.h"

namespace veltrano::cli {

namespace {

// Names stay in lower case, since only the token is lowered. The size must match the rows: a spare
// one would be an empty name that operation_label returns for 0.
constexpr std::array<std::pair<std::string_view, int>, 14> kNames{{
    {"close", VELTRANO_RECMAN_OP_CLOSE},
    {"insert", VELTRANO_RECMAN_OP_INSERT},
    {"update", VELTRANO_RECMAN_OP_UPDATE},
    {"delete", VELTRANO_RECMAN_OP_DELETE},
    {"get-equal", VELTRANO_RECMAN_OP_GET_EQUAL},
    {"get-next", VELTRANO_RECMAN_OP_GET_NEXT},
    {"get-previous", VELTRANO_RECMAN_OP_GET_PREVIOUS},
    {"get-greater", VELTRANO_RECMAN_OP_GET_GREATER},
    {"get-greater-or-equal", VELTRANO_RECMAN_OP_GET_GREATER_OR_EQUAL},
    {"get-less", VELTRANO_RECMAN_OP_GET_LESS},
    {"get-less-or-equal", VELTRANO_RECMAN_OP_GET_LESS_OR_EQUAL},
    {"get-first", VELTRANO_RECMAN_OP_GET_FIRST},
    {"get-last", VELTRANO_RECMAN_OP_GET_LAST},
    {"unlock", VELTRANO_RECMAN_OP_UNLOCK},
}};

}  // namespace

std::optional<int> parse_operation(std::string_view token) {
  if (token.empty()) return std::nullopt;
  if (std::isdigit(static_cast<unsigned char>(token[0]))) {
    // Five digits keep value at 99999 or less, so the int cannot overflow; "000005" is refused
    // too.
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

std::optional<std::string> nearest_operation_name(std::string_view token) {
  std::string lower(token);
  for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  std::vector<std::string> names;
  for (const auto& [name, number] : kNames) names.emplace_back(name);
  return nearest_name(lower, names);
}

std::string operation_label(int operation) {
  for (const auto& [name, number] : kNames) {
    if (number == operation) return std::string(name);
  }
  // A number in no row, such as 14, becomes its digits, "14", which parse_operation reads back.
  return std::to_string(operation);
}

}  // namespace veltrano::cli
