// The file spec of the record manager: the data buffer of create (14) and
// of stat (15). A typed view over the caller's bytes, read-only
// (FileSpecReader) or writable (FileSpecWriter); it never owns them.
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
// A key is one segment, or several while a segment carries key flag 16.
// Unused fields may hold anything (the suite fills them with the character
// "0").
//
// REQUIRES of every view: the bytes it was given hold size_for(n) bytes for
// every segment n it reads or writes.
#ifndef VELTRANO_FILE_SPEC_H_
#define VELTRANO_FILE_SPEC_H_

#include <cstddef>
#include <cstdint>
#include <type_traits>

namespace veltrano::file_spec {

inline constexpr std::size_t kHeaderSize = 16;
inline constexpr std::size_t kSegmentSize = 16;

// Header offsets.
inline constexpr std::size_t kRecordLength = 0;
inline constexpr std::size_t kPageSize = 2;
inline constexpr std::size_t kNumberOfKeys = 4;
inline constexpr std::size_t kFileVersion = 5;
inline constexpr std::size_t kRecordCount = 6;
inline constexpr std::size_t kFileFlags = 10;
// Segment offsets, from the segment's start.
inline constexpr std::size_t kPosition = 0;
inline constexpr std::size_t kLength = 2;
inline constexpr std::size_t kKeyFlags = 4;
inline constexpr std::size_t kUniqueCount = 6;
inline constexpr std::size_t kExtendedType = 10;
inline constexpr std::size_t kNullValue = 11;
inline constexpr std::size_t kManualKeyNumber = 14;
inline constexpr std::size_t kCollation = 15;

// Key flags (segment offset 4).
namespace key_flag {
inline constexpr uint16_t kDuplicates = 1;
inline constexpr uint16_t kModifiable = 2;
inline constexpr uint16_t kBinary = 4;
inline constexpr uint16_t kNull = 8;
inline constexpr uint16_t kSegmented = 16;  // the next segment belongs to this key
inline constexpr uint16_t kAlternateCollation = 32;
inline constexpr uint16_t kDescending = 64;
inline constexpr uint16_t kSupplemental = 128;
inline constexpr uint16_t kExtendedType = 256;
inline constexpr uint16_t kNullAnySegment = 512;
inline constexpr uint16_t kCaseInsensitive = 1024;
// Flags that must agree across the segments of one key.
inline constexpr uint16_t kPerKey = kDuplicates | kModifiable | kNull | kNullAnySegment;
}  // namespace key_flag

// File flags (header offset 10).
namespace file_flag {
inline constexpr uint16_t kVariableLength = 1;
}

// Extended key types (segment offset 10, with key flag 256) that order
// other than as a string. Every other type orders as a string.
namespace extended_type {
inline constexpr uint8_t kString = 0;
inline constexpr uint8_t kInteger = 1;
inline constexpr uint8_t kUnsignedBinary = 14;
}  // namespace extended_type

// The size of a file spec of `segments` key segments.
constexpr std::size_t size_for(std::size_t segments) {
  return kHeaderSize + kSegmentSize * segments;
}

template <typename Byte>
class BasicView {
  static_assert(sizeof(Byte) == 1);
  static constexpr bool kWritable = !std::is_const_v<Byte>;

 public:
  explicit BasicView(Byte* bytes) : bytes_(bytes) {}
  // A writable view reads as well.
  template <typename Other>
  requires(std::is_same_v<const Other, Byte> && !std::is_same_v<Other, Byte>)
      BasicView(BasicView<Other> other)
      : bytes_(other.data()) {}  // NOLINT: widening to read-only

  Byte* data() const { return bytes_; }

  uint16_t record_length() const { return u16(kRecordLength); }
  uint16_t page_size() const { return u16(kPageSize); }
  uint8_t number_of_keys() const { return u8(kNumberOfKeys); }
  uint8_t file_version() const { return u8(kFileVersion); }
  uint32_t record_count() const { return u32(kRecordCount); }
  uint16_t file_flags() const { return u16(kFileFlags); }

