// A typed view over a caller's file-control block: the 64 bytes whose layout
// include/veltrano/extfh.h gives field by field. Offsets come from that
// header alone; every access copies bytes (no casts of the caller's storage),
// so the block may lie at any alignment.
#ifndef VELTRANO_PLATFORM_RUNTIME_FILE_CONTROL_BLOCK_H_
#define VELTRANO_PLATFORM_RUNTIME_FILE_CONTROL_BLOCK_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

#include "veltrano/extfh.h"

namespace veltrano::runtime {

class FileControlBlock {
 public:
  static constexpr std::size_t kSize = VELTRANO_FCB_SIZE;
  static_assert(VELTRANO_FCB_HANDLE + 8 <= kSize && VELTRANO_FCB_RECORD_ADDRESS + 8 <= kSize);
  static_assert(sizeof(void*) <= 8, "an address must fit its 8-byte slot");

  explicit FileControlBlock(void* bytes) : bytes_(static_cast<unsigned char*>(bytes)) {}

  void set_file_status(std::string_view two) {
    std::memcpy(bytes_ + VELTRANO_FCB_FILE_STATUS, two.data(), 2);
  }
  char open_state() const { return static_cast<char>(bytes_[VELTRANO_FCB_OPEN_STATE]); }
  void set_open_state(char state) {
    bytes_[VELTRANO_FCB_OPEN_STATE] = static_cast<unsigned char>(state);
  }
  char organisation() const { return static_cast<char>(bytes_[VELTRANO_FCB_ORGANISATION]); }
  std::uint16_t min_length() const { return u16(VELTRANO_FCB_MIN_LENGTH); }
  std::uint16_t max_length() const { return u16(VELTRANO_FCB_MAX_LENGTH); }
  std::uint16_t record_length() const { return u16(VELTRANO_FCB_RECORD_LENGTH); }
  void set_record_length(std::uint16_t value) { set_u16(VELTRANO_FCB_RECORD_LENGTH, value); }
  std::uint16_t key_offset() const { return u16(VELTRANO_FCB_KEY_OFFSET); }
  std::uint16_t key_length() const { return u16(VELTRANO_FCB_KEY_LENGTH); }
  char key_duplicates() const { return static_cast<char>(bytes_[VELTRANO_FCB_KEY_DUPLICATES]); }
  std::uint16_t name_length() const { return u16(VELTRANO_FCB_NAME_LENGTH); }
  const char* name_address() const {
    return static_cast<const char*>(address(VELTRANO_FCB_NAME_ADDRESS));
  }
  std::byte* record_address() const {
    return static_cast<std::byte*>(address(VELTRANO_FCB_RECORD_ADDRESS));
  }
  std::uint64_t handle() const {
    std::uint64_t value;
    std::memcpy(&value, bytes_ + VELTRANO_FCB_HANDLE, 8);
    return value;
  }
  void set_handle(std::uint64_t value) { std::memcpy(bytes_ + VELTRANO_FCB_HANDLE, &value, 8); }

 private:
  std::uint16_t u16(std::size_t at) const {
    return static_cast<std::uint16_t>(bytes_[at] | (bytes_[at + 1] << 8));
  }
  void set_u16(std::size_t at, std::uint16_t value) {
    bytes_[at] = static_cast<unsigned char>(value & 0xFF);
    bytes_[at + 1] = static_cast<unsigned char>(value >> 8);
  }
  // An address sits in the low bytes of its slot (little-endian host).
  void* address(std::size_t at) const {
    void* value;
    std::memcpy(&value, bytes_ + at, sizeof value);
    return value;
  }

  unsigned char* bytes_;
};

}  // namespace veltrano::runtime

#endif  // VELTRANO_PLATFORM_RUNTIME_FILE_CONTROL_BLOCK_H_
