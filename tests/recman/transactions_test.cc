// Begin, end and abort transaction (19, 20, 21; 1019 concurrent) of a run
// unit, on either store: its changes across files are applied together at
// the end, or not at all, and another process (on the server store another
// machine, with its own session) sees none of them before.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

#include "tests/recman/forked.h"
#include "tests/recman/recman_client.h"

#ifdef VELTRANO_PG_SERVER_SCRIPT
#include <libpq-fe.h>

#include "tests/support/pg_server_environment.h"
#endif

namespace veltrano::recman::testing {
namespace {

constexpr uint16_t kLen = 34;
constexpr int16_t kBegin = 19, kEnd = 20, kAbort = 21, kBeginConcurrent = 1019;

// A transaction operation: no position block, no buffers.
int16_t transaction(int16_t op) {
  Client none;
  return none.call(op, nullptr, 0, nullptr, 0);
}

// The key values of a file in key order, as a client reads them (the first
// four bytes, then "=" and the fifth, which an update changes).
std::vector<std::string> contents(Client& c) {
  std::vector<std::string> seen;
  for (int16_t st = c.read(12, ""); st == 0; st = c.read(6, "")) {
    seen.push_back(c.data.substr(0, 4) + "=" + c.data.substr(4, 1));
  }
  return seen;
}

using Contents = std::vector<std::string>;

// A child's check: the number of the failed step, or 0.
#define CHILD_EXPECT(step, cond) \
  do {                           \
    if (!(cond)) return (step);  \
  } while (0)

class TransactionsTest : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    // Two files, each with one modifiable unique key in bytes 1-4.
    for (const char* name : {"F.DAT", "G.DAT"})
      ASSERT_EQ(f.create(name, file_spec(kLen, 1024, 1, {{1, 4, 2}})), 0);
    ASSERT_EQ(f.open("F.DAT"), 0);
    ASSERT_EQ(g.open("G.DAT"), 0);
    for (const char* k : {"0010", "0020", "0030"}) ASSERT_EQ(f.insert(record_of(k, kLen)), 0);
  }
  void TearDown() override {
    transaction(kAbort);  // a case that failed half-way leaves none behind
    RecmanTest::TearDown();
  }

  // The changes a case makes across both files inside a transaction.
  void change_both_files() {
    ASSERT_EQ(f.insert(record_of("0040", kLen)), 0);
    ASSERT_EQ(f.read(5, "0010"), 0);
    ASSERT_EQ(f.update(record_of("0010u", kLen)), 0);
    ASSERT_EQ(f.read(5, "0020"), 0);
    ASSERT_EQ(f.erase(), 0);
    ASSERT_EQ(g.insert(record_of("0001", kLen)), 0);
  }

  // Lets the other process take its turn while the transaction holds what
  // it holds, then ends the transaction and lets that process finish.
  void end_after_its_turn(Forked& child) {
    child.channel().signal();
    ASSERT_TRUE(child.channel().wait());
    ASSERT_EQ(transaction(kEnd), 0);
    child.channel().signal();
    EXPECT_EQ(child.join(), 0) << "the step of the other process that failed";
  }

  Client f, g;
  const Contents f_before{"0010=.", "0020=.", "0030=."};
  const Contents f_after{"0010=u", "0030=.", "0040=."};
  const Contents g_after{"0001=."};
};

// Another process's view of both files, sent to the parent as the number of
// the check that failed (0: all held) at each signal, until told to stop.
int child_sees(const Channel& ch, const std::vector<std::pair<Contents, Contents>>& views) {
  Client f, g;
  CHILD_EXPECT(1, f.open("F.DAT") == 0 && g.open("G.DAT") == 0);
  int step = 10;
  for (const auto& [in_f, in_g] : views) {
    ch.signal();
    CHILD_EXPECT(2, ch.wait());
    CHILD_EXPECT(step, contents(f) == in_f);
    CHILD_EXPECT(step + 1, contents(g) == in_g);
    step += 10;
  }
  return 0;
}

