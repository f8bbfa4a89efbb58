// The library's exported entries: _BTRV, the settings, and the installation
// in the host run-time. Nothing thrown inside crosses these functions.
#include <cstdint>
#include <cstring>

#include "platform/recman/process_engine.h"
#include "veltrano/export.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

using veltrano::recman::process_engine;

extern "C" {

VELTRANO_EXPORT int _BTRV(int16_t* operation, int16_t* status, void* position_block,
                          void* data_buffer, uint16_t* data_length, void* key_buffer,
                          int16_t* key_number, void* /*context_text*/,
                          int16_t* /*context_number*/) {
  // The integer arguments are the caller's 2-byte fields wherever its
  // storage puts them (a byte layout, a COBOL record), so at any alignment:
  // they are read and written by copy, never loaded through the pointer.
  int16_t result = 1;  // no operation number: invalid operation
  if (operation) {
    int16_t op;
    std::memcpy(&op, operation, sizeof op);
    uint16_t length = 0;
    if (data_length) std::memcpy(&length, data_length, sizeof length);
    int16_t key = 0;
    if (key_number) std::memcpy(&key, key_number, sizeof key);
    result = process_engine().call(op, position_block, data_buffer, data_length ? &length : nullptr,
                                   key_buffer, key_number ? &key : nullptr);
    if (data_length) std::memcpy(data_length, &length, sizeof length);
  }
  if (status) std::memcpy(status, &result, sizeof result);
  return result;
}

VELTRANO_EXPORT void veltrano_recman_restart(void) {
  process_engine().restart();
}

VELTRANO_EXPORT int veltrano_recman_set_durability(int mode) {
  if (mode != VELTRANO_RECMAN_DURABILITY_PROCESS && mode != VELTRANO_RECMAN_DURABILITY_SYNC) {
    return -1;
  }
  veltrano::recman::Settings& settings = process_engine().settings();
  settings.sync_every_write = mode == VELTRANO_RECMAN_DURABILITY_SYNC;
  settings.durability_chosen = true;
  return 0;
}

VELTRANO_EXPORT int veltrano_recman_offer_durability(int mode) {
  if (mode != VELTRANO_RECMAN_DURABILITY_PROCESS && mode != VELTRANO_RECMAN_DURABILITY_SYNC) {
    return -1;
  }
  veltrano::recman::Settings& settings = process_engine().settings();
  const bool sync = mode == VELTRANO_RECMAN_DURABILITY_SYNC;
  if (settings.durability_chosen) {
    return settings.sync_every_write == sync ? 0 : VELTRANO_RECMAN_OPERATION_NOT_ALLOWED;
  }
  settings.sync_every_write = sync;
  return 0;
}

VELTRANO_EXPORT int veltrano_recman_durability(void) {
  return process_engine().settings().sync_every_write ? VELTRANO_RECMAN_DURABILITY_SYNC
                                                      : VELTRANO_RECMAN_DURABILITY_PROCESS;
}

VELTRANO_EXPORT void veltrano_recman_set_lock_wait_ms(uint32_t milliseconds) {
  veltrano::recman::Settings& settings = process_engine().settings();
  settings.lock_wait_ms = milliseconds;
  settings.lock_wait_chosen = true;
}

VELTRANO_EXPORT int veltrano_recman_offer_lock_wait_ms(uint32_t milliseconds) {
  veltrano::recman::Settings& settings = process_engine().settings();
  if (settings.lock_wait_chosen) {
    return settings.lock_wait_ms == milliseconds ? 0 : VELTRANO_RECMAN_OPERATION_NOT_ALLOWED;
  }
  settings.lock_wait_ms = milliseconds;
  return 0;
}

VELTRANO_EXPORT uint32_t veltrano_recman_lock_wait_ms(void) {
  return process_engine().settings().lock_wait_ms;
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
