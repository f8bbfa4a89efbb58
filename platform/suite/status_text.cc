/*
 * Turns operation and status numbers into English words by linear search of two constant tables.
 * An operation number found in its table gives that name at once; any other is split into a lock
 * kind, a get key bias and a base number, and a name is put together only if the base is a read
 * that takes those biases. Status numbers carry no biases, so theirs is a plain lookup.
 */
#include "platform/suite/status_text.h"

#include <array>
#include <utility>

namespace veltrano::suite {

namespace {

// Holds unbiased numbers only, all below 50, so an exact match can never hide a biased read. A
// number added to is_read needs an entry here too, or operation_name would build a text without
// its base name.
constexpr std::pair<int, std::string_view> kOperations[] = {
    {0, "open"},
    {1, "close"},
    {2, "insert"},
    {3, "update"},
    {4, "delete"},
    {5, "get equal"},
    {6, "get next"},
    {7, "get previous"},
    {8, "get greater"},
    {9, "get greater or equal"},
    {10, "get less"},
    {11, "get less or equal"},
    {12, "get first"},
    {13, "get last"},
    {14, "create"},
    {15, "stat"},
    {19, "begin transaction"},
    {20, "end transaction"},
    {21, "abort transaction"},
    {22, "get position"},
    {23, "get direct"},
    {24, "step next"},
    {25, "stop"},
    {26, "version"},
    {27, "unlock"},
    {28, "reset"},
    {29, "set owner"},
    {30, "clear owner"},
    {33, "step first"},
    {34, "step last"},
    {35, "step previous"},
};

constexpr std::pair<int, std::string_view> kStatuses[] = {
    {0, "success"},
    {1, "invalid operation"},
    {2, "I/O error or damaged file"},
    {3, "file not open"},
    {4, "key value not found"},
    {5, "duplicate key value"},
    {6, "invalid key number"},
    {7, "key number changed between get next/previous calls"},
    {8, "invalid positioning: no current record"},
    {9, "end of file"},
    {10, "key not modifiable"},
    {11, "invalid file name"},
    {12, "file not found"},
    {18, "disk full"},
    {20, "record manager inactive"},
    {21, "key buffer too short"},
    {22, "data buffer too short"},
    {23, "position block not valid"},
    {24, "bad page size"},
    {25, "the file cannot be created"},
    {26, "bad number of keys"},
    {27, "bad key position"},
    {28, "bad record length"},
    {29, "bad key length"},
    {30, "not a file of this record manager"},
    {43, "invalid record address"},
    {45, "key flags differ between segments of one key"},
    {46, "access denied"},
    {51, "invalid owner name"},
    {59, "file already exists"},
    {80, "conflict: the record changed since it was read"},
    {81, "lock error"},
    {82, "lost position"},
    {84, "record locked by another position block"},
    {85, "file locked"},
    {88, "incompatible open mode"},
    {3006, "connection no longer valid"},
};

// Operations that take the read biases: the gets and the steps.
bool is_read(int base) {
  return (base >= 5 && base <= 13) || base == 23 || base == 24 || base == 33 || base == 34 ||
         base == 35;
}

// Returns an empty view for a number not in the table, which operation_name takes as "not found";
// no entry may therefore have an empty name.
std::string_view base_name(int operation) {
  for (const auto& [number, name] : kOperations) {
    if (number == operation) return name;
  }
  return {};
}

}  // namespace

std::string operation_name(int operation) {
  // Keeps the quotient and remainder below from being negative, as lock later serves as an array
  // index.
  if (operation < 0) return "unknown operation";
  if (auto name = base_name(operation); !name.empty()) return std::string(name);
  // Biased reads: lock kind in the hundreds, get key as +50.
  constexpr std::array<std::string_view, 5> kLocks = {
      "", "single lock wait", "single lock no wait", "multiple lock wait", "multiple lock no wait"};
  // 255, for example, gives lock 2 and rest 55, then get key with rest 5: "get equal, get key,
  // single lock no wait".
  int lock = operation / 100;
  int rest = operation % 100;
  bool get_key = rest >= 50;
  if (get_key) rest -= 50;
  // The lock test also bounds the index into kLocks: 505 stops here. Get key goes with the gets
  // only, not the steps, so 74 (24 + 50) is unknown although 24 alone is a read.
  if (lock >= static_cast<int>(kLocks.size()) || !is_read(rest) || (get_key && rest > 13))
    return "unknown operation";
  std::string text(base_name(rest));
  if (get_key) text += ", get key";
  if (lock > 0) {
    text += ", ";
    text += kLocks[static_cast<std::size_t>(lock)];
  }
  return text;
}

// The view returned points to a string literal, so it stays valid for callers to keep.
std::string_view status_meaning(int status) {
  for (const auto& [number, meaning] : kStatuses) {
    if (number == status) return meaning;
  }
  return "unknown status";
}

}  // namespace veltrano::suite
