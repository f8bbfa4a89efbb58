// Resolution of the suite's file paths to paths of this file system.
//
// The suite writes paths as "C:\DATA\KOVIA03.DAT" or "DATA\KOVIA03.DAT":
// space- or NUL-terminated, often in upper case, backslashes as separators,
// sometimes a drive letter. One resolver serves the record manager, the EXIST
// service and the keyed-file handler, so that all three agree on where a file
// lives.
//
// Rules, in order:
//   - The path ends at its first NUL or space (the suite's names hold no
//     spaces; what follows a space is the rest of a padded field).
//   - Backslash and slash both separate names.
//   - "X:" at the start names a drive: the rest goes under the drive's
//     directory (set with map_drive), by default under the data root.
//   - A path that starts with a backslash is rooted on the current drive and
//     goes under the data root; one that starts with a slash is a path of this
//     file system and is taken as it stands.
//   - Any other path is relative and goes under the data root (default: the
//     current directory).
//   - Each name below the base is matched case-insensitively (ASCII) to what
//     exists: an exact match wins, otherwise the first match in byte order.
//     A last name that matches nothing is kept as given, so a new file is
//     created under that name.
// Invalid file names (status 11): empty, a control character, one of
// < > " | ? * or ':' past the drive, a name "..", a name longer than 255
// bytes, a trailing separator. No usable place (status 12): the base
// directory or a directory on the way does not exist or is not a directory.
//
// On Windows the suite's paths are the system's own kind, and its drive
// letters meet the system's. There:
//   - A full path with a drive ("C:\DATA\X.DAT", "C:/DATA/X.DAT") goes under
//     the drive's directory when the installation maps that drive, and is
//     otherwise a path of the system's own drive, taken as it stands: the
//     suite ran with such paths on Windows, and a mapping moves a drive
//     elsewhere. A drive-relative path ("C:DATA\X.DAT") still goes under the
//     mapping or the data root, never under the process's current folder of
//     that drive.
//   - One leading separator, backslash or slash, roots the path on the
//     current drive: under the data root (there is no root without a drive).
//   - "\\server\share\..." (either separator) is a network path, taken as
//     it stands; the device and raw namespaces ("\\.\", "\\?\") are invalid
//     names, and so is a server without a share.
//   - Also invalid: a path that is not UTF-8 (Windows names are UTF-16), a
//     name Windows opens as a device in every folder ("AUX", "con.txt",
//     "COM1"), and a name that ends in a dot (Windows would drop it and open
//     another file).
//   - The system matches names regardless of case itself: each name is
//     looked up among the folder's entries, and the resolved path spells it
//     as the folder does (the file's own name, as on POSIX).
//
// Thread safety: every member may be called from any thread.
#ifndef VELTRANO_PLATFORM_RUNTIME_PATH_RESOLVER_H_
#define VELTRANO_PLATFORM_RUNTIME_PATH_RESOLVER_H_

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

#include "veltrano/recman.h"

namespace veltrano::runtime {

class PathResolver {
 public:
  // Statuses of resolve(), the record manager's numbers (veltrano/recman.h).
  static constexpr int kOk = VELTRANO_RECMAN_SUCCESS;
  static constexpr int kInvalidFileName = VELTRANO_RECMAN_INVALID_FILE_NAME;
  static constexpr int kFileNotFound = VELTRANO_RECMAN_FILE_NOT_FOUND;

  // Relative paths and unmapped drive letters go under the data root
  // (default: the current directory). An empty path restores the default.
  void set_data_root(std::filesystem::path root);
  // A drive letter ('A' to 'Z', either case) maps to a directory; an empty
  // path restores the default (the data root). Returns false for a character
  // that is not a letter.
  bool map_drive(char letter, std::filesystem::path directory);

  // Resolves suite_path (at most up to its first NUL or space counts).
  // Returns 0 with *out set, 11 for an invalid file name, 12 when there is no
  // usable place for it.
  int resolve(std::string_view suite_path, std::filesystem::path* out) const;

 private:
  std::filesystem::path base_for_drive(int index) const;  // REQUIRES: mutex_ held

  mutable std::mutex mutex_;
  std::filesystem::path data_root_;
  std::array<std::filesystem::path, 26> drives_;
};

}  // namespace veltrano::runtime

#endif  // VELTRANO_PLATFORM_RUNTIME_PATH_RESOLVER_H_
