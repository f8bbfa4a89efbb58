/*
 * Copies in one loop of reads and writes at explicit offsets, hashing the bytes as they come from
 * the source, then hashes the target in a second loop through the same handle. Both loops share
 * one buffer of 1 MiB and end at a read of zero bytes. A failure before the target is open goes
 * through failed; a later one goes through remove_copy, which itself ends in failed, so both fill
 * *error and answer nullopt.
 */
#include "cli/checked_copy.h"

#include <fmt/format.h>

#include <memory>
#include <vector>

#include "cli/sha256.h"
#include "platform/os/env.h"
#include "platform/os/path_text.h"

namespace veltrano::cli {

namespace {

std::string hex_of(const Sha256::Digest& digest) {
  std::string text;
  // Two digits a byte, the leading zero kept: 0x0a gives "0a", so the text's length does not
  // depend on the values.
  for (unsigned char byte : digest) text += fmt::format("{:02x}", byte);
  return text;
}

}  // namespace

std::optional<FileDigest> copy_checked(os::Env& os, const std::filesystem::path& from,
                                       const std::filesystem::path& to, std::string* error) {
  os::Env* env = &os;
  const std::string source_name = os::utf8_of(from), target_name = os::utf8_of(to);
  auto failed = [&](const std::string& why) -> std::optional<FileDigest> {
    *error = fmt::format("{}: cannot be copied to {}: {}", source_name, target_name, why);
    return std::nullopt;
  };
  std::unique_ptr<os::File> source;
  if (os::Status s = env->open_file(source_name, os::OpenOptions(), &source); !s.ok())
    return failed(os::reason(s));
  os::OpenOptions create;
  create.access = os::Access::kReadWrite;
  create.creation = os::Creation::kCreateNew;
  create.permissions = os::Permissions::kOwnerOnly;
  create.no_follow = true;
  std::unique_ptr<os::File> target;
  // A target that is already there makes this open fail, and that must go through failed:
  // remove_copy would delete a file this call did not make.
  if (os::Status s = env->open_file(target_name, create, &target); !s.ok())
    return failed(os::reason(s));
  // From here on a failure leaves no copy behind.
  auto remove_copy = [&](const std::string& why) {
    // The handle goes before the name is removed, since some systems refuse to delete a file that
    // is still open.
    target.reset();
    env->remove_file(target_name);
    return failed(why);
  };

  Sha256 read_hash;
  std::vector<unsigned char> buffer(std::size_t{1} << 20);
  uint64_t copied = 0;
  for (;;) {
    std::size_t got = 0;
    if (os::Status s = source->read_at(copied, buffer.data(), buffer.size(), &got); !s.ok())
      return remove_copy(fmt::format("reading at byte {}: {}", copied, os::reason(s)));
    // An empty source ends here on the first pass, with copied at 0 and the digest of no bytes.
    if (got == 0) break;
    // Hashed before the write, so the sum stands for what was read, whatever the target makes of
    // it.
    if (!read_hash.update(buffer.data(), got)) return remove_copy("the checksum cannot be made");
    // A file-size limit is a failure here, never a signal that ends the tool.
    os::Status s = env->check_growth(target_name, copied, got);
    if (s.ok()) s = target->write_at(copied, buffer.data(), got);
    if (!s.ok()) return remove_copy(fmt::format("writing at byte {}: {}", copied, os::reason(s)));
    copied += got;
  }
  uint64_t size = 0;
  if (os::Status s = target->size(&size); !s.ok()) return remove_copy(os::reason(s));
  if (size != copied)
    return remove_copy(fmt::format("the copy has {} bytes of the {} read", size, copied));
  if (os::Status s = target->sync(); !s.ok())
    return remove_copy(fmt::format("it cannot be synced: {}", os::reason(s)));
  const std::optional<Sha256::Digest> sum = read_hash.finish();
  if (!sum) return remove_copy("the checksum cannot be made");

  // What is in the copy now, read back.
  Sha256 back_hash;
  uint64_t back = 0;
  for (;;) {
    std::size_t got = 0;
    if (os::Status s = target->read_at(back, buffer.data(), buffer.size(), &got); !s.ok())
      return remove_copy(fmt::format("the copy cannot be read back: {}", os::reason(s)));
    if (got == 0) break;
    if (!back_hash.update(buffer.data(), got)) return remove_copy("the checksum cannot be made");
    back += got;
  }
  const std::optional<Sha256::Digest> back_sum = back_hash.finish();
  if (!back_sum) return remove_copy("the checksum cannot be made");
  if (back != copied || *back_sum != *sum)
    return remove_copy("the copy read back is not what was read from the file");
  return FileDigest{copied, hex_of(*sum)};
}

}  // namespace veltrano::cli
