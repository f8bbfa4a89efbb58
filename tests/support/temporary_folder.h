// TemporaryFolder: a fresh folder of a test's own below the system's
// temporary folder (std::filesystem::temp_directory_path, so TMPDIR is
// honoured), removed with all it holds when the object goes. The name starts
// with the prefix given, so that a folder left by a killed run tells whose
// it was.
#ifndef VELTRANO_TESTS_SUPPORT_TEMPORARY_FOLDER_H_
#define VELTRANO_TESTS_SUPPORT_TEMPORARY_FOLDER_H_

#include <stdlib.h>

#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <string_view>
#include <system_error>

namespace veltrano::testing {

class TemporaryFolder {
 public:
  // Throws std::runtime_error when no folder can be made.
  explicit TemporaryFolder(std::string_view prefix = "veltrano") {
#ifdef _WIN32
    // No mkdtemp: random names until one is new (create_directory is exclusive).
    std::random_device seed;
    for (int attempt = 0; attempt < 100 && path_.empty(); ++attempt) {
      std::filesystem::path candidate = std::filesystem::temp_directory_path() /
                                        (std::string(prefix) + "-" + std::to_string(seed()));
      std::error_code ec;
      if (std::filesystem::create_directory(candidate, ec)) path_ = candidate;
    }
    if (path_.empty()) throw std::runtime_error("no temporary folder can be made");
#else
    std::string pattern =
        (std::filesystem::temp_directory_path() / (std::string(prefix) + "-XXXXXX")).string();
    if (mkdtemp(pattern.data()) == nullptr)
      throw std::runtime_error("no temporary folder can be made from " + pattern);
    path_ = pattern;
#endif
  }
  ~TemporaryFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TemporaryFolder(const TemporaryFolder&) = delete;
  TemporaryFolder& operator=(const TemporaryFolder&) = delete;

  const std::filesystem::path& path() const {
    return path_;
  }

 private:
  std::filesystem::path path_;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_TEMPORARY_FOLDER_H_
