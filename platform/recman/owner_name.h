// Owner names of data files, kept only as a salted hash.
//
// Stored form (meta entry "owner"), 50 bytes:
//   0 access without the name (1): 0 none, 1 read-only
//   1 salt (16, random)   17 PBKDF2-HMAC-SHA256 of the name (32)
//   49 reserved (1)
#ifndef VELTRANO_PLATFORM_RECMAN_OWNER_NAME_H_
#define VELTRANO_PLATFORM_RECMAN_OWNER_NAME_H_

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/os/env.h"

namespace veltrano::recman {

struct OwnerRecord {
  static constexpr std::size_t kAccess = 0;
  static constexpr std::size_t kSalt = 1;
  static constexpr std::size_t kSaltSize = 16;
  static constexpr std::size_t kHash = 17;
  static constexpr std::size_t kHashSize = 32;
  static constexpr std::size_t kSize = 50;
  std::array<uint8_t, kSize> bytes{};
};

// The owner name in a caller's buffer: at most 8 bytes of the first
// `length`, up to a NUL, trailing spaces dropped.
std::string owner_name_from(const uint8_t* buffer, std::size_t length);

// Builds the stored form for a name with a fresh salt (from env). False when no random
// salt could be had.
bool make_owner_record(os::Env& env, const std::string& name, uint8_t read_only_access,
                       OwnerRecord* out);

// True when name is the owner's (compared in constant time).
bool owner_matches(const uint8_t* stored, std::size_t size, const std::string& name);

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_OWNER_NAME_H_
