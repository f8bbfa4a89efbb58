// KOVIA01 with KOVIR01 on the real record manager and the purge on the
// run-time's own keyed-file handler, in a data root of their own: only the
// suite services are fakes. The module is the built library, located by the
// host run-time under its suite name, and reached by name.
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "tests/kovia01/auxiliary_file_block.h"
#include "tests/os/child_process.h"
#include "tests/support/common_area_buffer.h"
#include "tests/support/padded.h"
#include "tests/support/program_call.h"
#include "tests/support/record_manager_on_disk.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_world.h"
#include "veltrano/extfh.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

std::string record_of(const std::string& key0, const std::string& key_text) {
  return padded(padded(key0, 14) + padded(key_text, 100) + "SECOND", 598);
}

std::string contents(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Kovia01OnTheRecordManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(use_record_manager_in(root, VELTRANO_MODULE_LIBRARY_DIR));
  }
  void TearDown() override { world.run_unit().release_all_states(); }

  ProgramCall kovia01(const char* operation, const std::string& record,
                      const char* key_number = "0000",
                      const std::string& key_buffer = std::string(104, ' ')) {
    ProgramCall call(598, 104);
    call.with(operation, record);
    ProgramCall::set(call.key_buffer, key_buffer);
    ProgramCall::set(call.key_number, key_number);
    call.run("KOVIA01", common_area);
    return call;
  }
  void fill(const std::string& path) {
    world.catalogue("KOVIA01 ", {path, "", 598, 4096});
    common_area.view().case_mode().set("M");
    for (const auto& [key0, text] :
         {std::pair{"00010000000001", "MARIA LOPEZ"}, std::pair{"00020000000002", "JOSE PEREZ"}}) {
      ASSERT_EQ(kovia01("00002", record_of(key0, text)).status_text(), "0000000") << key0;
    }
  }
  void purge() {
    common_area.view().task_title().set("BORRADO AUXILIARES");
    kovia01("00005", std::string(598, ' '));
    common_area.view().task_title().set("");
  }
  // Every record of the data file, in key 0 order, read through KOVIA01.
  std::vector<std::string> data_keys() {
    std::vector<std::string> keys;
    ProgramCall call = kovia01("00012", std::string(598, ' '));  // get first
    while (call.status_text() == "0000000") {
      keys.push_back(call.record_text().substr(0, 14));
      call = kovia01("00006", call.record_text());
    }
    return keys;
  }

  // A child of fork() has its parent's memory, this test among it: the
  // test that starts the child names itself here first.
  static inline Kovia01OnTheRecordManager* forking_test = nullptr;
  // The child's gets through KOVIA01's open file as its parent left it
  // (args: the number of reports so far).
  static int get_through_the_inherited_file(const std::vector<std::string>& args,
                                            const os::testing::Channel&) {
    Kovia01OnTheRecordManager& test = *forking_test;
    ProgramCall got = test.kovia01("00005", record_of("00020000000002", ""));
    if (got.status_text() != "0000000") return 1;
    if (got.record_text() != record_of("00020000000002", "JOSE PEREZ")) return 2;
    if (test.world.journal().count("SCONR31") != std::stoul(args.at(0))) return 3;
    if (test.kovia01("00006", got.record_text()).status_text() != "0000009")
      return 4;  // end of file
    return 0;
  }

  TestWorld world{TestWorld::Options{.fake_kovir01 = false, .record_case_conversion = true}};
  CommonAreaBuffer common_area;
  TemporaryFolder folder{"veltrano-kovia01"};
  const fs::path root = folder.path();
};

TEST_F(Kovia01OnTheRecordManager, ServesBothKeysAndPurgesBesideTheDataFile) {
  fill("data\\kovia01.dat");
  ASSERT_TRUE(fs::is_regular_file(root / "data" / "KOVIA01.DAT"));
  ProgramCall by_key1 = kovia01("00005", std::string(598, ' '), "0001", "0002jose perez");
  EXPECT_EQ(by_key1.status_text(), "0000000");
  EXPECT_EQ(by_key1.record_text().substr(0, 14), "00020000000002");

  purge();
  EXPECT_TRUE(fs::is_regular_file(root / "data" / "KOVIA01.ACT"));
  EXPECT_EQ(data_keys(), (std::vector<std::string>{"00010000000001", "00020000000002"}))
      << "the data file, open all along, is untouched";
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
}

TEST_F(Kovia01OnTheRecordManager, ADataFileWithoutDatIsNeverOpenedForOutput) {
  fill("data\\kovia01");
  const fs::path data = root / "data" / "KOVIA01";
  ASSERT_TRUE(fs::is_regular_file(data));
  kovia01("00001", std::string(598, ' '));  // closed, so that its bytes are final
  const std::string before = contents(data);

  purge();
  EXPECT_EQ(contents(data), before);
  const auto reports = world.journal().of("SCONR31");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].text(0), "Kovia01 ");
  EXPECT_EQ(reports[0].u16(2), 11);

  // Even asked directly, the keyed-file handler does not empty the record
  // manager's file: it is not one of its own.
  std::string name = padded("data\\kovia01", 42);
  std::string area(295, ' ');
  unsigned char block[VELTRANO_FCB_SIZE] = {};
  set_up_auxiliary_block(block, name, area);
  unsigned char open_output[2] = {VELTRANO_FH_PREFIX, VELTRANO_FH_OPEN_OUTPUT};
  void* argv[] = {open_output, block};
  veltrano_call("EXTFH", 2, argv);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(block), 2), "39");
  EXPECT_EQ(contents(data), before);

  EXPECT_EQ(data_keys(), (std::vector<std::string>{"00010000000001", "00020000000002"}));
}

// A child of fork() inherits KOVIA01's open position block, a handle of its
// parent's record manager: its first call answers 3006, KOVIA01 opens again
// with the same block and the get succeeds, with nothing reported. The
// parent's open file goes on working.
TEST_F(Kovia01OnTheRecordManager, AForkedChildGetsThroughTheInheritedOpenFile) {
#ifdef _WIN32
  GTEST_SKIP() << "no fork on Windows: a new process inherits no open file of its parent's";
#endif
  fill("data\\kovia01.dat");
  const std::size_t reports = world.journal().count("SCONR31");
  forking_test = this;
  os::testing::ChildProcess child(
      {"get-through-the-inherited-file", get_through_the_inherited_file},
      {std::to_string(reports)});
  EXPECT_EQ(child.wait(), 0);
  ProgramCall got = kovia01("00005", record_of("00010000000001", ""));
  EXPECT_EQ(got.status_text(), "0000000");
  EXPECT_EQ(got.record_text(), record_of("00010000000001", "MARIA LOPEZ"));
  EXPECT_EQ(world.journal().count("SCONR31"), reports);
}

}  // namespace
}  // namespace veltrano::testing
