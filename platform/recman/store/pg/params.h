#ifndef VELTRANO_PLATFORM_RECMAN_STORE_PG_PARAMS_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_PG_PARAMS_H_

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "platform/recman/borrowed_bytes.h"

namespace veltrano::recman::store_pg {

// The parameters of one statement, each its own copy: binary numbers in
// network order, bytes, or text; the server infers each one's type.
class Params {
 public:
  Params& int8(int64_t v) { return number(static_cast<uint64_t>(v), 8); }
  Params& int4(int32_t v) { return number(static_cast<uint32_t>(v), 4); }
  Params& bytes(const void* data, std::size_t size) {
    values_.emplace_back(static_cast<const char*>(data), size);
    kinds_.push_back(kBinaryValue);
    return *this;
  }
  Params& bytes(const std::string& s) { return bytes(s.data(), s.size()); }
  Params& text(std::string s) {
    values_.push_back(std::move(s));
    kinds_.push_back(kTextValue);
    return *this;
  }
  Params& null() {
    values_.emplace_back();
    kinds_.push_back(kNull);
    return *this;
  }

  // The arrays libpq takes, valid while this object is unchanged.
  struct Arrays {
    std::vector<const char*> values;
    std::vector<int> lengths;
    std::vector<int> formats;
  };
  Arrays arrays() const {
    Arrays a;
    for (std::size_t i = 0; i < values_.size(); ++i) {
      // A zero-length value must not read as NULL: any non-null pointer does.
      a.values.push_back(kinds_[i] == kNull ? nullptr : values_[i].c_str());
      a.lengths.push_back(static_cast<int>(values_[i].size()));
      a.formats.push_back(kinds_[i] == kTextValue ? 0 : 1);
    }
    return a;
  }
  int count() const { return static_cast<int>(values_.size()); }

 private:
  enum Kind : uint8_t { kBinaryValue, kTextValue, kNull };
  Params& number(uint64_t v, int size) {
    std::string b(static_cast<std::size_t>(size), '\0');
    for (int i = 0; i < size; ++i)
      b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * (size - 1 - i)));
    values_.push_back(std::move(b));
    kinds_.push_back(kBinaryValue);
    return *this;
  }
  std::vector<std::string> values_;
  std::vector<Kind> kinds_;
};

}  // namespace veltrano::recman::store_pg

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_PG_PARAMS_H_
