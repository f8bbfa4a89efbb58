// The position block: the caller's 128 bytes that stand for one open file.
//
// It carries a handle, never a pointer: the engine keeps the open file's state
// in a slot of its own table and checks the handle on every call.
//   0  magic "VRM1" (4)
//   4  slot index (4, native order)
//   8  generation of the slot (4): a closed slot's old handles stop matching
//   12 check (4): a hash of slot, generation and the engine's secret nonce;
//      only the engine that wrote the handle can make it match
//   16 engine (8): the public identity of the engine that wrote the handle,
//      new in every process (a child of a fork gets its own)
//   24 seal (4): a hash of bytes 4 to 23 without any secret, so that any
//      engine tells a handle written by some engine from garbage
//   28 to 127: zero after an open, not read
// A block holds a handle when its magic and seal match. The handle is ours
// when its engine is this one and its check matches; it is foreign when its
// engine is another one (a handle of another process, for instance one that a
// child inherited from its parent). Anything else, zeros included, holds no
// handle. A foreign handle is never followed: only its engine is compared.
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

// What identifies the engine that writes and reads handles.
struct EngineIdentity {
  uint64_t engine = 0;  // public, written into every handle
  uint64_t nonce = 0;   // secret, never written
};

enum class HandleOrigin : uint8_t {
  kNone,     // no handle: never opened, closed, zeros or garbage
  kOurs,     // a handle of this engine (its slot still to be checked)
  kForeign,  // a well-formed handle of another engine
};

// Reads a position block the caller lends only to be read.
class PositionBlockReader {
 public:
  static constexpr std::size_t kSize = 128;
  static constexpr std::size_t kMagic = 0;
  static constexpr std::size_t kSlot = 4;
  static constexpr std::size_t kGeneration = 8;
  static constexpr std::size_t kCheck = 12;
  static constexpr std::size_t kEngine = 16;
  static constexpr std::size_t kSeal = 24;
  static constexpr std::size_t kHandleEnd = 28;
  static_assert(kHandleEnd <= kSize);

  explicit PositionBlockReader(const void* bytes) : bytes_(static_cast<const uint8_t*>(bytes)) {}

  // Reads the handle; *out is set only for a handle of ours.
  HandleOrigin read(const EngineIdentity& self, PositionBlockHandle* out) const;

  static uint32_t check_of(uint64_t nonce, PositionBlockHandle handle);

 protected:
  uint32_t seal_of() const;

 private:
  const uint8_t* bytes_;
};

// Reads and writes the caller's position block.
class PositionBlockView : public PositionBlockReader {
 public:
  explicit PositionBlockView(void* bytes)
      : PositionBlockReader(bytes), bytes_(static_cast<uint8_t*>(bytes)) {}

  // Writes a handle and clears the rest of the block.
  void write(const EngineIdentity& self, PositionBlockHandle handle);
  // Clears the block, so that it answers 3 from now on.
  void clear() { std::memset(bytes_, 0, kSize); }

 private:
  uint8_t* bytes_;
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_POSITION_BLOCK_H_
