/*
 * Turns a FileStatus into its two characters or its wording by using the enumerator's value as an
 * index into one constant table.
 */
#include "platform/runtime/file_status.h"

namespace veltrano::runtime {
namespace {

struct StatusRow {
  // Exactly two characters: FileControlBlock::set_file_status copies two bytes whatever the view's
  // size.
  std::string_view text;
  std::string_view meaning;
};

// Indexed by FileStatus.
constexpr StatusRow kRows[] = {
    {"00", "success"},
    {"10", "end of file"},
    {"21", "key out of order"},
    {"22", "duplicate key"},
    {"23", "record not found"},
    {"24", "file full"},
    {"30", "permanent error"},
    {"35", "file not found"},
    {"37", "access denied"},
    {"39", "file does not match its definition"},
    {"41", "file already open"},
    {"42", "file not open"},
    {"44", "record length out of range"},
    {"46", "no next record"},
    {"47", "file not open for reading"},
    {"48", "file not open for writing"},
    {"49", "file not open for input-output"},
    {"61", "file in use"},
    {"90", "invalid control block"},
    {"91", "unknown operation code"},
};
// Checks the count only (last enumerator 19, so 20 rows); two swapped rows would still compile, so
// keep the enum's order.
static_assert(std::size(kRows) == static_cast<std::size_t>(FileStatus::kUnknownOperation) + 1);

}  // namespace

std::string_view status_text(FileStatus status) {
  // No range check, so status must be a declared enumerator; kNotFound is 4 and picks "23".
  return kRows[static_cast<std::size_t>(status)].text;
}

std::string_view status_meaning(FileStatus status) {
  return kRows[static_cast<std::size_t>(status)].meaning;
}

}  // namespace veltrano::runtime
