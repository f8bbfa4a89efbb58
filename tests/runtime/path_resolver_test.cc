// The path resolver: suite paths to paths of this file system.
#include "platform/runtime/path_resolver.h"
#include "platform/os/path_text.h"
#include "tests/support/temporary_folder.h"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

namespace veltrano::runtime {
namespace {

namespace fs = std::filesystem;

class PathResolverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fs::create_directories(root_ / "Data" / "Sub");
    fs::create_directories(root_ / "other");
    std::ofstream(root_ / "Data" / "Kovia03.dat") << "x";
    std::ofstream(root_ / "Data" / "plain") << "x";
    resolver_.set_data_root(root_);
  }
  testing::TemporaryFolder folder_{"path-resolver"};
  const fs::path root_ = folder_.path();
  PathResolver resolver_;
};

TEST_F(PathResolverTest, ResolvesAsTheSuiteWritesPaths) {
  resolver_.map_drive('e', root_ / "other");
#ifdef _WIN32
  // There an unmapped drive of a full path is the system's own.
  resolver_.map_drive('c', root_);
  resolver_.map_drive('z', root_);
#endif
  struct Case {
    std::string suite;
    int status;
    std::string expected;  // relative to the root
  } cases[] = {
      {"DATA\\KOVIA03.DAT", 0, "Data/Kovia03.dat"},
      {"data/kovia03.dat", 0, "Data/Kovia03.dat"},
      {"C:\\DATA\\KOVIA03.DAT", 0, "Data/Kovia03.dat"},
      {"c:DATA\\KOVIA03.DAT", 0, "Data/Kovia03.dat"},
      {"\\DATA\\KOVIA03.DAT", 0, "Data/Kovia03.dat"},
      {"DATA\\KOVIA03.DAT    ", 0, "Data/Kovia03.dat"},
      {std::string("DATA\\KOVIA03.DAT\0junk", 22), 0, "Data/Kovia03.dat"},
      {"DATA\\KOVIA03.DAT REST", 0, "Data/Kovia03.dat"},
      {".\\DATA\\.\\SUB\\NEW.DAT", 0, "Data/Sub/NEW.DAT"},
      {"DATA\\NEW.DAT", 0, "Data/NEW.DAT"},
      {"E:\\NEW.DAT", 0, "other/NEW.DAT"},
      {"Z:\\DATA\\PLAIN", 0, "Data/plain"},
      {"", 11, ""},
      {"    ", 11, ""},
      {"DATA\\", 11, ""},
      {"DATA\\..\\X", 11, ""},
      {"DATA\\A?B", 11, ""},
      {"DATA\\A:B", 11, ""},
      {"1:\\X", 11, ""},
      {std::string("DATA\\A\x01", 7), 11, ""},
      {std::string(300, 'A'), 11, ""},
      {"MISSING\\X.DAT", 12, ""},
      {"DATA\\PLAIN\\X.DAT", 12, ""},
#ifdef _WIN32
      // One leading separator of either kind roots on the current drive.
      {"/DATA/KOVIA03.DAT", 0, "Data/Kovia03.dat"},
      {"c:/data/kovia03.dat", 0, "Data/Kovia03.dat"},
      // Names Windows would open as a device, or as another file.
      {"AUX", 11, ""},
      {"DATA\\AUX.ACT", 11, ""},
      {"DATA\\con.txt", 11, ""},
      {"COM1\\X.DAT", 11, ""},
      {"DATA\\Nul .DAT", 11, ""},
      {"DATA\\KOVIA03.DAT.", 11, ""},
      {"DATA.\\KOVIA03.DAT", 11, ""},
      {"\\\\.\\PhysicalDrive0", 11, ""},
      {"//./COM1", 11, ""},
      {"\\\\?\\C:\\X.DAT", 11, ""},
      {"\\\\SERVER", 11, ""},
      {"\\\\SERVER\\SHARE", 11, ""},
      {"DATA\\\xE9T\xE9.DAT", 11, ""},  // Latin-1, not UTF-8
      {"DATA\\AUXILIARY.DAT", 0, "Data/AUXILIARY.DAT"},
      {"DATA\\\xC3\xA9T\xC3\xA9.DAT", 0, "Data/\xC3\xA9T\xC3\xA9.DAT"},
#endif
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.suite);
    fs::path out;
    ASSERT_EQ(resolver_.resolve(c.suite, &out), c.status);
    if (c.status == 0) {
      EXPECT_EQ(out, root_ / os::path_of(c.expected));
    }
  }
}

TEST_F(PathResolverTest, ExactNameWinsOverOtherCases) {
#ifdef _WIN32
  GTEST_SKIP() << "names that differ only in case are one file on this system";
#endif
  std::ofstream(root_ / "Data" / "KOVIA03.DAT") << "y";
  std::ofstream(root_ / "Data" / "kovia03.DAT") << "z";
  fs::path out;
  ASSERT_EQ(resolver_.resolve("DATA\\KOVIA03.DAT", &out), 0);
  EXPECT_EQ(out, root_ / "Data" / "KOVIA03.DAT");
  ASSERT_EQ(resolver_.resolve("DATA\\kovia03.dat", &out), 0);
  EXPECT_EQ(out, root_ / "Data" / "KOVIA03.DAT") << "first in byte order";
}

TEST_F(PathResolverTest, RootsAndDrives) {
  fs::path out;
  // A path of this file system stands as it is (on Windows: of a drive the
  // installation does not map), its names spelled as its folders do.
  ASSERT_EQ(resolver_.resolve(os::utf8_of(root_ / "Data" / "KOVIA03.DAT"), &out), 0);
  EXPECT_EQ(os::utf8_of(out), os::utf8_of(root_ / "Data" / "Kovia03.dat"));
#ifdef _WIN32
  // A mapped drive goes to its directory instead.
  const std::string drive = os::utf8_of(root_).substr(0, 2);
  ASSERT_TRUE(resolver_.map_drive(drive[0], root_ / "other"));
  ASSERT_EQ(resolver_.resolve(drive + "\\NEW.DAT", &out), 0);
  EXPECT_EQ(out, root_ / "other" / "NEW.DAT");
  resolver_.map_drive(drive[0], fs::path());
  // Drive-relative: under the data root, not the drive's current folder.
  ASSERT_EQ(resolver_.resolve(drive + "NEW.DAT", &out), 0);
  EXPECT_EQ(out, root_ / "NEW.DAT");
#endif
  // A data root that does not exist is no usable place.
  resolver_.set_data_root(root_ / "gone");
  EXPECT_EQ(resolver_.resolve("X.DAT", &out), 12);
  EXPECT_FALSE(resolver_.map_drive('1', root_));
  ASSERT_TRUE(resolver_.map_drive('D', root_ / "Data"));
  ASSERT_EQ(resolver_.resolve("d:\\kovia03.dat", &out), 0);
  EXPECT_EQ(out, root_ / "Data" / "Kovia03.dat");
  // The default data root is the current directory.
  PathResolver fresh;
  const fs::path here = fs::current_path();
  fs::current_path(root_);
  const int status = fresh.resolve("DATA\\KOVIA03.DAT", &out);
  fs::current_path(here);
  ASSERT_EQ(status, 0);
  EXPECT_EQ(fs::weakly_canonical(root_ / out),
            fs::weakly_canonical(root_ / "Data" / "Kovia03.dat"));
}

}  // namespace
}  // namespace veltrano::runtime
