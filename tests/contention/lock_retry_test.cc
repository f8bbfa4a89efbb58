// Lock retries on the real record manager, with the holder of the lock in
// another process: the module's programs run in this process (from the built
// library, reached by name), the holder is a child that opens the same file
// through _BTRV and holds a multiple lock on one record.
//
// The retries follow each other without a wait, so the test decides when the
// holder lets go: _BTRV is reached through a program registered in front of
// the record manager, which passes every call on and, at the first 84 of an
// update, has the holder change the record (or not) and let go before it
// hands the 84 back. The retry then meets the record as the holder left it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <functional>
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
// _BTRV, each (operation, status) kept, and on_lock run once at the first 84
// that an update meets, before the 84 goes back.
struct RecordManagerInFront {
  static inline std::vector<std::pair<int, int>> answers;
  static inline std::function<void()> on_lock;

  static int btrv(int argc, void** argv) {
    if (argc < 9) return 0;
    // The module's integer fields lie at any address: through aligned copies.
    std::int16_t operation, status, key_number, context_number;
    std::uint16_t data_length;
    std::memcpy(&operation, argv[0], 2);
    std::memcpy(&data_length, argv[4], 2);
    std::memcpy(&key_number, argv[6], 2);
    std::memcpy(&context_number, argv[8], 2);
    const int returned = _BTRV(&operation, &status, argv[2], argv[3], &data_length, argv[5],
                               &key_number, argv[7], &context_number);
    std::memcpy(argv[1], &status, 2);
    std::memcpy(argv[4], &data_length, 2);
    std::memcpy(argv[6], &key_number, 2);
    answers.emplace_back(operation, status);
    if (status == 84 && operation == 3 && on_lock) std::exchange(on_lock, nullptr)();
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

// The holder (args: the file's path, the record's key 0, its width, the
// change to write): it locks the record (get equal with a multiple lock, no
// wait) and waits; told to let go, it first writes the change over the
// record, or deletes it, when asked to, then closes its file.
int hold_the_record(const ChildArgs& args, const Channel& channel) {
  const std::string& path = args.at(0);
  const std::string& key0 = args.at(1);
  const auto width = static_cast<std::uint16_t>(std::stoul(args.at(2)));
  const std::string& change = args.at(3);
  Client client;
  if (client.open(path) != 0) return 10;
  if (client.read(405, key0, 0, width) != 0) return 11;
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

class LockRetryOnTheRecordManager : public ::testing::Test {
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

  // Starts the holder of the record under key0 (hold_the_record).
  std::unique_ptr<ChildProcess> start_holder(const FileCase& file, const std::string& key0,
                                             const std::string& change) {
    auto holder = std::make_unique<ChildProcess>(
        kHoldTheRecord,
        recman::testing::in_this_process_setting(
            root.string(), {file.path, key0, std::to_string(file.record_width), change}));
    EXPECT_TRUE(recman::testing::wait_for(holder->channel())) << "the holder took its lock";
    return holder;
  }

  // At the first 84 of an update, the holder lets go as told.
  void let_go_at_the_first_lock(ChildProcess& holder, LetGo how) {
    RecordManagerInFront::on_lock = [&holder, how] {
      recman::testing::signal(holder.channel(), static_cast<char>(how));
      EXPECT_TRUE(recman::testing::wait_for(holder.channel())) << "the holder let go";
    };
  }

  std::vector<int> statuses_of_updates() const {
    std::vector<int> out;
    for (const auto& [operation, status] : RecordManagerInFront::answers)
      if (operation == 3) out.push_back(status);
    return out;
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

TEST_F(LockRetryOnTheRecordManager, AKeyChangeRetriedAfterALockStoresTheCallersBytes) {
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

TEST_F(LockRetryOnTheRecordManager, TheKeyOneFormRetriedAfterALockKeepsTheRecordWhole) {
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

TEST_F(LockRetryOnTheRecordManager, Kovia01RereadsAfterALockInTheKeyOneFormByKeyZero) {
  // KOVIA01's record: key 0 (14), key_text (100, the second segment of key
  // 1), the rest; its key_buffer: the first segment (4) and the key text.
  auto record_of = [](const std::string& text, char rest) {
    std::string record = "00010000000042" + text;
    record.resize(114, ' ');
    record.resize(598, rest);
    return record;
  };
  const std::string original = record_of("Garcia Lopez, Maria", 'o');
  ASSERT_EQ(call(kKovia01, "00002", original).status_text(), "0000000");
  const std::string key1 = "0001Garcia Lopez, Maria";
  ProgramCall read = call(kKovia01, "00005", std::string(598, ' '), "0001", key1);
  ASSERT_EQ(read.status_text(), "0000000");
  ASSERT_EQ(read.record_text(), original);
  auto holder = start_holder(kKovia01, "00010000000042", "");
  let_go_at_the_first_lock(*holder, LetGo::kUnchanged);

  const std::string changed = record_of("Garcia Lopez, Maria", 'n');
  ProgramCall update = call(kKovia01, "00003", changed, "0001", key1);
  EXPECT_EQ(holder->wait(), 0);

  // The lock, the re-read (by key 0: record holds a key-0 value), the update
  // again.
  EXPECT_EQ(statuses_of_updates(), (std::vector<int>{84, 0}));
  ASSERT_GE(RecordManagerInFront::answers.size(), 3u);
  EXPECT_EQ(RecordManagerInFront::answers[RecordManagerInFront::answers.size() - 2],
            (std::pair<int, int>{5, 0}));
  EXPECT_EQ(update.status_text(), "0000000");
  EXPECT_EQ(update.record_text(), changed);
  EXPECT_EQ(stored(kKovia01, "00010000000042"), changed);
  EXPECT_EQ(world.journal().count("SCONR31"), 0u);
}

TEST_F(LockRetryOnTheRecordManager, WhatTheHolderDidBeforeItLetGoIsSeenByTheRetry) {
  struct Case {
    const char* name;
    LetGo how;
    std::string update;         // what the caller sends
    std::vector<int> statuses;  // of the update calls
    const char* status;         // what the caller finds
    std::string stored_0005;    // afterwards
    std::size_t reports;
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
      // The re-read looks for the new key and finds nothing: the conflict is
      // reported, and the holder's change stays.
      {"new key",
       LetGo::kAfterAChange,
       kovia03_record("0009", "The caller's change"),
       {84, 80},
       "0000080",
       holders,
       1},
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
    EXPECT_EQ(stored(kKovia03, "0009"), "");
    auto reports = world.journal().of("SCONR31");
    ASSERT_EQ(reports.size(), c.reports);
    if (c.reports != 0) {
      EXPECT_EQ(reports[0].u16(1), 3);
      EXPECT_EQ(reports[0].u16(2), c.statuses.back());
    }
  }
}

}  // namespace
}  // namespace veltrano::testing
