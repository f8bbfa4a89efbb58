// Two processes as two machines on one data set of a PostgreSQL server: the
// parent reaches the server through its socket, the child through loopback
// TCP with the password from libpq's password file. What one holds or
// changes the other meets as another machine's: record locks (84, and a wait
// up to the bound), conflicts (80, 82), exclusive opens (85, 88), locks
// going with a process that dies; and a server restarted in the middle of a
// stream of calls (95, then 3006, then an open connects again, and nothing
// acknowledged is lost); an open with a reconnect bound waits for a server
// that comes back, but not for a password it lacks. A server that stops
// answering (its path or its process frozen) answers 95 within the call's
// bound; a machine cut off loses its locks on the server within the
// server's bound; one session's record locks stop at their bound (81) and
// leave the server's lock table to the others.
#include <libpq-fe.h>
#include <poll.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "tests/recman/forked.h"
#include "tests/recman/recman_client.h"
#include "tests/support/pg_server_environment.h"
#include "tests/support/stopped_backend.h"
#include "tests/support/tcp_forwarder.h"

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

// The status a child sends, waited for as a hang check: false when none
// came within ms.
bool answer_within(const Channel& ch, int ms, int16_t* status) {
  pollfd p = {ch.in, POLLIN, 0};
  if (::poll(&p, 1, ms) != 1) return false;
  return ::read(ch.in, status, sizeof *status) == static_cast<ssize_t>(sizeof *status);
}

// One statement on a session of the test's own; its first value, or "".
std::string sql_value(const std::string& connection, const std::string& text) {
  PGconn* conn = PQconnectdb(connection.c_str());
  std::string value;
  if (PQstatus(conn) == CONNECTION_OK) {
    PGresult* r = PQexec(conn, text.c_str());
    if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) > 0) value = PQgetvalue(r, 0, 0);
    PQclear(r);
  }
  PQfinish(conn);
  return value;
}

// The server bounds as a case sets them, back to what they were at its end.
class BoundsForACase {
 public:
  explicit BoundsForACase(const veltrano_recman_server_bounds& wanted) {
    veltrano_recman_get_server_bounds(&before_);
    veltrano_recman_set_server_bounds(&wanted);
  }
  ~BoundsForACase() { veltrano_recman_set_server_bounds(&before_); }

 private:
  veltrano_recman_server_bounds before_;
};

// The reconnect bound as a case sets it (the process's start-up set the
// installation's), back to what it was at its end.
class ReconnectForACase {
 public:
  explicit ReconnectForACase(uint32_t ms) : before_(veltrano_recman_get_server_reconnect_ms()) {
    veltrano_recman_set_server_reconnect_ms(ms);
  }
  ~ReconnectForACase() { veltrano_recman_set_server_reconnect_ms(before_); }

 private:
  uint32_t before_;
};

