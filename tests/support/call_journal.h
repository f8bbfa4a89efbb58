// CallJournal: every call that the test world's fakes answered, in order,
// with each argument's bytes as the caller handed them in.
#ifndef VELTRANO_TESTS_SUPPORT_CALL_JOURNAL_H_
#define VELTRANO_TESTS_SUPPORT_CALL_JOURNAL_H_

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace veltrano::testing {

using Bytes = std::vector<unsigned char>;

struct RecordedCall {
  std::string name;                   // the name the fake answers to: "_BTRV", "SCONA02", ...
  std::vector<Bytes> args;            // each argument's bytes at entry; a CommonArea is not copied
  const void* common_area = nullptr;  // the CommonArea argument, when the call has one
  std::int64_t by_value = 0;          // CBL_TOUPPER / CBL_TOLOWER: the length passed by value
  // CommonArea fields at the time of the call (when it has one).
  char fatal_error_flag = 0;
  std::string requested_operation;    // 6 characters
  std::string fallback_lookup_input;  // 52 characters

  // Argument i as text, as a 2-byte little-endian integer, signed or not.
  std::string text(std::size_t i) const;
  std::uint16_t u16(std::size_t i) const;
  std::int16_t s16(std::size_t i) const;
  std::uint32_t u32(std::size_t i) const;

  // _BTRV's arguments by name.
  std::uint16_t btrv_operation() const { return u16(0); }
  std::uint16_t btrv_status() const { return u16(1); }
  std::uint16_t btrv_data_length() const { return u16(4); }
  std::int16_t btrv_key_number() const { return s16(6); }
};

class CallJournal {
 public:
  void add(RecordedCall call) {
    if (recording_) calls_.push_back(std::move(call));
  }
  bool recording() const { return recording_; }
  void set_recording(bool on) { recording_ = on; }
  void clear() { calls_.clear(); }

  const std::vector<RecordedCall>& calls() const { return calls_; }
  // The names of the calls, in order ("_BTRV" for the record manager).
  std::vector<std::string> names() const;
  // The calls to one name, in order.
  std::vector<RecordedCall> of(std::string_view name) const;
  std::size_t count(std::string_view name) const;
  // _BTRV calls' operation numbers, in order.
  std::vector<std::uint16_t> btrv_operations() const;

 private:
  std::vector<RecordedCall> calls_;
  bool recording_ = true;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_CALL_JOURNAL_H_
