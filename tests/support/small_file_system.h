// SmallFileSystem: a file system of a few hundred kilobytes (tmpfs) mounted
// on a fresh folder for one test, for a full disk as the system itself
// gives it: a write, an allocation or a store into a mapping that finds no
// room. Mounting needs root (or the right to mount); where it is refused,
// or on a system without tmpfs, mounted() is false and why_not() says why,
// for the test's skip.
//
//   SmallFileSystem fs(512 * 1024);
//   if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
//   ... make files under fs.path() ...
//   ASSERT_TRUE(fs.fill());   // not a byte left
//   ...
//   fs.give_room_back();
//   ASSERT_TRUE(fs.fill_leaving(8192));   // about 8 KiB left
//
// Unmounted (lazily, so that a child still in it does not keep it) when the
// object goes.
#ifndef VELTRANO_TESTS_SUPPORT_SMALL_FILE_SYSTEM_H_
#define VELTRANO_TESTS_SUPPORT_SMALL_FILE_SYSTEM_H_

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace veltrano::testing {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(uint64_t bytes) {
#ifdef _WIN32
    (void)bytes;
    why_not_ = "no file system of a given size can be mounted by a test on Windows";
#else
    folder_.emplace("small-fs");
    path_ = folder_->path() / "mnt";
    std::error_code ec;
    std::filesystem::create_directory(path_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", 0, options.c_str()) != 0) {
      why_not_ = "cannot mount a tmpfs of " + std::to_string(bytes) + " bytes on " +
                 path_.string() + " (" + std::strerror(errno) +
                 "): a full disk needs a small file system of the test's own, which needs root";
      return;
    }
    mounted_ = true;
#endif
  }
  ~SmallFileSystem() {
#ifndef _WIN32
    if (mounted_) ::umount2(path_.c_str(), MNT_DETACH);
#endif
  }
  SmallFileSystem(const SmallFileSystem&) = delete;
  SmallFileSystem& operator=(const SmallFileSystem&) = delete;

  bool mounted() const {
    return mounted_;
  }
  const std::string& why_not() const {
    return why_not_;
  }
  const std::filesystem::path& path() const {
    return path_;
  }

  // Takes every byte left with a file of its own: false when that could not
  // be done (or the file system was not mounted).
  bool fill() {
#ifdef _WIN32
    return false;
#else
    if (!mounted_) return false;
    const std::string filler = (path_ / ".filler").string();
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    // Pages while they fit, then single bytes for the last page's end.
    const std::vector<char> page(4096, 'f');
    bool full = false;
    for (std::size_t chunk : {page.size(), std::size_t{1}}) {
      for (;;) {
        const ssize_t n = ::write(fd, page.data(), chunk);
        if (n == static_cast<ssize_t>(chunk)) continue;
        full = n < 0 ? errno == ENOSPC : true;
        break;
      }
    }
    ::close(fd);
    return full;
#endif
  }

  // Takes every byte left but about free_bytes (to the file system's page):
  // a disk that fills up part of the way through what a test then writes.
  // False when that could not be done.
  bool fill_leaving(uint64_t free_bytes) {
#ifdef _WIN32
    (void)free_bytes;
    return false;
#else
    if (!fill()) return false;
    const std::string filler = (path_ / ".filler").string();
    struct stat info {};
    if (::stat(filler.c_str(), &info) != 0) return false;
    const auto size = static_cast<uint64_t>(info.st_size);
    return ::truncate(filler.c_str(),
                      static_cast<off_t>(size > free_bytes ? size - free_bytes : 0)) == 0;
#endif
  }

  // Gives back what fill() took.
  void give_room_back() {
    std::error_code ec;
    std::filesystem::remove(path_ / ".filler", ec);
  }

 private:
  std::optional<TemporaryFolder> folder_;
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_SMALL_FILE_SYSTEM_H_
