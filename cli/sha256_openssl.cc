/*
 * Computes SHA-256 piece by piece over an OpenSSL digest context. The context pointer is also the
 * state: null means that the setup or a later step failed or that finish() has run, and update()
 * and finish() then refuse at once.
 */
#include <openssl/evp.h>

#include "cli/sha256.h"

namespace veltrano::cli {

struct Sha256::System {
  EVP_MD_CTX* context = nullptr;
  ~System() { EVP_MD_CTX_free(context); }
};

Sha256::Sha256() : system_(std::make_unique<System>()) {
  system_->context = EVP_MD_CTX_new();
  if (system_->context != nullptr &&
      EVP_DigestInit_ex(system_->context, EVP_sha256(), nullptr) != 1) {
    EVP_MD_CTX_free(system_->context);
    system_->context = nullptr;
  }
}

Sha256::~Sha256() = default;

bool Sha256::update(const void* data, std::size_t size) {
  if (system_->context == nullptr) return false;
  if (EVP_DigestUpdate(system_->context, data, size) == 1) return true;
  EVP_MD_CTX_free(system_->context);
  system_->context = nullptr;
  return false;
}

std::optional<Sha256::Digest> Sha256::finish() {
  if (system_->context == nullptr) return std::nullopt;
  // The buffer has room for OpenSSL's largest digest, and the length written is compared with the
  // 32 bytes of Digest before the copy.
  unsigned char md[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  const bool done = EVP_DigestFinal_ex(system_->context, md, &length) == 1;
  EVP_MD_CTX_free(system_->context);
  system_->context = nullptr;
  Digest digest;
  if (!done || length != digest.size()) return std::nullopt;
  std::copy(md, md + length, digest.begin());
  return digest;
}

}  // namespace veltrano::cli
