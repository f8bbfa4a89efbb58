// The library's exported entries: _BTRV, the settings, and the installation
// in the host run-time. Nothing thrown inside crosses these functions.
#include <cstdint>

#include "engine.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

#define VELTRANO_EXPORT __attribute__((visibility("default")))

using veltrano::recman::engine;

extern "C" {

VELTRANO_EXPORT int _BTRV(int16_t* operation, int16_t* status, void* position_block,
                          void* data_buffer, uint16_t* data_length, void* key_buffer,
                          int16_t* key_number, void* /*context_text*/,
                          int16_t* /*context_number*/) {
  int16_t result = 1;  // no operation number: invalid operation
  if (operation) {
    result =
        engine().call(*operation, position_block, data_buffer, data_length, key_buffer, key_number);
  }
  if (status) *status = result;
  return result;
}

VELTRANO_EXPORT int veltrano_recman_set_durability(int mode) {
  if (mode != VELTRANO_RECMAN_DURABILITY_PROCESS && mode != VELTRANO_RECMAN_DURABILITY_SYNC) {
    return -1;
  }
  engine().settings().sync_every_write = mode == VELTRANO_RECMAN_DURABILITY_SYNC;
  return 0;
}

VELTRANO_EXPORT int veltrano_recman_durability(void) {
  return engine().settings().sync_every_write ? VELTRANO_RECMAN_DURABILITY_SYNC
                                              : VELTRANO_RECMAN_DURABILITY_PROCESS;
}

VELTRANO_EXPORT void veltrano_recman_set_lock_wait_ms(uint32_t milliseconds) {
  engine().settings().lock_wait_ms = milliseconds;
}

VELTRANO_EXPORT uint32_t veltrano_recman_lock_wait_ms(void) {
  return engine().settings().lock_wait_ms;
}

}  // extern "C"

namespace {
// _BTRV as a program of the run-time: nine arguments by reference.
int btrv_program(int argc, void** argv) {
  if (argc < 9 || !argv) {
    if (argc >= 2 && argv && argv[1]) {
      const int16_t invalid = 1;
      __builtin_memcpy(argv[1], &invalid, sizeof invalid);
    }
    return 1;
  }
  return _BTRV(static_cast<int16_t*>(argv[0]), static_cast<int16_t*>(argv[1]), argv[2], argv[3],
               static_cast<uint16_t*>(argv[4]), argv[5], static_cast<int16_t*>(argv[6]), argv[7],
               static_cast<int16_t*>(argv[8]));
}
}  // namespace

extern "C" VELTRANO_EXPORT int veltrano_recman_install(void) {
  return veltrano_provide("_BTRV", &btrv_program) == 0 ? 0 : -1;
}
