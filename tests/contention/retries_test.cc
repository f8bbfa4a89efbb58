// Lock and conflict retries on the real record manager, with the other user
// in another process: the module's programs run in this process (from the
// built library, reached by name), the other user is a child that opens the
// same file through _BTRV and either holds a multiple lock on one record or
// changes it between the caller's read and its update.
//
// The retries follow each other without a wait, so the test decides when the
// other user acts: _BTRV is reached through a program registered in front of
// the record manager, which passes every call on and, at the first 84 of an
// update or delete, has the holder change the record (or not) and let go
// before it hands the 84 back; before the first update it can run another
// user's change to the record (the update then meets a real 80); and it can
// answer one operation once with a status of its own without passing it on.
//
// The files hold records with duplicate keys and keys already taken, so that
// a retry that makes another record current shows as that record changed.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "tests/recman/recman_child.h"
#include "tests/recman/recman_client.h"
#include "tests/support/common_area_buffer.h"
#include "tests/support/program_call.h"
#include "tests/support/record_manager_on_disk.h"
#include "tests/support/temporary_folder.h"
#include "tests/support/test_world.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace veltrano::testing {
namespace {

using recman::testing::Channel;
using recman::testing::ChildArgs;
using recman::testing::ChildProcess;
using recman::testing::ChildRole;
using recman::testing::Client;

// What the holder does when it is told to let go.
enum class LetGo : char { kUnchanged = 'u', kAfterAChange = 'c', kAfterADelete = 'd' };

// The record manager as the module reaches it: every call passed on to
// _BTRV, each (operation, status) kept; on_lock run once at the first 84
// that an update or delete meets, before the 84 goes back; before_update run
// once before the first update is passed on; answer_once answering the first
// call of its operation with its status, the call not passed on.
struct RecordManagerInFront {
  static inline std::vector<std::pair<int, int>> answers;
  static inline std::function<void()> on_lock;
  static inline std::function<void()> before_update;
  static inline std::optional<std::pair<int, int>> answer_once;

