/*
 * Keeps an indexed file's control block, name, record area and status in one byte array and drives
 * the file handler through it. The constructor fills the block once; after that each operation
 * goes through call, which hands over the block and copies the resulting status out. Whether the
 * file is open is read from the block itself, so there is no second flag to keep in step.
 */
#include "module/kovia01/auxiliary_file.h"

#include <cstdint>
#include <cstring>

namespace veltrano::kovia01 {
namespace {

// Stores the low byte first whatever the host's byte order: 295 (0x0127) becomes 27 01.
void put_u16(unsigned char* at, std::uint16_t value) {
  at[0] = static_cast<unsigned char>(value & 0xFF);
  at[1] = static_cast<unsigned char>(value >> 8);
}

void put_address(unsigned char* at, const void* address) {
  // Clears all eight bytes first, so the rest of the slot is zero where a pointer is narrower.
  std::memset(at, 0, 8);
  std::memcpy(at, &address, sizeof address);
}

}  // namespace

AuxiliaryFile::AuxiliaryFile() {
  bytes_.fill(0);
  name().fill(' ');
  std::memset(at(L::record_area), ' ', L::kRecordLength);
  file_status().set("00");
  unsigned char* block = at(L::control_block);
  std::memcpy(block + VELTRANO_FCB_FILE_STATUS, "00", 2);
  block[VELTRANO_FCB_OPEN_STATE] = VELTRANO_FCB_CLOSED;
  block[VELTRANO_FCB_ORGANISATION] = VELTRANO_FCB_INDEXED;
  put_u16(block + VELTRANO_FCB_MIN_LENGTH, L::kRecordLength);
  put_u16(block + VELTRANO_FCB_MAX_LENGTH, L::kRecordLength);
  put_u16(block + VELTRANO_FCB_RECORD_LENGTH, L::kRecordLength);
  put_u16(block + VELTRANO_FCB_KEY_OFFSET, 0);
  put_u16(block + VELTRANO_FCB_KEY_LENGTH, L::kKeyLength);
  block[VELTRANO_FCB_KEY_DUPLICATES] = VELTRANO_FCB_UNIQUE;
  put_u16(block + VELTRANO_FCB_NAME_LENGTH, static_cast<std::uint16_t>(L::name.width));
  // The block holds the name's address, not its text, so a new name needs no change here.
  put_address(block + VELTRANO_FCB_NAME_ADDRESS, at(L::name));
  put_address(block + VELTRANO_FCB_RECORD_ADDRESS, at(L::record_area));
}

bool AuxiliaryFile::is_open() const {
  return bytes_[L::control_block.offset + VELTRANO_FCB_OPEN_STATE] != VELTRANO_FCB_CLOSED;
}

void AuxiliaryFile::call(unsigned char operation) {
  unsigned char code[2] = {VELTRANO_FH_PREFIX, operation};
  extfh_(code, at(L::control_block));
  std::memcpy(at(L::file_status), at(L::control_block) + VELTRANO_FCB_FILE_STATUS, 2);
}

void AuxiliaryFile::empty() {
  call(VELTRANO_FH_OPEN_OUTPUT);
  call(VELTRANO_FH_CLOSE);
}

void AuxiliaryFile::close_if_open() {
  if (is_open()) call(VELTRANO_FH_CLOSE);
}

}  // namespace veltrano::kovia01
