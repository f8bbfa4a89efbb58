// The file-control block of KOVIA01's auxiliary file as the tests hand it
// to EXTFH: indexed, fixed 295-byte records, a unique 14-byte key at the
// start, a 42-character name.
#ifndef VELTRANO_TESTS_KOVIA01_AUXILIARY_FILE_BLOCK_H_
#define VELTRANO_TESTS_KOVIA01_AUXILIARY_FILE_BLOCK_H_

#include <cstring>
#include <string>

#include "veltrano/extfh.h"

namespace veltrano::testing {

// Fills a closed block (VELTRANO_FCB_SIZE bytes) that names name (42
// characters) and reads into record (295 bytes); both must outlive its use.
inline void set_up_auxiliary_block(unsigned char* block, std::string& name, std::string& record) {
  block[VELTRANO_FCB_OPEN_STATE] = VELTRANO_FCB_CLOSED;
  block[VELTRANO_FCB_ORGANISATION] = VELTRANO_FCB_INDEXED;
  block[VELTRANO_FCB_KEY_DUPLICATES] = VELTRANO_FCB_UNIQUE;
  block[VELTRANO_FCB_MIN_LENGTH] = block[VELTRANO_FCB_MAX_LENGTH] = 295 & 0xFF;
  block[VELTRANO_FCB_MIN_LENGTH + 1] = block[VELTRANO_FCB_MAX_LENGTH + 1] = 295 >> 8;
  block[VELTRANO_FCB_KEY_LENGTH] = 14;
  block[VELTRANO_FCB_NAME_LENGTH] = 42;
  char* address = name.data();
  std::memcpy(block + VELTRANO_FCB_NAME_ADDRESS, &address, sizeof address);
  address = record.data();
  std::memcpy(block + VELTRANO_FCB_RECORD_ADDRESS, &address, sizeof address);
}

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_KOVIA01_AUXILIARY_FILE_BLOCK_H_
