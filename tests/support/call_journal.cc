/*
 * Reads recorded arguments back as text or integers and filters the journal by call name. A
 * missing argument reads as empty or zero, and so does an integer with too few bytes, so a test
 * that expects 0 should check the argument's size too.
 */
#include "tests/support/call_journal.h"

namespace veltrano::testing {

std::string RecordedCall::text(std::size_t i) const {
  if (i >= args.size()) return {};
  return std::string(args[i].begin(), args[i].end());
}

std::uint16_t RecordedCall::u16(std::size_t i) const {
  if (i >= args.size() || args[i].size() < 2) return 0;
  // Low byte first: 0x34, 0x12 gives 0x1234.
  return static_cast<std::uint16_t>(args[i][0] | (args[i][1] << 8));
}

std::int16_t RecordedCall::s16(std::size_t i) const {
  // The same 16 bits taken as signed: 0xFFFF gives -1.
  return static_cast<std::int16_t>(u16(i));
}

std::uint32_t RecordedCall::u32(std::size_t i) const {
  if (i >= args.size() || args[i].size() < 4) return 0;
  // Each byte is widened before its shift, since a top byte of 0x80 or more shifted by 24 would
  // not fit an int.
  return static_cast<std::uint32_t>(args[i][0]) | (static_cast<std::uint32_t>(args[i][1]) << 8) |
         (static_cast<std::uint32_t>(args[i][2]) << 16) |
         (static_cast<std::uint32_t>(args[i][3]) << 24);
}

std::vector<std::string> CallJournal::names() const {
  std::vector<std::string> out;
  out.reserve(calls_.size());
  for (const auto& call : calls_) out.push_back(call.name);
  return out;
}

std::vector<RecordedCall> CallJournal::of(std::string_view name) const {
  std::vector<RecordedCall> out;
  for (const auto& call : calls_) {
    // Copied, so the result stays usable after the journal is cleared.
    if (call.name == name) out.push_back(call);
  }
  return out;
}

std::size_t CallJournal::count(std::string_view name) const {
  std::size_t n = 0;
  for (const auto& call : calls_) n += call.name == name ? 1 : 0;
  return n;
}

std::vector<std::uint16_t> CallJournal::btrv_operations() const {
  std::vector<std::uint16_t> out;
  for (const auto& call : calls_) {
    if (call.name == "_BTRV") out.push_back(call.btrv_operation());
  }
  return out;
}

}  // namespace veltrano::testing
