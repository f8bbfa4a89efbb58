// Operation numbers as an operator writes them: a number of up to five
// digits ("5", "00005") or a name ("get-equal"). The names are those of the
// record manager's operations that a file-access program passes on:
//
//   close 1  insert 2  update 3  delete 4  get-equal 5  get-next 6
//   get-previous 7  get-greater 8  get-greater-or-equal 9  get-less 10
//   get-less-or-equal 11  get-first 12  get-last 13  unlock 27
//
// Thread safety: pure functions.
#ifndef VELTRANO_CLI_OPERATION_NAMES_H_
#define VELTRANO_CLI_OPERATION_NAMES_H_

#include <optional>
#include <string>
#include <string_view>

namespace veltrano::cli {

// The largest operation number: the record manager takes it as a 2-byte
// integer, so a larger one would wrap into another operation.
inline constexpr int kMaxOperation = 65535;

// The operation number of a token; nullopt when it is neither a number of
// 0 to 65535 nor a known name (letter case ignored).
std::optional<int> parse_operation(std::string_view token);

// The name above nearest to a mistyped one ("get-equl": "get-equal"), when
// one is near enough (suggestion.h).
std::optional<std::string> nearest_operation_name(std::string_view token);

// The name of a number in the list above, or the number itself.
std::string operation_label(int operation);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_OPERATION_NAMES_H_
