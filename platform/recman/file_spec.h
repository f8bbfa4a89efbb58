// The file spec (veltrano/file_spec.h, the data buffer of create and of
// stat) as the record manager reads it: a file's layout, and the index form
// of its keys' values.
#ifndef VELTRANO_PLATFORM_RECMAN_FILE_SPEC_H_
#define VELTRANO_PLATFORM_RECMAN_FILE_SPEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/recman/status.h"
#include "veltrano/file_spec.h"

namespace veltrano::recman {

namespace key_flag = veltrano::file_spec::key_flag;
namespace file_flag = veltrano::file_spec::file_flag;
namespace extended_type = veltrano::file_spec::extended_type;

enum class SegmentOrder : uint8_t {
  kString,
  kCaseInsensitive,
  kUnsignedLittleEndian,
  kSignedLittleEndian
};

struct KeySegment {
  uint16_t position = 0;  // from 1
  uint16_t length = 0;
  uint16_t flags = 0;
  uint8_t extended_type = 0;
  uint8_t null_value = 0;
  uint8_t manual_key_number = 0;
  uint8_t collation = 0;
  SegmentOrder order = SegmentOrder::kString;
  bool descending = false;
};

struct KeyLayout {
  std::vector<KeySegment> segments;
  uint16_t flags = 0;       // the per-key flags, from the first segment
  uint16_t length = 0;      // sum of the segments' lengths
  int duplicate_slot = -1;  // index among the keys with duplicates, or -1

  bool duplicates() const { return flags & key_flag::kDuplicates; }
  bool modifiable() const { return flags & key_flag::kModifiable; }

  // The key's value as the caller sees it: the segments' bytes, concatenated.
  void value_from_record(const uint8_t* record, uint8_t* out) const;
  // The index form of a key value: bytes whose byte order is the key's order.
  void encode_value(const uint8_t* value, std::string* out) const;
  void encode_record(const uint8_t* record, std::string* out) const;
  // Whether the length bytes at form are the index form of the record's key
  // (what encode_record makes), compared without making it.
  bool record_has_form(const uint8_t* record, const uint8_t* form) const;
  // A record whose key is null is kept out of the key's index.
  bool is_null(const uint8_t* record) const;
};

// The longest record a call can hand over: its data length is 16 bits.
constexpr std::size_t kMaxRecordLength = 65535;

struct FileLayout {
  uint16_t record_length = 0;
  uint16_t page_size = 0;
  uint8_t file_version = 0;
  uint16_t file_flags = 0;
  std::vector<KeyLayout> keys;
  int duplicate_keys = 0;

  bool variable_length() const { return file_flags & file_flag::kVariableLength; }
  // The sizes a record of the file may have: exactly the record length, or
  // from it to what one call can hand over in a file of variable length.
  std::size_t shortest_record() const { return record_length; }
  std::size_t longest_record() const {
    return variable_length() ? kMaxRecordLength : record_length;
  }
  std::size_t segment_count() const;
  std::size_t spec_size() const { return file_spec::size_for(segment_count()); }
};

// Reads and checks a file spec of `length` bytes. On success *out holds
// the layout. Statuses: 22 (shorter than its keys need), 24 (page size not a
// multiple of 512 from 512 to 16384), 26 (no key, or more than 119), 27 (a
// segment at position 0 or past the record's end), 28 (record length 0),
// 29 (a segment of length 0, a key longer than 255 bytes, an integer segment
// not 1, 2, 4 or 8 bytes long), 45 (duplicates, modifiable or null flags
// differ between the segments of one key).
Status parse_file_spec(const uint8_t* data, std::size_t length, FileLayout* out);

// The file spec of a layout, with the unused fields zero: what the file
// keeps, and what stat reports (with the counts added).
std::vector<uint8_t> encode_file_spec(const FileLayout& layout);

constexpr std::size_t kMaxKeys = 119;
constexpr std::size_t kMaxKeyLength = 255;

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_FILE_SPEC_H_