  static int btrv(int argc, void** argv) {
    if (argc < 9) return 0;
    // The module's integer fields lie at any address: through aligned copies.
    std::int16_t operation, status, key_number, context_number;
    std::uint16_t data_length;
    std::memcpy(&operation, argv[0], 2);
    if (answer_once && answer_once->first == operation) {
      status = static_cast<std::int16_t>(answer_once->second);
      answer_once.reset();
      std::memcpy(argv[1], &status, 2);
      answers.emplace_back(operation, status);
      return status;
    }
    if (operation == 3 && before_update) std::exchange(before_update, nullptr)();
    std::memcpy(&data_length, argv[4], 2);
    std::memcpy(&key_number, argv[6], 2);
    std::memcpy(&context_number, argv[8], 2);
    const int returned = _BTRV(&operation, &status, argv[2], argv[3], &data_length, argv[5],
                               &key_number, argv[7], &context_number);
    std::memcpy(argv[1], &status, 2);
    std::memcpy(argv[4], &data_length, 2);
    std::memcpy(argv[6], &key_number, 2);
    answers.emplace_back(operation, status);
    if (status == 84 && (operation == 3 || operation == 4) && on_lock)
      std::exchange(on_lock, nullptr)();
    return returned;
  }
};

struct FileCase {
  const char* program;
  const char* path;
  std::size_t record_width;
  std::size_t key_buffer_width;
};
const FileCase kKovia03{"KOVIA03", "DATA\\KOVIA03.DAT", 34, 0};
const FileCase kKovia02{"KOVIA02", "DATA\\KOVIA02.DAT", 58, 34};
const FileCase kKovia01{"KOVIA01", "DATA\\KOVIA01.DAT", 598, 104};

// Makes the record current in a client of its own: the first record under
// key 0, then as many get nexts along key 0 as asked, the last read with
// lock_bias added (0 for none).
int read_the_record(Client& client, const std::string& key0, std::uint16_t width, int nexts,
                    int lock_bias) {
  if (client.read(static_cast<std::int16_t>(5 + (nexts == 0 ? lock_bias : 0)), key0, 0, width) != 0)
    return 1;
  for (int i = 1; i <= nexts; ++i) {
    if (client.read(static_cast<std::int16_t>(6 + (i == nexts ? lock_bias : 0)), key0, 0, width) !=
        0)
      return 2;
  }
  return 0;
}

// The holder (args: the file's path, the record's key 0, its width, the
// change to write, the get nexts to the record along key 0): it locks the
// record (a multiple lock, no wait) and waits; told to let go, it first
// writes the change over the record, or deletes it, when asked to, then
// closes its file.
int hold_the_record(const ChildArgs& args, const Channel& channel) {
  const std::string& path = args.at(0);
  const std::string& key0 = args.at(1);
  const auto width = static_cast<std::uint16_t>(std::stoul(args.at(2)));
  const std::string& change = args.at(3);
  const int nexts = std::stoi(args.at(4));
  Client client;
  if (client.open(path) != 0) return 10;
  if (read_the_record(client, key0, width, nexts, 400) != 0) return 11;
  recman::testing::signal(channel);  // holding
  char what = 0;
  if (!channel.receive(&what)) return 12;
  if (what == static_cast<char>(LetGo::kAfterAChange) && client.update(change) != 0) return 13;
  if (what == static_cast<char>(LetGo::kAfterADelete) && client.erase() != 0) return 15;
  if (client.close() != 0) return 14;
  recman::testing::signal(channel);  // let go
  return 0;
}
const ChildRole kHoldTheRecord{"hold-the-record",
                               recman::testing::on_the_parents_root<hold_the_record>};

// Another user's change (args: the file's path, the record's key 0, its
// width, the change to write, the get nexts to the record along key 0): it
// reads the record, writes the change over it and closes its file.
int change_the_record(const ChildArgs& args, const Channel&) {
  const auto width = static_cast<std::uint16_t>(std::stoul(args.at(2)));
  Client client;
  if (client.open(args.at(0)) != 0) return 10;
  if (read_the_record(client, args.at(1), width, std::stoi(args.at(4)), 0) != 0) return 11;
  if (client.update(args.at(3)) != 0) return 13;
  if (client.close() != 0) return 14;
  return 0;
}
const ChildRole kChangeTheRecord{"change-the-record",
                                 recman::testing::on_the_parents_root<change_the_record>};

class RetriesOnTheRecordManager : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(use_record_manager_in(root, VELTRANO_MODULE_LIBRARY_DIR));
    veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_PROCESS);
    world.catalogue("KOVIA03 ", {kKovia03.path, "", 34, 1024});
    world.catalogue("KOVIA02 ", {kKovia02.path, "", 58, 1024});
    world.catalogue("KOVIA01 ", {kKovia01.path, "", 598, 1024});
    common_area.view().lock_retry_limit().assign("0003");
    common_area.view().case_mode().set(" ");
    veltrano_register("_BTRV", &RecordManagerInFront::btrv);
    RecordManagerInFront::answers.clear();
  }
  void TearDown() override {
    RecordManagerInFront::on_lock = nullptr;
    RecordManagerInFront::before_update = nullptr;
    RecordManagerInFront::answer_once.reset();
    world.run_unit().release_all_states();  // closes the files
  }

  ProgramCall call(const FileCase& file, const char* operation, const std::string& record,
                   const char* key_number = "0000", const std::string& key_buffer = "") {
    ProgramCall c(file.record_width, file.key_buffer_width);
    c.with(operation, record);
    ProgramCall::set(c.key_number, key_number);
    if (file.key_buffer_width != 0) ProgramCall::set(c.key_buffer, key_buffer);
    c.run(file.program, common_area);
    return c;
  }

  // The stored record under key 0, read through a position block of its
  // own; "" when there is none.
  std::string stored(const FileCase& file, const std::string& key0) {
    Client reader;
    EXPECT_EQ(reader.open(file.path), 0);
    const int status = reader.read(5, key0, 0, static_cast<std::uint16_t>(file.record_width));
    reader.close();
    return status == 0 ? reader.data : std::string();
  }

  // Every stored record under key 0, in the order of key 0 (duplicates in
  // the order they came), read through a position block of its own.
  std::vector<std::string> stored_all(const FileCase& file, const std::string& key0) {
    Client reader;
    EXPECT_EQ(reader.open(file.path), 0);
    std::vector<std::string> out;
    const auto width = static_cast<std::uint16_t>(file.record_width);
    for (int status = reader.read(5, key0, 0, width);
         status == 0 && reader.data.compare(0, key0.size(), key0) == 0;
         status = reader.read(6, key0, 0, width)) {
      out.push_back(reader.data);
    }
    reader.close();
    return out;
  }

  // Starts the holder of the record under key0, nexts get nexts along key 0
  // after the first (hold_the_record).
  std::unique_ptr<ChildProcess> start_holder(const FileCase& file, const std::string& key0,
                                             const std::string& change, int nexts = 0) {
    auto holder = std::make_unique<ChildProcess>(
        kHoldTheRecord, recman::testing::in_this_process_setting(
                            root.string(), {file.path, key0, std::to_string(file.record_width),
                                            change, std::to_string(nexts)}));
    EXPECT_TRUE(recman::testing::wait_for(holder->channel())) << "the holder took its lock";
    return holder;
  }

  // Before the first update is passed on, another process changes the
  // record under key0 (nexts get nexts along key 0 after the first) to
  // change, so that the update meets a real conflict.
  void change_before_the_update(const FileCase& file, const std::string& key0,
                                const std::string& change, int nexts = 0) {
    RecordManagerInFront::before_update = [this, &file, key0, change, nexts] {
      ChildProcess other(kChangeTheRecord,
                         recman::testing::in_this_process_setting(
                             root.string(), {file.path, key0, std::to_string(file.record_width),
                                             change, std::to_string(nexts)}));
      EXPECT_EQ(other.wait(), 0) << "the other user changed the record";
    };
  }

  // At the first 84 of an update or delete, the holder lets go as told.
  void let_go_at_the_first_lock(ChildProcess& holder, LetGo how) {
    RecordManagerInFront::on_lock = [&holder, how] {
      recman::testing::signal(holder.channel(), static_cast<char>(how));
      EXPECT_TRUE(recman::testing::wait_for(holder.channel())) << "the holder let go";
    };
  }

  std::vector<int> statuses_of(int operation_wanted) const {
    std::vector<int> out;
    for (const auto& [operation, status] : RecordManagerInFront::answers)
      if (operation == operation_wanted) out.push_back(status);
    return out;
  }
  std::vector<int> statuses_of_updates() const { return statuses_of(3); }

  // The file holds exactly these records under key0 (and no record under
  // key0 from before), written through a position block of its own.
  void lay_out(const FileCase& file, const std::string& key0,
               const std::vector<std::string>& records) {
    call(file, "00005", key0);  // the program makes its file on first use
    Client writer;
    ASSERT_EQ(writer.open(file.path), 0);
    while (writer.read(5, key0, 0, static_cast<std::uint16_t>(file.record_width)) == 0)
      ASSERT_EQ(writer.erase(), 0);
    for (const std::string& record : records) ASSERT_EQ(writer.insert(record), 0);
    ASSERT_EQ(writer.close(), 0);
    RecordManagerInFront::answers.clear();
    world.journal().clear();
  }

  TestWorld world{TestWorld::Options{.fake_kovir01 = false, .record_case_conversion = true}};
  CommonAreaBuffer common_area;
  TemporaryFolder folder{"veltrano-lock-retry"};
  const std::filesystem::path root = folder.path();
};

