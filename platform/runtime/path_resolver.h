// Resolution of the suite's file paths to paths of this file system.
//
// The suite writes paths as "C:\DATA\KOVIA03.DAT" or "DATA\KOVIA03.DAT":
// space- or NUL-terminated, often in upper case, backslashes as separators,
// sometimes a drive letter. One resolver serves the record manager, the EXIST
// service and the keyed-file handler, so that all three agree on where a file
// lives.
#ifndef VELTRANO_PLATFORM_RUNTIME_PATH_RESOLVER_H_
#define VELTRANO_PLATFORM_RUNTIME_PATH_RESOLVER_H_

#include <array>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>

namespace veltrano::runtime {

class PathResolver {
 public:
  // Relative paths and unmapped drive letters go under the data root
  // (default: the current directory).
  void set_data_root(std::filesystem::path root);
  // A drive letter ('A' to 'Z', either case) maps to a directory.
  void map_drive(char letter, std::filesystem::path directory);

  // Resolves suite_path (at most its first NUL or trailing spaces count).
  // Returns 0 with *out set, 11 for an invalid file name, 12 when there is no
  // usable place for it.
  int resolve(std::string_view suite_path, std::filesystem::path* out) const;

 private:
  mutable std::mutex mutex_;
  std::filesystem::path data_root_;
  std::array<std::filesystem::path, 26> drives_;
};

}  // namespace veltrano::runtime

#endif  // VELTRANO_PLATFORM_RUNTIME_PATH_RESOLVER_H_
