// A record as the file keeps it: the value under its 4-byte address.
//
//   0  version (4, native order): 1 when inserted, +1 at every update
//   4  checksum (4): CRC-32C, seeded with the address, of bytes 0-3 and 8
//      onwards
//   8  one stamp per key with duplicates (8 each, big-endian): the record's
//      place in its group of duplicates (insertion order)
//   8 + 8 * duplicate keys: the record's bytes
// LMDB checks no checksum of its own, so a damaged record is caught here and
// answers 2 instead of returning wrong bytes.
#ifndef VELTRANO_PLATFORM_RECMAN_STORED_RECORD_H_
#define VELTRANO_PLATFORM_RECMAN_STORED_RECORD_H_

#include <cstddef>
#include <cstdint>
#include <vector>

namespace veltrano::recman {

class StoredRecord {
 public:
  static constexpr std::size_t kVersion = 0;
  static constexpr std::size_t kChecksum = 4;
  static constexpr std::size_t kStamps = 8;
  static constexpr std::size_t kStampSize = 8;

  static std::size_t header_size(int duplicate_keys) {
    return kStamps + kStampSize * duplicate_keys;
  }

  // Builds the stored form into *out.
  static void build(uint32_t address, uint32_t version, const std::vector<uint64_t>& stamps,
                    const uint8_t* data, std::size_t length, std::vector<uint8_t>* out);

  // A read-only view over a stored value (LMDB's memory, valid while the
  // transaction lasts).
  StoredRecord(const uint8_t* bytes, std::size_t size, int duplicate_keys)
      : bytes_(bytes), size_(size), header_(header_size(duplicate_keys)) {}

  // False when the value does not hold a record of shortest to longest
  // bytes (whose keys would be read past its end, or which damage made
  // longer than the file's records are: its size is checked before the
  // checksum runs over it) or its checksum does not match.
  bool intact(uint32_t address, std::size_t shortest, std::size_t longest) const;
  uint32_t version() const;
  uint64_t stamp(int slot) const;
  const uint8_t* data() const { return bytes_ + header_; }
  std::size_t data_size() const { return size_ - header_; }

 private:
  const uint8_t* bytes_;
  std::size_t size_;
  std::size_t header_;
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_STORED_RECORD_H_
