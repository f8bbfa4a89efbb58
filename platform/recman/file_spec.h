// The file spec: the data buffer of create (14) and of stat (15).
//
// Byte layout, every integer little-endian:
//   header (16 bytes)
//     0  record length (2)     2  page size (2)
//     4  number of keys (1)    5  file version (1, 0 = default)
//     6  record count (4; unused on create, filled by stat)
//     10 file flags (2)        12 reserved / preallocation (4)
//   then one 16-byte segment per key segment, keys in order
//     0  position, counted from 1 (2)   2  length (2)   4  key flags (2)
//     6  count of unique values (4; unused on create, filled by stat)
//     10 extended key type (1)   11 null value (1)   12 reserved (2)
//     14 manual key number (1)   15 collating sequence (1)
// A key is one segment, or several while a segment carries flag 16.
// Unused fields may hold anything (the suite fills them with the character
// "0"); a field that its flag does not switch on is read as 0.
#ifndef VELTRANO_PLATFORM_RECMAN_FILE_SPEC_H_
#define VELTRANO_PLATFORM_RECMAN_FILE_SPEC_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/recman/status.h"

namespace veltrano::recman {

namespace key_flag {
constexpr uint16_t kDuplicates = 1;
constexpr uint16_t kModifiable = 2;
constexpr uint16_t kBinary = 4;
constexpr uint16_t kNull = 8;
constexpr uint16_t kSegmented = 16;
constexpr uint16_t kAlternateCollation = 32;
constexpr uint16_t kDescending = 64;
constexpr uint16_t kSupplemental = 128;
constexpr uint16_t kExtendedType = 256;
constexpr uint16_t kNullAnySegment = 512;
constexpr uint16_t kCaseInsensitive = 1024;
// Flags that must agree across the segments of one key.
constexpr uint16_t kPerKey = kDuplicates | kModifiable | kNull | kNullAnySegment;
}  // namespace key_flag

namespace file_flag {
constexpr uint16_t kVariableLength = 1;
}

// Extended key types (segment byte 10, with key flag 256) that order other
// than as a string. Every other type orders as a string.
namespace extended_type {
constexpr uint8_t kString = 0;
constexpr uint8_t kInteger = 1;
constexpr uint8_t kUnsignedBinary = 14;
}  // namespace extended_type

struct FileSpecificationLayout {
  static constexpr std::size_t kHeaderSize = 16;
  static constexpr std::size_t kSegmentSize = 16;
  // Header offsets.
  static constexpr std::size_t kRecordLength = 0;
  static constexpr std::size_t kPageSize = 2;
  static constexpr std::size_t kNumberOfKeys = 4;
  static constexpr std::size_t kFileVersion = 5;
  static constexpr std::size_t kRecordCount = 6;
  static constexpr std::size_t kFileFlags = 10;
  // Segment offsets.
  static constexpr std::size_t kPosition = 0;
  static constexpr std::size_t kLength = 2;
  static constexpr std::size_t kKeyFlags = 4;
  static constexpr std::size_t kUniqueCount = 6;
  static constexpr std::size_t kExtendedType = 10;
  static constexpr std::size_t kNullValue = 11;
  static constexpr std::size_t kManualKeyNumber = 14;
  static constexpr std::size_t kCollation = 15;
};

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
  // A record whose key is null is kept out of the key's index.
  bool is_null(const uint8_t* record) const;
};

struct FileLayout {
  uint16_t record_length = 0;
  uint16_t page_size = 0;
  uint8_t file_version = 0;
  uint16_t file_flags = 0;
  std::vector<KeyLayout> keys;
  int duplicate_keys = 0;

  bool variable_length() const { return file_flags & file_flag::kVariableLength; }
  std::size_t segment_count() const;
  std::size_t spec_size() const {
    return FileSpecificationLayout::kHeaderSize +
           FileSpecificationLayout::kSegmentSize * segment_count();
  }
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
