// Several processes on one file: record locks, conflicts, exclusive opens,
// racing creators, a writer killed mid-way and a full disk.
#ifndef _WIN32
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

#include <array>
#include <chrono>
#include <cinttypes>
#include <fstream>
#include <map>
#include <random>
#include <thread>

#include "tests/recman/recman_child.h"
#include "tests/recman/recman_client.h"
#include "tests/support/small_file_system.h"
#include "tests/support/test_seed.h"

namespace veltrano::recman::testing {
namespace {

constexpr uint16_t kLen = 34;

class ProcessesTest : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    ASSERT_EQ(c.create("F.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}})), 0);
    ASSERT_EQ(c.open("F.DAT"), 0);
    for (const char* k : {"0010", "0020", "0030"}) ASSERT_EQ(c.insert(record_of(k, kLen)), 0);
  }
  // A child's arguments: this test's data root and settings, then args.
  ChildArgs setting(ChildArgs args = {}) const {
    return in_this_process_setting(root_.string(), std::move(args));
  }
  Client c;
};

// A child's check: the number of the failed step, or 0.
#define CHILD_EXPECT(step, cond) \
  do {                           \
    if (!(cond)) return (step);  \
  } while (0)

int lock_0010_then_0020(const ChildArgs&, const Channel& ch) {
  Client cl;
  CHILD_EXPECT(1, cl.open("F.DAT") == 0);
  CHILD_EXPECT(2, cl.read(205, "0010") == 0);
  signal(ch);  // 0010 locked
  CHILD_EXPECT(3, wait_for(ch));
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  char addr[4] = {};
  CHILD_EXPECT(4, cl.call(27, addr, 4, nullptr, 0) == 0);
  CHILD_EXPECT(5, cl.read(405, "0020") == 0);
  signal(ch);  // 0010 free, 0020 locked; now wait to be killed
  wait_for(ch);
  return 0;
}
const ChildRole kLock0010Then0020{"lock-0010-then-0020", on_the_parents_root<lock_0010_then_0020>};

TEST_F(ProcessesTest, RecordLocksHoldAcrossProcessesAndDieWithTheirHolderOnLmdb) {
  ChildProcess child(kLock0010Then0020, setting());
  ASSERT_TRUE(wait_for(child.channel()));
  veltrano_recman_set_lock_wait_ms(50);
  ASSERT_EQ(c.read(5, "0010"), 0) << "a plain read still succeeds";
  EXPECT_EQ(c.update(record_of("0010", kLen, 'p')), 84);
  EXPECT_EQ(c.erase(), 84);
  EXPECT_EQ(c.read(205, "0010"), 84) << "no wait";
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(c.read(105, "0010"), 84) << "wait, up to the bound";
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // Wait while the holder lets go.
  veltrano_recman_set_lock_wait_ms(5000);
  signal(child.channel());
  EXPECT_EQ(c.read(105, "0010"), 0);
  ASSERT_TRUE(wait_for(child.channel()));
  EXPECT_EQ(c.read(205, "0020"), 84);
  child.kill();
  EXPECT_EQ(child.wait(), ChildProcess::kKilled);
  EXPECT_EQ(c.read(205, "0020"), 0) << "the lock died with its process";
}

int take_and_let_go(const ChildArgs&, const Channel& ch) {
  Client cl, other;
  CHILD_EXPECT(1, cl.open("F.DAT") == 0 && other.open("F.DAT") == 0);
  for (int i = 0; i < 3; ++i) CHILD_EXPECT(2, cl.read(205, "0010") == 84);  // failed locks
  CHILD_EXPECT(3, cl.read(205, "0020") == 0);
  char addr[4] = {};
  CHILD_EXPECT(4, cl.call(27, addr, 4, nullptr, 0) == 0);  // let go
  CHILD_EXPECT(5, other.read(205, "0030") == 0);
  CHILD_EXPECT(6, other.close() == 0);  // closed with its lock
  // The parent's lock on 0010 still holds for an update and a delete.
  CHILD_EXPECT(7, cl.read(5, "0010") == 0);
  CHILD_EXPECT(8, cl.update(record_of("0010", kLen, 'c')) == 84);
  CHILD_EXPECT(9, cl.erase() == 84);
  signal(ch);
  CHILD_EXPECT(10, wait_for(ch));  // the parent let go of 0010
  CHILD_EXPECT(11, cl.read(5, "0010") == 0);
  CHILD_EXPECT(12, cl.update(record_of("0010", kLen, 'c')) == 0);
  CHILD_EXPECT(13, cl.read(205, "0020") == 0);
  signal(ch);  // 0020 locked; now wait to be killed
  wait_for(ch);
  return 0;
}
const ChildRole kTakeAndLetGo{"take-and-let-go", on_the_parents_root<take_and_let_go>};

// Update and delete ask the kernel about another process's lock only while
// the lock file's count says some record is locked somewhere: the count
// must never read 0 while a lock is held, whatever the other processes did
// with their own locks (taken, failed, let go, closed with them, died with
// them).
TEST_F(ProcessesTest, UpdateAndDeleteSeeEveryLockHeldElsewhereWhateverOthersDidWithTheirsOnLmdb) {
  auto count = [&] {
    uint64_t n = ~uint64_t{0};
    std::ifstream in(file("F.DAT-rlock"), std::ios::binary);
    in.read(reinterpret_cast<char*>(&n), sizeof n);
    return n;
  };
  EXPECT_EQ(count(), 0u);
  ASSERT_EQ(c.read(205, "0010"), 0);  // the parent holds 0010
  EXPECT_EQ(count(), 1u);
  ChildProcess child(kTakeAndLetGo, setting());
  ASSERT_TRUE(wait_for(child.channel()));
  EXPECT_EQ(count(), 1u) << "only the parent's lock";
  char addr[4] = {};
  ASSERT_EQ(c.call(27, addr, 4, nullptr, 0), 0);
  EXPECT_EQ(count(), 0u);
  signal(child.channel());
  ASSERT_TRUE(wait_for(child.channel()));
  ASSERT_EQ(c.read(5, "0020"), 0);
  EXPECT_EQ(c.update(record_of("0020", kLen, 'p')), 84) << "the child holds 0020";
  child.kill();
  EXPECT_EQ(child.wait(), ChildProcess::kKilled);
  // The dead child's lock is gone, its count left behind: the update asks
  // the kernel and goes through.
  EXPECT_EQ(count(), 1u);
  ASSERT_EQ(c.read(5, "0020"), 0);
  EXPECT_EQ(c.update(record_of("0020", kLen, 'p')), 0);
  ASSERT_EQ(c.read(5, "0010"), 0);
  EXPECT_EQ(c.data.substr(0, kLen), record_of("0010", kLen, 'c'));
  // The first open while no other process has the file open counts afresh.
  ASSERT_EQ(c.close(), 0);
  ASSERT_EQ(c.open("F.DAT"), 0);
  EXPECT_EQ(count(), 0u);
}

// A position block as text, two hexadecimal digits a byte, and back.
std::string hex_of(const std::array<uint8_t, 128>& block) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (uint8_t b : block) text += {kDigits[b >> 4], kDigits[b & 15]};
  return text;
}
std::array<uint8_t, 128> block_of(const std::string& text) {
  std::array<uint8_t, 128> block{};
  for (std::size_t i = 0; i < block.size() && 2 * i + 1 < text.size(); ++i)
    block[i] = static_cast<uint8_t>(std::stoul(text.substr(2 * i, 2), nullptr, 16));
  return block;
}

// The child's copy of the parent's block, as a forked COBOL program has it
// (where there is no fork, the same bytes come as the argument).
int use_the_parents_block(const ChildArgs& args, const Channel&) {
  Client inherited;
  inherited.block = block_of(args.at(0));
  const std::array<uint8_t, 128> parents = inherited.block;
  {
    int step = 0;
    for (int16_t op : {5, 6, 12, 105, 212, 24, 33, 23, 2, 3, 4, 15, 22, 27, 29, 30, 1}) {
      ++step;
      std::string buf(200, 'x');
      CHILD_EXPECT(step, inherited.call(op, buf.data(), 200, buf.data(), 0) == 3006);
    }
  }
  CHILD_EXPECT(50, inherited.block == parents);         // left as it was
  CHILD_EXPECT(51, inherited.read(5, "0010") == 3006);  // the close changed nothing
  Client never_opened;
  CHILD_EXPECT(52, never_opened.read(5, "0010") == 3);
  // Opening again with the same block opens the file afresh.
  CHILD_EXPECT(53, inherited.open("F.DAT") == 0);
  CHILD_EXPECT(54, inherited.read(5, "0020") == 0);
  CHILD_EXPECT(55, inherited.data == record_of("0020", kLen));
  CHILD_EXPECT(56, inherited.read(205, "0010") == 84);  // the parent's lock holds
  CHILD_EXPECT(57, inherited.read(205, "0030") == 0);
  CHILD_EXPECT(58, inherited.close() == 0);
  CHILD_EXPECT(59, inherited.read(5, "0020") == 3);  // closed in the child
  return 0;
}
const ChildRole kUseTheParentsBlock{"use-the-parents-block",
                                    on_the_parents_root<use_the_parents_block>};

int find_0010_locked(const ChildArgs&, const Channel&) {
  Client cl;
  CHILD_EXPECT(1, cl.open("F.DAT") == 0);
  CHILD_EXPECT(2, cl.read(205, "0010") == 84);
  return 0;
}
const ChildRole kFind0010Locked{"find-0010-locked", on_the_parents_root<find_0010_locked>};

TEST_F(ProcessesTest, AChildsInheritedPositionBlocksAnswer3006UntilItOpensThemAgain) {
  ASSERT_EQ(c.read(205, "0010"), 0);
  ChildProcess child(kUseTheParentsBlock, setting({hex_of(c.block)}));
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(c.read(5, "0020"), 0) << "the parent's block works on";
  EXPECT_EQ(c.read(205, "0030"), 0) << "the child's lock went with its close";
  // The parent's single lock on 0010 went with the read above; take it again
  // and see that another process finds it held, and the parent can write.
  ASSERT_EQ(c.read(205, "0010"), 0);
  ChildProcess other(kFind0010Locked, setting());
  EXPECT_EQ(other.wait(), 0);
  EXPECT_EQ(c.update(record_of("0010", kLen, 'p')), 0);
}

int stop_with_locks_held(const ChildArgs&, const Channel& ch) {
  Client a, b;
  CHILD_EXPECT(1, a.open("F.DAT") == 0);
  CHILD_EXPECT(2, b.open("F.DAT") == 0);
  CHILD_EXPECT(3, a.read(205, "0010") == 0);
  CHILD_EXPECT(4, b.read(405, "0020") == 0);
  CHILD_EXPECT(5, b.read(405, "0030") == 0);
  signal(ch);  // 0010, 0020 and 0030 locked
  CHILD_EXPECT(6, wait_for(ch));

  // A lock read of this process waiting for the parent's lock on 0040 ends
  // with the stop.
  veltrano_recman_set_lock_wait_ms(10000);
  Client waiter;
  CHILD_EXPECT(7, waiter.open("F.DAT") == 0);
  int16_t waited = -1;
  std::thread wait_thread([&] { waited = waiter.read(105, "0040"); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));

  CHILD_EXPECT(8, a.call(25, nullptr, 0, nullptr, 0) == 0);
  wait_thread.join();
  CHILD_EXPECT(9, waited == 20);
  // Every call answers 20 now, whatever it is and whatever block it names.
  std::string key = "F.DAT ";
  std::string buf(200, ' ');
  std::vector<uint8_t> spec = file_spec(kLen, 1024, 1, {{1, 4, 2}});
  Client fresh;
  CHILD_EXPECT(10, a.read(5, "0010") == 20);
  CHILD_EXPECT(11, b.insert(record_of("0060", kLen)) == 20);
  CHILD_EXPECT(12, fresh.open("F.DAT") == 20);
  CHILD_EXPECT(13, fresh.create("G.DAT", spec) == 20);
  CHILD_EXPECT(14, a.call(28, nullptr, 0, nullptr, 0) == 20);
  CHILD_EXPECT(15, a.call(25, nullptr, 0, nullptr, 0) == 20);
  CHILD_EXPECT(16, a.call(99, buf.data(), 200, buf.data(), 0) == 20);
  CHILD_EXPECT(17, a.close() == 20);
  int16_t op = 5, status = 0, key_number = 0;
  uint16_t len = 10;
  CHILD_EXPECT(18, _BTRV(&op, &status, nullptr, buf.data(), &len, buf.data(), &key_number, nullptr,
                         nullptr) == 20 &&
                       status == 20);
  signal(ch);  // stopped
  CHILD_EXPECT(19, wait_for(ch));

  veltrano_recman_restart();
  CHILD_EXPECT(20, a.read(5, "0010") == 3);  // the stop closed it
  CHILD_EXPECT(21, b.read(5, "0020") == 3);
  CHILD_EXPECT(22, a.open("F.DAT") == 0);
  CHILD_EXPECT(23, a.read(205, "0020") == 0);
  CHILD_EXPECT(24, fresh.create("G.DAT", spec) == 0);
  veltrano_recman_restart();  // while active: nothing changes
  CHILD_EXPECT(25, a.read(5, "0030") == 0);
  return 0;
}
const ChildRole kStopWithLocksHeld{"stop-with-locks-held",
                                   on_the_parents_root<stop_with_locks_held>};

TEST_F(ProcessesTest, StopClosesEveryBlockAndLeavesTheRecordManagerInactiveUntilARestart) {
  ASSERT_EQ(c.insert(record_of("0040", kLen)), 0);
  ChildProcess child(kStopWithLocksHeld, setting());
  ASSERT_TRUE(wait_for(child.channel()));
  for (const char* k : {"0010", "0020", "0030"}) EXPECT_EQ(c.read(205, k), 84) << k;
  ASSERT_EQ(c.read(205, "0040"), 0);
  signal(child.channel());
  ASSERT_TRUE(wait_for(child.channel()));
  for (const char* k : {"0010", "0020", "0030"}) {
    EXPECT_EQ(c.read(205, k), 0) << k << ": the stop released the child's locks";
  }
  // The child holds the file no more: an exclusive open succeeds.
  Client exclusive;
  ASSERT_EQ(c.close(), 0);
  EXPECT_EQ(exclusive.open("F.DAT", -4), 0);
  EXPECT_EQ(exclusive.close(), 0);
  ASSERT_EQ(c.open("F.DAT"), 0);
  signal(child.channel());
  EXPECT_EQ(child.wait(), 0);
  EXPECT_EQ(c.read(5, "0020"), 0) << "the parent's engine is active all along";
}

int change_0020(const ChildArgs&, const Channel&) {
  Client cl;
  CHILD_EXPECT(1, cl.open("F.DAT") == 0);
  CHILD_EXPECT(2, cl.read(5, "0020") == 0);
  CHILD_EXPECT(3, cl.update(record_of("0020", kLen, 'c')) == 0);
  return 0;
}
const ChildRole kChange0020{"change-0020", on_the_parents_root<change_0020>};

TEST_F(ProcessesTest, AnUpdateAfterAnotherProcessChangedTheRecordAnswers80) {
  ASSERT_EQ(c.read(5, "0020"), 0);
  ChildProcess child(kChange0020, setting());
  ASSERT_EQ(child.wait(), 0);
  EXPECT_EQ(c.update(record_of("0020", kLen, 'p')), 80);
  ASSERT_EQ(c.read(5, "0020"), 0);
  EXPECT_EQ(c.data, record_of("0020", kLen, 'c'));
  EXPECT_EQ(c.update(record_of("0020", kLen, 'p')), 0);
}

// Opens path once the process that held it has ended: on LMDB its locks go
// with the process, so the first try answers; on a server they go with its
// session, which the server ends a moment after the process (and after any
// statement that reached it before the end has run), so the open is tried
// again while it answers 85 or 88, up to ten seconds.
int16_t open_after_holder_ended(Client& c, const char* path, int16_t mode = 0) {
  const int tries = on_server_store() ? 200 : 1;
  int16_t st = 0;
  for (int i = 0; i < tries; ++i) {
    st = c.open(path, mode);
    if (st != 85 && st != 88) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return st;
}

int open_exclusively(const ChildArgs&, const Channel& ch) {
  Client cl;
  CHILD_EXPECT(1, cl.open("F.DAT", -4) == 0);
  signal(ch);
  wait_for(ch);
  return 0;
}
const ChildRole kOpenExclusively{"open-exclusively", on_the_parents_root<open_exclusively>};

int open_exclusively_while_open(const ChildArgs&, const Channel&) {
  Client cl;
  CHILD_EXPECT(1, cl.open("F.DAT", -4) == 88);
  CHILD_EXPECT(2, cl.open("F.DAT", 0) == 0);
  return 0;
}
const ChildRole kOpenExclusivelyWhileOpen{"open-exclusively-while-open",
                                          on_the_parents_root<open_exclusively_while_open>};

TEST_F(ProcessesTest, ExclusiveOpensShutOutOtherProcesses) {
  ASSERT_EQ(c.close(), 0);
  {
    ChildProcess child(kOpenExclusively, setting());
    ASSERT_TRUE(wait_for(child.channel()));
    EXPECT_EQ(c.open("F.DAT"), 85);
    EXPECT_EQ(c.open("F.DAT", -2), 85);
    EXPECT_EQ(c.open("F.DAT", -4), 88);
    signal(child.channel());
    ASSERT_EQ(child.wait(), 0);
  }
  ASSERT_EQ(open_after_holder_ended(c, "F.DAT"), 0);
  ChildProcess child(kOpenExclusivelyWhileOpen, setting());
  EXPECT_EQ(child.wait(), 0);
}

// 0: made the file, 1: found it made (59), else what failed.
int race_to_create(const ChildArgs&, const Channel& ch) {
  wait_for(ch);
  Client cl;
  const int16_t st = cl.create("RACE.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}}));
  if (st == 0) {
    if (cl.open("RACE.DAT") != 0 || cl.insert(record_of("0001", kLen)) != 0) return 3;
    return 0;
  }
  return st == 59 ? 1 : 2;
}
const ChildRole kRaceToCreate{"race-to-create", on_the_parents_root<race_to_create>};

TEST_F(ProcessesTest, OfRacingCreatorsOneWinsAndTheOthersGet59) {
  std::vector<std::unique_ptr<ChildProcess>> children;
  for (int i = 0; i < 6; ++i)
    children.push_back(std::make_unique<ChildProcess>(kRaceToCreate, setting()));
  for (auto& ch : children) signal(ch->channel());
  int winners = 0, losers = 0;
  for (auto& ch : children) {
    const int code = ch->wait();
    winners += code == 0;
    losers += code == 1;
  }
  EXPECT_EQ(winners, 1);
  EXPECT_EQ(losers, 5);
  Client cl;
  ASSERT_EQ(cl.open("RACE.DAT"), 0);
  EXPECT_EQ(cl.read(5, "0001"), 0) << "the winner's record is there";
}

// One acknowledged operation, as the writer reports it.
struct Ack {
  uint32_t key;
  uint32_t version;  // 0: inserted
};

// A writer inserts and updates until it is killed at a random moment,
// reporting each operation that answered 0: args are the first key and the
// seed of its choice of updates.
int write_until_killed(const ChildArgs& args, const Channel& ch) {
  const uint32_t first = static_cast<uint32_t>(std::stoul(args.at(0)));
  Client cl;
  if (cl.open("CRASH.DAT") != 0) return 1;
  std::mt19937 pick(static_cast<uint32_t>(std::stoul(args.at(1))));
  std::map<uint32_t, uint32_t> versions;
  for (uint32_t key = first;; ++key) {
    char head[9];
    std::snprintf(head, sizeof head, "%08" PRIu32, key);
    if (cl.insert(record_of(head, 124, 'v')) != 0) return 2;
    Ack ack{key, 0};
    ch.send(&ack, sizeof ack);
    versions[key] = 0;
    // Now and then rewrite an earlier record with a higher version.
    if (pick() % 3 == 0) {
      const uint32_t target = first + pick() % (key - first + 1);
      std::snprintf(head, sizeof head, "%08" PRIu32, target);
      if (cl.read(5, head) != 0) return 3;
      const uint32_t version = ++versions[target];
      std::string rec = record_of(head, 124, 'v');
      std::snprintf(rec.data() + 8, 12, "%010" PRIu32, version);
      rec[19] = 'v';
      if (cl.update(rec) != 0) return 4;
      Ack up{target, version};
      ch.send(&up, sizeof up);
    }
  }
}
const ChildRole kWriteUntilKilled{"write-until-killed", on_the_parents_root<write_until_killed>};

// Afterwards every operation that the writer saw answer 0 is in the file.
TEST_F(ProcessesTest, AWriterKilledMidStreamLosesNothingAcknowledged) {
  const uint32_t seed = veltrano::testing::test_seed();
  std::mt19937 rng(seed);
  Client maker;
  ASSERT_EQ(maker.create("CRASH.DAT", file_spec(124, 4096, 1, {{1, 8, 2}})), 0);
  std::map<uint32_t, uint32_t> acknowledged;  // key -> highest version acknowledged
  uint32_t next_key = 0;
  for (int round = 0; round < 6; ++round) {
    SCOPED_TRACE(round);
    if (round == 5) veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_SYNC);
    const uint32_t first = next_key;
    const uint32_t update_seed = static_cast<uint32_t>(rng());
    ChildProcess writer(kWriteUntilKilled,
                        setting({std::to_string(first), std::to_string(update_seed)}));
    // Take the acknowledgements as they come, so that the writer never
    // waits on a full pipe, and kill it at a random moment.
    uint32_t acks = 0;
    auto take = [&](const Ack& ack) {
      ++acks;
      auto& v = acknowledged[ack.key];
      v = std::max(v, ack.version);
      next_key = std::max(next_key, ack.key + 1);
    };
    // The random moment counts from the writer's first acknowledgement, so
    // that how long its open takes (a connection to a server) shifts nothing.
    Ack ack;
    if (writer.channel().receive(&ack, sizeof ack)) take(ack);
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(20 + rng() % 80);
    while (std::chrono::steady_clock::now() < deadline &&
           writer.channel().receive(&ack, sizeof ack))
      take(ack);
    writer.kill();
    EXPECT_EQ(writer.wait(), ChildProcess::kKilled);
    while (writer.channel().receive(&ack, sizeof ack)) take(ack);
    std::printf("round %d: %u operations acknowledged\n", round, acks);
    EXPECT_GT(acks, 0u);
    // A record inserted but not acknowledged may be there too: start the
    // next writer past it, once nothing of the killed writer can still
    // reach the file (the exclusive open says so).
    Client check;
    ASSERT_EQ(open_after_holder_ended(check, "CRASH.DAT", -4), 0) << "the file opens";
    if (check.read(13, "") == 0)
      next_key = std::max<uint32_t>(next_key, std::stoul(check.data.substr(0, 8)) + 1);
    for (const auto& [key, version] : acknowledged) {
      char head[9];
      std::snprintf(head, sizeof head, "%08" PRIu32, key);
      ASSERT_EQ(check.read(5, head), 0) << "key " << key;
      const uint32_t stored = check.data[8] == 'v' ? 0 : std::stoul(check.data.substr(8, 10));
      ASSERT_GE(stored, version) << "key " << key;
    }
    ASSERT_EQ(check.close(), 0);
  }
}

#ifndef _WIN32
// Fills FULL.DAT under a file size limit (args: the limit) and reports
// each insert that answered 0.
int fill_to_the_limit(const ChildArgs& args, const Channel& ch) {
  ::signal(SIGXFSZ, SIG_IGN);
  const rlim_t limit = static_cast<rlim_t>(std::stoull(args.at(0)));
  struct rlimit lim = {limit, limit};
  if (::setrlimit(RLIMIT_FSIZE, &lim) != 0) return 1;
  Client cl;
  if (cl.open("FULL.DAT") != 0) return 2;
  int16_t st = 0;
  uint32_t n = 0;
  for (; n < 100000 && st == 0; ++n) {
    char head[44];
    std::snprintf(head, sizeof head, "%043" PRIu32, n);
    st = cl.insert(record_of(head, 124, 'f'));
    if (st == 0) ch.send(&n, sizeof n);
  }
  if (st != 18) return 3;
  // What was written before can still be read.
  char head[44];
  std::snprintf(head, sizeof head, "%043" PRIu32, n / 2);
  if (cl.read(5, head) != 0) return 4;
  return 0;
}
const ChildRole kFillToTheLimit{"fill-to-the-limit", on_the_parents_root<fill_to_the_limit>};
#endif

TEST_F(ProcessesTest, AFullDiskAnswers18AndLeavesTheFileAsItWasOnLmdb) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file size limit of a process to make a disk full with";
#else
  Client maker;
  ASSERT_EQ(maker.create("FULL.DAT", file_spec(124, 4096, 1, {{1, 43, 2}})), 0);
  const auto size = std::filesystem::file_size(file("FULL.DAT"));
  ChildProcess filler(kFillToTheLimit, setting({std::to_string(size + 256 * 1024)}));
  ASSERT_EQ(filler.wait(), 0);
  uint32_t n, count = 0;
  while (filler.channel().receive(&n, sizeof n)) ++count;
  ASSERT_GT(count, 100u);
  Client cl;
  ASSERT_EQ(cl.open("FULL.DAT"), 0);
  std::vector<uint8_t> st(64);
  ASSERT_EQ(cl.call(15, st.data(), 64, nullptr, 0), 0);
  EXPECT_EQ(st[6] | (st[7] << 8) | (st[8] << 16), static_cast<int>(count));
  for (uint32_t i = 0; i < count; i += 37) {
    char head[44];
    std::snprintf(head, sizeof head, "%043" PRIu32, i);
    ASSERT_EQ(cl.read(5, head), 0) << i;
  }
  char head[44];
  std::snprintf(head, sizeof head, "%043" PRIu32, count);
  EXPECT_EQ(cl.insert(record_of(head, 124, 'f')), 0) << "with room again";
#endif
}

// A create on a file system that is full answers 18, in a process that
// goes on, and leaves nothing behind (LMDB's lock table of the new file is
// given its blocks before LMDB maps it); with room again it creates.
TEST_F(RecmanTest, ACreateOnAFullDiskAnswers18AndLeavesNothingOnLmdb) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file system of a given size for a test to mount";
#else
  veltrano::testing::SmallFileSystem fs(1 << 20);
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  veltrano_set_data_root(fs.path().string().c_str());
  ASSERT_TRUE(fs.fill());
  Client c;
  EXPECT_EQ(c.create("NEW.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}})), 18);
  std::vector<std::string> left;
  for (const auto& entry : std::filesystem::directory_iterator(fs.path()))
    if (entry.path().filename() != ".filler") left.push_back(entry.path().filename().string());
  EXPECT_TRUE(left.empty()) << left.front();
  fs.give_room_back();
  ASSERT_EQ(c.create("NEW.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}})), 0);
  ASSERT_EQ(c.open("NEW.DAT"), 0);
  EXPECT_EQ(c.insert(record_of("0001", kLen)), 0);
#endif
}

// Opens LOCK.DAT and tells the parent the open's status (2 bytes); after a
// successful one, lock-reads "0005" without waiting, tells that status too,
// and holds the lock until the parent lets go.
int open_and_lock_0005(const ChildArgs&, const Channel& ch) {
  Client cl;
  const int16_t opened = cl.open("LOCK.DAT");
  ch.send(&opened, sizeof opened);
  if (opened != 0) return 0;
  const int16_t locked = cl.read(205, "0005");
  ch.send(&locked, sizeof locked);
  wait_for(ch);
  return 0;
}
const ChildRole kOpenAndLock0005{"open-and-lock-0005", on_the_parents_root<open_and_lock_0005>};

// A process (A) opens a file on a file system that is full, with its
// companions there or to be made, and lock-reads a record; then the room
// comes back and another process (B) opens the file and updates the
// record. Either A's open set up every lock between processes and B meets
// A's lock (84), or A's open answered 18 and opened nothing: never an open
// that runs without the lock count and its presence in the lock file, which
// lets B, the first to come after it, set the count to 0 and take A's
// record for unlocked.
TEST_F(RecmanTest, AnOpenOnAFullDiskLocksAsAnyOtherOrAnswers18OnLmdb) {
#ifdef _WIN32
  GTEST_SKIP() << "Windows has no file system of a given size for a test to mount";
#else
  veltrano::testing::SmallFileSystem fs(1 << 20);
  if (!fs.mounted()) GTEST_SKIP() << fs.why_not();
  const std::string root = fs.path().string();
  veltrano_set_data_root(root.c_str());
  Client maker;
  ASSERT_EQ(maker.create("LOCK.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}})), 0);
  ASSERT_EQ(maker.open("LOCK.DAT"), 0);
  for (const char* k : {"0001", "0005", "0009"}) ASSERT_EQ(maker.insert(record_of(k, kLen)), 0);
  ASSERT_EQ(maker.close(), 0);
  struct Case {
    const char* what;
    std::vector<std::string> missing;  // companions made by A's open
  } cases[] = {
      {"both companions there", {}},
      {"the lock file missing", {"-rlock"}},
      {"LMDB's lock table missing", {"-lock"}},
      {"both companions missing", {"-lock", "-rlock"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (const std::string& suffix : c.missing)
      std::filesystem::remove(fs.path() / ("LOCK.DAT" + suffix));
    ASSERT_TRUE(fs.fill());
    ChildProcess a(kOpenAndLock0005, in_this_process_setting(root));
    int16_t opened = -1, locked = -1;
    const bool told = a.channel().receive(&opened, sizeof opened) &&
                      (opened != 0 || a.channel().receive(&locked, sizeof locked));
    fs.give_room_back();
    ASSERT_TRUE(told) << "A ended with " << a.wait();
    Client b;
    ASSERT_EQ(b.open("LOCK.DAT"), 0);
    ASSERT_EQ(b.read(5, "0005"), 0);
    if (opened == 0) {
      EXPECT_EQ(locked, 0);
      EXPECT_EQ(b.update(record_of("0005", kLen, 'b')), 84) << "A's lock";
      EXPECT_EQ(b.read(205, "0005"), 84);
    } else {
      EXPECT_EQ(opened, 18);
      EXPECT_TRUE(c.missing.size() > 0) << "an open that needs no room";
    }
    // LMDB's lock table has every block it maps: no store into it can meet
    // a full disk.
    const std::filesystem::path table = fs.path() / "LOCK.DAT-lock";
    struct stat st {};
    ASSERT_EQ(::stat(table.c_str(), &st), 0);
    EXPECT_GE(uint64_t(st.st_blocks) * 512, uint64_t(st.st_size)) << "holes in " << table;
    if (opened == 0) signal(a.channel());  // let go
    EXPECT_EQ(a.wait(), 0);
    EXPECT_EQ(b.close(), 0);
  }
#endif
}

}  // namespace
}  // namespace veltrano::recman::testing

namespace veltrano::recman::testing {
namespace {

constexpr int kRecords = 1500;

int write_big_records(const ChildArgs&, const Channel&) {
  Client w;
  if (w.open("BIG.DAT") != 0) return 1;
  for (int i = 1; i < kRecords; ++i) {
    char head[9];
    std::snprintf(head, sizeof head, "%08d", i);
    if (w.insert(record_of(head, 60000, 'a' + i % 26)) != 0) return 2;
  }
  return 0;
}
const ChildRole kWriteBigRecords{"write-big-records", on_the_parents_root<write_big_records>};

// Records of 60,000 bytes (a file of variable-length records) outgrow the
// first map after about a thousand; another process follows the growth.
TEST_F(RecmanTest, TheMapGrowsWithTheFileInEveryProcessOnLmdb) {
  Client c;
  ASSERT_EQ(c.create("BIG.DAT", file_spec(16, 4096, 1, {{1, 8, 2}}, 32 | 1)), 0);
  ASSERT_EQ(c.open("BIG.DAT"), 0);
  ASSERT_EQ(c.insert(record_of("00000000", 60000, 'a')), 0);
  ChildProcess writer(kWriteBigRecords, in_this_process_setting(root_.string()));
  ASSERT_EQ(writer.wait(), 0);
  EXPECT_GT(std::filesystem::file_size(file("BIG.DAT")), std::uintmax_t{64} << 20);
  for (int i = 0; i < kRecords; i += 7) {
    char head[9];
    std::snprintf(head, sizeof head, "%08d", i);
    ASSERT_EQ(c.read(5, head, 0, 60000), 0) << i;
    ASSERT_EQ(c.data, record_of(head, 60000, 'a' + i % 26));
  }
  // This process writes on, and grows the map itself.
  for (int i = kRecords; i < kRecords + 300; ++i) {
    char head[9];
    std::snprintf(head, sizeof head, "%08d", i);
    ASSERT_EQ(c.insert(record_of(head, 60000, 'x')), 0) << i;
  }
  EXPECT_EQ(c.read(5, "00001700", 0, 60000), 0);
}

TEST(RecmanSettings, DurabilityAndLockWait) {
  EXPECT_EQ(veltrano_recman_set_durability(7), -1);
  EXPECT_EQ(veltrano_recman_durability(), VELTRANO_RECMAN_DURABILITY_PROCESS);
  ASSERT_EQ(veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_SYNC), 0);
  EXPECT_EQ(veltrano_recman_durability(), VELTRANO_RECMAN_DURABILITY_SYNC);
  ASSERT_EQ(veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_PROCESS), 0);
  veltrano_recman_set_lock_wait_ms(123);
  EXPECT_EQ(veltrano_recman_lock_wait_ms(), 123u);
}

}  // namespace
}  // namespace veltrano::recman::testing
