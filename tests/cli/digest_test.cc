// The backups' checksums: SHA-256 of a file's bytes, as every other SHA-256
// tool computes it, from the system's cryptography on each platform.
#include <gtest/gtest.h>

#include <fstream>
#include <string>

#include "cli/backup_manifest.h"
#include "cli/sha256.h"
#include "tests/support/temporary_folder.h"

namespace veltrano::cli {
namespace {

TEST(DigestTest, AFilesSizeAndSha256AreThoseOfItsBytes) {
  const struct {
    const char* name;
    // A std::string, not a C string, because the line-ends case is built with an explicit length
    // of 7. Its literal is split after \x1a, as the c that follows would otherwise be read as
    // another hex digit.
    std::string bytes;
    const char* sha256;
  } cases[] = {
      {"empty", "", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"two blocks", "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      // More than one read of the file (64 KiB each).
      {"a million", std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
      // Bytes a text-mode read would change.
      {"line ends",
       std::string("a\r\nb\x1a"
                   "c\n",
                   7),
       "7a03a08bd58f472c83714772c0a3a7efdb6a15420b9b16d7e8c454d4bea0a30e"},
  };
  testing::TemporaryFolder folder("veltrano-digest");
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto file = folder.path() / "file";
    // The temporary stream closes at the end of this statement, so the bytes are on file before
    // they are digested. Opening it truncates the file, so nothing of the longer case before it
    // remains.
    std::ofstream(file, std::ios::binary) << c.bytes;
    const auto digest = digest_file(file);
    ASSERT_TRUE(digest.has_value());
    EXPECT_EQ(digest->size, c.bytes.size());
    EXPECT_EQ(digest->sha256, c.sha256);
  }
  EXPECT_FALSE(digest_file(folder.path() / "missing").has_value());
}

// Feeding the hash in pieces must not change the result: 56 bytes in steps of 5 make eleven full
// pieces and a last one of a single byte, which is why the length is capped with min.
TEST(DigestTest, PiecesDigestAsTheWhole) {
  const std::string text = "abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq";
  Sha256 whole, pieces;
  ASSERT_TRUE(whole.update(text.data(), text.size()));
  for (std::size_t at = 0; at < text.size(); at += 5)
    ASSERT_TRUE(pieces.update(text.data() + at, std::min<std::size_t>(5, text.size() - at)));
  // An empty piece is accepted and leaves the digest as it was.
  ASSERT_TRUE(pieces.update("", 0));
  const auto a = whole.finish(), b = pieces.finish();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(*a, *b);
  // finish ends the object's use: a second call gives no value instead of a digest.
  EXPECT_FALSE(whole.finish().has_value()) << "used up";
}

}  // namespace
}  // namespace veltrano::cli
