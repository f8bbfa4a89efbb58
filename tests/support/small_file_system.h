// SmallFileSystem: a file system of a few megabytes of a test's own, really
// mounted (a tmpfs on a fresh folder), for tests of what the programs do
// when the disk fills up: the system's own answers, in the processes that
// the test starts, with nothing faked. Unmounted when the object goes.
//
//   SmallFileSystem disk(16 << 20);
//   if (!disk.mounted()) GTEST_SKIP() << disk.why_not();
//   ... make an installation below disk.path() ...
//   ASSERT_TRUE(disk.leave_free(9 << 20));   // or fill(): not a byte left
//   ...
//   disk.give_room_back();
//   ASSERT_TRUE(disk.fill_leaving(8192));   // about 8 KiB left
//
// Mounting needs root (CI runs as root); elsewhere mounted() is false and
// why_not() says why, for the test to skip with. Windows has no tmpfs:
// never mounted there.
#ifndef VELTRANO_TESTS_SUPPORT_SMALL_FILE_SYSTEM_H_
#define VELTRANO_TESTS_SUPPORT_SMALL_FILE_SYSTEM_H_

#ifndef _WIN32
#include <fcntl.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/temporary_folder.h"

namespace veltrano::testing {

class SmallFileSystem {
 public:
  explicit SmallFileSystem(uint64_t bytes) : folder_("veltrano-small-fs") {
#ifdef _WIN32
    (void)bytes;
    why_not_ = "this system has no tmpfs to mount";
#else
    path_ = folder_.path() / "mounted";
    std::error_code ec;
    std::filesystem::create_directory(path_, ec);
    const std::string options = "size=" + std::to_string(bytes) + ",mode=0755";
    if (::mount("tmpfs", path_.c_str(), "tmpfs", MS_NOSUID | MS_NODEV, options.c_str()) == 0) {
      mounted_ = true;
    } else {
      why_not_ = std::string("a small file system cannot be mounted here (mount: ") +
                 std::strerror(errno) + "); mounting one needs root";
    }
#endif
  }
  ~SmallFileSystem() {
#ifndef _WIN32
    // Detached: a process of the test that still has a file open there
    // keeps it until it ends.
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
  // The mounted folder. REQUIRES: mounted().
  const std::filesystem::path& path() const {
    return path_;
  }

  // Bytes a process may still write there.
  uint64_t free_bytes() const {
#ifdef _WIN32
    return 0;
#else
    struct statvfs vfs;
    if (::statvfs(path_.c_str(), &vfs) != 0) return 0;
    return uint64_t{vfs.f_bavail} * uint64_t{vfs.f_frsize};
#endif
  }

  // Takes room with a file of its own until no more than bytes are left
  // (and no fewer than a page less). False when the room was less already.
  bool leave_free(uint64_t bytes) {
#ifdef _WIN32
    (void)bytes;
    return false;
#else
    const uint64_t now = free_bytes();
    if (now < bytes) return false;
    const std::string filler = (path_ / ".filler").string();
    const int fd = ::open(filler.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct stat st;
    const bool grown =
        ::fstat(fd, &st) == 0 &&
        ::posix_fallocate(fd, 0,
                          static_cast<off_t>(static_cast<uint64_t>(st.st_size) + now - bytes)) == 0;
    ::close(fd);
    return grown;
#endif
  }

  // Takes every byte left with the same file: false when that could not be
  // done (or the file system was not mounted).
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

  // Takes every byte left but about bytes_left (to the file system's page):
  // a disk that fills up part of the way through what a test then writes.
  // False when that could not be done.
  bool fill_leaving(uint64_t bytes_left) {
#ifdef _WIN32
    (void)bytes_left;
    return false;
#else
    if (!fill()) return false;
    const std::string filler = (path_ / ".filler").string();
    struct stat info {};
    if (::stat(filler.c_str(), &info) != 0) return false;
    const auto size = static_cast<uint64_t>(info.st_size);
    return ::truncate(filler.c_str(),
                      static_cast<off_t>(size > bytes_left ? size - bytes_left : 0)) == 0;
#endif
  }

  // Gives back what fill(), fill_leaving() and leave_free() took.
  void give_room_back() {
    std::error_code ec;
    std::filesystem::remove(path_ / ".filler", ec);
  }

 private:
  TemporaryFolder folder_;
  std::filesystem::path path_;
  bool mounted_ = false;
  std::string why_not_;
};

}  // namespace veltrano::testing

#endif  // VELTRANO_TESTS_SUPPORT_SMALL_FILE_SYSTEM_H_
