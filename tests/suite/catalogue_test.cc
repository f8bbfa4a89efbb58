// The file catalogue and SCONA02, its file-access program, on the real
// record manager.
#include "suite/catalogue.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/layouts/common_area.h"
#include "module/layouts/file_catalogue_record.h"
#include "suite/btrv_handle.h"
#include "suite/operation_log.h"
#include "tests/support/fork_only.h"
#if VELTRANO_TESTS_HAVE_FORK
#include "tests/recman/forked.h"
#endif
#include "tests/suite/suite_world.h"
#include "veltrano/runtime.h"

namespace veltrano::suite {
namespace {

// Each test starts with a catalogue of two programs, KOVIA03 and KOVIA04, made on the run unit
// that SCONA02 is then called in. Tests reach the same file two ways: through the catalogue object
// here, and through SCONA02 by way of Lookup. A Holder adds a third party whose lock gets in the
// way of both.
class CatalogueTest : public SuiteWorld {
 protected:
  // The base has to be set up and the installation started first, since the catalogue is built
  // from the run unit and the settings. KOVIA04 is put in lower case and with a second path, so
  // that lookups in upper case show the name being folded.
  void SetUp() override {
    SuiteWorld::SetUp();
    start();
    catalogue = std::make_unique<Catalogue>(unit, settings());
    ASSERT_EQ(catalogue->create(), 0);
    ASSERT_EQ(catalogue->put({"KOVIA03", "DATA\\KOVIA03.DAT", "", 34, 1024}), 0);
    ASSERT_EQ(catalogue->put({"kovia04", "DATA\\KOVIA04.DAT", "B:\\K4.DAT", 117, 1024}), 0);
  }
  // The catalogue was made on the base's run unit, so it goes before the base takes its own parts
  // down.
  void TearDown() override {
    catalogue.reset();
    SuiteWorld::TearDown();
  }

  // SCONA02 as step 25 of the standard flow calls it.
  struct Lookup {
    // Filled with '#' rather than spaces, so that a stray write shows when a test compares the
    // area with an earlier copy.
    std::string common = std::string(layouts::CommonArea::kSize, '#');
    char operation[5];
    std::array<unsigned char, 174> record;
    char status[7];
    char key_number[4];
    char open_mode[3];

    // Sets every argument but the common area anew, so one Lookup can be called repeatedly and no
    // answer carries over. The fields are fixed-width digits with no terminating null, which is
    // why they are copied with memcpy and read back by length.
    int call(std::string_view program) {
      std::memcpy(operation, "00005", 5);
      record.fill('*');
      layouts::FileCatalogueRecord(record.data()).program_name().set(program);
      // Nines stand for "not answered": if the program left the status alone, the result would be
      // 9999999 and not a success.
      std::memcpy(status, "9999999", 7);
      std::memcpy(key_number, "0000", 4);
      std::memcpy(open_mode, "00r", 3);
      void* argv[] = {common.data(), operation, record.data(), status, key_number, open_mode};
      veltrano_call("SCONA02", 6, argv);
      // Seven digits become a plain number, so "0000084" gives 84. A status that does not begin
      // with a number would make stoi throw.
      return std::stoi(std::string(status, 7));
    }
  };

  // Another user of the catalogue: its own position block, which locks
  // KOVIA03's record (get equal with a single-record lock) and lets go of it.
  struct Holder {
    // The record's initializer has run by the time this body does, so its first 8 bytes, the
    // program name, are ready to be copied as the key.
    explicit Holder(runtime::RunUnit& unit) : file(unit) { std::memcpy(key, record.data(), 8); }
    // The length is set before every call because it is handed over by address and unlock() leaves
    // it at 0.
    int lock() {
      length = record.size();
      return file.call(5 + 200, record.data(), &length, key, 0).code();
    }
    int unlock() {
      length = 0;
      return file.call(27, record.data(), &length, key, 0).code();
    }
    BtrvHandle file;
    CatalogueEntry::Record record = CatalogueEntry{"KOVIA03", "", "", 0, 0}.to_record();
    unsigned char key[8];
    uint16_t length = 0;
  };