std::string kovia03_record(const std::string& key, const std::string& text) {
  std::string record = key + text;
  record.resize(34, ' ');
  return record;
}

TEST_F(RetriesOnTheRecordManager, AKeyChangeRetriedAfterALockStoresTheCallersBytes) {
  const std::string original = kovia03_record("0005", "Original text");
  ASSERT_EQ(call(kKovia03, "00002", original).status_text(), "0000000");
  ASSERT_EQ(call(kKovia03, "00005", "0005").status_text(), "0000000");
  auto holder = start_holder(kKovia03, "0005", "");
  let_go_at_the_first_lock(*holder, LetGo::kUnchanged);

  const std::string changed = kovia03_record("0009", "Changed key and text");
  ProgramCall update = call(kKovia03, "00003", changed);
  EXPECT_EQ(holder->wait(), 0);

  EXPECT_EQ(statuses_of_updates(), (std::vector<int>{84, 0}));
  EXPECT_EQ(update.status_text(), "0000000");
  EXPECT_EQ(update.record_text(), changed) << "the retry leaves the caller's record alone";
  EXPECT_EQ(stored(kKovia03, "0009"), changed);
  EXPECT_EQ(stored(kKovia03, "0005"), "") << "the record moved to its new key";
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
}

TEST_F(RetriesOnTheRecordManager, TheKeyOneFormRetriedAfterALockKeepsTheRecordWhole) {
  // KOVIA02's record: key 0 (8), key_text (30), 20 bytes it never touches.
  auto record_of = [](const std::string& key0, const std::string& text) {
    std::string record = key0 + text;
    record.resize(38, ' ');
    return record + "TAIL-NOT-TOUCHED-20!";
  };
  const std::string original = record_of("0001Garc", "Garcia Lopez, Maria");
  ASSERT_EQ(call(kKovia02, "00002", original).status_text(), "0000000");
  const std::string key1 = "0001Garcia Lopez, Maria";
  ProgramCall read = call(kKovia02, "00005", std::string(58, ' '), "0001", key1);
  ASSERT_EQ(read.status_text(), "0000000");
  ASSERT_EQ(read.record_text(), original);
  auto holder = start_holder(kKovia02, "0001Garc", "");
  let_go_at_the_first_lock(*holder, LetGo::kUnchanged);

  const std::string changed = record_of("0001Garc", "Garcia Lopez, Maria Luisa");
  ProgramCall update = call(kKovia02, "00003", changed, "0001", key1);
  EXPECT_EQ(holder->wait(), 0);

  EXPECT_EQ(statuses_of_updates(), (std::vector<int>{84, 0}));
  EXPECT_EQ(update.status_text(), "0000000");
  EXPECT_EQ(update.record_text(), changed)
      << "bytes 0 to 7 and 38 to 57 are the caller's; no key-1 value was written over them";
  EXPECT_EQ(ProgramCall::text(update.key_buffer).substr(0, key1.size()), key1);
  EXPECT_EQ(stored(kKovia02, "0001Garc"), changed) << "found again on its real key 0";
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
}

