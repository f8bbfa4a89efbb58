// Bytes as the record manager passes them: a view of someone else's.
#ifndef VELTRANO_PLATFORM_RECMAN_BORROWED_BYTES_H_
#define VELTRANO_PLATFORM_RECMAN_BORROWED_BYTES_H_

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace veltrano::recman {

// Bytes that belong to someone else: the caller's, or the store's until the
// transaction ends.
struct Bytes {
  const uint8_t* data = nullptr;
  std::size_t size = 0;

  Bytes() = default;
  Bytes(const void* d, std::size_t n) : data(static_cast<const uint8_t*>(d)), size(n) {}
  Bytes(const std::string& s) : Bytes(s.data(), s.size()) {}           // NOLINT: a view
  Bytes(const std::vector<uint8_t>& v) : Bytes(v.data(), v.size()) {}  // NOLINT: a view

  bool operator==(Bytes other) const {
    return size == other.size && (size == 0 || std::memcmp(data, other.data, size) == 0);
  }
  bool starts_with(Bytes prefix) const {
    return size >= prefix.size &&
           (prefix.size == 0 || std::memcmp(data, prefix.data, prefix.size) == 0);
  }
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_BORROWED_BYTES_H_