  std::unique_ptr<Catalogue> catalogue;
};

// The saved fields get values unlike those passed as arguments, and the copy is taken after that,
// so the comparison covers them too.
TEST_F(CatalogueTest, Scona02AnswersTheRecordOrNotCatalogued) {
  Lookup lookup;
  layouts::CommonArea common(lookup.common.data());
  common.requested_operation().assign("000002");
  common.saved_operation().assign("00002");
  common.saved_key_number().assign("0001");
  common.saved_open_mode().set("00r");
  std::string before = lookup.common;

  ASSERT_EQ(lookup.call("KOVIA04 "), 0);
  layouts::FileCatalogueRecord record(lookup.record.data());
  EXPECT_EQ(record.program_name().view(), "KOVIA04 ");
  EXPECT_EQ(record.path_a().trimmed(), "DATA\\KOVIA04.DAT");
  EXPECT_EQ(record.path_b().trimmed(), "B:\\K4.DAT");
  EXPECT_EQ(record.record_length().get(), 117u);
  EXPECT_EQ(record.page_size().get(), 1024u);
  EXPECT_EQ(lookup.common, before) << "CommonArea, the saved fields among it, is left alone";
  // The operation goes in as 00005 and comes back as 00002, and the open mode goes from 00r to
  // 000. The key number stays 0000 and does not take the saved 0001.
  EXPECT_EQ(std::string(lookup.operation, 5), "00002");
  EXPECT_EQ(std::string(lookup.key_number, 4), "0000");
  EXPECT_EQ(std::string(lookup.open_mode, 3), "000");

  EXPECT_EQ(lookup.call("KOVIA05 "), 4);
  EXPECT_EQ(lookup.common, before);
  EXPECT_EQ(lookup.call("KOVIA03 "), 0) << "the catalogue stays open between calls";
  EXPECT_EQ(layouts::FileCatalogueRecord(lookup.record.data()).record_length().get(), 34u);
}

// The holder is on the same run unit as the lookup; its separate position block is enough to make
// the lock someone else's.
TEST_F(CatalogueTest, Scona02AnswersLockedWhileAnotherRunUnitHoldsTheRecord) {
  Holder other(unit);
  ASSERT_EQ(other.file.open(settings().catalogue_file, 0, ""), 0);
  ASSERT_EQ(other.lock(), 0);

  Lookup lookup;
  EXPECT_EQ(lookup.call("KOVIA03 "), 84);
  EXPECT_EQ(lookup.call("KOVIA03 "), 84) << "as often as it is asked";
  EXPECT_EQ(lookup.call("KOVIA04 "), 0) << "another record is free";

  ASSERT_EQ(other.unlock(), 0);
  EXPECT_EQ(lookup.call("KOVIA03 "), 0) << "the lock is gone";
  // And the lookup holds no lock of its own afterwards.
  EXPECT_EQ(other.lock(), 0);
}

TEST_F(CatalogueTest, TheToolsReadFindsARecordLockedElsewhere) {
  // SCONA02's probe answers 84 while another position block holds the record
  // (a second probe at the same instant is enough); the tool's read, which
  // locks nothing, still finds the program.
  Holder other(unit);
  ASSERT_EQ(other.file.open(settings().catalogue_file, 0, ""), 0);
  ASSERT_EQ(other.lock(), 0);

  CatalogueEntry::Record record = CatalogueEntry{"KOVIA03", "", "", 0, 0}.to_record();
  // The buffer carries the program name in and the record out. get() meets the lock as SCONA02
  // does, so the read() after it succeeds under the very same conditions.
  EXPECT_EQ(catalogue->get(record.data()), 84);
  ASSERT_EQ(catalogue->read(record.data()), 0);
  EXPECT_EQ(CatalogueEntry::from_record(record.data()).path_a, "DATA\\KOVIA03.DAT");
  CatalogueEntry::Record missing = CatalogueEntry{"KOVIA09", "", "", 0, 0}.to_record();
  EXPECT_EQ(catalogue->read(missing.data()), 4);
  EXPECT_EQ(other.lock(), 0) << "the read took no lock of its own";
}

#if VELTRANO_TESTS_HAVE_FORK
// The two sides take turns through the channel: the child signals once it has the lock, the parent
// makes its lookups, then signals back and the child leaves. Without the first signal a lookup
// could run before the lock is taken.
TEST_F(CatalogueTest, Scona02AnswersLockedWhileAnotherProcessHoldsTheRecord) {
  // Another process of the installation locks KOVIA03's record and holds it
  // until told to go; its death lets go of the lock.
  recman::testing::Forked other_process([&](const recman::testing::Channel& parent) {
    BtrvHandle other(unit);
    if (other.open(settings().catalogue_file, 0, "") != 0) return 1;
    CatalogueEntry::Record held = CatalogueEntry{"KOVIA03", "", "", 0, 0}.to_record();
    unsigned char key[8];
    std::memcpy(key, held.data(), 8);
    uint16_t length = held.size();
    if (other.call(5 + 200, held.data(), &length, key, 0) != 0) return 1;
    parent.signal();
    // The exit code tells the failures apart: 1 if the open or the lock failed, 2 if the wait for
    // the parent did, 0 if the lock was held to the end.
    return parent.wait() ? 0 : 2;
  });
  ASSERT_TRUE(other_process.channel().wait()) << "the other process holds the lock";
  Lookup lookup;
  EXPECT_EQ(lookup.call("KOVIA03 "), 84);
  EXPECT_EQ(lookup.call("KOVIA04 "), 0);
  other_process.channel().signal();
  // Joining comes before the last lookup, so that the process has ended by then; no call in the
  // child unlocks the record.
  EXPECT_EQ(other_process.join(), 0);
  EXPECT_EQ(lookup.call("KOVIA03 "), 0) << "the lock went with its process";
}
#else
VELTRANO_SKIPPED_WITHOUT_FORK(CatalogueTest, Scona02AnswersLockedWhileAnotherProcessHoldsTheRecord)
#endif

TEST_F(CatalogueTest, Scona02ReportsAMissingCatalogueOnceNamingTheFile) {
  // The fixture's handle and SCONA02's state are let go before the file is removed, so the first
  // lookup has to open a file that is not there.
  catalogue.reset();
  unit.cancel("SCONA02");
  std::filesystem::remove(dir / "CATALOGUE.DAT");
  Lookup lookup;
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(lookup.call("KOVIA03 "), 12);
  EXPECT_EQ(lookup.call("KOVIA03 "), 12);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("CATALOGUE.DAT"), std::string::npos) << err;
  EXPECT_NE(err.find("status 12 (file not found)"), std::string::npos) << err;
  // The first and the last occurrence being at one position means that the second failing call
  // added no second message.
  EXPECT_EQ(err.find("SCONA02"), err.rfind("SCONA02")) << "once: " << err;
}

TEST_F(CatalogueTest, AnOwnerNameInTheSettingsStillOpensTheSuitesOwnFiles) {
  // The owner name is the data files' secret; the catalogue and the
  // operation log carry no owner, and open with it all the same.
  catalogue.reset();
  // Everything from the first start is released before the second, so SCONA02 opens the catalogue
  // under the new settings. The file itself is still the one SetUp made.
  installation.reset();
  unit.release_all_states();
  start([](Settings& s) { s.call.file_owner_name = "Secret9"; });
  Lookup lookup;
  EXPECT_EQ(lookup.call("KOVIA03 "), 0);
  auto log = open_operation_log(unit, settings(), *os::default_env());
  // append() gets a bare pointer with no length, so the array has to be a whole log record.
  std::array<unsigned char, 325> record;
  record.fill(' ');
  EXPECT_EQ(log->append(record.data()), 0);
}

TEST_F(CatalogueTest, EntriesAreListedReplacedAndRemoved) {
  // KOVIA03 is already there from SetUp: the list below still has two entries, one of them with
  // the new path and page size.
  ASSERT_EQ(catalogue->put({"KOVIA03", "DATA\\NEW03.DAT", "", 34, 2048}), 0);
  std::vector<CatalogueEntry> entries;
  ASSERT_EQ(catalogue->for_each([&](const CatalogueEntry& e) {
    entries.push_back(e);
    return true;
  }),
            0);
  ASSERT_EQ(entries.size(), 2u);
  EXPECT_EQ(entries[0].program, "KOVIA03");
  EXPECT_EQ(entries[0].path_a, "DATA\\NEW03.DAT");
  EXPECT_EQ(entries[0].page_size, 2048);
  EXPECT_EQ(entries[1].program, "KOVIA04");
  EXPECT_EQ(catalogue->remove("kovia03"), 0);
  EXPECT_EQ(catalogue->remove("KOVIA03"), 4);
  entries.clear();
  catalogue->for_each([&](const CatalogueEntry& e) {
    entries.push_back(e);
    return true;
  });
  ASSERT_EQ(entries.size(), 1u);
  EXPECT_EQ(entries[0].program, "KOVIA04");
  EXPECT_EQ(catalogue->create(), 0) << "creating an existing catalogue keeps it";
  // Status 0 here shows that KOVIA04 survived the second create().
  EXPECT_EQ(catalogue->remove("KOVIA04"), 0);
}

}  // namespace
}  // namespace veltrano::suite
