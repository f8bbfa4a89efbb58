/*
 * Packs a handle into the caller's bytes and proves it again on reading, with two hashes built on
 * one 64-bit mixer. Writing stores the fields first and hashes them last. Reading tests the magic,
 * then the seal, the engine and the check, and sets the output only after the last of them. The
 * slot table is not consulted here, so a handle reported as ours may still have an outdated
 * generation.
 */
#include "platform/recman/position_block.h"

#include "platform/recman/bytes.h"

namespace veltrano::recman {
namespace {
constexpr uint8_t kMagicBytes[4] = {'V', 'R', 'M', '1'};
// Keeps the seal apart from the check of any nonce.
constexpr uint64_t kSealKey = 0x5652'4d31'7365'616cULL;

uint64_t mix(uint64_t x) {
  // splitmix64's finaliser: every input bit reaches every output bit.
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

uint32_t fold(uint64_t h) {
  return static_cast<uint32_t>(h ^ (h >> 32));
}
}  // namespace

uint32_t PositionBlockReader::check_of(uint64_t nonce, PositionBlockHandle handle) {
  return fold(mix(nonce ^ mix((static_cast<uint64_t>(handle.slot) << 32) | handle.generation)));
}

uint32_t PositionBlockReader::seal_of() const {
  // Bytes 4 to 23: slot and generation, check and engine.
  uint64_t h = mix(kSealKey ^ load_native<uint64_t>(bytes_ + kSlot));
  h = mix(h ^ (static_cast<uint64_t>(load_native<uint32_t>(bytes_ + kCheck)) << 32));
  h = mix(h ^ load_native<uint64_t>(bytes_ + kEngine));
  return fold(h);
}

HandleOrigin PositionBlockReader::read(const EngineIdentity& self, PositionBlockHandle* out) const {
  if (std::memcmp(bytes_ + kMagic, kMagicBytes, sizeof kMagicBytes) != 0)
    return HandleOrigin::kNone;
  if (load_native<uint32_t>(bytes_ + kSeal) != seal_of()) return HandleOrigin::kNone;
  // Compared before the check: a foreign handle's check was made with a nonce unknown here, so
  // testing it first would answer kNone instead of kForeign.
  if (load_native<uint64_t>(bytes_ + kEngine) != self.engine) return HandleOrigin::kForeign;
  PositionBlockHandle h;
  h.slot = load_native<uint32_t>(bytes_ + kSlot);
  h.generation = load_native<uint32_t>(bytes_ + kGeneration);
  if (load_native<uint32_t>(bytes_ + kCheck) != check_of(self.nonce, h)) return HandleOrigin::kNone;
  *out = h;
  return HandleOrigin::kOurs;
}

void PositionBlockView::write(const EngineIdentity& self, PositionBlockHandle handle) {
  clear();
  std::memcpy(bytes_ + kMagic, kMagicBytes, sizeof kMagicBytes);
  std::memcpy(bytes_ + kSlot, &handle.slot, 4);
  std::memcpy(bytes_ + kGeneration, &handle.generation, 4);
  const uint32_t check = check_of(self.nonce, handle);
  std::memcpy(bytes_ + kCheck, &check, 4);
  std::memcpy(bytes_ + kEngine, &self.engine, 8);
  // Hashes the block's own bytes, so slot, generation, check and engine must all be stored by now.
  const uint32_t seal = seal_of();
  std::memcpy(bytes_ + kSeal, &seal, 4);
}

}  // namespace veltrano::recman
