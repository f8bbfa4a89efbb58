/*
 * Extends a CRC-32C with the SSE4.2 instruction where the processor has it, otherwise with a byte
 * table. Both ways invert the value on entry and on exit, so they agree, and a result can be
 * passed back in to continue over more bytes.
 */
#include "platform/recman/checksum.h"

#include <array>
#include <cstring>

namespace veltrano::recman {
namespace {

constexpr uint32_t kPolynomial = 0x82F63B78u;  // reflected Castagnoli

// Runs at compile time; entry i is the byte i after eight reflected polynomial steps.
constexpr std::array<uint32_t, 256> make_table() {
  std::array<uint32_t, 256> t{};
  for (uint32_t i = 0; i < 256; ++i) {
    uint32_t c = i;
    for (int k = 0; k < 8; ++k) c = (c & 1) ? (c >> 1) ^ kPolynomial : c >> 1;
    t[i] = c;
  }
  return t;
}
constexpr std::array<uint32_t, 256> kTable = make_table();

uint32_t crc32c_table(uint32_t crc, const uint8_t* p, std::size_t n) {
  crc = ~crc;
  while (n--) crc = kTable[(crc ^ *p++) & 0xff] ^ (crc >> 8);
  return ~crc;
}

#if defined(__x86_64__)
// The attribute enables the instruction for this function alone, so call it only after
// have_hardware().
__attribute__((target("sse4.2"))) uint32_t crc32c_hardware(uint32_t crc, const uint8_t* p,
                                                           std::size_t n) {
  uint64_t c = ~crc & 0xffffffffu;
  while (n >= 8) {
    uint64_t v;
    std::memcpy(&v, p, 8);
    c = __builtin_ia32_crc32di(c, v);
    p += 8;
    n -= 8;
  }
  uint32_t c32 = static_cast<uint32_t>(c);
  while (n--) c32 = __builtin_ia32_crc32qi(c32, *p++);
  return ~c32;
}

bool have_hardware() {
  static const bool have = __builtin_cpu_supports("sse4.2");
  return have;
}
#endif

}  // namespace

uint32_t crc32c(uint32_t crc, const uint8_t* data, std::size_t n) {
#if defined(__x86_64__)
  if (have_hardware()) return crc32c_hardware(crc, data, n);
#endif
  return crc32c_table(crc, data, n);
}

}  // namespace veltrano::recman
