// What the system's error numbers mean, on each platform, and the statuses
// of the record manager they become. The fault it keeps out: on Windows LMDB
// and the operating-system layer answer GetLastError's values, and read as
// errno they meant something else (a read-only data file never got its
// read-only retry: ERROR_ACCESS_DENIED is 5, and EACCES is 13, which there
// is ERROR_INVALID_DATA).
#include <gtest/gtest.h>
#include <lmdb.h>

#include <memory>
#include <string>

#include "platform/os/env.h"
#include "platform/recman/status.h"
#include "tests/support/temporary_folder.h"

#ifdef _WIN32
#include <winerror.h>
#else
#include <cerrno>
#endif

namespace veltrano {
namespace {

using os::Code;
using recman::Status;

// Failures that the system itself gives, through the operating-system layer
// and through LMDB: the number each answers is read as what it is.
TEST(SystemError, OfWhatTheSystemAnswers) {
  testing::TemporaryFolder folder("veltrano-system-error");
  const std::string missing = (folder.path() / "MISSING.DAT").string();
  const std::string in_missing_folder = (folder.path() / "none" / "X.DAT").string();
  const std::string existing = (folder.path() / "THERE.DAT").string();
  os::OpenOptions make;
  make.access = os::Access::kReadWrite;
  make.creation = os::Creation::kCreateNew;
  {
    std::unique_ptr<os::File> made;
    ASSERT_TRUE(os::default_env()->open_file(existing, make, &made).ok());
  }

  struct Case {
    const char* what;
    std::string path;
    os::Creation creation;
    Code code;
  } cases[] = {
      {"no such file", missing, os::Creation::kOpenExisting, Code::kNotFound},
      {"no such folder", in_missing_folder, os::Creation::kOpenOrCreate, Code::kNotFound},
      {"a file that exists, made anew", existing, os::Creation::kCreateNew, Code::kExists},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    os::OpenOptions options = make;
    options.creation = c.creation;
    std::unique_ptr<os::File> file;
    const os::Status s = os::default_env()->open_file(c.path, options, &file);
    ASSERT_TRUE(s.is(c.code)) << s.to_string();
    ASSERT_NE(s.system_error(), 0) << s.to_string();
    EXPECT_EQ(os::code_of_system_error(s.system_error()), c.code) << s.to_string();
  }

  // LMDB answers the system's number as it got it.
  MDB_env* env = nullptr;
  ASSERT_EQ(mdb_env_create(&env), 0);
  const int rc = mdb_env_open(env, in_missing_folder.c_str(), MDB_NOSUBDIR, 0644);
  mdb_env_close(env);
  EXPECT_EQ(os::code_of_system_error(rc), Code::kNotFound) << rc;
}

// The numbers of this system, and those whose names on the other system
// stand for other errors here.
TEST(SystemError, TheNumbersOfThisSystem) {
  struct Case {
    int error;
    Code code;
    Status file_status;  // of a failed open or creation
  } cases[] = {
#ifdef _WIN32
      {ERROR_FILE_NOT_FOUND, Code::kNotFound, Status::kIoError},
      {ERROR_PATH_NOT_FOUND, Code::kNotFound, Status::kIoError},
      {ERROR_FILE_EXISTS, Code::kExists, Status::kIoError},
      {ERROR_ACCESS_DENIED, Code::kAccessDenied, Status::kPermissionError},
      {ERROR_WRITE_PROTECT, Code::kAccessDenied, Status::kPermissionError},
      {ERROR_DISK_FULL, Code::kDiskFull, Status::kDiskFull},
      {ERROR_HANDLE_DISK_FULL, Code::kDiskFull, Status::kDiskFull},
      {ERROR_FILE_TOO_LARGE, Code::kFileTooLarge, Status::kIoError},
      // errno's EACCES, EROFS and ENOSPC are other errors here.
      {13, Code::kIoError, Status::kIoError},  // ERROR_INVALID_DATA
      {30, Code::kIoError, Status::kIoError},  // ERROR_READ_FAULT
      {28, Code::kIoError, Status::kIoError},  // ERROR_OUT_OF_PAPER
#else
      {ENOENT, Code::kNotFound, Status::kIoError},
      {EEXIST, Code::kExists, Status::kIoError},
      {EACCES, Code::kAccessDenied, Status::kPermissionError},
      {EPERM, Code::kAccessDenied, Status::kPermissionError},
      {EROFS, Code::kAccessDenied, Status::kPermissionError},
      {ENOSPC, Code::kDiskFull, Status::kDiskFull},
      {EDQUOT, Code::kDiskFull, Status::kDiskFull},
      {EFBIG, Code::kFileTooLarge, Status::kIoError},
      {EISDIR, Code::kNotRegularFile, Status::kInvalidFileName},
      {ENXIO, Code::kNotRegularFile, Status::kInvalidFileName},
      {ELOOP, Code::kNotRegularFile, Status::kInvalidFileName},
      // Windows' ERROR_ACCESS_DENIED and ERROR_DISK_FULL are other errors here.
      {5, Code::kIoError, Status::kIoError},    // EIO
      {112, Code::kIoError, Status::kIoError},  // EHOSTDOWN
#endif
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.error);
    EXPECT_EQ(os::code_of_system_error(c.error), c.code);
    EXPECT_EQ(recman::status_of_file_error(c.error), c.file_status);
  }
}

}  // namespace
}  // namespace veltrano