TEST_F(RetriesOnTheRecordManager, WhatTheHolderDidBeforeItLetGoIsSeenByTheRetry) {
  struct Case {
    const char* name;
    LetGo how;
    std::string update;         // what the caller sends
    std::vector<int> statuses;  // of the update calls
    const char* status;         // what the caller finds
    std::string stored_0005;    // afterwards
    std::size_t reports;
    std::string stored_0009 = "";  // afterwards
  };
  const std::string holders = kovia03_record("0005", "The holder's change");
  const Case cases[] = {
      // The conflict path: re-read, then the update again with the
      // caller's bytes.
      {"same key",
       LetGo::kAfterAChange,
       kovia03_record("0005", "The caller's change"),
       {84, 80, 0},
       "0000000",
       kovia03_record("0005", "The caller's change"),
       0},
      // The re-read takes the record the update is positioned on, whatever
      // key the caller gives it: the caller's bytes move it to its new key.
      {"new key",
       LetGo::kAfterAChange,
       kovia03_record("0009", "The caller's change"),
       {84, 80, 0},
       "0000000",
       "",
       0,
       kovia03_record("0009", "The caller's change")},
      // The record is gone: the retry cannot find it again, which is
      // reported (82, lost position), never a success.
      {"deleted",
       LetGo::kAfterADelete,
       kovia03_record("0005", "The caller's change"),
       {84, 82},
       "0000082",
       "",
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string original = kovia03_record("0005", "Original text");
    if (call(kKovia03, "00005", "0005").status_text() == "0000000")
      call(kKovia03, "00004", "0005");  // what the case before left
    ASSERT_EQ(call(kKovia03, "00002", original).status_text(), "0000000");
    ASSERT_EQ(call(kKovia03, "00005", "0005").status_text(), "0000000");
    RecordManagerInFront::answers.clear();
    world.journal().clear();
    auto holder = start_holder(kKovia03, "0005", holders);
    let_go_at_the_first_lock(*holder, c.how);

    ProgramCall update = call(kKovia03, "00003", c.update);
    EXPECT_EQ(holder->wait(), 0);

    EXPECT_EQ(statuses_of_updates(), c.statuses);
    EXPECT_EQ(update.status_text(), c.status);
    EXPECT_EQ(update.record_text(), c.update);
    EXPECT_EQ(stored(kKovia03, "0005"), c.stored_0005);
    EXPECT_EQ(stored(kKovia03, "0009"), c.stored_0009);
    auto reports = world.journal().of("SCONR31");
    ASSERT_EQ(reports.size(), c.reports);
    if (c.reports != 0) {
      EXPECT_EQ(reports[0].u16(1), 3);
      EXPECT_EQ(reports[0].u16(2), c.statuses.back());
    }
    if (call(kKovia03, "00005", "0009").status_text() == "0000000")
      call(kKovia03, "00004", "0009");  // the next case starts without it
  }
}

// An update that meets a conflict re-reads the record it is positioned on,
// never the record that its new key names: another record that holds the
// key already stays as it was, and the other user's change is overwritten
// (the last writer wins) only on the caller's own record.
TEST_F(RetriesOnTheRecordManager, AConflictOnAKeyChangeNeverLandsOnTheRecordThatHoldsTheKey) {
  struct Case {
    const char* name;
    std::string update;         // what the caller sends
    std::vector<int> statuses;  // of the update calls
    const char* status;         // what the caller finds
    std::string stored_0007, stored_0009;
  };
  const std::string others = kovia03_record("0007", "The other user's change");
  const std::string keep = kovia03_record("0008", "Keep me");
  const Case cases[] = {
      // The key is taken: the repeated update on the caller's own record
      // answers 5, handed back; both records keep what they held.
      {"onto a taken key",
       kovia03_record("0008", "The caller's change"),
       {80, 5},
       "0000005",
       others,
       ""},
      {"same key",
       kovia03_record("0007", "The caller's change"),
       {80, 0},
       "0000000",
       kovia03_record("0007", "The caller's change"),
       ""},
      {"onto a free key",
       kovia03_record("0009", "The caller's change"),
       {80, 0},
       "0000000",
       "",
       kovia03_record("0009", "The caller's change")},
  };
  ASSERT_EQ(call(kKovia03, "00002", keep).status_text(), "0000000");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out(kKovia03, "0009", {});
    lay_out(kKovia03, "0007", {kovia03_record("0007", "Original text")});
    ASSERT_EQ(call(kKovia03, "00005", "0007").status_text(), "0000000");
    change_before_the_update(kKovia03, "0007", others);

    ProgramCall update = call(kKovia03, "00003", c.update);

    EXPECT_EQ(statuses_of_updates(), c.statuses);
    EXPECT_EQ(update.status_text(), c.status);
    EXPECT_EQ(update.record_text(), c.update);
    EXPECT_EQ(stored(kKovia03, "0008"), keep);
    EXPECT_EQ(stored(kKovia03, "0007"), c.stored_0007);
    EXPECT_EQ(stored(kKovia03, "0009"), c.stored_0009);
    EXPECT_EQ(world.journal().count("SCONR31"), 0u);
  }
}

