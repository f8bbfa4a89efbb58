// Starting a run unit with an installation's settings.
#include "suite/installation.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <string>

#include "module/layouts/common_area.h"
#include "tests/suite/suite_world.h"
#include "tests/support/temporary_folder.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::suite {
namespace {

namespace fs = std::filesystem;

class InstallationTest : public SuiteWorld {};

// Asks the EXIST program about a path and returns its two-character answer: "00" for a file found,
// "01" for one not found. The path goes in a field of 44 bytes padded with spaces, with no
// terminating null, so suite_path may be no longer than that.
std::string exist(const char* suite_path) {
  char path[44];
  std::memset(path, ' ', sizeof path);
  std::memcpy(path, suite_path, std::strlen(suite_path));
  // The question marks would come back if the program gave no answer.
  char result[2] = {'?', '?'};
  void* argv[] = {path, result};
  veltrano_call("EXIST", 2, argv);
  return std::string(result, 2);
}

TEST_F(InstallationTest, TheRunUnitFindsFilesUnderTheDataRootAndTheDrives) {
  fs::create_directories(dir / "root" / "DATA");
  fs::create_directories(dir / "d-drive");
  // The name is in lower case on disk and asked for in upper case below, so the lookup has to
  // disregard case on a case-sensitive file system too.
  std::ofstream(dir / "root" / "DATA" / "kovia03.dat") << "x";
  std::ofstream(dir / "d-drive" / "K4.DAT") << "x";
  start([&](Settings& s) {
    s.data_root = dir / "root";
    s.drives['D'] = dir / "d-drive";
  });
  EXPECT_EQ(exist("DATA\\KOVIA03.DAT"), "00");
  EXPECT_EQ(exist("D:\\K4.DAT"), "00");
#ifdef _WIN32
  // There a full path of an unmapped drive is the system's own drive.
  EXPECT_EQ(exist("C:DATA\\KOVIA03.DAT"), "00") << "an unmapped drive is the data root";
  EXPECT_EQ(exist("C:\\DATA\\KOVIA03.DAT"), "12") << "the system's C:, which has no DATA folder";
#else
  EXPECT_EQ(exist("C:\\DATA\\KOVIA03.DAT"), "00") << "an unmapped drive is the data root";
#endif
  // Drive D's folder exists but has no such file, hence 01.
  EXPECT_EQ(exist("D:\\KOVIA03.DAT"), "01");
}

TEST_F(InstallationTest, TheLibrarySearchPathComesBeforeTheRunTimesOwn) {
  // Taken before start(), which puts the installation's folders in front; the old entries must
  // then follow in their old order, two places further on.
  auto own = unit.library_path();
  start([&](Settings& s) { s.library_search_path = {dir / "lib1", dir / "lib2"}; });
  auto path = unit.library_path();
  ASSERT_EQ(path.size(), own.size() + 2);
  EXPECT_EQ(path[0], dir / "lib1");
  EXPECT_EQ(path[1], dir / "lib2");
  for (std::size_t i = 0; i < own.size(); ++i) EXPECT_EQ(path[i + 2], own[i]);
}

TEST_F(InstallationTest, TheSuiteModuleTableNamesTheInstallationsLibraries) {
  start([&](Settings& s) {
    s.library_search_path = {dir / "missing", VELTRANO_TEST_LIBRARY_DIR};
    // The table counts from 0 and the positions from 1, so VeltranoTestLib.dll at index 1 is
    // module 2.
    s.suite_modules[0] = "NotThere.dll";
    s.suite_modules[1] = "VeltranoTestLib.dll";
  });
  char name[64];
  ASSERT_EQ(veltrano_suite_module(2, name, sizeof name), 0);
  EXPECT_STREQ(name, "VeltranoTestLib.dll");
  EXPECT_EQ(veltrano_suite_module(3, name, sizeof name), 1) << "blank";
  ASSERT_EQ(veltrano_suite_module(53, name, sizeof name), 0);
  EXPECT_STREQ(name, "Veltrano.dll");
  // Located by position as the module does, its programs answer by name; a
  // library that is not there is skipped.
  for (int position : {1, 2}) {
    ASSERT_EQ(veltrano_suite_module(position, name, sizeof name), 0);
    veltrano_locate_library(name);
  }
  // LIBPROG adds 100 to its first argument and 200 to its second and returns 7, so 1 and 2 become
  // 101 and 202. That shows the call reached the library's code with these very addresses.
  int a = 1, b = 2;
  void* argv[] = {&a, &b};
  EXPECT_EQ(veltrano_call("LIBPROG", 2, argv), 7);
  EXPECT_EQ(a, 101);
  EXPECT_EQ(b, 202);
}

// The getters take no run unit, so what they report is read back after each start. The second
// start uses the default settings and must bring the defaults back, not leave the first start's
// values in force.
TEST_F(InstallationTest, TheRecordManagerTakesItsSettings) {
  start([](Settings& s) {
    s.durability = Durability::kSync;
    s.lock_wait_ms = 123;
    s.server_answer_ms = 4000;
    s.server_idle_transaction_ms = 9000;
    s.server_keepalive_s = 7;
    s.server_record_locks = 55;
    // Zero is a value of its own here: it must come back as 0 and not as the default of 30000.
    s.server_reconnect_ms = 0;
  });
  EXPECT_EQ(veltrano_recman_durability(), VELTRANO_RECMAN_DURABILITY_SYNC);
  EXPECT_EQ(veltrano_recman_lock_wait_ms(), 123u);
  veltrano_recman_server_bounds bounds;
  veltrano_recman_get_server_bounds(&bounds);
  EXPECT_EQ(bounds.answer_ms, 4000u);
  EXPECT_EQ(bounds.idle_in_transaction_ms, 9000u);
  EXPECT_EQ(bounds.keepalive_s, 7u);
  EXPECT_EQ(bounds.record_locks, 55u);
  EXPECT_EQ(veltrano_recman_get_server_reconnect_ms(), 0u);
  installation.reset();
  start();
  EXPECT_EQ(veltrano_recman_durability(), VELTRANO_RECMAN_DURABILITY_PROCESS);
  EXPECT_EQ(veltrano_recman_lock_wait_ms(), 2000u);
  veltrano_recman_get_server_bounds(&bounds);
  EXPECT_EQ(bounds.answer_ms, 30000u);
  EXPECT_EQ(bounds.record_locks, 1000u);
  EXPECT_EQ(veltrano_recman_get_server_reconnect_ms(), 30000u);
}

int replacement_calls = 0;
// Takes the same arguments as EXIST, so argv[1] is the two-byte result field of exist(); exactly
// two bytes are written, as there is no room for a terminating null.
int replacement(int, void** argv) {
  ++replacement_calls;
  std::memcpy(argv[1], "77", 2);
  return 0;
}

TEST_F(InstallationTest, ARegisteredProgramReplacesAStandIn) {
  start();
  // The built-in program has already been called once by now, so the registration must also take
  // over a name that is in use.
  EXPECT_EQ(exist("NOTHING.DAT"), "01");
  unit.register_program("EXIST", replacement);
  EXPECT_EQ(exist("NOTHING.DAT"), "77");
  EXPECT_EQ(replacement_calls, 1);
}

TEST_F(InstallationTest, TheCallSettingsGoIntoTheCommonArea) {
  start([](Settings& s) {
    s.call.lock_retry_limit = 7;
    s.call.path_mode = '1';
    s.call.case_mode = 'N';
    s.call.creation_delegation_flag = 'S';
    s.call.file_owner_name = "owner";
  });
  // Filled with '#', so that the bytes the settings do not touch can be told from those they
  // write.
  std::string bytes(layouts::CommonArea::kSize, '#');
  installation->apply_call_settings(bytes.data());
  layouts::CommonArea common(bytes.data());
  EXPECT_EQ(common.lock_retry_limit().get(), 7u);
  EXPECT_TRUE(common.lock_retry_limit().is("0007"));
  EXPECT_TRUE(common.path_mode().is("1"));
  EXPECT_TRUE(common.case_mode().is("N"));
  EXPECT_TRUE(common.creation_delegation_flag().is("S"));
  EXPECT_EQ(common.file_owner_name().view(), "owner    ");
  // Nothing else changes.
  std::string expected(layouts::CommonArea::kSize, '#');
  // The expected area is built from the same fill by setting just the five fields, so comparing
  // the whole strings catches a write anywhere else.
  layouts::CommonArea other(expected.data());
  other.lock_retry_limit().assign("0007");
  other.path_mode().set("1");
  other.case_mode().set("N");
  other.creation_delegation_flag().set("S");
  other.file_owner_name().set("owner");
  EXPECT_EQ(bytes, expected);
}

// The call to Sconr974 leaves no journal file behind; the line appears when the installation is
// stopped.
TEST_F(InstallationTest, StoppingWritesTheJournalAndLetsTheServicesGo) {
  start();
  std::string common(layouts::CommonArea::kSize, ' ');
  std::array<unsigned char, 325> record;
  record.fill('0');
  // The program name field is 20 bytes, so the literal is padded with spaces to fill it; the
  // journal line shows the name without them.
  std::memcpy(record.data() + 262, "Kovia03             ", 20);
  void* argv[] = {common.data(), record.data()};
  veltrano_call("Sconr974", 2, argv);
  EXPECT_FALSE(fs::exists(dir / "journal.log"));
  installation->stop();
  EXPECT_EQ(read(dir / "journal.log"),
            "0000-00-00 00:00:00.00 Kovia03 read-or-other inserts 0 updates 0 deletes 0\n");
}

TEST(InstallationOpenTest, MalformedSettingsStopTheInstallationBeforeItStarts) {
  testing::TemporaryFolder folder("veltrano-suite");
  const fs::path& dir = folder.path();
  // The stream is a temporary that closes at the end of the statement, so the file is complete
  // before open() reads it.
  std::ofstream(dir / "veltrano.toml") << "[call]\npath_mode = 1\n";
  std::unique_ptr<Installation> installation;
  Status status = Installation::open(*veltrano::os::default_env(), dir, &installation);
  EXPECT_FALSE(status.ok());
  EXPECT_EQ(installation, nullptr);
  EXPECT_NE(status.message().find("veltrano.toml:2: setting 'call.path_mode'"), std::string::npos)
      << status.message();
}

}  // namespace
}  // namespace veltrano::suite
