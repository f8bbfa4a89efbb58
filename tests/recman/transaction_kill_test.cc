// A run unit's transactions across two files, the process killed at random
// instants (before the end, in the journal's writes, in the application to
// either file, after): afterwards both files open, every end that answered
// 0 left its change in both, and the one under way when the process died
// left it in both or in neither. Another process that reads the files all
// the while never sees one file changed without the other.
#include <poll.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <random>
#include <string>
#include <thread>

#include "tests/recman/forked.h"
#include "tests/recman/recman_client.h"

namespace veltrano::recman::testing {
namespace {

constexpr uint16_t kLen = 34;
constexpr int16_t kBegin = 19, kEnd = 20;

int16_t transaction(int16_t op) {
  Client none;
  return none.call(op, nullptr, 0, nullptr, 0);
}

std::string key_of(uint32_t n) {
  char text[9];
  std::snprintf(text, sizeof text, "%08u", n);
  return text;
}

// What the writer tells the parent, 4 bytes each: the number of the
// transaction it is about to end (kEnding) or that its end answered 0.
constexpr uint32_t kEnding = 1u << 31;

// Transactions from first on, each an insert of its number into both
// files, until the process is killed; told to the parent when tell.
int write_until_killed(const Channel& ch, uint32_t first, bool tell = true) {
  Client f, g;
  if (f.open("F.DAT") != 0 || g.open("G.DAT") != 0) return 1;
  for (uint32_t n = first;; ++n) {
    if (transaction(kBegin) != 0) return 2;
    if (f.insert(record_of(key_of(n), kLen)) != 0) return 3;
    if (g.insert(record_of(key_of(n), kLen)) != 0) return 4;
    const uint32_t ending = n | kEnding;
    if (tell) ch.send(&ending, sizeof ending);
    if (transaction(kEnd) != 0) return 5;
    if (tell) ch.send(&n, sizeof n);
  }
}

class TransactionKillTest : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    const std::vector<uint8_t> spec = file_spec(kLen, 1024, 1, {{1, 8, 0}});  // 8 digits, unique
    ASSERT_EQ(c.create("F.DAT", spec), 0);
    ASSERT_EQ(c.create("G.DAT", spec), 0);
  }
  Client c;
};

struct Outcomes {
  int rounds = 0;
  int killed_before_any_end = 0;  // no end begun since the last that answered
  int in_flight_applied = 0;      // the end under way: in both files
  int in_flight_not_applied = 0;  // the end under way: in neither
  int left_committed = 0;         // of which the next open finished the application
};