// KOVIA02's record: key 0 (8), key_text (30), 20 bytes it never touches.
std::string kovia02_record(const std::string& key0, const std::string& text) {
  std::string record = key0 + text;
  record.resize(38, ' ');
  return record + "TAIL-NOT-TOUCHED-20!";
}

TEST_F(RetriesOnTheRecordManager, AConflictOnTheSecondOfTwoDuplicatesUpdatesTheSecond) {
  const std::string first = kovia02_record("00030001", "First dup");
  const std::string second = kovia02_record("00030001", "Second dup");
  lay_out(kKovia02, "00030001", {first, second});
  ASSERT_EQ(call(kKovia02, "00005", kovia02_record("00030001", "")).record_text(), first);
  ASSERT_EQ(call(kKovia02, "00006", kovia02_record("00030001", "")).record_text(), second);
  change_before_the_update(kKovia02, "00030001", kovia02_record("00030001", "The other's change"),
                           1);

  const std::string callers = kovia02_record("00030001", "Second dup, the caller's");
  ProgramCall update = call(kKovia02, "00003", callers);

  EXPECT_EQ(statuses_of_updates(), (std::vector<int>{80, 0}));
  EXPECT_EQ(update.status_text(), "0000000");
  EXPECT_EQ(update.record_text(), callers);
  EXPECT_EQ(stored_all(kKovia02, "00030001"), (std::vector<std::string>{first, callers}));
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
}

// KOVIA01's record: key 0 (14), key_text (100, the second segment of key 1),
// the rest; its key_buffer: the first segment (4) and the key text.
std::string kovia01_record(const std::string& key0, const std::string& text, char rest) {
  std::string record = key0 + text;
  record.resize(114, ' ');
  record.resize(598, rest);
  return record;
}

