// Two processes as two machines on one data set of a PostgreSQL server: the
// parent reaches the server through its socket, the child through loopback
// TCP with the password from libpq's password file. What one holds or
// changes the other meets as another machine's: record locks (84, and a wait
// up to the bound), conflicts (80, 82), exclusive opens (85, 88), locks
// going with a process that dies; and a server restarted in the middle of a
// stream of calls (95, then 3006, then an open connects again, and nothing
// acknowledged is lost).
#include <set>
#include <string>

#include "tests/recman/forked.h"
#include "tests/recman/recman_client.h"
#include "tests/support/pg_server_environment.h"

namespace veltrano::recman::testing {
namespace {

using veltrano::testing::PgServerEnvironment;

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);

constexpr uint16_t kLen = 34;
constexpr const char* kSchema = "machines";

// A child's check: the number of the failed step, or 0.
#define CHILD_EXPECT(step, cond) \
  do {                           \
    if (!(cond)) return (step);  \
  } while (0)

class MachinesTest : public RecmanTest {
 protected:
  void SetUp() override {
    VELTRANO_NEED_PG_SERVER();
    RecmanTest::SetUp();
    ASSERT_EQ(
        veltrano_recman_use_store("postgresql", server().socket_connection().c_str(), kSchema), 0);
    ASSERT_EQ(c.create("F.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}})), 0);
    ASSERT_EQ(c.open("F.DAT"), 0);
    for (const char* k : {"0010", "0020", "0030"}) ASSERT_EQ(c.insert(record_of(k, kLen)), 0);
  }
  static veltrano::testing::PgServer& server() { return *PgServerEnvironment::server(); }
  // The other machine's way to the server, chosen first thing in a child.
  static bool over_tcp() {
    return veltrano_recman_use_store("postgresql", server().tcp_connection().c_str(), kSchema) == 0;
  }
  Client c;
};

TEST_F(MachinesTest, RecordLocksHoldBetweenMachinesAndGoWithAProcessThatDies) {
  ASSERT_EQ(c.read(205, "0010"), 0);  // this machine holds 0010
  Forked child([](const Channel& ch) {
    CHILD_EXPECT(1, over_tcp());
    Client cl;
    CHILD_EXPECT(2, cl.open("F.DAT") == 0);
    CHILD_EXPECT(3, cl.read(205, "0010") == 84);
    veltrano_recman_set_lock_wait_ms(100);
    CHILD_EXPECT(4, cl.read(105, "0010") == 84);  // waited up to the bound
    CHILD_EXPECT(5, cl.read(405, "0010") == 84);
    CHILD_EXPECT(6, cl.read(5, "0010") == 0);  // a plain read goes through
    CHILD_EXPECT(7, cl.update(record_of("0010", kLen, 'c')) == 84);
    CHILD_EXPECT(8, cl.erase() == 84);
    ch.signal();
    CHILD_EXPECT(9, ch.wait());  // the other machine let go
    veltrano_recman_set_lock_wait_ms(10000);
    CHILD_EXPECT(10, cl.read(105, "0010") == 0);
    CHILD_EXPECT(11, cl.update(record_of("0010", kLen, 'c')) == 0);
    CHILD_EXPECT(12, cl.read(205, "0020") == 0);
    ch.signal();  // holds 0020; waits to be killed
    ch.wait();
    return 0;
  });
  ASSERT_TRUE(child.channel().wait());
  char none[4] = {};
  ASSERT_EQ(c.call(27, none, 4, nullptr, 0), 0);
  child.channel().signal();
  ASSERT_TRUE(child.channel().wait());
  ASSERT_EQ(c.read(5, "0010"), 0);
  EXPECT_EQ(c.data, record_of("0010", kLen, 'c')) << "the other machine's update";
  EXPECT_EQ(c.read(205, "0020"), 84) << "the other machine holds 0020";
  ASSERT_EQ(c.read(5, "0020"), 0);
  EXPECT_EQ(c.update(record_of("0020", kLen, 'p')), 84);
  child.kill();
  EXPECT_EQ(child.join(), 128 + SIGKILL);
  // Its session ends with it, and its locks with the session.
  veltrano_recman_set_lock_wait_ms(10000);
  EXPECT_EQ(c.read(105, "0020"), 0);
  EXPECT_EQ(c.update(record_of("0020", kLen, 'p')), 0);
}

TEST_F(MachinesTest, AChangeOnOneMachineMeetsTheOthersStaleReadAs80Or82) {
  Client second;
  ASSERT_EQ(second.open("F.DAT"), 0);
  ASSERT_EQ(c.read(5, "0010"), 0);
  ASSERT_EQ(second.read(5, "0020"), 0);
  Forked child([](const Channel& ch) {
    CHILD_EXPECT(1, over_tcp());
    Client cl;
    CHILD_EXPECT(2, cl.open("F.DAT") == 0);
    CHILD_EXPECT(3, cl.read(5, "0010") == 0);
    CHILD_EXPECT(4, cl.update(record_of("0010", kLen, 'c')) == 0);
    CHILD_EXPECT(5, cl.read(5, "0020") == 0);
    CHILD_EXPECT(6, cl.erase() == 0);
    ch.signal();
    return 0;
  });
  ASSERT_TRUE(child.channel().wait());
  EXPECT_EQ(child.join(), 0) << "the child's failed step";
  EXPECT_EQ(c.update(record_of("0010", kLen, 'p')), 80) << "changed since it was read";
  EXPECT_EQ(second.update(record_of("0020", kLen, 'p')), 82) << "deleted since it was read";
  EXPECT_EQ(second.erase(), 82);
  ASSERT_EQ(c.read(5, "0010"), 0);  // a fresh read clears the conflict
  EXPECT_EQ(c.update(record_of("0010", kLen, 'p')), 0);
  EXPECT_EQ(c.read(5, "0020"), 4);
}

TEST_F(MachinesTest, AnExclusiveOpenShutsOutTheOtherMachine) {
  ASSERT_EQ(c.close(), 0);
  Client only;
  ASSERT_EQ(only.open("F.DAT", -4), 0);
  Forked child([](const Channel& ch) {
    CHILD_EXPECT(1, over_tcp());
    Client cl;
    CHILD_EXPECT(2, cl.open("F.DAT") == 85);
    CHILD_EXPECT(3, cl.open("F.DAT", -4) == 88);  // as against another exclusive open
    ch.signal();
    CHILD_EXPECT(4, ch.wait());  // the other machine has it open, not exclusively
    CHILD_EXPECT(5, cl.open("F.DAT", -4) == 88);
    CHILD_EXPECT(6, cl.open("F.DAT") == 0);
    CHILD_EXPECT(7, cl.read(5, "0030") == 0);
    ch.signal();
    return 0;
  });
  ASSERT_TRUE(child.channel().wait());
  ASSERT_EQ(only.close(), 0);
  ASSERT_EQ(c.open("F.DAT"), 0);
  child.channel().signal();
  ASSERT_TRUE(child.channel().wait());
  EXPECT_EQ(child.join(), 0) << "the child's failed step";
}

TEST_F(MachinesTest, AServerRestartMidStreamAnswers95Then3006AndAnOpenConnectsAgain) {
  Client other;
  ASSERT_EQ(other.create("G.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}})), 0);
  ASSERT_EQ(other.open("G.DAT"), 0);
  std::set<std::string> acknowledged = {"0010", "0020", "0030"};
  bool restarted = false, met_95 = false;
  for (int i = 100; i < 300; ++i) {
    char key[5];
    std::snprintf(key, sizeof key, "%04d", i);
    if (i == 200) {
      server().stop();
      ASSERT_TRUE(server().start()) << server().reason();
      restarted = true;
    }
    const int16_t st = c.insert(record_of(key, kLen));
    if (st == 0) {
      acknowledged.insert(key);
      continue;
    }
    ASSERT_TRUE(restarted) << "status " << st << " before the restart";
    ASSERT_FALSE(met_95) << "status " << st;
    EXPECT_EQ(st, 95) << "the call that met the lost session";
    met_95 = true;
    EXPECT_EQ(c.read(5, "0010"), 3006);
    EXPECT_EQ(other.read(5, "0010"), 3006) << "every block of the lost session";
    ASSERT_EQ(c.open("F.DAT"), 0) << "the open connects again";
    ASSERT_EQ(other.open("G.DAT"), 0);
    const int16_t again = c.insert(record_of(key, kLen));
    // An insert that the server committed before the session went: 5.
    ASSERT_TRUE(again == 0 || again == 5) << again;
    acknowledged.insert(key);
  }
  EXPECT_TRUE(met_95);
  // Everything acknowledged is there, in order, and nothing else.
  std::set<std::string> found;
  for (int16_t st = c.read(12, ""); st == 0; st = c.read(6, "")) found.insert(c.data.substr(0, 4));
  EXPECT_EQ(found, acknowledged);
}

TEST_F(MachinesTest, AnOpenWhileTheServerIsDownAnswers95AndOneAfterItsStartConnects) {
  ASSERT_EQ(c.close(), 0);
  server().stop();
  EXPECT_EQ(c.open("F.DAT"), 95);
  EXPECT_EQ(c.read(5, "0010"), 3) << "nothing was opened";
  ASSERT_TRUE(server().start()) << server().reason();
  ASSERT_EQ(c.open("F.DAT"), 0);
  EXPECT_EQ(c.read(5, "0010"), 0);
}

TEST_F(MachinesTest, TheStoreChangesOnlyWhileNoPositionBlockIsOpenOnIt) {
  EXPECT_EQ(veltrano_recman_use_store("lmdb", nullptr, nullptr), 41);
  EXPECT_EQ(c.read(5, "0010"), 0) << "the block stays on its store";
  // Stop closes every block of the process (those earlier cases left open
  // too).
  ASSERT_EQ(c.call(25, nullptr, 0, nullptr, 0), 0);
  veltrano_recman_restart();
  ASSERT_EQ(veltrano_recman_use_store("lmdb", nullptr, nullptr), 0);
  EXPECT_EQ(c.open("F.DAT"), 12) << "the server's file is not on the disk";
  ASSERT_EQ(veltrano_recman_use_store("postgresql", server().socket_connection().c_str(), kSchema),
            0);
  ASSERT_EQ(c.open("F.DAT"), 0);
  EXPECT_EQ(c.read(5, "0010"), 0);
}

TEST_F(MachinesTest, ACopyOnTheServerHoldsEveryRecordAndNeverReplacesAFile) {
  ASSERT_EQ(c.read(5, "0020"), 0);
  ASSERT_EQ(c.erase(), 0);
  ASSERT_EQ(c.insert(record_of("0040", kLen)), 0);
  const std::string from = file("F.DAT").string(), to = file("COPY.DAT").string();
  ASSERT_EQ(veltrano_recman_copy_file(from.c_str(), to.c_str()), 0);
  EXPECT_EQ(veltrano_recman_copy_file(from.c_str(), to.c_str()), 59);
  EXPECT_EQ(
      veltrano_recman_copy_file(file("NONE.DAT").string().c_str(), file("X.DAT").string().c_str()),
      12);
  ASSERT_EQ(c.insert(record_of("0050", kLen)), 0) << "after the copy: not in it";
  Client copy;
  ASSERT_EQ(copy.open("COPY.DAT"), 0);
  std::vector<std::string> keys;
  for (int16_t st = copy.read(12, ""); st == 0; st = copy.read(6, ""))
    keys.push_back(copy.data.substr(0, 4));
  EXPECT_EQ(keys, (std::vector<std::string>{"0010", "0030", "0040"}));
  // The copy is a file of its own, with the counters of the original: the
  // address of the deleted record is not given again there either.
  ASSERT_EQ(copy.insert(record_of("0060", kLen)), 0);
  char address[4];
  uint16_t length = 0;
  ASSERT_EQ(copy.call(22, address, 4, nullptr, 0, &length), 0);
  ASSERT_EQ(c.read(5, "0050"), 0);
  char original[4];
  ASSERT_EQ(c.call(22, original, 4, nullptr, 0, &length), 0);
  EXPECT_EQ(std::memcmp(address, original, 4), 0) << "both files gave the next address";
  EXPECT_EQ(c.read(5, "0060"), 4) << "the original is left as it was";
}

}  // namespace
}  // namespace veltrano::recman::testing
