// The owner-name hash gives the same bytes from OpenSSL and from BCrypt:
// known vectors (RFC 7914's first one, and one at the iterations and sizes
// of a stored owner record), and a stored record written with a fixed salt,
// as a file made on either platform carries it.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "platform/os/env.h"
#include "platform/recman/owner_hash.h"
#include "platform/recman/owner_name.h"

namespace veltrano::recman {
namespace {

std::vector<uint8_t> from_hex(const std::string& hex) {
  std::vector<uint8_t> out;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    out.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::vector<uint8_t> salt_0_to_15() {
  std::vector<uint8_t> salt;
  for (uint8_t i = 0; i < 16; ++i) salt.push_back(i);
  return salt;
}

TEST(OwnerHash, KnownVectors) {
  struct Case {
    std::string secret;
    std::vector<uint8_t> salt;
    unsigned iterations;
    std::string expected;
  };
  const Case cases[] = {
      {"passwd",
       {'s', 'a', 'l', 't'},
       1,
       "55ac046e56e3089fec1691c22544b605f94185216dde0465e68b9d57c20dacbc"},
      {"SECRET9", salt_0_to_15(), 10000,
       "37ddfc5f3f199862a23784292d13c6657b8b74c71cf5e15b48166fc10d60dcf2"},
  };
  for (const Case& c : cases) {
    std::vector<uint8_t> out(32);
    ASSERT_TRUE(
        pbkdf2_sha256(c.secret, c.salt.data(), c.salt.size(), c.iterations, out.data(), out.size()))
        << c.secret;
    EXPECT_EQ(out, from_hex(c.expected)) << c.secret;
  }
}

TEST(OwnerHash, AStoredRecordOfAFixedSaltMatchesItsNameOnly) {
  // The record as a data file holds it: access, salt, hash of "SECRET9".
  OwnerRecord stored;
  stored.bytes[OwnerRecord::kAccess] = 1;
  const std::vector<uint8_t> salt = salt_0_to_15();
  std::copy(salt.begin(), salt.end(), stored.bytes.begin() + OwnerRecord::kSalt);
  const std::vector<uint8_t> hash =
      from_hex("37ddfc5f3f199862a23784292d13c6657b8b74c71cf5e15b48166fc10d60dcf2");
  std::copy(hash.begin(), hash.end(), stored.bytes.begin() + OwnerRecord::kHash);

  EXPECT_TRUE(owner_matches(stored.bytes.data(), stored.bytes.size(), "SECRET9"));
  for (const char* other : {"SECRET8", "secret9", "SECRET9 ", "", "SECRET"})
    EXPECT_FALSE(owner_matches(stored.bytes.data(), stored.bytes.size(), other)) << other;
  EXPECT_FALSE(owner_matches(stored.bytes.data(), OwnerRecord::kSize - 1, "SECRET9"));
}

TEST(OwnerHash, AFreshRecordHasItsOwnSaltAndMatches) {
  OwnerRecord a, b;
  ASSERT_TRUE(make_owner_record(*os::default_env(), "KOVIA", 0, &a));
  ASSERT_TRUE(make_owner_record(*os::default_env(), "KOVIA", 0, &b));
  EXPECT_NE(std::vector<uint8_t>(a.bytes.begin() + OwnerRecord::kSalt,
                                 a.bytes.begin() + OwnerRecord::kSalt + OwnerRecord::kSaltSize),
            std::vector<uint8_t>(b.bytes.begin() + OwnerRecord::kSalt,
                                 b.bytes.begin() + OwnerRecord::kSalt + OwnerRecord::kSaltSize));
  EXPECT_TRUE(owner_matches(a.bytes.data(), a.bytes.size(), "KOVIA"));
  EXPECT_TRUE(owner_matches(b.bytes.data(), b.bytes.size(), "KOVIA"));
  EXPECT_FALSE(owner_matches(a.bytes.data(), a.bytes.size(), "KOVIB"));
}

}  // namespace
}  // namespace veltrano::recman
