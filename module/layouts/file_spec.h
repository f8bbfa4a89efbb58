// FileSpecification: the data buffer of the record manager's create
// operation (14), as KOVIR01 builds it.
//
// Layout, offsets from 0, every integer 2-byte little-endian:
//
//   header (16 bytes)
//      0  record length       2
//      2  page size           2
//      4  number of keys      2
//      6  filler "0000"       4
//     10  file flags          2
//     12  filler "0000"       4
//   segment n (16 bytes at 16 + 16 * n), one per key segment
//      0  position, from 1    2
//      2  length in bytes     2
//      4  key flags           2
//      6  filler "0000000000" 10
//
// Filler bytes hold the character "0" (0x30), never zero bytes: reset()
// writes "0" into every byte, so whatever is not set afterwards is filler.
//
// The view does not own its bytes; it never reads or writes outside the
// size it was given. Segment indexes past that size are ignored on set and
// read as zero.
#ifndef VELTRANO_MODULE_LAYOUTS_FILE_SPEC_H_
#define VELTRANO_MODULE_LAYOUTS_FILE_SPEC_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

#include "module/layouts/integer_field.h"
#include "veltrano/file_spec.h"

namespace veltrano::layouts {

// One key segment as the create operation takes it.
struct KeySegment {
  uint16_t position;  // in the record, counted from 1
  uint16_t length;
  uint16_t flags;  // sum of the key attributes below
};

// Key attributes used in the module's key structures.
inline constexpr uint16_t kKeyDuplicates = 1;
inline constexpr uint16_t kKeyModifiable = 2;
inline constexpr uint16_t kKeySegmented = 16;  // the next segment belongs to the same key

// File flags of every file the module creates.
inline constexpr uint16_t kFileFlags = 32;

// The filler character.
inline constexpr unsigned char kFiller = '0';

class FileSpecification {
 public:
  static constexpr std::size_t kHeaderSize = 16;
  static constexpr std::size_t kSegmentSize = 16;

  // Header offsets.
  static constexpr std::size_t kRecordLength = 0;
  static constexpr std::size_t kPageSize = 2;
  static constexpr std::size_t kNumberOfKeys = 4;
  static constexpr std::size_t kFileFlagsOffset = 10;
  // Segment offsets, from the segment's start.
  static constexpr std::size_t kSegmentPosition = 0;
  static constexpr std::size_t kSegmentLength = 2;
  static constexpr std::size_t kSegmentFlags = 4;

  // Size of a FileSpecification of `segments` key segments.
  static constexpr std::size_t size_for(std::size_t segments) {
    return kHeaderSize + kSegmentSize * segments;
  }

  // REQUIRES: bytes points to at least size bytes.
  FileSpecification(unsigned char* bytes, std::size_t size) : bytes_(bytes), size_(size) {}

  unsigned char* data() const { return bytes_; }
  std::size_t size() const { return size_; }

  // Every byte to the filler "0", then the file flags to 32.
  void reset() {
    std::memset(bytes_, kFiller, size_);
    set(kFileFlagsOffset, kFileFlags);
  }

  void set_record_length(uint16_t value) { set(kRecordLength, value); }
  void set_page_size(uint16_t value) { set(kPageSize, value); }
  void set_number_of_keys(uint16_t value) { set(kNumberOfKeys, value); }
  void set_segment(std::size_t n, const KeySegment& segment) {
    std::size_t at = segment_offset(n);
    set(at + kSegmentPosition, segment.position);
    set(at + kSegmentLength, segment.length);
    set(at + kSegmentFlags, segment.flags);
  }

  uint16_t record_length() const { return get(kRecordLength); }
  uint16_t page_size() const { return get(kPageSize); }
  uint16_t number_of_keys() const { return get(kNumberOfKeys); }
  uint16_t file_flags() const { return get(kFileFlagsOffset); }
  KeySegment segment(std::size_t n) const {
    std::size_t at = segment_offset(n);
    return {get(at + kSegmentPosition), get(at + kSegmentLength), get(at + kSegmentFlags)};
  }

 private:
  static constexpr std::size_t segment_offset(std::size_t n) {
    return kHeaderSize + kSegmentSize * n;
  }

  void set(std::size_t at, uint16_t value) {
    if (at + layouts::IntegerField::kWidth <= size_) layouts::IntegerField(bytes_ + at).set(value);
  }
  uint16_t get(std::size_t at) const {
    if (at + layouts::IntegerField::kWidth > size_) return 0;
    return layouts::IntegerField(bytes_ + at).get();
  }

  unsigned char* bytes_;
  std::size_t size_;
};

// The module's view of its own create buffer keeps the record manager's
// file spec (veltrano/file_spec.h).
static_assert(FileSpecification::size_for(3) == file_spec::size_for(3));
static_assert(FileSpecification::kHeaderSize == file_spec::kHeaderSize);
static_assert(FileSpecification::kSegmentSize == file_spec::kSegmentSize);
static_assert(FileSpecification::kRecordLength == file_spec::kRecordLength);
static_assert(FileSpecification::kPageSize == file_spec::kPageSize);
static_assert(FileSpecification::kNumberOfKeys == file_spec::kNumberOfKeys);
static_assert(FileSpecification::kFileFlagsOffset == file_spec::kFileFlags);
static_assert(FileSpecification::kSegmentPosition == file_spec::kPosition);
static_assert(FileSpecification::kSegmentLength == file_spec::kLength);
static_assert(FileSpecification::kSegmentFlags == file_spec::kKeyFlags);
static_assert(kKeyDuplicates == file_spec::key_flag::kDuplicates);
static_assert(kKeyModifiable == file_spec::key_flag::kModifiable);
static_assert(kKeySegmented == file_spec::key_flag::kSegmented);

}  // namespace veltrano::layouts

#endif  // VELTRANO_MODULE_LAYOUTS_FILE_SPEC_H_
