/*
 * Writes the manifest of a backup as text, reads it back with strict checks, and computes file
 * digests in the same lower-case hex form the manifest uses. Writer and reader share the header
 * and checksum tag constants, so a change to the line format has to be made in both. The checksum
 * covers the exact text before its own line, which is why the reader tracks byte offsets as well
 * as lines. Both header versions are read, but only version 2 is written. A manifest is taken
 * whole or not at all: the first bad line ends the reading with its number in the error.
 */
#include "cli/backup_manifest.h"

#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <memory>
#include <sstream>

#include "cli/sha256.h"

namespace veltrano::cli {

namespace {

// Version 1 has no checksum line; version 2 ends with one.
constexpr const char* kHeaderV1 = "# veltrano backup 1";
constexpr const char* kHeader = "# veltrano backup 2";
constexpr const char* kChecksumTag = "# sha256 ";

std::optional<std::string> sha256_of_text(std::string_view text) {
  Sha256 hash;
  if (!hash.update(text.data(), text.size())) return std::nullopt;
  const std::optional<Sha256::Digest> sum = hash.finish();
  if (!sum) return std::nullopt;
  std::string hex;
  for (unsigned char byte : *sum) hex += fmt::format("{:02x}", byte);
  return hex;
}

// Empty fields are kept, so n tabs give n + 1 fields: "a\t\tb" gives "a", "" and "b". The check
// for exactly six fields counts on this.
std::vector<std::string> split_tabs(const std::string& line) {
  std::vector<std::string> fields;
  std::size_t start = 0;
  for (;;) {
    std::size_t tab = line.find('\t', start);
    fields.push_back(
        line.substr(start, tab == std::string::npos ? std::string::npos : tab - start));
    if (tab == std::string::npos) return fields;
    start = tab + 1;
  }
}

// Upper-case digits fail too, since the digests are written and compared in lower case.
bool is_hex(const std::string& text, std::size_t length) {
  return text.size() == length && text.find_first_not_of("0123456789abcdef") == std::string::npos;
}

}  // namespace

// The checksum is taken over the header and entry lines, newlines included, before the tag is
// added. If it can't be made, the last line holds the tag alone, which never equals the 64 digits
// the reader computes.
std::string manifest_text(const std::vector<ManifestEntry>& entries) {
  std::string out = std::string(kHeader) + "\n";
  for (const ManifestEntry& e : entries)
    out += fmt::format("{}\t{:04o}\t{}\t{}\t{}\t{}\n", e.kind, e.mode, e.size, e.sha256, e.stored,
                       e.place);
  // No checksum can be made only when the system's cryptography fails; the
  // manifest is then one that restore refuses.
  return out + kChecksumTag + sha256_of_text(out).value_or("") + "\n";
}

bool parse_manifest(const std::string& text, std::vector<ManifestEntry>* out, std::string* error) {
  std::istringstream in(text);
  std::string line;
  std::vector<ManifestEntry> entries;
  int number = 0;
  bool checksummed = false, checked = false;
  std::size_t line_start = 0;  // of the line being read, in text
  auto fail = [&](const std::string& why) {
    *error = fmt::format("{}:{}: {}", kManifestName, number, why);
    return false;
  };
  while (std::getline(in, line)) {
    ++number;
    const std::size_t start = line_start;
    // The 1 is for the newline that getline drops. Without it the offset would drift by one byte a
    // line and the checksum would be taken over the wrong text.
    line_start += line.size() + 1;
    if (number == 1) {
      if (line == kHeader) {
        checksummed = true;
      } else if (line != kHeaderV1) {
        return fail(fmt::format("the first line is not '{}'", kHeader));
      }
      continue;
    }
    // This stands before the test for empty lines, so even a blank line after the checksum is
    // refused.
    if (checked) return fail("a line after the checksum");
    // Under a version 1 header a checksum line has no special meaning: it is split like an entry
    // and refused for having one field.
    if (checksummed && line.starts_with(kChecksumTag)) {
      const std::optional<std::string> sum =
          sha256_of_text(std::string_view(text).substr(0, start));
      if (!sum || line.substr(std::strlen(kChecksumTag)) != *sum)
        return fail("the manifest's checksum does not match its lines");
      checked = true;
      continue;
    }
    if (line.empty()) continue;
    std::vector<std::string> f = split_tabs(line);
    if (f.size() != 6) return fail(fmt::format("{} fields instead of 6", f.size()));
    ManifestEntry e;
    e.kind = f[0];
    if (e.kind != "data" && e.kind != "plain" && e.kind != "settings")
      return fail(fmt::format("unknown kind '{}'", e.kind));
    // The length and digit tests come first so that stoul can't throw. Four octal digits reach at
    // most 7777, which is 4095.
    if (f[1].empty() || f[1].size() > 4 || f[1].find_first_not_of("01234567") != std::string::npos)
      return fail(fmt::format("mode '{}' is not octal", f[1]));
    e.mode = static_cast<unsigned>(std::stoul(f[1], nullptr, 8));
    // Nineteen digits reach at most 9999999999999999999, below the 64-bit limit of
    // 18446744073709551615, so stoull can't overflow.
    if (f[2].empty() || f[2].size() > 19 ||
        f[2].find_first_not_of("0123456789") != std::string::npos)
      return fail(fmt::format("size '{}' is not a number", f[2]));
    e.size = std::stoull(f[2]);
    if (!is_hex(f[3], 64)) return fail("the checksum is not 64 hex digits");
    e.sha256 = f[3];
    const std::filesystem::path stored(f[4]);
    // The test looks for two dots anywhere in the text, so a name such as "a..b" is refused as
    // well.
    if (f[4].empty() || stored.is_absolute() || f[4].find("..") != std::string::npos)
      return fail(fmt::format("'{}' is not a path below the backup folder", f[4]));
    e.stored = f[4];
    if (f[5].empty() ||
        (!std::filesystem::path(f[5]).is_absolute() && f[5].find("..") != std::string::npos))
      return fail(fmt::format("'{}' is not a place for a file", f[5]));
    e.place = f[5];
    entries.push_back(std::move(e));
  }
  if (number == 0) return fail("the manifest is empty");
  // Catches a version 2 manifest cut off between lines, where each remaining line is still well
  // formed. *out is assigned only after this, so a failure leaves the caller's entries as they
  // were.
  if (checksummed && !checked) return fail("the manifest ends before its checksum line");
  *out = std::move(entries);
  return true;
}

std::optional<FileDigest> digest_file(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) return std::nullopt;
  Sha256 hash;
  FileDigest digest;
  char buffer[65536];
  // The last read usually comes up short and sets the end and fail flags, but gcount still tells
  // how much arrived. A file of 100000 bytes is hashed as 65536 and then 34464; an empty one gives
  // size 0 and the digest of no bytes.
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize got = in.gcount();
    if (got > 0) {
      if (!hash.update(buffer, static_cast<std::size_t>(got))) return std::nullopt;
      digest.size += static_cast<std::uintmax_t>(got);
    }
  }
  // Reaching the end of the file also stops the loop; only bad() tells a read error from it, and a
  // digest of half a file must not be returned.
  if (in.bad()) return std::nullopt;
  const std::optional<Sha256::Digest> sum = hash.finish();
  if (!sum) return std::nullopt;
  for (unsigned char byte : *sum) digest.sha256 += fmt::format("{:02x}", byte);
  return digest;
}

}  // namespace veltrano::cli
