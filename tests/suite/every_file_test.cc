// One run unit with every file of an installation open at once, on the real
// platform: the six programs' data files (made by KOVIR01 on first use), the
// catalogue, the operation log and KOVIA01's auxiliary file, in one process
// (in the Windows build a 32-bit one, whose address space must hold every
// file's map at once), and a second run unit on the files already there.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "module/layouts/common_area.h"
#include "module/layouts/programs.h"
#include "suite/catalogue.h"
#include "tests/suite/suite_world.h"
#include "veltrano/runtime.h"

namespace veltrano::suite {
namespace {

namespace fs = std::filesystem;

using Program = programs::FileAccessProgram;
// As 'veltrano init' catalogues them.
constexpr const auto& kPrograms = programs::kFileAccessPrograms;

class EveryFileTest : public SuiteWorld {
 protected:
  void SetUp() override {
    SuiteWorld::SetUp();
    start();
    fs::create_directories(dir / "DATA");
    Catalogue catalogue(unit, settings());
    ASSERT_EQ(catalogue.create(), 0);
    for (const Program& p : kPrograms) {
      ASSERT_EQ(catalogue.put({std::string(p.name), std::string(p.data_file), "",
                               static_cast<uint16_t>(p.record_length), p.page_size}),
                0);
    }
  }

  // A new run unit's start: the installation started again on the same files.
  void start_again() {
    installation.reset();
    unit.release_all_states();
    start();
  }

  void begin_run_unit() {
    ASSERT_EQ(unit.locate_library("Veltrano.dll"), 0) << "the module beside the run-time";
    common.assign(layouts::CommonArea::kSize, ' ');
    installation->apply_call_settings(common.data());
  }

  // The program's status for the operation on record (padded with spaces).
  std::string call(const Program& p, const char* operation, std::string record = "") {
    record.resize(p.record_length, ' ');
    std::string key(p.key_buffer_length, ' ');
    char op[5], status[7], key_number[4], open_mode[3];
    std::memcpy(op, operation, 5);
    std::memcpy(status, "       ", 7);
    std::memcpy(key_number, "0000", 4);
    std::memcpy(open_mode, "000", 3);
    if (p.key_buffer_length > 0) {
      void* argv[] = {common.data(), op, record.data(), key.data(), status, key_number, open_mode};
      veltrano_call(p.name.data(), 7, argv);
    } else {
      void* argv[] = {common.data(), op, record.data(), status, key_number, open_mode};
      veltrano_call(p.name.data(), 6, argv);
    }
    return std::string(status, 7);
  }

  // KOVIA01's purge of its auxiliary file, which it opens beside its data file.
  std::string purge() {
    layouts::CommonArea(common.data()).task_title().set("BORRADO AUXILIARES");
    std::string status = call(kPrograms[0], "00005");
    layouts::CommonArea(common.data()).task_title().set("");
    return status;
  }

  std::map<std::string, uintmax_t> sizes() const {
    std::map<std::string, uintmax_t> out;
    for (const fs::path& file :
         {dir / "CATALOGUE.DAT", dir / "OPLOG.DAT", dir / "DATA" / "KOVIA01.ACT"})
      out[file.filename().string()] = fs::file_size(file);
    for (const Program& p : kPrograms)
      out[std::string(p.name)] = fs::file_size(dir / "DATA" / (std::string(p.name) + ".DAT"));
    return out;
  }

  std::string common;
};

TEST_F(EveryFileTest, OneRunUnitHoldsEveryFileOpenAtOnceAndTheNextFindsThemAsTheyWere) {
  begin_run_unit();
  // Each program's file is made on its first call and stays open in the
  // program's state; KOVIA01's record and purge open its auxiliary file
  // while all the others are open.
  for (const Program& p : kPrograms) EXPECT_EQ(call(p, "00012"), "0000009") << p.name;
  EXPECT_EQ(call(kPrograms[0], "00002", "0000000001First"), "0000000");
  EXPECT_EQ(purge(), "0000000");
  for (const Program& p : kPrograms) {
    EXPECT_EQ(call(p, "00012"), std::string(p.name) == "KOVIA01" ? "0000000" : "0000009")
        << p.name << ", its file still open";
  }
  ASSERT_TRUE(fs::is_regular_file(dir / "DATA" / "KOVIA01.ACT"));
  const auto first = sizes();
  for (const auto& [name, size] : first) {
    // A data file's map is its size: small files, so that a 32-bit process
    // holds them all (the operation log maps a window of its own).
    if (name != "OPLOG.DAT") {
      EXPECT_LE(size, uintmax_t{4} << 20) << name;
    }
  }

  // The next run unit opens every file again, data already there: nothing
  // grows by being opened.
  start_again();
  begin_run_unit();
  for (const Program& p : kPrograms) {
    EXPECT_EQ(call(p, "00012"), std::string(p.name) == "KOVIA01" ? "0000000" : "0000009") << p.name;
  }
  auto again = sizes();
  EXPECT_LE(again.at("KOVIA01.ACT"), uintmax_t{4} << 20);
  // The purge empties the auxiliary file anew, in pages of its own: the
  // others are only opened and read.
  again.erase("KOVIA01.ACT");
  auto before = first;
  before.erase("KOVIA01.ACT");
  EXPECT_EQ(again, before);
  EXPECT_EQ(purge(), "0000000");
}

}  // namespace
}  // namespace veltrano::suite