TEST_F(TransactionKillTest, EveryEndIsAppliedToBothFilesOrNeitherWhereverTheProcessDies) {
  std::mt19937 random(20270103);
  Outcomes seen;
  uint32_t next = 1;
  for (int durability : {VELTRANO_RECMAN_DURABILITY_PROCESS, VELTRANO_RECMAN_DURABILITY_SYNC}) {
    veltrano_recman_set_durability(durability);
    const int rounds = durability == VELTRANO_RECMAN_DURABILITY_SYNC ? 40 : 160;
    for (int round = 0; round < rounds; ++round) {
      SCOPED_TRACE(::testing::Message() << "durability " << durability << ", round " << round);
      const uint32_t first = next;
      uint32_t acknowledged = first - 1, ending = 0;
      {
        Forked writer([&](const Channel& ch) { return write_until_killed(ch, first); });
        // A few ends, then the kill at a random instant after the start of
        // one: before it, within it, or after it answered.
        const int ends = 1 + static_cast<int>(random() % 3);
        // Half the rounds aim at the end itself (tens of microseconds).
        const auto delay = std::chrono::microseconds(random() % (round % 2 ? 1500 : 150));
        for (int seen_ends = 0; seen_ends < ends;) {
          uint32_t message = 0;
          ASSERT_EQ(::read(writer.channel().in, &message, sizeof message),
                    static_cast<ssize_t>(sizeof message))
              << "the writer stopped: " << writer.join();
          if (message & kEnding) {
            ++seen_ends;
            ending = message & ~kEnding;
          } else {
            acknowledged = message;
          }
        }
        std::this_thread::sleep_for(delay);
        writer.kill();
        writer.join();
        // What the writer said before it died.
        uint32_t message = 0;
        while (::read(writer.channel().in, &message, sizeof message) ==
               static_cast<ssize_t>(sizeof message)) {
          if (message & kEnding) {
            ending = message & ~kEnding;
          } else {
            acknowledged = message;
          }
        }
      }
      // A journal left committed, which the next open finishes.
      for (const char* name : {"F.DAT-journal", "G.DAT-journal"}) {
        std::ifstream journal(file(name), std::ios::binary);
        char head[9] = {};
        if (journal.read(head, sizeof head) && head[8] == 'C') ++seen.left_committed;
      }
      Client f, g;
      ASSERT_EQ(f.open("F.DAT"), 0);
      ASSERT_EQ(g.open("G.DAT"), 0);
      for (uint32_t n = first; n <= acknowledged; ++n) {
        ASSERT_EQ(f.read(5, key_of(n)), 0) << n << " acknowledged";
        ASSERT_EQ(g.read(5, key_of(n)), 0) << n << " acknowledged";
      }
      const uint32_t open_end = acknowledged + 1;
      int16_t in_f = f.read(5, key_of(open_end)), in_g = g.read(5, key_of(open_end));
      // A server ends the dead writer's session on its own time: a COMMIT
      // that reached it may still be under way between the two reads. (On
      // LMDB the next opener has finished what was committed before it
      // reads.)
      for (int again = 0; on_server_store() && in_f != in_g && again < 300; ++again) {
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
        in_f = f.read(5, key_of(open_end));
        in_g = g.read(5, key_of(open_end));
      }
      ASSERT_EQ(in_f, in_g) << open_end << ": in one file and not the other";
      ASSERT_TRUE(in_f == 0 || in_f == 4) << in_f;
      if (ending != open_end) {
        EXPECT_EQ(in_f, 4) << open_end << ": applied without its end";
        ++seen.killed_before_any_end;
      } else if (in_f == 0) {
        ++seen.in_flight_applied;
      } else {
        ++seen.in_flight_not_applied;
      }
      EXPECT_EQ(f.read(5, key_of(open_end + 1)), 4);
      EXPECT_EQ(g.read(5, key_of(open_end + 1)), 4);
      next = open_end + 1;
      ++seen.rounds;
    }
  }
  std::printf(
      "rounds %d: killed before an end began %d, killed in or after an end not yet answered: "
      "applied %d (%d of them finished by the next open), not applied %d\n",
      seen.rounds, seen.killed_before_any_end, seen.in_flight_applied, seen.left_committed,
      seen.in_flight_not_applied);
  RecordProperty("rounds", seen.rounds);
  RecordProperty("in_flight_applied", seen.in_flight_applied);
  RecordProperty("in_flight_not_applied", seen.in_flight_not_applied);
  // The kills land on both sides of the commit.
  EXPECT_GT(seen.in_flight_applied, 0);
  EXPECT_GT(seen.in_flight_not_applied + seen.killed_before_any_end, 0);
}

// A reader of both files in another process while transactions end: when
// the first file it reads holds a transaction's change, the second holds
// it too (an application is never seen half done), in either order.
TEST_F(TransactionKillTest, AReaderNeverSeesOneFileChangedWithoutTheOther) {
  Forked writer([&](const Channel& ch) { return write_until_killed(ch, 1, false); });
  Client f, g;
  ASSERT_EQ(f.open("F.DAT"), 0);
  ASSERT_EQ(g.open("G.DAT"), 0);
  int looks = 0, found = 0;
  uint32_t last = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  while (std::chrono::steady_clock::now() < until) {
    // The newest number in the first file read, then the same in the other.
    Client& first = looks % 2 == 0 ? f : g;
    Client& second = looks % 2 == 0 ? g : f;
    ++looks;
    const int16_t st = first.read(13, "");  // get last
    if (st == 9) continue;
    ASSERT_EQ(st, 0);
    const uint32_t n = static_cast<uint32_t>(std::stoul(first.data.substr(0, 8)));
    ASSERT_EQ(second.read(5, key_of(n)), 0) << n << " in one file, not yet in the other";
    if (n != last) ++found;
    last = n;
  }
  writer.kill();
  EXPECT_EQ(writer.join(), 128 + SIGKILL) << "the writer stopped on its own";
  std::printf("looks %d, transactions seen %d\n", looks, found);
  EXPECT_GT(found, 10) << "the writer ended transactions while the reader looked";
}

}  // namespace
}  // namespace veltrano::recman::testing
