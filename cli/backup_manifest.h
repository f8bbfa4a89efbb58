// The manifest of a backup: what `veltrano backup` copied, and what
// `veltrano restore` checks before it puts anything back.
//
// DIR/MANIFEST, text, one file a line after the header, fields separated
// by tabs:
//   # veltrano backup 1
//   KIND  MODE  SIZE  SHA256  STORED  PLACE
// KIND is "data" (a data file, copied by the record manager's compacting
// copy), "plain" (a file copied byte for byte) or "settings"; MODE the
// file's permission bits in octal; SIZE and SHA256 those of the copy;
// STORED the copy's path below DIR; PLACE where the file belongs: a path
// relative to the data directory, or an absolute one for a file outside it.
// The manifest is written last, so a backup that did not finish has none.
//
// Thread safety: pure functions, and file reads and writes of their own.
#ifndef VELTRANO_CLI_BACKUP_MANIFEST_H_
#define VELTRANO_CLI_BACKUP_MANIFEST_H_

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace veltrano::cli {

inline constexpr const char* kManifestName = "MANIFEST";

struct ManifestEntry {
  std::string kind;  // data, plain, settings
  unsigned mode = 0600;
  std::uintmax_t size = 0;
  std::string sha256;  // lower-case hex
  std::string stored;  // relative to the backup folder
  std::string place;   // relative to the data directory, or absolute
};

std::string manifest_text(const std::vector<ManifestEntry>& entries);

// Reads a manifest. Returns false with *error set ("MANIFEST:3: ...") when a
// line is malformed or the header is missing.
bool parse_manifest(const std::string& text, std::vector<ManifestEntry>* out, std::string* error);

// The SHA-256 of a file's bytes and its size; nullopt when it cannot be read.
struct FileDigest {
  std::uintmax_t size = 0;
  std::string sha256;
};
std::optional<FileDigest> digest_file(const std::filesystem::path& file);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_BACKUP_MANIFEST_H_
