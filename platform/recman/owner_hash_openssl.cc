/*
 * Derives the hash with one OpenSSL call; the sizes and the rounds are narrowed to int, so they
 * must fit one, and 1 alone means success.
 */
#include <openssl/evp.h>

#include "platform/recman/owner_hash.h"

namespace veltrano::recman {

bool pbkdf2_sha256(const std::string& secret, const uint8_t* salt, std::size_t salt_size,
                   unsigned iterations, uint8_t* out, std::size_t size) {
  return PKCS5_PBKDF2_HMAC(secret.data(), static_cast<int>(secret.size()), salt,
                           static_cast<int>(salt_size), static_cast<int>(iterations), EVP_sha256(),
                           static_cast<int>(size), out) == 1;
}

}  // namespace veltrano::recman
