/*
 * Packs a record with its version, stamps and checksum into one byte string, and reads those
 * fields back from a stored value. The readers check no bounds, so intact() has to succeed before
 * version() or stamp() is called.
 */
#include "platform/recman/stored_record.h"

#include <cstring>

#include "platform/recman/bytes.h"
#include "platform/recman/checksum.h"

namespace veltrano::recman {
namespace {
// The address seeds the checksum, so a record found under another address
// does not pass.
uint32_t checksum_of(uint32_t address, const uint8_t* bytes, std::size_t size) {
  const uint32_t crc = crc32c(address, bytes, StoredRecord::kChecksum);
  return crc32c(crc, bytes + StoredRecord::kStamps, size - StoredRecord::kStamps);
}
}  // namespace

void StoredRecord::build(uint32_t address, uint32_t version, const std::vector<uint64_t>& stamps,
                         const uint8_t* data, std::size_t length, std::vector<uint8_t>* out) {
  const std::size_t header = header_size(static_cast<int>(stamps.size()));
  out->resize(header + length);
  uint8_t* p = out->data();
  std::memcpy(p + kVersion, &version, 4);
  for (std::size_t i = 0; i < stamps.size(); ++i)
    store_be64(p + kStamps + kStampSize * i, stamps[i]);
  if (length) std::memcpy(p + header, data, length);
  // Computed last, over the finished header and data; the sum skips its own four bytes, so their
  // content does not matter yet.
  const uint32_t crc = checksum_of(address, p, out->size());
  std::memcpy(p + kChecksum, &crc, 4);
}

bool StoredRecord::intact(uint32_t address, std::size_t shortest, std::size_t longest) const {
  // The header test comes first because the sizes are unsigned: with a 16-byte header, a 10-byte
  // value would wrap to a huge data length.
  if (size_ < header_ || size_ - header_ < shortest || size_ - header_ > longest) return false;
  return load_native<uint32_t>(bytes_ + kChecksum) == checksum_of(address, bytes_, size_);
}

uint32_t StoredRecord::version() const {
  return load_native<uint32_t>(bytes_ + kVersion);
}

uint64_t StoredRecord::stamp(int slot) const {
  return load_be64(bytes_ + kStamps + kStampSize * static_cast<std::size_t>(slot));
}

}  // namespace veltrano::recman