int16_t transaction(int16_t op) {
  Client none;
  return none.call(op, nullptr, 0, nullptr, 0);
}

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
  const ReconnectForACase once(0);
  ASSERT_EQ(c.close(), 0);
  server().stop();
  EXPECT_EQ(c.open("F.DAT"), 95);
  EXPECT_EQ(c.read(5, "0010"), 3) << "nothing was opened";
  EXPECT_EQ(c.create("H.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}})), 95) << "nor made";
  ASSERT_TRUE(server().start()) << server().reason();
  ASSERT_EQ(c.open("F.DAT"), 0);
  EXPECT_EQ(c.read(5, "0010"), 0);
}

// With a reconnect bound, an open that finds the server down waits for it:
// the server started again while the open waits, the open answers 0. A
// connection that libpq has no password for is refused at once whatever the
// bound: waiting would not bring the password.
TEST_F(MachinesTest, AnOpenWithAReconnectBoundWaitsForTheServerButNotForAMissingPassword) {
  ASSERT_EQ(c.close(), 0);
  const ReconnectForACase waits(60000);
  server().stop();
  std::thread starter([] {
    std::this_thread::sleep_for(std::chrono::seconds(1));
    server().start();
  });
  const int16_t opened = c.open("F.DAT");
  starter.join();
  ASSERT_EQ(server().state(), veltrano::testing::PgServer::State::kRunning) << server().reason();
  EXPECT_EQ(opened, 0) << "the open waited for the server";
  EXPECT_EQ(c.read(5, "0010"), 0);

  const std::string no_password = "host=127.0.0.1 port=" + std::to_string(server().port()) +
                                  " user=veltrano dbname=postgres passfile=/nonexistent";
  Forked child([&](const Channel& ch) {
    veltrano_recman_set_server_reconnect_ms(600000);
    CHILD_EXPECT(1, veltrano_recman_use_store("postgresql", no_password.c_str(), kSchema) == 0);
    Client cl;
    const int16_t st = cl.open("F.DAT");
    ch.send(&st, sizeof st);
    return 0;
  });
  int16_t st = -1;
  // A generous hang check: the bound is ten minutes, a refusal comes at once.
  ASSERT_TRUE(answer_within(child.channel(), 20000, &st)) << "the refusal was waited out";
  EXPECT_EQ(st, 95);
  EXPECT_EQ(child.join(), 0) << "the child's failed step";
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

// Writers of one file on several machines at once, none waiting for the
// others' commits: every insert has an address of its own, a key that
// several put at once is there once and answers 5 to the others, each
// writer's duplicates come in its insertion order, and a record that all of
// them read and change at once counts every change that answered 0 (one
// that met another's change in between answers 80).
TEST_F(MachinesTest, WritersOfOneFileAtOnceLoseNothingAndMeetOnlyOnTheirRecords) {
  constexpr int kWriters = 4, kOwn = 60, kShared = 30, kCounts = 25;
  // Key 0: 4 bytes at 1, unique; key 1: the writer's letter at 5, duplicates.
  Client d;
  ASSERT_EQ(d.create("D.DAT", file_spec(kLen, 1024, 2, {{1, 4, 2}, {5, 1, 3}})), 0);
  ASSERT_EQ(d.open("D.DAT"), 0);
  ASSERT_EQ(d.insert(record_of("C000-0000000000", kLen)), 0);
  auto number = [](int n, int width) {
    char digits[16];
    std::snprintf(digits, sizeof digits, "%0*d", width, n);
    return std::string(digits);
  };
  std::vector<std::unique_ptr<Forked>> writers;
  for (int w = 0; w < kWriters; ++w) {
    const char letter = static_cast<char>('a' + w);
    writers.push_back(std::make_unique<Forked>([&, w, letter](const Channel& ch) {
      CHILD_EXPECT(1, w % 2 == 0 || over_tcp());
      veltrano_recman_set_lock_wait_ms(30000);  // waits for others' commits only
      Client cl;
      CHILD_EXPECT(2, cl.open("D.DAT") == 0);
      ch.signal();
      CHILD_EXPECT(3, ch.wait());  // all start at once
      for (int i = 0; i < kOwn; ++i) {
        CHILD_EXPECT(
            4, cl.insert(record_of(std::string(1, letter) + number(i, 3) + letter + number(i, 10),
                                   kLen)) == 0);
        if (i < kShared) {
          const int16_t st = cl.insert(record_of("S" + number(i, 3) + letter, kLen));
          CHILD_EXPECT(5, st == 0 || st == 5);
        }
        if (i >= kCounts) continue;
        for (;;) {
          CHILD_EXPECT(6, cl.read(5, "C000") == 0);
          const int count = std::stoi(cl.data.substr(5, 10));
          const int16_t st = cl.update(record_of("C000-" + number(count + 1, 10), kLen));
          if (st == 0) break;
          CHILD_EXPECT(7, st == 80);
        }
      }
      return 0;
    }));
  }
  for (auto& w : writers) ASSERT_TRUE(w->channel().wait());
  for (auto& w : writers) w->channel().signal();
  for (auto& w : writers) EXPECT_EQ(w->join(), 0) << "the step of a writer that failed";

  std::set<std::string> keys;
  std::set<uint32_t> addresses;
  std::map<char, std::vector<int>> by_writer;  // own records in key 1's order
  for (int16_t st = d.read(12, "", 1); st == 0; st = d.read(6, "", 1)) {
    keys.insert(d.data.substr(0, 4));
    if (d.data[0] >= 'a' && d.data[0] < 'a' + kWriters)
      by_writer[d.data[4]].push_back(std::stoi(d.data.substr(5, 10)));
    char position[4];
    uint16_t length = 0;
    ASSERT_EQ(d.call(22, position, 4, nullptr, 0, &length), 0);
    uint32_t address = 0;
    std::memcpy(&address, position, 4);
    EXPECT_TRUE(addresses.insert(address).second) << "address " << address << " given twice";
  }
  EXPECT_EQ(keys.size(), static_cast<std::size_t>(1 + kWriters * kOwn + kShared));
  for (int j = 0; j < kShared; ++j) EXPECT_TRUE(keys.count("S" + number(j, 3))) << j;
  for (const auto& [letter, order] : by_writer) {
    std::vector<int> expected(kOwn);
    for (int i = 0; i < kOwn; ++i) expected[i] = i;
    EXPECT_EQ(order, expected) << "the duplicates of writer " << letter;
  }
  ASSERT_EQ(d.read(5, "C000"), 0);
  EXPECT_EQ(d.data.substr(5, 10), number(kWriters * kCounts, 10)) << "no change lost";
}

// A server that stops answering, as it was met: the path to it frozen in
// the middle of a call (the forwarder stopped), or the server's process
// that serves the session stopped. A get equal or an insert answers 95
// within its bound (not 0 once the server wakes), and the next open
// connects afresh: a new session, which the frozen one does not hold up.
TEST_F(MachinesTest, ACallToAServerThatStopsAnsweringAnswers95WithinItsBound) {
  enum Frozen { kPath, kServerProcess };
  const struct {
    Frozen frozen;
    const char* what;
    int16_t op;  // 5 get equal, 2 insert
  } cases[] = {{kPath, "path, get equal", 5},
               {kPath, "path, insert", 2},
               {kServerProcess, "server process, get equal", 5},
               {kServerProcess, "server process, insert", 2}};
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    // A schema of the case's own: its session's application name tells it.
    const std::string schema = "frozen_" + std::to_string(n++);
    veltrano::testing::TcpForwarder path(server().port());
    const std::string connection = k.frozen == kPath
                                       ? server().tcp_connection_on(std::to_string(path.port()))
                                       : server().socket_connection();
    Forked child([&](const Channel& ch) {
      const veltrano_recman_server_bounds bounds = {1500, 0, 0, 0};
      veltrano_recman_set_server_bounds(&bounds);
      CHILD_EXPECT(
          1, veltrano_recman_use_store("postgresql", connection.c_str(), schema.c_str()) == 0);
      Client cl;
      CHILD_EXPECT(2, cl.create("F.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}})) == 0);
      CHILD_EXPECT(3, cl.open("F.DAT") == 0 && cl.insert(record_of("0010", kLen)) == 0);
      ch.signal();
      CHILD_EXPECT(4, ch.wait());  // frozen now
      const int16_t st = k.op == 5 ? cl.read(5, "0010") : cl.insert(record_of("0020", kLen));
      ch.send(&st, sizeof st);
      CHILD_EXPECT(5, ch.wait());  // a frozen path thawed; a frozen process still stopped
      CHILD_EXPECT(6, cl.read(5, "0010") == 3006);
      CHILD_EXPECT(7, cl.open("F.DAT") == 0);
      CHILD_EXPECT(8, cl.read(5, "0010") == 0);
      CHILD_EXPECT(9, cl.insert(record_of("0030", kLen)) == 0);
      CHILD_EXPECT(10, cl.read(5, "0020") == 4);  // the call that answered 95 did nothing
      return 0;
    });
    ASSERT_TRUE(child.channel().wait());
    // The process that serves the child's session, woken at the end whatever
    // becomes of the case.
    veltrano::testing::StoppedBackend stopped;
    if (k.frozen == kPath) {
      path.freeze();
    } else {
      std::string why;
      ASSERT_TRUE(
          stopped.stop(server().socket_connection(), "veltrano record manager " + schema, &why))
          << why;
    }
    child.channel().signal();
    int16_t st = -1;
    // The call's bound is 1.5 s past its lock wait (2 s): a generous hang check.
    ASSERT_TRUE(answer_within(child.channel(), 20000, &st)) << "no answer within its bound";
    EXPECT_EQ(st, 95);
    if (k.frozen == kPath) path.thaw();
    child.channel().signal();
    EXPECT_EQ(child.join(), 0) << "the child's failed step";
  }
}

// A machine cut off from the server (the path stops forwarding and never
// resets) while it holds a record lock inside an exclusive transaction: it
// answers 95 within its bound, and the server ends its session within the
// bound of an idle transaction, so that the other machines get the record
// and the file back (84 until then).
TEST_F(MachinesTest, ACutMachinesLocksGoFromTheServerWithinItsBound) {
  veltrano::testing::TcpForwarder path(server().port());
  const std::string connection = server().tcp_connection_on(std::to_string(path.port()));
  Forked cut_off([&](const Channel& ch) {
    const veltrano_recman_server_bounds bounds = {1500, 4000, 0, 0};
    veltrano_recman_set_server_bounds(&bounds);
    CHILD_EXPECT(1, veltrano_recman_use_store("postgresql", connection.c_str(), kSchema) == 0);
    Client cl;
    CHILD_EXPECT(2, cl.open("F.DAT") == 0);
    CHILD_EXPECT(3, transaction(19) == 0);
    CHILD_EXPECT(4, cl.read(205, "0010") == 0);
    ch.signal();
    CHILD_EXPECT(5, ch.wait());  // cut off now
    const int16_t st = cl.read(5, "0020");
    ch.send(&st, sizeof st);
    ch.wait();
    return 0;
  });
  ASSERT_TRUE(cut_off.channel().wait());
  veltrano_recman_set_lock_wait_ms(100);
  EXPECT_EQ(c.read(205, "0010"), 84) << "the other machine holds the record";
  EXPECT_EQ(c.insert(record_of("0040", kLen)), 84) << "and the file, in its transaction";
  path.cut();
  cut_off.channel().signal();
  int16_t st = -1;
  ASSERT_TRUE(answer_within(cut_off.channel(), 20000, &st)) << "no answer within its bound";
  EXPECT_EQ(st, 95);
  // The server's bound is 4 s: a generous hang check of 30 s.
  int16_t got = 84;
  for (int i = 0; i < 150 && got == 84; ++i) {
    got = c.read(205, "0010");
    if (got == 84) ::usleep(200 * 1000);
  }
  EXPECT_EQ(got, 0) << "the cut machine's record lock is still held";
  EXPECT_EQ(c.insert(record_of("0040", kLen)), 0);
  cut_off.channel().signal();
  cut_off.kill();
}

// One process that locks record after record (multiple locks) stops at its
// session's bound with 81, whoever else holds what, below what the server's
// lock table holds, so that another machine still locks and inserts; its
// locks released, it locks again.
TEST_F(MachinesTest, OneSessionsRecordLocksStopAtTheirBoundAndLeaveTheServerToOthers) {
  veltrano_recman_server_bounds defaults;
  veltrano_recman_get_server_bounds(&defaults);
  const std::string table = sql_value(server().socket_connection(),
                                      "SELECT current_setting('max_locks_per_transaction')::int *"
                                      " (current_setting('max_connections')::int +"
                                      " current_setting('max_prepared_transactions')::int)");
  ASSERT_FALSE(table.empty());
  EXPECT_LT(defaults.record_locks, std::stoul(table) / 2)
      << "the default bound leaves the server's lock table to others";

  // The bound is the session's, over all its files: the blocks that earlier
  // cases left open (and their locks) are closed first.
  ASSERT_EQ(c.call(25, nullptr, 0, nullptr, 0), 0);
  veltrano_recman_restart();
  ASSERT_EQ(c.open("F.DAT"), 0);
  constexpr int kBound = 40, kRecords = 100;
  const BoundsForACase bound({0, 0, 0, kBound});
  for (int i = 0; i < kRecords; ++i)
    ASSERT_EQ(c.insert(record_of(std::to_string(1000 + i), kLen)), 0);
  int locked = 0;
  int16_t st = c.read(312, "");  // get first, multiple lock
  for (; st == 0 && locked <= kRecords; st = c.read(306, "")) ++locked;
  EXPECT_EQ(st, 81) << "past the bound";
  EXPECT_EQ(locked, kBound);
  Forked other([](const Channel& ch) {
    CHILD_EXPECT(1, over_tcp());
    Client cl;
    CHILD_EXPECT(2, cl.open("F.DAT") == 0);
    CHILD_EXPECT(3, cl.read(205, "1099") == 0);
    CHILD_EXPECT(4, cl.insert(record_of("2000", kLen)) == 0);
    ch.signal();
    return 0;
  });
  ASSERT_TRUE(other.channel().wait());
  EXPECT_EQ(other.join(), 0) << "the other machine's failed step";
  char none[4] = {};
  ASSERT_EQ(c.call(27, none, 4, nullptr, -2), 0);  // every multiple lock
  EXPECT_EQ(c.read(312, ""), 0) << "locks again once released";
}

// A file made before the store gave new numbers from the server: its first
// open gives it them, past its highest address and never below the lowest
// next address that its counters kept (a deleted record's address is not
// given again); a file whose every address was given answers 18.
TEST_F(MachinesTest, AFileMadeWithoutTheServersNumbersTakesUpFromItsRecordsAndCounters) {
  auto sql = [](const std::string& text) {
    PGconn* conn = PQconnectdb(server().socket_connection().c_str());
    EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    PGresult* r = PQexec(conn, text.c_str());
    const ExecStatusType t = PQresultStatus(r);
    EXPECT_TRUE(t == PGRES_COMMAND_OK || t == PGRES_TUPLES_OK) << PQerrorMessage(conn);
    PQclear(r);
    PQfinish(conn);
  };
  const struct {
    uint32_t lowest_next;  // in the counters; 0: every address given
    int16_t status;
    uint32_t address;
  } cases[] = {{9, 0, 9}, {2, 0, 10}, {0, 18, 0}};
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.lowest_next);
    ASSERT_EQ(c.close(), 0);
    // The counters as the engine keeps them: the lowest next address (4,
    // native order), 4 zero bytes, the next stamp (8).
    uint8_t counters[16] = {};
    std::memcpy(counters, &k.lowest_next, 4);
    const uint64_t stamp = 1;
    std::memcpy(counters + 8, &stamp, 8);
    std::string hex;
    for (uint8_t b : counters) hex += "0123456789abcdef"[b >> 4], hex += "0123456789abcdef"[b & 15];
    sql(std::string("DO $$ DECLARE f bigint; BEGIN") + " SELECT id INTO f FROM " + kSchema +
        ".veltrano_files WHERE path_key = convert_to(lower($p$" + file("F.DAT").string() +
        "$p$), 'UTF8');" + " EXECUTE format('DROP SEQUENCE " + kSchema +
        ".veltrano_file_%s_addr, " + kSchema + ".veltrano_file_%s_stamp', f, f);" + " UPDATE " +
        kSchema + ".veltrano_values SET value = decode('" + hex +
        "', 'hex') WHERE file = f AND name = 'counters'; END $$");
    ASSERT_EQ(c.open("F.DAT"), 0);
    const int16_t st = c.insert(record_of("004" + std::to_string(n++), kLen));
    ASSERT_EQ(st, k.status);
    if (st != 0) continue;
    char position[4];
    uint16_t length = 0;
    ASSERT_EQ(c.call(22, position, 4, nullptr, 0, &length), 0);
    uint32_t address = 0;
    std::memcpy(&address, position, 4);
    EXPECT_EQ(address, k.address);
  }
}

}  // namespace
}  // namespace veltrano::recman::testing
