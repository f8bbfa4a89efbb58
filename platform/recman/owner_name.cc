#include "platform/recman/owner_name.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>
#include <openssl/rand.h>

#include <algorithm>

namespace veltrano::recman {
namespace {
// Owner names are short; the iterations make each guess cost something
// without slowing an open noticeably.
constexpr int kIterations = 10000;

bool hash_name(const std::string& name, const uint8_t* salt, uint8_t* out) {
  return PKCS5_PBKDF2_HMAC(name.data(), static_cast<int>(name.size()), salt,
                           static_cast<int>(OwnerRecord::kSaltSize), kIterations, EVP_sha256(),
                           static_cast<int>(OwnerRecord::kHashSize), out) == 1;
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

bool make_owner_record(const std::string& name, uint8_t read_only_access, OwnerRecord* out) {
  out->bytes.fill(0);
  out->bytes[OwnerRecord::kAccess] = read_only_access;
  uint8_t* salt = out->bytes.data() + OwnerRecord::kSalt;
  if (RAND_bytes(salt, static_cast<int>(OwnerRecord::kSaltSize)) != 1) return false;
  return hash_name(name, salt, out->bytes.data() + OwnerRecord::kHash);
}

bool owner_matches(const uint8_t* stored, std::size_t size, const std::string& name) {
  if (size < OwnerRecord::kSize || name.empty()) return false;
  uint8_t hash[OwnerRecord::kHashSize];
  if (!hash_name(name, stored + OwnerRecord::kSalt, hash)) return false;
  return CRYPTO_memcmp(hash, stored + OwnerRecord::kHash, sizeof hash) == 0;
}

}  // namespace veltrano::recman
