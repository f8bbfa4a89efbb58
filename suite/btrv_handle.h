// A handle on one open file of the record manager, reached through _BTRV by name in a
// run unit: the position block and the handful of calls that the suite's own
// files (the catalogue, the operation log) need.
//
// Paths are suite paths (see PathResolver); the owner name travels as the
// 9-character data buffer of open, as the module passes file_owner_name.
//
// Thread safety: none; one user at a time, as a program of the run unit.
#ifndef VELTRANO_SUITE_BTRV_HANDLE_H_
#define VELTRANO_SUITE_BTRV_HANDLE_H_

#include <array>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform/runtime/run_unit.h"
#include "veltrano/export.h"
#include "veltrano/recman_status.h"

namespace veltrano::suite {

class VELTRANO_EXPORT BtrvHandle {
 public:
  explicit BtrvHandle(runtime::RunUnit& unit) : unit_(&unit), btrv_(unit.lookup("_BTRV")) {}
  ~BtrvHandle();  // closes
  BtrvHandle(const BtrvHandle&) = delete;
  BtrvHandle& operator=(const BtrvHandle&) = delete;

  // Opens path in mode (0 normal, -2 read-only, ...). Answers the record manager's status.
  RecmanStatus open(std::string_view path, int16_t mode, std::string_view owner);
  // Creates path with the FileSpecification given. Answers the record manager's status.
  RecmanStatus create(std::string_view path, const void* spec, uint16_t length);
  // Closes the file when open. Answers the record manager's status (0 when it was not open).
  RecmanStatus close();
  bool is_open() const { return open_; }

  // One operation on the open file. *length is the data buffer's size in and
  // the bytes returned out. Answers the record manager's status.
  RecmanStatus call(int16_t operation, void* data, uint16_t* length, void* key, int16_t key_number);

 private:
  int btrv(int16_t operation, void* data, uint16_t* length, void* key, int16_t key_number);

  runtime::RunUnit* unit_;
  veltrano_entry* btrv_;  // resolved once: the operation log calls it on every call
  std::array<unsigned char, 128> position_{};
  bool open_ = false;
};

}  // namespace veltrano::suite

#endif  // VELTRANO_SUITE_BTRV_HANDLE_H_
