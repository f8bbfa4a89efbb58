// CRC-32C (Castagnoli), the checksum of stored records. Uses the processor's
// instruction where there is one.
#ifndef VELTRANO_PLATFORM_RECMAN_CHECKSUM_H_
#define VELTRANO_PLATFORM_RECMAN_CHECKSUM_H_

#include <cstddef>
#include <cstdint>

namespace veltrano::recman {

// Extends crc (start with 0) over n bytes.
uint32_t crc32c(uint32_t crc, const uint8_t* data, std::size_t n);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_CHECKSUM_H_
