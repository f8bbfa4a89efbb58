#include "position_block.h"

#include "bytes.h"

namespace veltrano::recman {
namespace {
constexpr uint8_t kMagicBytes[4] = {'V', 'R', 'M', '1'};

uint64_t mix(uint64_t x) {
  // splitmix64's finaliser: every input bit reaches every output bit.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}
}  // namespace

uint32_t PositionBlockView::check_of(uint64_t nonce, PositionBlockHandle handle) {
  const uint64_t h =
      mix(nonce ^ mix((static_cast<uint64_t>(handle.slot) << 32) | handle.generation));
  return static_cast<uint32_t>(h ^ (h >> 32));
}

bool PositionBlockView::read(uint64_t nonce, PositionBlockHandle* out) const {
  if (std::memcmp(bytes_ + kMagic, kMagicBytes, sizeof kMagicBytes) != 0) return false;
  PositionBlockHandle h;
  h.slot = load_native<uint32_t>(bytes_ + kSlot);
  h.generation = load_native<uint32_t>(bytes_ + kGeneration);
  if (load_native<uint32_t>(bytes_ + kCheck) != check_of(nonce, h)) return false;
  *out = h;
  return true;
}

void PositionBlockView::write(uint64_t nonce, PositionBlockHandle handle) {
  clear();
  std::memcpy(bytes_ + kMagic, kMagicBytes, sizeof kMagicBytes);
  std::memcpy(bytes_ + kSlot, &handle.slot, 4);
  std::memcpy(bytes_ + kGeneration, &handle.generation, 4);
  const uint32_t check = check_of(nonce, handle);
  std::memcpy(bytes_ + kCheck, &check, 4);
}

}  // namespace veltrano::recman