// A write of KOVIA01 that meets a lock re-reads the record it is positioned
// on (the second of two records that share key 0) and repeats until the lock
// clears, without a report; the first record is never touched.
TEST_F(RetriesOnTheRecordManager, Kovia01LockedOnTheSecondOfTwoDuplicatesWritesTheSecond) {
  const std::string key0 = "00030000000001";
  const std::string first = kovia01_record(key0, "First dup", 'f');
  const std::string second = kovia01_record(key0, "Second dup", 's');
  const std::string holders = kovia01_record(key0, "Second dup", 'h');
  const std::string callers = kovia01_record(key0, "Second dup", 'c');
  struct Case {
    const char* name;
    const char* operation;
    const char* key_number;  // of the caller's read and write
    LetGo how;
    std::vector<int> statuses;  // of the caller's write
    const char* status;
    std::vector<std::string> stored;  // under key 0, afterwards
    std::vector<std::pair<int, int>> reports;
  };
  const Case cases[] = {
      {"update by key 0, the holder's change overwritten",
       "00003",
       "0000",
       LetGo::kAfterAChange,
       {84, 0},
       "0000000",
       {first, callers},
       {}},
      {"update by key 1",
       "00003",
       "0001",
       LetGo::kAfterAChange,
       {84, 0},
       "0000000",
       {first, callers},
       {}},
      {"update by key 0, the holder let go unchanged",
       "00003",
       "0000",
       LetGo::kUnchanged,
       {84, 0},
       "0000000",
       {first, callers},
       {}},
      {"delete", "00004", "0000", LetGo::kUnchanged, {84, 0}, "0000000", {first}, {}},
      // The record is gone: the repeated update answers what the record
      // manager finds (82, lost position), reported; nothing else changes.
      {"update, the holder deleted the record",
       "00003",
       "0000",
       LetGo::kAfterADelete,
       {84, 82},
       "0000082",
       {first},
       {{3, 82}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    lay_out(kKovia01, key0, {first, second});
    const std::string key1 = "0003Second dup";
    if (std::string(c.key_number) == "0001") {
      ASSERT_EQ(call(kKovia01, "00005", std::string(598, ' '), "0001", key1).record_text(), second);
    } else {
      ASSERT_EQ(call(kKovia01, "00005", key0).record_text(), first);
      ASSERT_EQ(call(kKovia01, "00006", key0).record_text(), second);
    }
    auto holder = start_holder(kKovia01, key0, holders, 1);
    let_go_at_the_first_lock(*holder, c.how);
    RecordManagerInFront::answers.clear();
    world.journal().clear();

    ProgramCall write = call(kKovia01, c.operation, callers, c.key_number, key1);
    EXPECT_EQ(holder->wait(), 0);

    EXPECT_EQ(statuses_of(std::atoi(c.operation)), c.statuses);
    EXPECT_EQ(write.status_text(), c.status);
    EXPECT_EQ(write.record_text(), callers);
    EXPECT_EQ(stored_all(kKovia01, key0), c.stored);
    std::vector<std::pair<int, int>> reported;
    for (const auto& r : world.journal().of("SCONR31")) reported.emplace_back(r.u16(1), r.u16(2));
    EXPECT_EQ(reported, c.reports);
  }
}

// An insert that meets a lock re-reads by its key (it has no record yet),
// whatever that re-read answers, and is done when the lock clears.
TEST_F(RetriesOnTheRecordManager, Kovia01InsertThatMeetsALockOnceIsDone) {
  const std::string key0 = "00040000000001";
  const std::string record = kovia01_record(key0, "A new record", 'n');
  for (const char* key_number : {"0000", "0001"}) {
    SCOPED_TRACE(key_number);
    lay_out(kKovia01, key0, {});
    RecordManagerInFront::answer_once = std::pair<int, int>{2, 84};

    ProgramCall insert = call(kKovia01, "00002", record, key_number, "0004A new record");

    EXPECT_EQ(statuses_of(2), (std::vector<int>{84, 0}));
    ASSERT_EQ(statuses_of(5).size(), 1u) << "one re-read";
    EXPECT_EQ(insert.status_text(), "0000000");
    EXPECT_EQ(stored_all(kKovia01, key0), (std::vector<std::string>{record}));
    EXPECT_EQ(world.journal().count("SCONR31"), 0u);
  }
}

}  // namespace
}  // namespace veltrano::testing
