// A copy of a file that is known to be whole before anything relies on it.
//
// The tool's copies (backup's plain files, restore's temporaries) once went
// through std::filesystem::copy_file, which on a nearly full file system
// could stop short (sendfile ending early, its fallback's write failing
// unseen) and still answer success: a restore then renamed a cut copy over a
// good data file, and a backup recorded a cut operation log with its cut
// size. Here every write is checked (a full disk or a file-size limit is a
// failure with the system's reason), the copy's size is compared with the
// bytes read, the copy is synced, and then read back: its SHA-256 must be
// that of the bytes read from the source. Whatever fails, the partial copy
// is removed.
//
// Thread safety: files of its own; one copy per target at a time.
#ifndef VELTRANO_CLI_CHECKED_COPY_H_
#define VELTRANO_CLI_CHECKED_COPY_H_

#include <filesystem>
#include <optional>
#include <string>

#include "cli/backup_manifest.h"
#include "platform/os/env.h"

namespace veltrano::cli {

// Copies the bytes of from into to, a new file (never one that is there),
// readable and writable by its owner alone; the caller gives it its mode.
// Answers the size and SHA-256 of what was copied, or nullopt with *error
// set ("PATH: cannot be copied to PATH: reason").
std::optional<FileDigest> copy_checked(os::Env& env, const std::filesystem::path& from,
                                       const std::filesystem::path& to, std::string* error);

}  // namespace veltrano::cli

#endif  // VELTRANO_CLI_CHECKED_COPY_H_
