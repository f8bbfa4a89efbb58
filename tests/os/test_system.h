// What the tests of the operating-system layer set up or look at on the
// system directly, outside the Env under test: links, FIFOs, permission
// bits, another user's file, the environment and the time zone. The POSIX
// forms (Windows': test_system_windows.h); a system without some of these
// answers false and the test skips that case.
#ifndef VELTRANO_TESTS_OS_TEST_SYSTEM_H_
#define VELTRANO_TESTS_OS_TEST_SYSTEM_H_

#ifdef _WIN32
#include "tests/os/test_system_windows.h"
#else

#include <dlfcn.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <cstdint>
#include <optional>
#include <string>

namespace veltrano::os::testing {

inline constexpr char kExpectedPathListSeparator = ':';

// Whether File::locked_elsewhere answers for a range that the File holds
// shared itself (open file description locks ignore the asker's own).
inline constexpr bool kSeesPastOwnSharedLocks = true;

// Whether the system has fork(), after which Env::at_fork_child's callbacks
// run in the child.
inline constexpr bool kHasFork = true;

inline bool make_symlink(const std::string& target, const std::string& link) {
  return ::symlink(target.c_str(), link.c_str()) == 0;
}

inline bool make_fifo(const std::string& path) {
  return ::mkfifo(path.c_str(), 0600) == 0;
}

inline bool make_folder(const std::string& path) {
  return ::mkdir(path.c_str(), 0700) == 0;
}

inline bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

// Whether anyone but the owner may read, write or run the file.
inline std::optional<bool> others_may_access(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return (st.st_mode & 077) != 0;
}

// Read and write for everyone, and the set-user-ID and set-group-ID bits
// where the system has them.
inline bool open_to_all(const std::string& path) {
  return ::chmod(path.c_str(), 06777) == 0;
}

// Whether running the file would run it as its owner or its group (the
// set-ID bits); false where the system has no such thing.
inline std::optional<bool> runs_as_its_owner(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) return std::nullopt;
  return (st.st_mode & 06000) != 0;
}

// Gives the file to another user; false when this process may not (it is
// not privileged).
inline bool give_to_another_user(const std::string& path) {
  const uid_t other = ::geteuid() == 65534 ? 65533 : 65534;
  return ::chown(path.c_str(), other, static_cast<gid_t>(-1)) == 0;
}

inline void set_variable(const std::string& name, const std::string& value) {
  ::setenv(name.c_str(), value.c_str(), 1);
}
inline void unset_variable(const std::string& name) {
  ::unsetenv(name.c_str());
}

// Sets the process's local time zone from a POSIX TZ text ("UTC0",
// "XST-2"): hours west of UTC, so XST-2 is two hours ahead.
inline void set_time_zone(const std::string& tz) {
  set_variable("TZ", tz);
  ::tzset();
}

inline uint64_t own_process_id() {
  return static_cast<uint64_t>(::getpid());
}

// A library loaded and unloaded straight through the system, one reference
// each, past any Env; and whether it is loaded at all.
inline void* load_library_directly(const std::string& path) {
  return ::dlopen(path.c_str(), RTLD_NOW);
}
inline void* symbol_directly(void* handle, const char* name) {
  return ::dlsym(handle, name);
}
inline void unload_library_directly(void* handle) {
  ::dlclose(handle);
}
inline bool library_loaded(const std::string& path) {
  void* handle = ::dlopen(path.c_str(), RTLD_LAZY | RTLD_NOLOAD);
  if (handle != nullptr) ::dlclose(handle);
  return handle != nullptr;
}

// Permission bits are kept by every POSIX file system the tests run on.
inline bool keeps_file_permissions(const std::string&) {
  return true;
}

}  // namespace veltrano::os::testing

#endif  // _WIN32

#endif  // VELTRANO_TESTS_OS_TEST_SYSTEM_H_
