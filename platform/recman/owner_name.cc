#include "platform/recman/owner_name.h"

#include <algorithm>

#include "platform/os/env.h"
#include "platform/recman/owner_hash.h"

namespace veltrano::recman {
namespace {
// Owner names are short; the iterations make each guess cost something
// without slowing an open noticeably.
constexpr int kIterations = 10000;

bool hash_name(const std::string& name, const uint8_t* salt, uint8_t* out) {
  return pbkdf2_sha256(name, salt, OwnerRecord::kSaltSize, kIterations, out,
                       OwnerRecord::kHashSize);
}

// Whether the size bytes at a and b are equal, taking as long whatever bytes
// differ (nothing of a stored hash shows in the time of a failed guess).
bool same_bytes(const uint8_t* a, const uint8_t* b, std::size_t size) {
  volatile uint8_t difference = 0;
  for (std::size_t i = 0; i < size; ++i) difference = difference | (a[i] ^ b[i]);
  return difference == 0;
}
}  // namespace

std::string owner_name_from(const uint8_t* buffer, std::size_t length) {
  std::string name;
  const std::size_t n = std::min<std::size_t>(length, 8);
  for (std::size_t i = 0; i < n && buffer[i] != 0; ++i)
    name.push_back(static_cast<char>(buffer[i]));
  while (!name.empty() && name.back() == ' ') name.pop_back();
  return name;
}

bool make_owner_record(os::Env& env, const std::string& name, uint8_t read_only_access,
                       OwnerRecord* out) {
  out->bytes.fill(0);
  out->bytes[OwnerRecord::kAccess] = read_only_access;
  uint8_t* salt = out->bytes.data() + OwnerRecord::kSalt;
  if (!env.random_bytes(salt, OwnerRecord::kSaltSize).ok()) return false;
  return hash_name(name, salt, out->bytes.data() + OwnerRecord::kHash);
}

bool owner_matches(const uint8_t* stored, std::size_t size, const std::string& name) {
  if (size < OwnerRecord::kSize || name.empty()) return false;
  uint8_t hash[OwnerRecord::kHashSize];
  if (!hash_name(name, stored + OwnerRecord::kSalt, hash)) return false;
  return same_bytes(hash, stored + OwnerRecord::kHash, sizeof hash);
}

}  // namespace veltrano::recman