TEST_F(TransactionsTest, BeginEndAndAbortAnswerTheStatusOfTheirTurn) {
  Client h;
  const struct {
    const char* what;
    int16_t op;  // 14: create H.DAT; 100: copy F.DAT to COPY.DAT (the tool's copy)
    int16_t status;
  } turns[] = {
      {"end without a transaction", kEnd, 39},
      {"abort without a transaction", kAbort, 39},
      {"begin", kBegin, 0},
      {"begin inside", kBegin, 37},
      {"concurrent begin inside", kBeginConcurrent, 37},
      {"create inside (its own transaction would end this one)", 14, 41},
      {"a copy of a file inside (likewise)", 100, 41},
      {"end", kEnd, 0},
      {"end again", kEnd, 39},
      {"concurrent begin", kBeginConcurrent, 0},
      {"begin inside a concurrent one", kBegin, 37},
      {"abort", kAbort, 0},
      {"abort again", kAbort, 39},
      {"create outside", 14, 0},
      {"a copy outside", 100, 0},
  };
  for (const auto& t : turns) {
    const int16_t st = t.op == 14 ? h.create("H.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}}))
                       : t.op == 100
                           ? static_cast<int16_t>(veltrano_recman_copy_file(
                                 file("F.DAT").string().c_str(), file("COPY.DAT").string().c_str()))
                           : transaction(t.op);
    EXPECT_EQ(st, t.status) << t.what;
  }
}

TEST_F(TransactionsTest, ChangesAcrossFilesApplyTogetherAtTheEndOrNotAtAllAfterAnAbort) {
  const Contents g_before{};
  const struct {
    const char* what;
    int16_t begin;
    int16_t end;
    Contents f_then, g_then;
  } cases[] = {
      {"exclusive, ended", kBegin, kEnd, f_after, g_after},
      {"concurrent, ended", kBeginConcurrent, kEnd, f_after, g_after},
      {"exclusive, aborted", kBegin, kAbort, f_before, g_before},
      {"concurrent, aborted", kBeginConcurrent, kAbort, f_before, g_before},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Fresh files, as they were before the case before changed them.
    ASSERT_EQ(f.close(), 0);
    ASSERT_EQ(g.close(), 0);
    TearDown();
    SetUp();
    Forked child([&](const Channel& ch) {
      return child_sees(ch, {{f_before, g_before}, {c.f_then, c.g_then}});
    });
    ASSERT_TRUE(child.channel().wait());
    ASSERT_EQ(transaction(c.begin), 0);
    change_both_files();
    // The run unit sees its own changes; the other process none of them.
    EXPECT_EQ(contents(f), f_after);
    EXPECT_EQ(contents(g), g_after);
    child.channel().signal();
    ASSERT_TRUE(child.channel().wait());
    ASSERT_EQ(transaction(c.end), 0);
    EXPECT_EQ(contents(f), c.f_then);
    EXPECT_EQ(contents(g), c.g_then);
    child.channel().signal();
    EXPECT_EQ(child.join(), 0) << "the step of the other process's view that failed";
  }
}

TEST_F(TransactionsTest, AFailedOperationInsideLeavesTheTransactionGoing) {
  Forked child([](const Channel& ch) {
    Client cl;
    CHILD_EXPECT(1, cl.open("F.DAT") == 0);
    CHILD_EXPECT(2, cl.read(205, "0030") == 0);
    ch.signal();  // 0030 locked here
    CHILD_EXPECT(3, ch.wait());
    CHILD_EXPECT(4, contents(cl) == (Contents{"0010=.", "0020=.", "0030=.", "0040=.", "0050=."}));
    return 0;
  });
  ASSERT_TRUE(child.channel().wait());
  veltrano_recman_set_lock_wait_ms(50);
  ASSERT_EQ(transaction(kBegin), 0);
  ASSERT_EQ(f.insert(record_of("0040", kLen)), 0);
  EXPECT_EQ(f.insert(record_of("0040", kLen)), 5);
  EXPECT_EQ(f.read(5, "0099"), 4);
  ASSERT_EQ(f.read(5, "0010"), 0);
  EXPECT_EQ(f.update(record_of("0020", kLen)), 5) << "a value another record has";
  ASSERT_EQ(f.read(5, "0030"), 0);
  EXPECT_EQ(f.update(record_of("0030u", kLen)), 84) << "the other process holds it";
  EXPECT_EQ(f.read(205, "0030"), 84);
  EXPECT_EQ(f.read(105, "0030"), 84);
  ASSERT_EQ(f.insert(record_of("0050", kLen)), 0);
  ASSERT_EQ(transaction(kEnd), 0);
  child.channel().signal();
  EXPECT_EQ(child.join(), 0);
}

TEST_F(TransactionsTest, RecordLocksTakenInsideHoldAsOutsideAcrossItsEnd) {
  constexpr char kDone = 'q';
  Forked child([](const Channel& ch) {
    Client cl;
    CHILD_EXPECT(1, cl.open("F.DAT") == 0);
    for (int step = 10;; step += 10) {
      char expected = 0;
      if (::read(ch.in, &expected, 1) != 1 || expected == kDone) return 0;
      // 0010 as held by the parent (84) or free (0); a free one let go again.
      const int16_t st = cl.read(205, "0010");
      CHILD_EXPECT(step, st == expected);
      char none[4] = {};
      if (st == 0) CHILD_EXPECT(step + 1, cl.call(27, none, 4, nullptr, 0) == 0);
      ch.signal();  // looked
    }
  });
  auto child_finds = [&](char status) {
    child.channel().signal(status);
    ASSERT_TRUE(child.channel().wait());
  };
  ASSERT_EQ(transaction(kBegin), 0);
  ASSERT_EQ(f.read(205, "0010"), 0);
  child_finds(84);
  ASSERT_EQ(transaction(kAbort), 0);
  child_finds(84);  // the abort leaves the lock, as no transaction takes it
  char none[4] = {};
  ASSERT_EQ(f.call(27, none, 4, nullptr, 0), 0);
  child_finds(0);
  ASSERT_EQ(transaction(kBeginConcurrent), 0);
  ASSERT_EQ(f.read(405, "0010"), 0);
  ASSERT_EQ(transaction(kEnd), 0);
  child_finds(84);
  ASSERT_EQ(f.call(27, none, 4, nullptr, -2), 0);
  child_finds(0);
  child.channel().signal(kDone);
  EXPECT_EQ(child.join(), 0);
}

// What another process may do to a file while this one's transaction has
// read it: an exclusive transaction holds the whole file against other
// writers from its first use, a concurrent one only the records it has
// changed, from their change.
TEST_F(TransactionsTest, AFileIsHeldFromItsFirstUseOrOnlyItsChangedRecordsToTheEnd) {
  const struct {
    const char* what;
    int16_t begin;
    int16_t after_read;    // the other process's update of 0010, after a read of it here
    int16_t update_here;   // this process's update of 0010 then
    int16_t after_change;  // the other process's update of 0030, after a change of 0020 here
  } cases[] = {
      {"exclusive", kBegin, 84, 0, 84},
      {"concurrent", kBeginConcurrent, 0, 80, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Forked child([&](const Channel& ch) {
      veltrano_recman_set_lock_wait_ms(50);
      Client cl, other;
      CHILD_EXPECT(1, cl.open("F.DAT") == 0 && other.open("G.DAT") == 0);
      ch.signal();
      CHILD_EXPECT(2, ch.wait());
      CHILD_EXPECT(3, cl.read(5, "0010") == 0);
      CHILD_EXPECT(4, cl.update(record_of("0010c", kLen)) == c.after_read);
      ch.signal();
      CHILD_EXPECT(5, ch.wait());
      CHILD_EXPECT(6, cl.read(5, "0030") == 0);
      CHILD_EXPECT(7, cl.update(record_of("0030c", kLen)) == c.after_change);
      CHILD_EXPECT(8, other.insert(record_of("0002", kLen)) == 0);  // a file not held
      // The record changed here is held in either kind.
      CHILD_EXPECT(12, cl.read(5, "0020") == 0);
      CHILD_EXPECT(13, cl.update(record_of("0020c", kLen)) == 84);
      CHILD_EXPECT(14, cl.insert(record_of("0025", kLen)) == c.after_change);
      ch.signal();
      CHILD_EXPECT(9, ch.wait());  // the end here
      CHILD_EXPECT(10, cl.read(5, "0030") == 0);
      CHILD_EXPECT(11, cl.update(record_of("0030d", kLen)) == 0);
      return 0;
    });
    ASSERT_TRUE(child.channel().wait());
    ASSERT_EQ(transaction(c.begin), 0);
    ASSERT_EQ(f.read(5, "0010"), 0);
    child.channel().signal();
    ASSERT_TRUE(child.channel().wait());
    EXPECT_EQ(f.update(record_of("0010t", kLen)), c.update_here);
    ASSERT_EQ(f.read(5, "0020"), 0);
    ASSERT_EQ(f.update(record_of("0020t", kLen)), 0);
    end_after_its_turn(child);
    // Put 0010 back for the next case.
    ASSERT_EQ(f.read(5, "0010"), 0);
    ASSERT_EQ(f.update(record_of("0010", kLen)), 0);
    ASSERT_EQ(g.read(5, "0002"), 0);
    ASSERT_EQ(g.erase(), 0);
    if (c.after_change == 0) {
      ASSERT_EQ(f.read(5, "0025"), 0) << "the other process's insert beside the transaction";
      ASSERT_EQ(f.erase(), 0);
    }
  }
}

// An exclusive and a concurrent transaction of two processes on one file:
// whichever holds it first, the other's change of it waits up to the lock
// wait and answers 84, and goes through once the first has ended.
TEST_F(TransactionsTest, AnExclusiveAndAConcurrentTransactionHoldTheFileAgainstEachOther) {
  const struct {
    const char* what;
    int16_t here;   // this process's transaction, which takes the file first
    int16_t there;  // the other process's
  } cases[] = {
      {"exclusive first", kBegin, kBeginConcurrent},
      {"concurrent first", kBeginConcurrent, kBegin},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Forked child([&](const Channel& ch) {
      veltrano_recman_set_lock_wait_ms(50);
      Client cl;
      CHILD_EXPECT(1, cl.open("F.DAT") == 0);
      CHILD_EXPECT(2, ch.wait());  // the file is held here
      CHILD_EXPECT(3, transaction(c.there) == 0);
      CHILD_EXPECT(4, cl.insert(record_of("0077", kLen)) == 84);
      ch.signal();
      CHILD_EXPECT(5, ch.wait());  // ended here
      CHILD_EXPECT(6, cl.insert(record_of("0077", kLen)) == 0);
      CHILD_EXPECT(7, transaction(kEnd) == 0);
      return 0;
    });
    ASSERT_EQ(transaction(c.here), 0);
    // The first change: an exclusive transaction holds the file from its
    // first use, a concurrent one from its first change.
    ASSERT_EQ(f.insert(record_of("0066", kLen)), 0);
    end_after_its_turn(child);
    EXPECT_EQ(contents(f), (Contents{"0010=.", "0020=.", "0030=.", "0066=.", "0077=."}));
    for (const char* k : {"0066", "0077"}) {
      ASSERT_EQ(f.read(5, k), 0);
      ASSERT_EQ(f.erase(), 0);
    }
  }
}

// Two transactions, each holding what the other wants next: an exclusive
// one's file, or a concurrent one's changed record. The cycle is found
// (on the server within its deadlock timeout, below the bound) and one of
// them fails with 78; the survivor's changes are all there, the victim's
// none.
TEST_F(TransactionsTest, TwoTransactionsWaitingForEachOtherEndInADeadlockOfOne) {
  using Step = std::function<int16_t(Client & f, Client & g)>;
  auto update = [](const char* key, const char* to) {
    return [=](Client& f, Client&) {
      const int16_t st = f.read(5, key);
      return st != 0 ? st : f.update(record_of(to, kLen));
    };
  };
  const struct {
    const char* what;
    int16_t begin;
    Step parent_first, child_first, parent_next, child_next;
    Contents f_parent_won, g_parent_won, f_child_won, g_child_won;
  } cases[] = {
      {"exclusive, over each other's file", kBegin,
       [](Client& f, Client&) { return f.insert(record_of("0040", kLen)); },
       [](Client&, Client& g) { return g.insert(record_of("0002", kLen)); },
       [](Client&, Client& g) { return g.insert(record_of("0001", kLen)); },
       [](Client& f, Client&) { return f.insert(record_of("0041", kLen)); },
       Contents{"0010=.", "0020=.", "0030=.", "0040=."}, Contents{"0001=."},
       Contents{"0010=.", "0020=.", "0030=.", "0041=."}, Contents{"0002=."}},
      {"concurrent, over each other's changed record", kBeginConcurrent, update("0010", "0010p"),
       update("0020", "0020c"), update("0020", "0020p"), update("0010", "0010c"),
       Contents{"0010=p", "0020=p", "0030=."}, Contents{}, Contents{"0010=c", "0020=c", "0030=."},
       Contents{}},
  };
  constexpr int kVictim = 100;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    veltrano_recman_set_lock_wait_ms(30000);  // the child's too: a fork keeps it
    Forked child([&](const Channel& ch) {
      Client f, g;
      CHILD_EXPECT(1, f.open("F.DAT") == 0 && g.open("G.DAT") == 0);
      CHILD_EXPECT(2, ch.wait());  // the parent holds its part
      CHILD_EXPECT(3, transaction(c.begin) == 0);
      CHILD_EXPECT(4, c.child_first(f, g) == 0);
      ch.signal();  // the child's part held here
      const int16_t st = c.child_next(f, g);
      if (st == 78) return transaction(kAbort) == 0 ? kVictim : 5;
      CHILD_EXPECT(6, st == 0);
      CHILD_EXPECT(7, transaction(kEnd) == 0);
      return 0;
    });
    ASSERT_EQ(transaction(c.begin), 0);
    ASSERT_EQ(c.parent_first(f, g), 0);
    child.channel().signal();
    ASSERT_TRUE(child.channel().wait());
    const int16_t st = c.parent_next(f, g);
    ASSERT_TRUE(st == 0 || st == 78) << st;
    ASSERT_EQ(transaction(st == 78 ? kAbort : kEnd), 0);
    const int child_result = child.join();
    ASSERT_TRUE(child_result == 0 || child_result == kVictim) << child_result;
    EXPECT_NE(st == 78, child_result == kVictim) << "exactly one of the two is failed";
    EXPECT_EQ(contents(f), st == 78 ? c.f_child_won : c.f_parent_won);
    EXPECT_EQ(contents(g), st == 78 ? c.g_child_won : c.g_parent_won);
    // The files as they were, for the next case.
    ASSERT_EQ(f.close(), 0);
    ASSERT_EQ(g.close(), 0);
    TearDown();
    SetUp();
  }
}

// The same cycle met by reads: an exclusive transaction's first read of a
// file takes the file, so two that read each other's file in turn wait for
// each other; the one that the server fails answers 78, as a write does.
TEST_F(TransactionsTest, ReadsOfTwoExclusiveTransactionsInACycleEndInADeadlockOfOne) {
  constexpr int kVictim = 100;
  Forked child([](const Channel& ch) {
    veltrano_recman_set_lock_wait_ms(30000);
    Client f, g;
    CHILD_EXPECT(1, f.open("F.DAT") == 0 && g.open("G.DAT") == 0);
    CHILD_EXPECT(2, ch.wait());  // the parent holds F.DAT
    CHILD_EXPECT(3, transaction(kBegin) == 0);
    CHILD_EXPECT(4, g.read(12, "") == 9);  // G.DAT, empty, held here
    ch.signal();
    const int16_t st = f.read(5, "0010");
    if (st == 78) return transaction(kAbort) == 0 ? kVictim : 5;
    CHILD_EXPECT(6, st == 0);
    CHILD_EXPECT(7, transaction(kEnd) == 0);
    return 0;
  });
  veltrano_recman_set_lock_wait_ms(30000);
  ASSERT_EQ(transaction(kBegin), 0);
  ASSERT_EQ(f.read(5, "0010"), 0);
  child.channel().signal();
  ASSERT_TRUE(child.channel().wait());
  const int16_t st = g.read(12, "");
  ASSERT_TRUE(st == 9 || st == 78) << st;
  ASSERT_EQ(transaction(st == 78 ? kAbort : kEnd), 0);
  const int child_result = child.join();
  ASSERT_TRUE(child_result == 0 || child_result == kVictim) << child_result;
  EXPECT_NE(st == 78, child_result == kVictim) << "exactly one of the two is failed";
}

// A stop ends the run unit's transaction with an abort; a child forked
// inside it has no part in it: its own session, and transactions of its own.
TEST_F(TransactionsTest, AStopAbortsTheTransactionAndAChildForkedInsideHasNoPartInIt) {
  ASSERT_EQ(transaction(kBegin), 0);
  change_both_files();
  Forked child([&](const Channel&) {
    Client cf, h;
    CHILD_EXPECT(1, cf.open("F.DAT") == 0);
    CHILD_EXPECT(2, contents(cf) == f_before);
    CHILD_EXPECT(3, transaction(kAbort) == 39);
    CHILD_EXPECT(4, h.create("H.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}})) == 0);
    CHILD_EXPECT(5, h.open("H.DAT") == 0);
    CHILD_EXPECT(6, transaction(kBegin) == 0);
    CHILD_EXPECT(7, h.insert(record_of("0009", kLen)) == 0);
    CHILD_EXPECT(8, transaction(kEnd) == 0);
    return 0;
  });
  EXPECT_EQ(child.join(), 0) << "the step of the child that failed";
  EXPECT_EQ(contents(f), f_after) << "the child's end ended nothing here";
  Client stopper;
  ASSERT_EQ(stopper.call(25, nullptr, 0, nullptr, 0), 0);
  veltrano_recman_restart();
  EXPECT_EQ(transaction(kEnd), 39);
  ASSERT_EQ(f.open("F.DAT"), 0);
  ASSERT_EQ(g.open("G.DAT"), 0);
  EXPECT_EQ(contents(f), f_before);
  EXPECT_EQ(contents(g), Contents{});
  Client h;
  ASSERT_EQ(h.open("H.DAT"), 0);
  EXPECT_EQ(contents(h), Contents{"0009=."});
  EXPECT_EQ(transaction(kBegin), 0) << "none left behind by the stop";
  EXPECT_EQ(transaction(kAbort), 0);
}

#ifdef VELTRANO_PG_SERVER_SCRIPT
// Ends every other session of the server's database (this process's store's
// among them), as a server restart or a network fault would.
void end_other_sessions() {
  auto* pg = veltrano::testing::PgServerEnvironment::server();
  ASSERT_NE(pg, nullptr);
  PGconn* conn = PQconnectdb(pg->socket_connection().c_str());
  ASSERT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
  PGresult* r = PQexec(conn,
                       "SELECT pg_terminate_backend(pid) FROM pg_stat_activity"
                       " WHERE datname = current_database() AND pid <> pg_backend_pid()"
                       " AND backend_type = 'client backend'");
  EXPECT_EQ(PQresultStatus(r), PGRES_TUPLES_OK) << PQerrorMessage(conn);
  PQclear(r);
  PQfinish(conn);
}

// Only a server store has a connection to lose.
TEST_F(TransactionsTest, ALostServerConnectionInsideAnswers95AndNothingOfTheTransactionIsApplied) {
  if (!on_server_store()) GTEST_SKIP() << "the LMDB store has no connection";
  ASSERT_EQ(transaction(kBegin), 0);
  change_both_files();
  end_other_sessions();
  EXPECT_EQ(f.insert(record_of("0050", kLen)), 95) << "the operation that finds it gone";
  EXPECT_EQ(g.read(5, "0001"), 3006) << "a block of the lost session";
  Client again;
  EXPECT_EQ(again.open("F.DAT"), 95) << "no new session inside the lost transaction";
  EXPECT_EQ(transaction(kEnd), 95);
  EXPECT_EQ(transaction(kEnd), 39);
  // The next open connects again and finds nothing of the transaction.
  ASSERT_EQ(f.open("F.DAT"), 0);
  ASSERT_EQ(g.open("G.DAT"), 0);
  EXPECT_EQ(contents(f), f_before);
  EXPECT_EQ(contents(g), Contents{});
  // A transaction on the new session, lost again and aborted: the abort
  // answers 0, nothing applied.
  ASSERT_EQ(transaction(kBeginConcurrent), 0);
  change_both_files();
  end_other_sessions();
  EXPECT_EQ(g.insert(record_of("0003", kLen)), 95);
  EXPECT_EQ(transaction(kAbort), 0);
  ASSERT_EQ(f.open("F.DAT"), 0);
  ASSERT_EQ(g.open("G.DAT"), 0);
  EXPECT_EQ(contents(f), f_before);
  EXPECT_EQ(contents(g), Contents{});
}
#endif

}  // namespace
}  // namespace veltrano::recman::testing
