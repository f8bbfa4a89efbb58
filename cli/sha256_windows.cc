/*
 * Computes SHA-256 piece by piece with BCrypt, which needs two handles: the algorithm provider and
 * a hash made from it. A null hash handle marks an object that failed or is finished, and update()
 * and finish() then refuse at once.
 */
#include "platform/os/windows_system.h"  // before bcrypt.h
//
#include <bcrypt.h>

#include "cli/sha256.h"

namespace veltrano::cli {

struct Sha256::System {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
  // The hash goes before the provider it was made from. Both handles are nulled so that the
  // destructor may call this again without effect.
  void close() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    if (algorithm != nullptr) BCryptCloseAlgorithmProvider(algorithm, 0);
    hash = nullptr;
    algorithm = nullptr;
  }
  ~System() { close(); }
};

Sha256::Sha256() : system_(std::make_unique<System>()) {
  if (!BCRYPT_SUCCESS(
          BCryptOpenAlgorithmProvider(&system_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) ||
      !BCRYPT_SUCCESS(
          BCryptCreateHash(system_->algorithm, &system_->hash, nullptr, 0, nullptr, 0, 0)))
    system_->close();
}

Sha256::~Sha256() = default;

bool Sha256::update(const void* data, std::size_t size) {
  if (system_->hash == nullptr) return false;
  // BCrypt takes the input as a writable buffer (it writes nothing to it), at
  // most 4 GiB a call.
  auto* bytes = static_cast<UCHAR*>(const_cast<void*>(data));
  while (size > 0) {
    // Pieces are at most 1 GiB, so the size fits a ULONG: 2.5 GiB goes in as 1, 1 and 0.5 GiB.
    const ULONG piece = size > 0x40000000u ? 0x40000000u : static_cast<ULONG>(size);
    if (!BCRYPT_SUCCESS(BCryptHashData(system_->hash, bytes, piece, 0))) {
      system_->close();
      return false;
    }
    bytes += piece;
    size -= piece;
  }
  return true;
}

std::optional<Sha256::Digest> Sha256::finish() {
  if (system_->hash == nullptr) return std::nullopt;
  Digest digest;
  const bool done = BCRYPT_SUCCESS(
      BCryptFinishHash(system_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0));
  system_->close();
  if (!done) return std::nullopt;
  return digest;
}

}  // namespace veltrano::cli
