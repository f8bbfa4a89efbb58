// KOVIA01 through its exported entry point, called as a suite program calls
// it, on the test world. EXTFH is a recording fake here, except in the tests
// that purge for real on the run-time's keyed-file handler.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "module/kovia01/kovia01.h"
#include "module/layouts/common_area.h"
#include "tests/kovia01/auxiliary_file_block.h"
#include "tests/support/common_area_buffer.h"
#include "tests/support/padded.h"
#include "tests/support/program_call.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_world.h"
#include "veltrano/extfh.h"
#include "veltrano/runtime.h"

namespace veltrano::testing {
namespace {

namespace fs = std::filesystem;
using Names = std::vector<std::string>;

const std::string kPath = "DATA\\KOVIA01.DAT";
const std::string kKey = "K0000000000001";  // key 0: the record's first 14 bytes
const std::string kPurgeTitle = "BORRADO AUXILIARES";

// A record of KOVIA01's file: key, key_text, second_text, a gap, third_text
// and the rest, each filled so that a test sees which bytes moved.
std::string record_of(std::string_view key) {
  std::string record = padded(key, 14);
  record += padded("key text", 100);
  record += padded("second text", 60);
  record += std::string(20, 'g');
  record += padded("third text 30 characters wide.", 30);
  record += std::string(598 - 224, 'r');
  return record;
}

// EXTFH as a recording fake: each call goes into the journal as
// ("EXTFH", operation code, the 42-character name of the block). Open for
// output marks the block open, close marks it closed unless a close is set
// to fail.
int fail_closes = 0;
int fake_extfh(int argc, void** argv) {
  if (argc < 2) return 1;
  auto* code = static_cast<unsigned char*>(argv[0]);
  auto* block = static_cast<unsigned char*>(argv[1]);
  const char* name;
  std::memcpy(&name, block + VELTRANO_FCB_NAME_ADDRESS, sizeof name);
  RecordedCall call;
  call.name = "EXTFH";
  call.args = {Bytes(code, code + 2), Bytes(name, name + 42)};
  TestWorld::current().journal().add(std::move(call));
  if (code[1] == VELTRANO_FH_OPEN_OUTPUT) block[VELTRANO_FCB_OPEN_STATE] = VELTRANO_FCB_OUTPUT;
  if (code[1] == VELTRANO_FH_CLOSE) {
    if (fail_closes > 0) {
      --fail_closes;
      std::memcpy(block, "30", 2);
      return 1;
    }
    block[VELTRANO_FCB_OPEN_STATE] = VELTRANO_FCB_CLOSED;
  }
  std::memcpy(block, "00", 2);
  return 0;
}

std::string code_of(const RecordedCall& call) {
  char text[6];
  std::snprintf(text, sizeof text, "%02X %02X", call.args[0][0], call.args[0][1]);
  return text;
}

class Kovia01Test : public ::testing::Test {
 protected:
  void SetUp() override {
    fail_closes = 0;
    world.catalogue("KOVIA01 ", CatalogueEntry{kPath, "", 598, 1024});
    world.record_manager().add_file(kPath, 14);
    world.record_manager().put(kPath, record_of(kKey));
    veltrano_register("EXTFH", &fake_extfh);
  }

  // One KOVIA01 call; key_buffer holds "KB01" and the key text "Key Text".
  ProgramCall kovia01(std::string_view operation, std::string_view key_number = "0000",
                      std::string record = record_of(kKey)) {
    ProgramCall call(598, 104);
    call.with(operation, record);
    ProgramCall::set(call.key_buffer, "KB01Key Text");
    ProgramCall::set(call.key_number, key_number);
    call.run(&KOVIA01, ca);
    return call;
  }

  layouts::CommonArea area() { return ca.view(); }
  void request_purge() { area().task_title().set(kPurgeTitle); }

  std::vector<std::uint16_t> btrv() { return world.journal().btrv_operations(); }
  std::vector<RecordedCall> reports() { return world.journal().of("SCONR31"); }
  Names extfh() {
    Names codes;
    for (const RecordedCall& call : world.journal().of("EXTFH"))
      codes.push_back(code_of(call) + " " + call.text(1));
    return codes;
  }
  static Names purge_of(std::string_view name) {
    return {"FA 01 " + padded(name, 42), "FA 80 " + padded(name, 42)};
  }

