// The position block: the caller's 128 bytes that stand for one open file.
//
// It carries a handle, never a pointer: the engine keeps the open file's state
// in a slot of its own table and checks the handle on every call.
//   0  magic "VRM1" (4)
//   4  slot index (4, native order)
//   8  generation of the slot (4): a closed slot's old handles stop matching
//   12 check (4): a hash of slot, generation and the process's random nonce,
//      so garbage, a copy from another process or a block from before a
//      fork answers 3
//   16 to 127: zero after an open, not read
#ifndef VELTRANO_PLATFORM_RECMAN_POSITION_BLOCK_H_
#define VELTRANO_PLATFORM_RECMAN_POSITION_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace veltrano::recman {

struct PositionBlockHandle {
  uint32_t slot = 0;
  uint32_t generation = 0;
};

class PositionBlockView {
 public:
  static constexpr std::size_t kSize = 128;
  static constexpr std::size_t kMagic = 0;
  static constexpr std::size_t kSlot = 4;
  static constexpr std::size_t kGeneration = 8;
  static constexpr std::size_t kCheck = 12;
  static constexpr std::size_t kHandleEnd = 16;
  static_assert(kHandleEnd <= kSize);

  explicit PositionBlockView(void* bytes) : bytes_(static_cast<uint8_t*>(bytes)) {}

  // Reads the handle; false when the block holds none made with this nonce.
  bool read(uint64_t nonce, PositionBlockHandle* out) const;
  // Writes a handle and clears the rest of the block.
  void write(uint64_t nonce, PositionBlockHandle handle);
  // Clears the block, so that it answers 3 from now on.
  void clear() { std::memset(bytes_, 0, kSize); }

  static uint32_t check_of(uint64_t nonce, PositionBlockHandle handle);

 private:
  uint8_t* bytes_;
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_POSITION_BLOCK_H_
