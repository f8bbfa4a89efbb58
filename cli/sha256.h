// SHA-256 of bytes that come in pieces, from the system's cryptography:
// OpenSSL on POSIX (sha256_openssl.cc), BCrypt on Windows
// (sha256_windows.cc); the same digests.
#ifndef VELTRANO_CLI_SHA256_H_
#define VELTRANO_CLI_SHA256_H_

#include <array>
#include <cstddef>
#include <memory>
#include <optional>

namespace veltrano::cli {

class Sha256 {
 public:
  using Digest = std::array<unsigned char, 32>;

  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  // False after a failure of the system's cryptography (then or before).
  bool update(const void* data, std::size_t size);
  // The digest of everything given; nullopt after a failure. The object is
  // used up.
  std::optional<Digest> finish();

 private:
  struct System;
  std::unique_ptr<System> system_;
};

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_SHA256_H_
