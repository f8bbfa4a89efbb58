/*
 * Derives the hash through BCrypt: opens an HMAC provider, copies the inputs into writable
 * buffers, derives straight into the caller's buffer and closes the provider again.
 */
#include "platform/os/windows_system.h"  // before bcrypt.h
//
#include <bcrypt.h>

#include <vector>

#include "platform/recman/owner_hash.h"

namespace veltrano::recman {

bool pbkdf2_sha256(const std::string& secret, const uint8_t* salt, std::size_t salt_size,
                   unsigned iterations, uint8_t* out, std::size_t size) {
  BCRYPT_ALG_HANDLE hmac = nullptr;
  // Without the HMAC flag the provider would be a plain hash, which PBKDF2 cannot use.
  if (!BCRYPT_SUCCESS(BCryptOpenAlgorithmProvider(&hmac, BCRYPT_SHA256_ALGORITHM, nullptr,
                                                  BCRYPT_ALG_HANDLE_HMAC_FLAG)))
    return false;
  // BCrypt takes its inputs as writable buffers (it writes nothing to them).
  std::vector<UCHAR> key(secret.begin(), secret.end());
  std::vector<UCHAR> salt_copy(salt, salt + salt_size);
  // The status is kept rather than returned at once, so that the provider is closed after a
  // failure too.
  const NTSTATUS status = BCryptDeriveKeyPBKDF2(
      hmac, key.empty() ? nullptr : key.data(), static_cast<ULONG>(key.size()),
      salt_copy.empty() ? nullptr : salt_copy.data(), static_cast<ULONG>(salt_copy.size()),
      iterations, out, static_cast<ULONG>(size), 0);
  BCryptCloseAlgorithmProvider(hmac, 0);
  return BCRYPT_SUCCESS(status);
}

}  // namespace veltrano::recman
