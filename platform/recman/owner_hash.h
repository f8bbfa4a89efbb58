// The key derivation behind owner-name hashes, from the system's own
// cryptography: OpenSSL on POSIX (owner_hash_openssl.cc), BCrypt on Windows
// (owner_hash_windows.cc). Both give the same bytes, so a data file's owner
// name is checked alike wherever the file is opened.
#ifndef VELTRANO_PLATFORM_RECMAN_OWNER_HASH_H_
#define VELTRANO_PLATFORM_RECMAN_OWNER_HASH_H_

#include <cstddef>
#include <cstdint>
#include <string>

namespace veltrano::recman {

// PBKDF2 with HMAC-SHA256 of secret and salt, iterations rounds, into the
// size bytes at out. False when the system's library refused.
bool pbkdf2_sha256(const std::string& secret, const uint8_t* salt, std::size_t salt_size,
                   unsigned iterations, uint8_t* out, std::size_t size);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_OWNER_HASH_H_