  uint16_t position(std::size_t segment) const { return u16(at(segment, kPosition)); }
  uint16_t length(std::size_t segment) const { return u16(at(segment, kLength)); }
  uint16_t key_flags(std::size_t segment) const { return u16(at(segment, kKeyFlags)); }
  uint32_t unique_count(std::size_t segment) const { return u32(at(segment, kUniqueCount)); }
  uint8_t extended_type(std::size_t segment) const { return u8(at(segment, kExtendedType)); }
  uint8_t null_value(std::size_t segment) const { return u8(at(segment, kNullValue)); }
  uint8_t manual_key_number(std::size_t segment) const { return u8(at(segment, kManualKeyNumber)); }
  uint8_t collation(std::size_t segment) const { return u8(at(segment, kCollation)); }

  // How many segments the keys take (a key goes on while its segment
  // carries key_flag::kSegmented), counting only whole segments within the first
  // `size` bytes.
  std::size_t segment_count(std::size_t size) const {
    std::size_t n = 0;
    for (std::size_t k = 0; k < number_of_keys() && size_for(n + 1) <= size; ++k) {
      while (size_for(n + 1) <= size) {
        const bool more = key_flags(n++) & key_flag::kSegmented;
        if (!more) break;
      }
    }
    return n;
  }

  void set_record_length(uint16_t v) const requires kWritable { put16(kRecordLength, v); }
  void set_page_size(uint16_t v) const requires kWritable { put16(kPageSize, v); }
  void set_number_of_keys(uint8_t v) const requires kWritable { bytes_[kNumberOfKeys] = v; }
  void set_file_version(uint8_t v) const requires kWritable { bytes_[kFileVersion] = v; }
  void set_record_count(uint32_t v) const requires kWritable { put32(kRecordCount, v); }
  void set_file_flags(uint16_t v) const requires kWritable { put16(kFileFlags, v); }

  void set_position(std::size_t segment, uint16_t v) const requires kWritable {
    put16(at(segment, kPosition), v);
  }
  void set_length(std::size_t segment, uint16_t v) const requires kWritable {
    put16(at(segment, kLength), v);
  }
  void set_key_flags(std::size_t segment, uint16_t v) const requires kWritable {
    put16(at(segment, kKeyFlags), v);
  }
  void set_unique_count(std::size_t segment, uint32_t v) const requires kWritable {
    put32(at(segment, kUniqueCount), v);
  }
  void set_extended_type(std::size_t segment, uint8_t v) const requires kWritable {
    bytes_[at(segment, kExtendedType)] = v;
  }
  void set_null_value(std::size_t segment, uint8_t v) const requires kWritable {
    bytes_[at(segment, kNullValue)] = v;
  }
  void set_manual_key_number(std::size_t segment, uint8_t v) const requires kWritable {
    bytes_[at(segment, kManualKeyNumber)] = v;
  }
  void set_collation(std::size_t segment, uint8_t v) const requires kWritable {
    bytes_[at(segment, kCollation)] = v;
  }

 private:
  static constexpr std::size_t at(std::size_t segment, std::size_t field) {
    return kHeaderSize + kSegmentSize * segment + field;
  }
  uint8_t u8(std::size_t o) const { return static_cast<uint8_t>(bytes_[o]); }
  uint16_t u16(std::size_t o) const { return static_cast<uint16_t>(u8(o) | u8(o + 1) << 8); }
  uint32_t u32(std::size_t o) const {
    return static_cast<uint32_t>(u16(o)) | static_cast<uint32_t>(u16(o + 2)) << 16;
  }
  void put16(std::size_t o, uint16_t v) const {
    bytes_[o] = static_cast<Byte>(v & 0xff);
    bytes_[o + 1] = static_cast<Byte>(v >> 8);
  }
  void put32(std::size_t o, uint32_t v) const {
    put16(o, static_cast<uint16_t>(v));
    put16(o + 2, static_cast<uint16_t>(v >> 16));
  }

  Byte* bytes_;
};

using Reader = BasicView<const uint8_t>;
using Writer = BasicView<uint8_t>;

}  // namespace veltrano::file_spec

#endif  // VELTRANO_FILE_SPEC_H_
