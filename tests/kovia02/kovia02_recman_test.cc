// KOVIA02 and KOVIR01 on the real record manager, in a data root of their
// own: only the suite services are fakes. The module is the built library,
// located by the host run-time under its suite name, and every program is
// reached by name, as a suite program reaches them.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/common_area_buffer.h"
#include "tests/support/program_call.h"
#include "tests/support/record_manager_on_disk.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_world.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;

constexpr const char* kPath = "DATA\\KOVIA02.DAT";

std::string record_of(const std::string& key0, const std::string& key_text) {
  std::string record = key0 + key_text;
  record.resize(38, ' ');
  record += "TAIL-NOT-TOUCHED-20!";
  return record;
}

class Kovia02OnTheRecordManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(use_record_manager_in(root, VELTRANO_MODULE_LIBRARY_DIR));
    world.catalogue("KOVIA02 ", {kPath, "", 58, 1024});
    // QUITA as the suite's: control characters become spaces.
    world.set_quita([](unsigned char* text, std::uint32_t length) {
      for (std::uint32_t i = 0; i < length; ++i) {
        if (text[i] < 0x20) text[i] = ' ';
      }
    });
  }
  void TearDown() override {
    world.run_unit().release_all_states();  // closes the file
  }

  ProgramCall kovia02(const char* operation, const std::string& record, const char* key_number,
                      const std::string& key_buffer = std::string(34, ' ')) {
    ProgramCall call(58, 34);
    call.with(operation, record);
    ProgramCall::set(call.key_buffer, key_buffer);
    ProgramCall::set(call.key_number, key_number);
    call.run("KOVIA02", common_area);
    return call;
  }

  TestWorld world{TestWorld::Options{.fake_kovir01 = false, .record_case_conversion = true}};
  CommonAreaBuffer common_area;
  TemporaryFolder folder{"veltrano-kovia02"};
  const fs::path root = folder.path();
};

TEST_F(Kovia02OnTheRecordManager, AMissingFileIsCreatedWithItsKeysAndServesBothKeys) {
  ASSERT_FALSE(fs::exists(root / "data" / "KOVIA02.DAT"));
  common_area.view().case_mode().set("M");
  struct Row {
    std::string key0, key_text;
  };
  const Row rows[] = {
      {"0001AAAA", "MARIA LOPEZ"},
      {"0002BBBB", "JOSE\tPEREZ"},  // cleaned to "JOSE PEREZ" on insert
      {"0002BBBB", "ANA RUIZ"},     // a second record with the same key 0
      {"0003CCCC", "LUIS GARCIA"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.key_text);
    ProgramCall insert = kovia02("00002", record_of(row.key0, row.key_text), "0000");
    EXPECT_EQ(insert.status_text(), "0000000");
  }

  // KOVIR01 created the file once, with KOVIA02's key structure: the record
  // manager reports it back.
  EXPECT_TRUE(fs::is_regular_file(root / "data" / "KOVIA02.DAT"));
  auto creations = world.journal().of("Sconr974");
  ASSERT_FALSE(creations.empty());
  EXPECT_EQ(std::string(creations[0].args[0].begin() + 262, creations[0].args[0].begin() + 269),
            "Kovir01");
  {
    std::int16_t operation = 0, status = 0, key_number = 0, context_number = 0;
    unsigned char block[128] = {};
    char path[44];
    std::memset(path, ' ', sizeof path);
    std::memcpy(path, kPath, std::strlen(kPath));
    char owner[9];
    std::memset(owner, ' ', sizeof owner);
    std::uint16_t length = sizeof owner;
    char context[15] = {};
    _BTRV(&operation, &status, block, owner, &length, path, &key_number, context, &context_number);
    ASSERT_EQ(status, 0);
    unsigned char spec[512] = {};
    operation = 15;
    length = sizeof spec;
    _BTRV(&operation, &status, block, spec, &length, path, &key_number, context, &context_number);
    ASSERT_EQ(status, 0);
    auto u16 = [&](std::size_t at) { return spec[at] | (spec[at + 1] << 8); };
    EXPECT_EQ(u16(0), 58);
    EXPECT_EQ(u16(2), 1024);
    EXPECT_EQ(spec[4], 2) << "two keys";
    struct Segment {
      int position, length, flags;
    };
    const Segment want[] = {{1, 8, 3}, {1, 4, 19}, {9, 30, 3}};
    for (int n = 0; n < 3; ++n) {
      SCOPED_TRACE(n);
      EXPECT_EQ(u16(16 + 16 * n), want[n].position);
      EXPECT_EQ(u16(18 + 16 * n), want[n].length);
      EXPECT_EQ(u16(20 + 16 * n) & 0x1F, want[n].flags);
    }
    operation = 1;
    _BTRV(&operation, &status, block, owner, &length, path, &key_number, context, &context_number);
  }

  // By key 0: the oldest of the duplicates first.
  ProgramCall by_key0 = kovia02("00005", "0002BBBB", "0000");
  EXPECT_EQ(by_key0.status_text(), "0000000");
  EXPECT_EQ(by_key0.record_text(), record_of("0002BBBB", "JOSE PEREZ"));

  // By key 1, in either letter case: case_mode "M" brings the key text to the
  // case the records were written in.
  for (const char* text : {"ana ruiz", "Ana Ruiz", "ANA RUIZ"}) {
    SCOPED_TRACE(text);
    std::string key = std::string("0002") + text;
    ProgramCall by_key1 = kovia02("00005", std::string(58, ' '), "0001", key);
    EXPECT_EQ(by_key1.status_text(), "0000000");
    EXPECT_EQ(by_key1.record_text(), record_of("0002BBBB", "ANA RUIZ"));
    EXPECT_EQ(ProgramCall::text(by_key1.key_buffer).substr(0, 12), "0002ANA RUIZ");
  }
  // Without a case to bring it to, a lower-case key text finds nothing.
  common_area.view().case_mode().set(" ");
  ProgramCall unconverted = kovia02("00005", std::string(58, ' '), "0001", "0002ana ruiz");
  EXPECT_EQ(unconverted.status_text(), "0000004");
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
}

TEST_F(Kovia02OnTheRecordManager, AnExistingFileIsNotCreatedAgain) {
  common_area.view().case_mode().set("N");
  EXPECT_EQ(kovia02("00002", record_of("0001AAAA", "MARIA"), "0000").status_text(), "0000000");
  // Closed and opened again in a fresh run of the program: EXIST finds the
  // file, so KOVIR01 is not called and the records are still there.
  kovia02("00001", std::string(58, ' '), "0000");
  veltrano_cancel("KOVIA02");
  world.journal().clear();
  ProgramCall get = kovia02("00005", std::string(58, ' '), "0001", "0001MARIA");
  EXPECT_EQ(get.status_text(), "0000004") << "stored as written, looked for in lower case";
  get = kovia02("00005", "0001AAAA", "0000");
  EXPECT_EQ(get.status_text(), "0000000");
  for (const auto& log : world.journal().of("Sconr974")) {
    EXPECT_NE(std::string(log.args[0].begin() + 262, log.args[0].begin() + 269), "Kovir01");
  }
}

}  // namespace
}  // namespace veltrano::testing
