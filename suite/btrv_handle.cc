#include "suite/btrv_handle.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "veltrano/recman.h"

namespace veltrano::suite {

namespace {

// A key buffer holding a path: the path, then a NUL; the record manager stops
// at either a NUL or a space.
std::vector<char> path_buffer(std::string_view path) {
  std::vector<char> buffer(path.begin(), path.end());
  buffer.push_back('\0');
  if (buffer.size() < 64) buffer.resize(64, '\0');
  return buffer;
}

}  // namespace

BtrvHandle::~BtrvHandle() {
  close();
}

int BtrvHandle::btrv(int16_t operation, void* data, uint16_t* length, void* key,
                     int16_t key_number) {
  int16_t status = 0;
  char context_text[15];
  std::memset(context_text, ' ', sizeof context_text);
  int16_t context_number = 0;
  void* argv[] = {&operation, &status,     position_.data(), data,           length,
                  key,        &key_number, context_text,     &context_number};
  unit_->call(btrv_, 9, argv);
  return status;
}

RecmanStatus BtrvHandle::open(std::string_view path, int16_t mode, std::string_view owner) {
  if (open_) close();
  position_.fill(0);
  std::vector<char> key = path_buffer(path);
  char owner_buffer[9];
  std::memset(owner_buffer, ' ', sizeof owner_buffer);
  std::memcpy(owner_buffer, owner.data(), std::min(owner.size(), sizeof owner_buffer));
  uint16_t length = sizeof owner_buffer;
  int status = btrv(VELTRANO_RECMAN_OP_OPEN, owner_buffer, &length, key.data(), mode);
  std::memset(owner_buffer, ' ', sizeof owner_buffer);  // no copy of the secret stays here
  open_ = status == VELTRANO_RECMAN_SUCCESS;
  return status;
}

RecmanStatus BtrvHandle::create(std::string_view path, const void* spec, uint16_t length) {
  std::vector<char> key = path_buffer(path);
  // The record manager may write into the FileSpecification buffer: it gets a
  // copy. The create runs on a position block of its own, so that a file
  // this object has open keeps its position.
  std::vector<unsigned char> copy(static_cast<const unsigned char*>(spec),
                                  static_cast<const unsigned char*>(spec) + length);
  std::array<unsigned char, 128> position{};
  position.swap(position_);
  int status = btrv(VELTRANO_RECMAN_OP_CREATE, copy.data(), &length, key.data(), 0);
  position.swap(position_);
  return status;
}

RecmanStatus BtrvHandle::close() {
  if (!open_) return VELTRANO_RECMAN_SUCCESS;
  char owner[9];
  std::memset(owner, ' ', sizeof owner);
  uint16_t length = 0;
  char key[64] = {};
  int status = btrv(VELTRANO_RECMAN_OP_CLOSE, owner, &length, key, 0);
  open_ = false;
  return status;
}

RecmanStatus BtrvHandle::call(int16_t operation, void* data, uint16_t* length, void* key,
                              int16_t key_number) {
  return btrv(operation, data, length, key, key_number);
}

}  // namespace veltrano::suite