  TestWorld world;
  CommonAreaBuffer ca;
};

TEST_F(Kovia01Test, RunsTheStandardFlowUnderItsOwnName) {
  ProgramCall call = kovia01("00005");
  EXPECT_EQ(btrv(), (std::vector<std::uint16_t>{0, 5}));
  EXPECT_EQ(call.status_text(), "0000000");
  EXPECT_EQ(call.record_text(), record_of(kKey));
  const auto scona02 = world.journal().of("SCONA02");
  ASSERT_EQ(scona02.size(), 1u);
  EXPECT_EQ(scona02[0].text(1).substr(0, 8), "KOVIA01 ");
  const auto log = world.journal().of("Sconr974");
  ASSERT_EQ(log.size(), 1u);
  EXPECT_EQ(log[0].text(0).substr(262, 20), padded("Kovia01", 20));
  EXPECT_EQ(ProgramCall::text(call.operation), "00002");
  EXPECT_EQ(ProgramCall::text(call.key_number), "0000");
  EXPECT_EQ(ProgramCall::text(call.open_mode), "000");
  EXPECT_TRUE(extfh().empty());
}

// The key-1 form: key_number "0001" makes key_buffer the key buffer and
// brings its key text to case_mode's letter case; any other key number leaves
// key_buffer alone.
TEST_F(Kovia01Test, KeyOneFormAndCaseModes) {
  struct Row {
    const char* key_number;
    char case_mode;
    const char* routine;     // case routine called, or ""
    std::string key_buffer;  // after the call
    bool key_buffer_is_key;  // the record manager's key buffer
  };
  const Row rows[] = {
      {"0001", 'M', "CBL_TOUPPER", padded("KB01KEY TEXT", 104), true},
      {"0001", 'N', "CBL_TOLOWER", padded("KB01key text", 104), true},
      {"0001", ' ', "", padded("KB01Key Text", 104), true},
      {"0001", 'm', "", padded("KB01Key Text", 104), true},
      {"0002", 'M', "", padded("KB01Key Text", 104), false},
      {"0000", 'N', "", padded("KB01Key Text", 104), false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.key_number) + " case_mode " + row.case_mode);
    world.journal().clear();
    area().case_mode().set(std::string(1, row.case_mode));
    world.record_manager().script(5, 0);
    ProgramCall call = kovia01("00005", row.key_number);
    EXPECT_EQ(ProgramCall::text(call.key_buffer), row.key_buffer);
    const auto gets = world.journal().of("_BTRV");
    ASSERT_FALSE(gets.empty());
    const RecordedCall& get = gets.back();
    ASSERT_EQ(get.btrv_operation(), 5);
    EXPECT_EQ(get.text(5).substr(0, 14),
              row.key_buffer_is_key ? row.key_buffer.substr(0, 14) : kKey);
    EXPECT_EQ(get.btrv_key_number(), row.key_number[3] - '0');
    // The case routine sees the key text in the work area: 100 characters
    // handed over, the rest of the 4096 spaces.
    std::size_t upper = 0, lower = 0;
    for (const RecordedCall& c : world.journal().calls()) {
      if (c.name == "CBL_TOUPPER" && c.by_value == 100) ++upper;
      if (c.name == "CBL_TOLOWER") {
        ++lower;
        EXPECT_EQ(c.by_value, 100);
        EXPECT_EQ(c.text(0), padded("Key Text", 100));
      }
    }
    EXPECT_EQ(upper, std::string(row.routine) == "CBL_TOUPPER" ? 1u : 0u);
    EXPECT_EQ(lower, std::string(row.routine) == "CBL_TOLOWER" ? 1u : 0u);
  }
}

// Text cleaning: before an insert or an update, on every pass, the three
// texts go through QUITA with lengths 100, 60 and 20, and as many characters
// as each field is wide come back.
TEST_F(Kovia01Test, CleansTheThreeTextsBeforeInsertAndUpdateOnly) {
  // QUITA writes '#' over the first 30 characters whatever the length.
  world.set_quita([](unsigned char* text, std::uint32_t) { std::memset(text, '#', 30); });
  struct Row {
    const char* operation;
    bool cleaned;
  };
  for (const Row& row : {Row{"00002", true}, Row{"00003", true}, Row{"00005", false},
                         Row{"00004", false}, Row{"00006", false}}) {
    SCOPED_TRACE(row.operation);
    world.journal().clear();
    world.record_manager().script(static_cast<std::uint16_t>(std::atoi(row.operation)), 0);
    ProgramCall call = kovia01(row.operation, "0000", record_of("K0000000000002"));
    const auto quita = world.journal().of("QUITA");
    if (!row.cleaned) {
      EXPECT_TRUE(quita.empty());
      EXPECT_EQ(call.record_text(), record_of("K0000000000002"));
      continue;
    }
    ASSERT_EQ(quita.size(), 3u);
    EXPECT_EQ(quita[0].text(0), padded("key text", 4096));
    EXPECT_EQ(quita[0].u32(1), 100u);
    EXPECT_EQ(quita[1].text(0), padded("second text", 4096));
    EXPECT_EQ(quita[1].u32(1), 60u);
    EXPECT_EQ(quita[2].text(0), padded("third text 30 characters wide.", 4096));
    EXPECT_EQ(quita[2].u32(1), 20u) << "third_text travels with a length of 20";
    std::string expected = record_of("K0000000000002");
    expected.replace(14, 30, std::string(30, '#'));
    expected.replace(114, 30, std::string(30, '#'));
    expected.replace(194, 30, std::string(30, '#'));  // all 30 come back
    EXPECT_EQ(call.record_text(), expected);
    // The record manager sees the cleaned record.
    const auto calls = world.journal().of("_BTRV");
    EXPECT_EQ(calls.back().text(3), expected);
  }
}

// Status table, step 10, as (answers of the operation, what follows).
TEST_F(Kovia01Test, StatusTable) {
  struct Row {
    const char* what;
    const char* operation;
    const char* lock_retry_limit;
    std::vector<std::uint16_t> answers;  // scripted for the operation, in order
    std::vector<std::uint16_t> btrv;     // every _BTRV operation of the call
    std::string status;
    std::vector<std::pair<std::uint16_t, std::uint16_t>> reports;  // (operation, status)
  };
  const Row rows[] = {
      {"3006 opens again without a close", "00005", "0000", {3006, 0}, {0, 5, 0, 5}, "0000000", {}},
      {"84 on get equal, limit 0000: reported at once",
       "00005",
       "0000",
       {84},
       {0, 5},
       "0000084",
       {{5, 84}}},
      {"84 on get equal, limit 0002: two reopens, then reported",
       "00005",
       "0002",
       {84, 84, 84},
       {0, 5, 1, 0, 5, 1, 0, 5},
       "0000084",
       {{5, 84}}},
      {"84 on get next: repeated on the open file, which keeps its record; clears on the "
       "second retry",
       "00006",
       "0002",
       {84, 84, 0},
       {0, 6, 6, 6},
       "0000000",
       {}},
      {"84 on get next, limit 0001: repeated once, then reported",
       "00006",
       "0001",
       {84, 84},
       {0, 6, 6},
       "0000084",
       {{6, 84}}},
      {"84 on get greater or equal",
       "00009",
       "0001",
       {84, 84},
       {0, 9, 1, 0, 9},
       "0000084",
       {{9, 84}}},
      {"84 on insert: re-read and repeat until it clears",
       "00002",
       "0000",
       {84, 84, 84, 0},
       {0, 2, 5, 2, 5, 2, 5, 2},
       "0000000",
       {}},
      {"84 on update, never reported", "00003", "0000", {84, 0}, {0, 3, 22, 3}, "0000000", {}},
      {"84 on delete", "00004", "0000", {84, 0}, {0, 4, 22, 4}, "0000000", {}},
      {"84 on get first is reported", "00012", "0003", {84}, {0, 12}, "0000084", {{12, 84}}},
      {"80 on update is reported, not re-read",
       "00003",
       "0003",
       {80},
       {0, 3},
       "0000080",
       {{3, 80}}},
      {"4 is handed back", "00005", "0000", {4}, {0, 5}, "0000004", {}},
      {"9 is handed back", "00006", "0000", {9}, {0, 6}, "0000009", {}},
      {"another status is reported", "00005", "0000", {2}, {0, 5}, "0000002", {{5, 2}}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    // A fresh program for each row: its file is opened by the row's call.
    veltrano_cancel("KOVIA01");
    world.journal().clear();
    world.record_manager().clear_scripts();
    std::memcpy(area().lock_retry_limit().data(), row.lock_retry_limit, 4);
    const auto operation = static_cast<std::uint16_t>(std::atoi(row.operation));
    for (std::uint16_t answer : row.answers) world.record_manager().script(operation, answer);
    ProgramCall call = kovia01(row.operation);
    EXPECT_EQ(btrv(), row.btrv);
    EXPECT_EQ(call.status_text(), row.status);
    std::vector<std::pair<std::uint16_t, std::uint16_t>> reported;
    for (const RecordedCall& r : reports()) {
      EXPECT_EQ(r.text(0), "Kovia01 ");
      reported.emplace_back(r.u16(1), r.u16(2));
    }
    EXPECT_EQ(reported, row.reports);
  }
}

TEST_F(Kovia01Test, A3006OpensAgainWithTheSamePositionBlock) {
  world.record_manager().script(5, 3006);
  kovia01("00005");
  const auto calls = world.journal().of("_BTRV");
  ASSERT_EQ(calls.size(), 4u);
  EXPECT_EQ(calls[2].btrv_operation(), 0);
  EXPECT_EQ(calls[2].text(2), calls[1].text(2)) << "no close in between, the block as it was";
  EXPECT_EQ(world.journal().count("SCONA02"), 2u) << "the open runs the whole opening";
}

TEST_F(Kovia01Test, LockRetriesStartAfreshOnEveryCall) {
  area().lock_retry_limit().assign("0002");
  for (int call_number = 0; call_number < 2; ++call_number) {
    world.journal().clear();
    for (int i = 0; i < 3; ++i) world.record_manager().script(5, 84);
    ProgramCall call = kovia01("00005");
    EXPECT_EQ(world.journal().count("SCONR31"), 1u) << "call " << call_number;
    std::size_t closes = 0;
    for (std::uint16_t op : btrv()) closes += op == 1;
    EXPECT_EQ(closes, 2u) << "call " << call_number;
  }
}

// The re-read after a lock on an update or delete: the record the call is
// positioned on, read back by its address into the scratch record with the
// caller's key number, in the key-1 form too; neither record nor key_buffer
// is touched by it, and the texts are cleaned again on every pass.
TEST_F(Kovia01Test, ReReadAfterALockOnAWrite) {
  kovia01("00005");  // the record the update is positioned on
  world.journal().clear();
  world.record_manager().script(3, 84);
  world.record_manager().script(3, 0);
  ProgramCall call = kovia01("00003", "0001");
  const auto calls = world.journal().of("_BTRV");
  ASSERT_EQ(btrv(), (std::vector<std::uint16_t>{3, 22, 23, 3}));
  EXPECT_EQ(calls[2].btrv_key_number(), 1) << "currency on the caller's key";
  EXPECT_EQ(calls[3].text(5).substr(0, 4), "KB01");
  EXPECT_EQ(calls[3].btrv_key_number(), 1);
  EXPECT_EQ(call.record_text(), record_of(kKey));
  EXPECT_EQ(ProgramCall::text(call.key_buffer).substr(0, 4), "KB01");
  EXPECT_EQ(world.journal().count("QUITA"), 6u) << "cleaned again on the second pass";
}

// The re-read after a lock is not consulted: whatever it answers (here:
// nothing under the caller's key for an insert, no current record for an
// update or delete), the operation is repeated, and what the repeated
// operation answers is handled by the status table.
TEST_F(Kovia01Test, AReReadAfterALockIsNotConsultedAndTheOperationRepeated) {
  struct Case {
    const char* operation;
    std::vector<std::uint16_t> operations;  // the last three record-manager calls
    const char* status;
    std::size_t reports;
    std::size_t stored;  // records under the key afterwards
  };
  const Case cases[] = {
      {"00002", {2, 5, 2}, "0000000", 0, 1},
      {"00003", {3, 22, 3}, "0000008", 1, 0},
      {"00004", {4, 22, 4}, "0000008", 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.operation);
    veltrano_cancel("KOVIA01");  // no current record
    world.journal().clear();
    const auto number = static_cast<std::uint16_t>(std::stoi(c.operation));
    world.record_manager().script(number, 84);
    const std::string record = record_of("K0000000000099");
    ProgramCall call = kovia01(c.operation, "0000", record);
    const auto ops = btrv();
    ASSERT_GE(ops.size(), 3u);
    EXPECT_EQ((std::vector<std::uint16_t>(ops.end() - 3, ops.end())), c.operations);
    ASSERT_EQ(reports().size(), c.reports);
    if (c.reports != 0) {
      EXPECT_EQ(reports()[0].u16(1), number);
      EXPECT_EQ(reports()[0].u16(2), 8);
    }
    EXPECT_EQ(call.status_text(), c.status);
    EXPECT_EQ(call.record_text(), record) << "cleaned texts only";
    auto& records = world.record_manager().find_file(kPath)->records;
    EXPECT_EQ(records.count(padded("K0000000000099", 14)), c.stored);
    records.clear();
  }
}

TEST_F(Kovia01Test, CloseLeavesStatusZeroEvenWithTheFileClosed) {
  for (bool open_first : {false, true}) {
    SCOPED_TRACE(open_first ? "file open" : "file closed");
    veltrano_cancel("KOVIA01");
    if (open_first) kovia01("00005");
    world.journal().clear();
    ProgramCall call(598, 104);
    call.with("00001", record_of(kKey));
    ProgramCall::set(call.status, "1234567");
    call.run(&KOVIA01, ca);
    EXPECT_EQ(btrv(), open_first ? std::vector<std::uint16_t>{1} : std::vector<std::uint16_t>{});
    const auto smena04 = world.journal().of("Smena04");
    ASSERT_EQ(smena04.size(), 1u);
    EXPECT_EQ(smena04[0].text(3), "0000000");
    EXPECT_EQ(call.status_text(), "0000000");
  }
}

// The purge asked for by task_title: the auxiliary file is emptied, nothing
// is done to the data file, no log record, and the parameters come back as
// they were passed.
TEST_F(Kovia01Test, TaskTitlePurgesAndReturnsAtOnce) {
  request_purge();
  ProgramCall call(598, 104);
  call.with("00005", record_of(kKey));
  ProgramCall::set(call.key_number, "0001");
  ProgramCall::set(call.open_mode, "00r");
  area().call_marker().set("X");
  call.run(&KOVIA01, ca);
  EXPECT_EQ(extfh(), purge_of("DATA\\KOVIA01.ACT"));
  EXPECT_TRUE(btrv().empty());
  EXPECT_EQ(world.journal().count("Sconr974"), 0u);
  EXPECT_EQ(world.journal().count("Smena04"), 0u);
  EXPECT_EQ(ProgramCall::text(call.operation), "00005");
  EXPECT_EQ(ProgramCall::text(call.key_number), "0001");
  EXPECT_EQ(ProgramCall::text(call.open_mode), "00r");
  EXPECT_EQ(call.status_text(), "0000000") << "what the lookup left";
  EXPECT_EQ(area().call_marker().view(), "X") << "the end steps are not reached";
}

TEST_F(Kovia01Test, AnyOtherCharacterInTaskTitleRunsTheCallNormally) {
  const std::string title = padded(kPurgeTitle, 80);
  for (std::size_t position = 0; position < 80; ++position) {
    for (char other : {'X', ' ', 'b'}) {
      std::string changed = title;
      if (changed[position] == other) continue;
      changed[position] = other;
      world.journal().clear();
      area().task_title().set(changed);
      kovia01("00005");
      ASSERT_TRUE(extfh().empty()) << "position " << position << " '" << other << "'";
      ASSERT_EQ(world.journal().count("Smena04"), 1u) << "position " << position;
    }
  }
}

TEST_F(Kovia01Test, AsTheFirstProgramItGoesOnAfterThePurge) {
  veltrano_register("KOVIA01", [](int argc, void** argv) {
    if (argc < 7) return 0;
    return KOVIA01(argv[0], argv[1], argv[2], argv[3], argv[4], argv[5], argv[6]);
  });
  request_purge();
  ProgramCall call(598, 104);
  call.with("00005", record_of(kKey));
  void* argv[] = {
      ca.data(),          call.operation.data(),  call.record.data(),   call.key_buffer.data(),
      call.status.data(), call.key_number.data(), call.open_mode.data()};
  veltrano_run("KOVIA01", 7, argv);
  EXPECT_EQ(extfh(), purge_of("DATA\\KOVIA01.ACT"));
  EXPECT_EQ(btrv(), (std::vector<std::uint16_t>{0, 5}));
  EXPECT_EQ(world.journal().count("Smena04"), 1u);
}

// The auxiliary name as the purge derives it from the catalogue's path.
TEST_F(Kovia01Test, AuxiliaryNameFromTheCataloguePath) {
  const std::string thirty_eight(38, 'X');
  struct Row {
    std::string path;
    std::string name;  // "" when no auxiliary name can be derived
  };
  const Row rows[] = {
      {"data\\kovia01.dat", "DATA\\KOVIA01.ACT"},
      {"C:\\OLD.DAT\\KOVIA01.DAT", "C:\\OLD.DAT\\KOVIA01.ACT"},
      {thirty_eight + ".DAT", thirty_eight + ".ACT"},
      {thirty_eight + "Y.DAT", ""},
      {thirty_eight + "YZ.DAT", ""},
      {".DAT", ".ACT"},
      {"DATA\\KOVIA01.IDX", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    world.catalogue("KOVIA01 ", CatalogueEntry{row.path, "", 598, 1024});
    world.journal().clear();
    request_purge();
    kovia01("00005");
    if (row.name.empty()) {
      EXPECT_TRUE(extfh().empty());
      ASSERT_EQ(reports().size(), 1u);
    } else {
      EXPECT_EQ(extfh(), purge_of(row.name));
      EXPECT_TRUE(reports().empty());
    }
  }
}

// No ".DAT" in the first 42 characters, a blank path among them: nothing is
// opened or emptied, and the skipped purge is reported with status 11.
TEST_F(Kovia01Test, APathWithoutDatIsNotPurgedButReported) {
  area().path_mode().set("1");
  for (std::string path : {std::string("DATA\\KOVIA01"), std::string()}) {
    SCOPED_TRACE("path '" + path + "'");
    world.catalogue("KOVIA01 ", CatalogueEntry{path, "", 598, 1024});
    for (const char* operation : {"00005", "00992"}) {
      world.journal().clear();
      if (std::string(operation) == "00005") {
        request_purge();
      } else {
        area().task_title().set("");
        world.record_manager().script(992, 0);
      }
      kovia01(operation);
      EXPECT_TRUE(extfh().empty()) << operation;
      const auto reported = reports();
      ASSERT_EQ(reported.size(), 1u) << operation;
      EXPECT_EQ(reported[0].text(0), "Kovia01 ");
      EXPECT_EQ(reported[0].u16(1), std::atoi(operation));
      EXPECT_EQ(reported[0].u16(2), 11);
    }
  }
}

// Operations "00991" to "00993": the operation goes to the record manager
// like any other, its status is handled by the status table, then the purge
// runs and the log record is written; status keeps the operation's own.
TEST_F(Kovia01Test, OperationsNineNineOneToThreePurgeAtTheEnd) {
  struct Row {
    const char* operation;
    std::uint16_t answer;
    const char* status;
    std::size_t reports;
  };
  for (const Row& row : {Row{"00991", 0, "0000000", 0}, Row{"00992", 7, "0000007", 1},
                         Row{"00993", 4, "0000004", 0}, Row{"00991", 84, "0000084", 1}}) {
    SCOPED_TRACE(row.operation + std::string(" answering ") + std::to_string(row.answer));
    world.journal().clear();
    world.record_manager().clear_scripts();
    world.record_manager().script(static_cast<std::uint16_t>(std::atoi(row.operation)), row.answer);
    area().call_marker().set("X");
    ProgramCall call = kovia01(row.operation);
    EXPECT_EQ(call.status_text(), row.status);
    EXPECT_EQ(reports().size(), row.reports);
    EXPECT_EQ(extfh(), purge_of("DATA\\KOVIA01.ACT"));
    const Names names = world.journal().names();
    // The purge, then the log record.
    auto purge_at = std::find(names.begin(), names.end(), "EXTFH");
    auto log_at = std::find(names.begin(), names.end(), "Sconr974");
    EXPECT_LT(purge_at - names.begin(), log_at - names.begin());
    EXPECT_EQ(world.journal().of("Smena04").at(0).text(3), row.status);
    EXPECT_EQ(area().call_marker().view(), " ");
  }
}

TEST_F(Kovia01Test, PurgingWithTheDataFileOpenLeavesItOpen) {
  kovia01("00005");
  world.journal().clear();
  request_purge();
  kovia01("00001");
  EXPECT_EQ(extfh(), purge_of("DATA\\KOVIA01.ACT"));
  EXPECT_TRUE(btrv().empty()) << "the close of \"00001\" is not reached";
  area().task_title().set("");
  world.journal().clear();
  kovia01("00005");
  EXPECT_EQ(btrv(), (std::vector<std::uint16_t>{5})) << "still open, under its open key";
}

TEST_F(Kovia01Test, CallMarkerIsASpaceAfterEveryCallThatEnds) {
  struct Row {
    const char* operation;
    std::vector<std::uint16_t> script;
  };
  for (const Row& row : {Row{"00005", {}}, Row{"00005", {2}}, Row{"00001", {}}, Row{"00002", {5}},
                         Row{"00993", {0}}}) {
    SCOPED_TRACE(row.operation);
    world.record_manager().clear_scripts();
    for (std::uint16_t status : row.script)
      world.record_manager().script(static_cast<std::uint16_t>(std::atoi(row.operation)), status);
    area().call_marker().set("Z");
    kovia01(row.operation);
    EXPECT_EQ(area().call_marker().view(), " ");
  }
}

// An auxiliary file found open (its last close failed) is closed when the
// data file is closed, and before the next purge opens it.
TEST_F(Kovia01Test, AnAuxiliaryFileLeftOpenIsClosedWithTheDataFile) {
  fail_closes = 1;
  request_purge();
  kovia01("00005");
  EXPECT_EQ(extfh(), purge_of("DATA\\KOVIA01.ACT"));
  area().task_title().set("");
  world.journal().clear();
  kovia01("00001");
  EXPECT_EQ(extfh(), Names{"FA 80 " + padded("DATA\\KOVIA01.ACT", 42)});
  world.journal().clear();
  kovia01("00001");
  EXPECT_TRUE(extfh().empty()) << "closed now";
  // A purge closes a file left open before it opens it again.
  fail_closes = 1;
  request_purge();
  kovia01("00005");
  world.journal().clear();
  kovia01("00005");
  Names expected = {"FA 80 " + padded("DATA\\KOVIA01.ACT", 42)};
  for (const std::string& code : purge_of("DATA\\KOVIA01.ACT")) expected.push_back(code);
  EXPECT_EQ(extfh(), expected);
}

TEST_F(Kovia01Test, DiscardingTheProgramClosesBothFiles) {
  kovia01("00005");
  fail_closes = 1;
  request_purge();
  kovia01("00005");  // the auxiliary file's close fails: it stays open
  world.journal().clear();
  veltrano_cancel("KOVIA01");
  EXPECT_EQ(btrv(), (std::vector<std::uint16_t>{1}));
  EXPECT_EQ(extfh(), Names{"FA 80 " + padded("DATA\\KOVIA01.ACT", 42)});
}

// The purge for real, on the run-time's keyed-file handler in a temporary
// folder.
class Kovia01OnDisk : public Kovia01Test {
 protected:
  void SetUp() override {
    Kovia01Test::SetUp();
    veltrano_register("EXTFH", nullptr);  // the run-time's own
    fs::create_directory(root / "DATA");
    world.run_unit().paths().set_data_root(root);
  }

  // The auxiliary file's keys, read through EXTFH.
  std::vector<std::string> auxiliary_keys() {
    std::string name = padded("DATA\\KOVIA01.ACT", 42);
    std::string record(295, ' ');
    unsigned char block[VELTRANO_FCB_SIZE] = {};
    set_up_auxiliary_block(block, name, record);
    std::vector<std::string> keys;
    EXPECT_EQ(extfh_call(VELTRANO_FH_OPEN_INPUT, block), "00");
    while (extfh_call(VELTRANO_FH_READ_NEXT, block) == "00") keys.push_back(record.substr(0, 14));
    EXPECT_EQ(extfh_call(VELTRANO_FH_CLOSE, block), "00");
    return keys;
  }
  void write_auxiliary(const std::vector<std::string>& keys) {
    std::string name = padded("DATA\\KOVIA01.ACT", 42);
    std::string record(295, ' ');
    unsigned char block[VELTRANO_FCB_SIZE] = {};
    set_up_auxiliary_block(block, name, record);
    ASSERT_EQ(extfh_call(VELTRANO_FH_OPEN_IO, block), "00");
    for (const std::string& key : keys) {
      record.replace(0, 295, padded(key, 295));  // in place: the block holds its address
      ASSERT_EQ(extfh_call(VELTRANO_FH_WRITE, block), "00");
    }
    ASSERT_EQ(extfh_call(VELTRANO_FH_CLOSE, block), "00");
  }
  static std::string extfh_call(unsigned char operation, unsigned char* block) {
    unsigned char code[2] = {VELTRANO_FH_PREFIX, operation};
    void* argv[] = {code, block};
    veltrano_call("EXTFH", 2, argv);
    return std::string(reinterpret_cast<char*>(block), 2);
  }
  std::vector<std::string> files(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder))
      names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
  }
  static std::string contents(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
  }

  testing::TemporaryFolder folder{"kovia01"};
  const fs::path root = folder.path();
};

TEST_F(Kovia01OnDisk, PurgeCreatesEmptiesAndEmptiesAgain) {
  request_purge();
  kovia01("00005");  // no auxiliary file yet: one is created, empty
  EXPECT_EQ(files(root / "DATA"), std::vector<std::string>{"KOVIA01.ACT"});
  EXPECT_TRUE(auxiliary_keys().empty());
  write_auxiliary({"A0000000000001", "A0000000000002"});
  EXPECT_EQ(auxiliary_keys().size(), 2u);
  for (int pass = 0; pass < 2; ++pass) {
    kovia01("00005");
    EXPECT_TRUE(auxiliary_keys().empty()) << "pass " << pass;
    EXPECT_EQ(files(root / "DATA"), std::vector<std::string>{"KOVIA01.ACT"});
  }
  // The end-of-call purge too.
  area().task_title().set("");
  write_auxiliary({"A0000000000003"});
  world.record_manager().script(991, 0);
  kovia01("00991");
  EXPECT_TRUE(auxiliary_keys().empty());
}

TEST_F(Kovia01OnDisk, ADataFileWithoutDatIsLeftWhole) {
  // The data file's path has no ".DAT": its auxiliary name would be its own.
  const std::string data = std::string(4096, 'd') + "records of the data file";
  std::ofstream(root / "DATA" / "KOVIA01", std::ios::binary) << data;
  world.catalogue("KOVIA01 ", CatalogueEntry{"DATA\\KOVIA01", "", 598, 1024});
  request_purge();
  kovia01("00005");
  EXPECT_EQ(contents(root / "DATA" / "KOVIA01"), data);
  EXPECT_EQ(files(root / "DATA"), std::vector<std::string>{"KOVIA01"});
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(reports()[0].u16(2), 11);
}

}  // namespace
}  // namespace veltrano::testing
