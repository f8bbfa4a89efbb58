// Bytes as LMDB values, for the LMDB store and the tests and benchmarks that
// read its files.
//
// LMDB takes a key or a value it only reads through a non-const MDB_val, so
// the caller's const bytes lose their const here, and nowhere else.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_VAL_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_VAL_H_

#include <lmdb.h>

#include <cstddef>
#include <span>
#include <string_view>

namespace veltrano::lmdb {

inline MDB_val val_of(const void* data, std::size_t size) {
  return MDB_val{size, const_cast<void*>(data)};
}
inline MDB_val val_of(std::span<const std::byte> bytes) {
  return val_of(bytes.data(), bytes.size());
}
inline MDB_val val_of(std::string_view text) {
  return val_of(text.data(), text.size());
}

}  // namespace veltrano::lmdb

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_LMDB_VAL_H_
