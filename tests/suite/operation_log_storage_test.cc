// The operation log's promises on each of its storages, from one table of
// cases: the mapped file and the table on a real PostgreSQL server (started
// by this program through scripts/pg-server). A storage that breaks a
// promise fails the same case as the other would.
#include <gtest/gtest.h>
#include <poll.h>
#include <sys/mman.h>

#include <algorithm>
#include <atomic>
#include <csignal>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "module/layouts/operation_log_record.h"
#include "suite/mapped_operation_log.h"
#include "suite/server_connection.h"
#include "suite/server_operation_log.h"
#include "tests/recman/forked.h"
#include "tests/suite/log_record.h"
#include "tests/suite/suite_world.h"
#include "tests/support/pg_server_environment.h"
#include "tests/support/stopped_backend.h"
#include "tests/support/tcp_forwarder.h"

namespace veltrano::suite {
namespace {

using recman::testing::Channel;
using recman::testing::Forked;
using veltrano::testing::PgServer;
using veltrano::testing::PgServerEnvironment;

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);

PgServer& server() {
  return *PgServerEnvironment::server();
}

std::string program_of(const OperationLog::Entry& entry) {
  return std::string(
      layouts::OperationLogRecordReader(entry.record.data()).program_name().trimmed());
}
uint64_t time_of(const OperationLog::Entry& entry) {
  return layouts::OperationLogRecordReader(entry.record.data()).start_time().get();
}

// The schema of the running test: every test has an installation of its own.
std::string schema_of_test() {
  const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
  std::string s = std::string("log_") + info->name();
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(std::isalnum(c) ? std::tolower(c) : '_');
  });
  return s.substr(0, 48);
}

enum class Storage { kMapped, kServer };

class LogStorageTest : public SuiteWorld, public ::testing::WithParamInterface<Storage> {
 protected:
  void SetUp() override {
    SuiteWorld::SetUp();
    if (GetParam() == Storage::kServer) VELTRANO_NEED_PG_SERVER();
    start();
  }

  // A new handle on the test's log, as another run unit or process has it.
  std::unique_ptr<OperationLog> make_log(Durability durability = Durability::kProcess) {
    if (GetParam() == Storage::kServer)
      return std::make_unique<ServerOperationLog>(server().socket_connection(), schema_of_test(),
                                                  "OPLOG.DAT", durability,
                                                  *veltrano::os::default_env());
    return std::make_unique<MappedOperationLog>(unit, settings(), *os::default_env());
  }

  std::vector<OperationLog::Entry> entries(bool newest_first = false) {
    std::vector<OperationLog::Entry> out;
    auto log = make_log();
    EXPECT_EQ(log->for_each(newest_first,
                            [&](const OperationLog::Entry& e) {
                              out.push_back(e);
                              return true;
                            }),
              0);
    return out;
  }
};

std::string storage_name(const ::testing::TestParamInfo<Storage>& info) {
  return info.param == Storage::kServer ? "Server" : "Mapped";
}

INSTANTIATE_TEST_SUITE_P(Storages, LogStorageTest,
                         ::testing::Values(Storage::kMapped, Storage::kServer), storage_name);

TEST_P(LogStorageTest, ANewLogHasNoRecordsAndKeepsThemInTheOrderOfTheAppends) {
  EXPECT_TRUE(entries().empty()) << "no log yet: no records";
  auto log = make_log();
  ASSERT_EQ(log->create(), 0);
  ASSERT_EQ(log->create(), 0) << "the second time it is there";
  EXPECT_TRUE(entries().empty());
  // The clock goes backwards on purpose: the order is that of the appends.
  const uint64_t times[] = {9300500, 9300100, 9300100, 9000000};
  for (uint64_t t : times) {
    LogRecord record = log_record("Kovia03", t);
    ASSERT_EQ(log->append(record.data()), 0);
  }
  auto all = entries();
  ASSERT_EQ(all.size(), 4u);
  for (std::size_t i = 0; i < 4; ++i) EXPECT_EQ(time_of(all[i]), times[i]) << i;
  for (std::size_t i = 1; i < 4; ++i) EXPECT_LT(all[i - 1].sequence, all[i].sequence);
  auto newest = entries(true);
  ASSERT_EQ(newest.size(), 4u);
  EXPECT_EQ(newest.front().sequence, all.back().sequence);
  EXPECT_EQ(newest.back().sequence, all.front().sequence);
  // A reader that stops early sees the newest only.
  std::vector<uint64_t> seen;
  log->for_each(true, [&](const OperationLog::Entry& e) {
    seen.push_back(time_of(e));
    return seen.size() < 2;
  });
  EXPECT_EQ(seen, (std::vector<uint64_t>{9000000, 9300100}));
}

TEST_P(LogStorageTest, TheRecordsOfTwoProcessesWritingAtOnceAreAllSeenByBoth) {
  ASSERT_EQ(make_log()->create(), 0);
  constexpr int kWriters = 2, kEach = 700;  // more than a read's page
  std::vector<std::unique_ptr<Forked>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<Forked>([&, w](const Channel& ch) {
      ch.wait();
      auto log = make_log();
      for (int i = 0; i < kEach; ++i) {
        LogRecord record = log_record("Writer" + std::to_string(w), static_cast<uint64_t>(i));
        if (log->append(record.data()) != 0) return 1;
      }
      // Each sees the other's records once both are done.
      ch.signal();
      ch.wait();
      uint64_t count = 0;
      log->for_each(false, [&](const OperationLog::Entry&) {
        ++count;
        return true;
      });
      return count == kWriters * kEach ? 0 : 2;
    }));
  }
  for (auto& w : writers) w->channel().signal();  // all at once
  for (auto& w : writers) ASSERT_TRUE(w->channel().wait());
  for (auto& w : writers) w->channel().signal();
  for (auto& w : writers) EXPECT_EQ(w->join(), 0);

  auto all = entries();
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kWriters * kEach));
  std::map<std::string, uint64_t> next_time;
  for (std::size_t i = 0; i < all.size(); ++i) {
    if (i > 0) {
      ASSERT_LT(all[i - 1].sequence, all[i].sequence);
    }
    uint64_t& expected = next_time[program_of(all[i])];
    ASSERT_EQ(time_of(all[i]), expected) << program_of(all[i]) << " in its own order";
    expected = time_of(all[i]) + 1;
  }
  EXPECT_EQ(next_time.size(), static_cast<std::size_t>(kWriters));
}

// A writer killed with SIGKILL at a moment it does not choose, right after
// a record it was told is kept: every such record is there, in its order.
TEST_P(LogStorageTest, AWriterKilledRightAfterAnAcknowledgedRecordLosesNothing) {
  for (const Durability durability : {Durability::kProcess, Durability::kSync}) {
    SCOPED_TRACE(durability == Durability::kSync ? "sync" : "process");
    const uint64_t before = entries().size();
    void* page = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* acknowledged = new (page) std::atomic<uint64_t>(0);
    constexpr uint64_t kFailed = ~uint64_t{0};
    Forked writer([&](const Channel& ch) {
      auto log = make_log(durability);
      for (uint64_t i = 0;; ++i) {
        LogRecord record = log_record("Writer", i);
        if (log->append(record.data()) != 0) {
          acknowledged->store(kFailed);  // ends the parent's wait
          return 1;
        }
        acknowledged->fetch_add(1);
        // The first kill comes right after an acknowledged record.
        if (i == 20) {
          ch.signal();
          ch.wait();
        }
      }
    });
    // Once right after the 21st record, or else mid-stream.
    ASSERT_TRUE(writer.channel().wait());
    const bool at_once = durability == Durability::kProcess;
    if (!at_once) {
      writer.channel().signal();
      while (acknowledged->load() < 60) std::this_thread::yield();
    }
    writer.kill();
    EXPECT_EQ(writer.join(), 128 + SIGKILL);
    const uint64_t told = acknowledged->load();
    ::munmap(page, sizeof(uint64_t));
    ASSERT_NE(told, kFailed) << "an append failed";
    if (at_once) {
      EXPECT_EQ(told, 21u);
    }
    auto all = entries();
    ASSERT_GE(all.size(), before + told);
    EXPECT_LE(all.size(), before + told + 1) << "at most the record under way besides";
    for (uint64_t i = 0; i < all.size() - before; ++i) ASSERT_EQ(time_of(all[before + i]), i);
  }
}

TEST_P(LogStorageTest, PruneDropsOnlyTheOldestRecordsAndWritersGoOnAfterThem) {
  auto log = make_log();
  // January's records, then June's, then one of January again (a clock set
  // back): the last stays, as it comes after June's.
  std::vector<LogRecord> records;
  constexpr uint64_t kJanuary = 60, kJune = 30;
  for (uint64_t i = 0; i < kJanuary; ++i) records.push_back(log_record("Old", i, 20240115));
  for (uint64_t i = 0; i < kJune; ++i) records.push_back(log_record("New", i, 20240601));
  records.push_back(log_record("Late", 0, 20240116));
  for (const LogRecord& r : records) ASSERT_EQ(log->append(r.data()), 0);
  OperationLog::Pruned pruned;
  ASSERT_EQ(log->prune_before(log_stamp("2024-03-01"), &pruned), 0);
  auto all = entries();
  // The mapped file drops whole segments only; the server every old record.
  const uint64_t dropped = records.size() - all.size();
  EXPECT_EQ(pruned.records, dropped);
  EXPECT_LE(dropped, kJanuary);
  if (GetParam() == Storage::kServer) {
    EXPECT_EQ(dropped, kJanuary);
  }
  for (std::size_t i = 0; i < all.size(); ++i)
    EXPECT_EQ(0, std::memcmp(all[i].record.data(), records[dropped + i].data(), records[0].size()))
        << i;
  EXPECT_EQ(program_of(all.back()), "Late");
  // Again: nothing more goes, June's records stand before the rest.
  ASSERT_EQ(log->prune_before(log_stamp("2024-03-01"), &pruned), 0);
  EXPECT_EQ(pruned.records, 0u);
  LogRecord next = log_record("Next", 1, 20240602);
  ASSERT_EQ(make_log()->append(next.data()), 0);
  auto after = entries(true);
  ASSERT_EQ(after.size(), all.size() + 1);
  EXPECT_EQ(program_of(after.front()), "Next");
  EXPECT_GT(after.front().sequence, all.back().sequence);
}

TEST_P(LogStorageTest, AnImportedLogKeepsItsOrderAfterTheRecordsThatWereThere) {
  auto log = make_log();
  LogRecord mine = log_record("Mine", 1);
  ASSERT_EQ(log->append(mine.data()), 0);
  // A mapped log of another installation (an LMDB installation moving to
  // the server, or a backup's copy).
  testing::TemporaryFolder other("veltrano-other-log");
  MappedOperationLog source(unit, settings(), *os::default_env(), other.path() / "OPLOG.DAT");
  for (uint64_t i = 0; i < 5; ++i) {
    LogRecord record = log_record("Theirs", i);
    ASSERT_EQ(source.append(record.data()), 0);
  }
  uint64_t copied = 0;
  ASSERT_EQ(copy_log_records(source, *log, &copied), 0);
  EXPECT_EQ(copied, 5u);
  auto all = entries();
  ASSERT_EQ(all.size(), 6u);
  EXPECT_EQ(program_of(all[0]), "Mine");
  for (uint64_t i = 0; i < 5; ++i) {
    EXPECT_EQ(program_of(all[i + 1]), "Theirs");
    EXPECT_EQ(time_of(all[i + 1]), i);
  }
  // The source is left as it was.
  uint64_t left = 0;
  source.for_each(false, [&](const OperationLog::Entry&) { return ++left, true; });
  EXPECT_EQ(left, 5u);
}

// The server's own cases: what a table shared by many installations and
// machines must keep apart, and a server that goes away.
class ServerLogTest : public SuiteWorld {
 protected:
  void SetUp() override {
    SuiteWorld::SetUp();
    VELTRANO_NEED_PG_SERVER();
    // Connects that try once, whatever an installation's start-up in this
    // process set (tests/callers/outage_test.cc has logs that wait).
    veltrano_recman_set_server_reconnect_ms(0);
  }
  std::unique_ptr<ServerOperationLog> make_log(const std::string& schema,
                                               const std::string& name = "OPLOG.DAT") {
    return std::make_unique<ServerOperationLog>(server().socket_connection(), schema, name,
                                                Durability::kProcess, *veltrano::os::default_env());
  }
  static std::vector<std::string> programs(OperationLog& log) {
    std::vector<std::string> out;
    EXPECT_EQ(log.for_each(false,
                           [&](const OperationLog::Entry& e) {
                             out.push_back(program_of(e));
                             return true;
                           }),
              0);
    return out;
  }
};

TEST_F(ServerLogTest, InstallationsAndLogsOfOneServerKeepTheirOwnRecords) {
  const std::string base = schema_of_test().substr(0, 40);
  struct Case {
    std::string schema, name, program;
  };
  const Case cases[] = {
      {base + "_a", "OPLOG.DAT", "First"},
      {base + "_b", "OPLOG.DAT", "Second"},
      {base + "_a", "OTHER.DAT", "Third"},
  };
  for (const Case& c : cases) {
    LogRecord record = log_record(c.program, 1);
    ASSERT_EQ(make_log(c.schema, c.name)->append(record.data()), 0) << c.program;
  }
  for (const Case& c : cases) {
    auto log = make_log(c.schema, c.name);
    EXPECT_EQ(programs(*log), std::vector<std::string>{c.program}) << c.schema << " " << c.name;
  }
}

TEST_F(ServerLogTest, TheInstallationsStoreChoosesTheLogsStorage) {
  Settings on_disk = Settings::defaults(dir);
  Settings on_server = on_disk;
  on_server.store = StoreKind::kPostgresql;
  on_server.connection = server().socket_connection();
  on_server.schema = schema_of_test();
  LogRecord record = log_record("Chosen", 1);
  ASSERT_EQ(open_operation_log(unit, on_server, *os::default_env())->append(record.data()), 0);
  EXPECT_FALSE(std::filesystem::exists(dir / "OPLOG.DAT")) << "nothing on this machine";
  EXPECT_EQ(programs(*make_log(schema_of_test())), std::vector<std::string>{"Chosen"});
  EXPECT_NE(open_operation_log(unit, on_server, *os::default_env())->where().find(schema_of_test()),
            std::string::npos);
  start();
  ASSERT_EQ(open_operation_log(unit, on_disk, *os::default_env())->append(record.data()), 0);
  EXPECT_TRUE(std::filesystem::exists(dir / "OPLOG.DAT"));
  EXPECT_EQ(programs(*make_log(schema_of_test())).size(), 1u);
}

TEST_F(ServerLogTest, ASchemaNameThatIsNotAPlainIdentifierIsRefusedBeforeAnySql) {
  const std::string names[] = {"",
                               "Upper",
                               "9lives",
                               "a-b",
                               "x\"; DROP SCHEMA public; --",
                               "pg_catalog",
                               "a b",
                               std::string(64, 'a')};
  for (const std::string& name : names) {
    auto log = make_log(name);
    LogRecord record = log_record("Kovia03", 1);
    EXPECT_EQ(log->append(record.data()), 11) << name;
    EXPECT_EQ(log->create(), 11) << name;
  }
  // The log's name and the records are values: any bytes go.
  auto log = make_log(schema_of_test(), "it's \"quoted\"; --");
  LogRecord record = log_record("O'Brien\"", 1);
  ASSERT_EQ(log->append(record.data()), 0);
  EXPECT_EQ(programs(*log), std::vector<std::string>{"O'Brien\""});
}

// A server that refuses the log's session (here: the loopback port without
// the password file) answers 95 with the server's reason, every time, and
// nothing is kept.
TEST_F(ServerLogTest, ARefusedSessionAnswers95WithTheServersReason) {
  std::string refused = server().tcp_connection();
  refused = refused.substr(0, refused.find(" passfile=")) + " passfile=/nonexistent";
  ServerOperationLog log(refused, schema_of_test(), "OPLOG.DAT", Durability::kProcess,
                         *veltrano::os::default_env());
  LogRecord record = log_record("Refused", 1);
  for (int attempt = 0; attempt < 2; ++attempt) {
    EXPECT_EQ(log.append(record.data()), 95) << "attempt " << attempt;
    EXPECT_NE(log.message().find("password"), std::string::npos) << log.message();
  }
  EXPECT_EQ(programs(*make_log(schema_of_test())), std::vector<std::string>{});
}

// A session that broke (the server ended it, as when the network drops
// it) under a record: the record goes again on a new session and is kept,
// once.
TEST_F(ServerLogTest, ASessionThatBrokeIsOpenedAgainAndTheRecordUnderWayKeptOnce) {
  auto log = make_log(schema_of_test());
  LogRecord before = log_record("Before", 1);
  ASSERT_EQ(log->append(before.data()), 0);
  {
    std::unique_ptr<pg::Connection> admin;
    ASSERT_EQ(
        pg::Connection::open(*veltrano::os::default_env(), server().socket_connection(), &admin),
        recman::Status::kSuccess);
    pg::Result r;
    ASSERT_EQ(admin->exec("SELECT count(pg_terminate_backend(pid)) FROM pg_stat_activity"
                          " WHERE application_name = 'veltrano operation log'",
                          &r),
              recman::Status::kSuccess);
    ASSERT_EQ(pg::int8_at(r.get(), 0, 0), 1);
  }
  LogRecord under_way = log_record("UnderWay", 2);
  EXPECT_EQ(log->append(under_way.data()), 0);
  LogRecord after = log_record("After", 3);
  EXPECT_EQ(log->append(after.data()), 0);
  EXPECT_EQ(programs(*log), (std::vector<std::string>{"Before", "UnderWay", "After"}));
}

// An immediate shutdown cuts the log's session without a word from the
// server (libpq's own failure, no SQLSTATE): that is a lost session, not a
// server error, so the record under way goes again once the server is back,
// and is kept once.
TEST_F(ServerLogTest, AnImmediateShutdownIsALostSessionAndTheRecordUnderWayIsKeptOnce) {
  // Durable at its acknowledgement: the immediate shutdown keeps what was
  // acknowledged before it.
  auto log = std::make_unique<ServerOperationLog>(server().socket_connection(), schema_of_test(),
                                                  "OPLOG.DAT", Durability::kSync,
                                                  *veltrano::os::default_env());
  LogRecord before = log_record("Before", 1);
  ASSERT_EQ(log->append(before.data()), 0);
  server().stop(/*immediate=*/true);
  ASSERT_TRUE(server().start()) << server().reason();
  LogRecord under_way = log_record("UnderWay", 2);
  EXPECT_EQ(log->append(under_way.data()), 0);
  EXPECT_EQ(programs(*log), (std::vector<std::string>{"Before", "UnderWay"}));
}

// A server that stops answering while the log appends: the path to it frozen
// (the test's forwarder stopped), or the server's process that serves the
// log's session stopped. The append answers within its bound: 95, or 0 when
// its second try reached a fresh session; once the server answers again the
// next append is kept, and every acknowledged record is there once. (A
// record that answered 95 may still reach the server when the path thaws:
// it is there at most once.)
TEST_F(ServerLogTest, AnAppendToAServerThatStopsAnsweringAnswersWithinItsBound) {
  enum Frozen { kPath, kServerProcess };
  const struct {
    Frozen frozen;
    const char* what;
  } cases[] = {{kPath, "path"}, {kServerProcess, "server process"}};
  int n = 0;
  for (const auto& k : cases) {
    SCOPED_TRACE(k.what);
    const std::string schema = schema_of_test() + "_" + std::to_string(n++);
    veltrano::testing::TcpForwarder path(server().port());
    const std::string connection = k.frozen == kPath
                                       ? server().tcp_connection_on(std::to_string(path.port()))
                                       : server().socket_connection();
    ASSERT_EQ(ServerOperationLog(connection, schema, "OPLOG.DAT", Durability::kProcess,
                                 *veltrano::os::default_env())
                  .create(),
              0);
    Forked child([&](const Channel& ch) {
      const veltrano_recman_server_bounds bounds = {1500, 0, 0, 0};
      veltrano_recman_set_server_bounds(&bounds);
      ServerOperationLog log(connection, schema, "OPLOG.DAT", Durability::kProcess,
                             *veltrano::os::default_env());
      LogRecord first = log_record("First", 1);
      if (log.append(first.data()) != 0) return 1;
      ch.signal();
      if (!ch.wait()) return 2;  // frozen now
      LogRecord frozen = log_record("Frozen", 2);
      const int16_t st = static_cast<int16_t>(log.append(frozen.data()).code());
      ch.send(&st, sizeof st);
      if (!ch.wait()) return 3;  // answering again
      LogRecord after = log_record("After", 3);
      return log.append(after.data()) == 0 ? 0 : 4;
    });
    ASSERT_TRUE(child.channel().wait());
    veltrano::testing::StoppedBackend stopped;  // woken at the end whatever becomes of the case
    if (k.frozen == kPath) {
      path.freeze();
    } else {
      std::string why;
      ASSERT_TRUE(stopped.stop(server().socket_connection(), "veltrano operation log", &why))
          << why;
    }
    child.channel().signal();
    int16_t st = -1;
    pollfd answer = {child.channel().in, POLLIN, 0};
    // A generous hang check: the bound is 1.5 s, its second try's connect 10 s at most.
    ASSERT_EQ(::poll(&answer, 1, 40000), 1) << "no answer within its bound";
    ASSERT_EQ(::read(child.channel().in, &st, sizeof st), static_cast<ssize_t>(sizeof st));
    EXPECT_TRUE(st == 95 || st == 0) << st;
    if (k.frozen == kPath) path.thaw();
    stopped.wake();
    child.channel().signal();
    EXPECT_EQ(child.join(), 0) << "the child's failed step";
    ServerOperationLog log(server().socket_connection(), schema, "OPLOG.DAT", Durability::kProcess,
                           *veltrano::os::default_env());
    std::vector<std::string> kept = programs(log);
    EXPECT_LE(std::count(kept.begin(), kept.end(), "Frozen"), 1);
    if (st != 0) std::erase(kept, "Frozen");
    EXPECT_EQ(kept, (st == 0 ? std::vector<std::string>{"First", "Frozen", "After"}
                             : std::vector<std::string>{"First", "After"}));
  }
}

// A restart of the server under four writers at once: every record that
// was acknowledged is in the log exactly once, none lost and none twice
// (a record whose session broke after the server kept it goes again, and
// its second insert does nothing).
TEST_F(ServerLogTest, AServerRestartUnderFourWritersKeepsEveryAcknowledgedRecordOnce) {
  constexpr int kWriters = 4, kMostRecords = 20000, kRestartAt = 40;
  const std::string schema = schema_of_test();
  ASSERT_EQ(make_log(schema)->create(), 0);
  std::vector<std::unique_ptr<recman::testing::Forked>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(
        std::make_unique<recman::testing::Forked>([&, w](const recman::testing::Channel& ch) {
          auto log = make_log(schema);
          const std::string program = "Writer" + std::to_string(w);
          std::vector<int> acknowledged;
          // Appends go on, one a millisecond, through the restart and a few
          // past the parent's word that the server is back.
          int after_word = -1;
          for (int i = 1; i <= kMostRecords && after_word != 0; ++i) {
            if (i == kRestartAt) ch.signal();  // the parent restarts the server meanwhile
            LogRecord record = log_record(program, static_cast<uint64_t>(i));
            if (log->append(record.data()) == 0) acknowledged.push_back(i);
            pollfd word = {ch.in, POLLIN, 0};
            if (after_word < 0 && ::poll(&word, 1, 0) == 1) after_word = 20;
            if (after_word > 0) --after_word;
            ::usleep(1000);
          }
          acknowledged.push_back(0);
          ch.send(acknowledged.data(), acknowledged.size() * sizeof(int));
          const int appended = acknowledged.size() > 1 ? acknowledged[acknowledged.size() - 2] : 0;
          return static_cast<int>(acknowledged.size()) == appended + 1 ? 0 : 1;
        }));
  }
  for (auto& w : writers) ASSERT_TRUE(w->channel().wait());
  server().stop();
  ASSERT_TRUE(server().start()) << server().reason();
  for (auto& w : writers) w->channel().signal();
  std::map<std::string, std::vector<uint64_t>> acknowledged;
  int lost = 0;
  for (int w = 0; w < kWriters; ++w) {
    const recman::testing::Channel& ch = writers[static_cast<std::size_t>(w)]->channel();
    for (int i; ::read(ch.in, &i, sizeof i) == static_cast<ssize_t>(sizeof i) && i != 0;)
      acknowledged["Writer" + std::to_string(w)].push_back(static_cast<uint64_t>(i));
    if (writers[static_cast<std::size_t>(w)]->join() != 0) ++lost;
  }
  EXPECT_EQ(lost, 0) << "writers with records not acknowledged (lost over the restart)";
  std::map<std::string, std::vector<uint64_t>> kept;
  ASSERT_EQ(make_log(schema)->for_each(false,
                                       [&](const OperationLog::Entry& e) {
                                         kept[program_of(e)].push_back(time_of(e));
                                         return true;
                                       }),
            0);
  for (auto& [program, times] : kept) std::sort(times.begin(), times.end());
  EXPECT_EQ(kept, acknowledged) << "each acknowledged record once";
}

// A log table made before its records had an identity gets it at its
// first open: its records stay, new ones are kept once each.
TEST_F(ServerLogTest, ATableMadeBeforeTheRecordsIdentityGetsItAtItsFirstOpen) {
  const std::string schema = schema_of_test();
  const std::string table = "\"" + schema + "\".veltrano_operation_log";
  LogRecord old = log_record("Older", 1);
  {
    std::unique_ptr<pg::Connection> admin;
    ASSERT_EQ(
        pg::Connection::open(*veltrano::os::default_env(), server().socket_connection(), &admin),
        recman::Status::kSuccess);
    ASSERT_EQ(admin->exec("CREATE SCHEMA \"" + schema + "\""), recman::Status::kSuccess);
    ASSERT_EQ(admin->exec("CREATE TABLE " + table +
                          " (log text NOT NULL, seq bigint GENERATED ALWAYS AS IDENTITY,"
                          " started text NOT NULL, record bytea NOT NULL, PRIMARY KEY (log, seq))"),
              recman::Status::kSuccess);
    ASSERT_EQ(admin->exec("INSERT INTO " + table + " (log, started, record) VALUES ($1, $2, $3)",
                          pg::Params().text("OPLOG.DAT").text("x").bytes(old.data(), old.size())),
              recman::Status::kSuccess);
  }
  auto log = make_log(schema);
  LogRecord record = log_record("Newer", 2);
  ASSERT_EQ(log->append(record.data()), 0);
  EXPECT_EQ(programs(*log), (std::vector<std::string>{"Older", "Newer"}));
  // The identity is unique: the same writer's record again is not kept twice.
  std::unique_ptr<pg::Connection> admin;
  ASSERT_EQ(
      pg::Connection::open(*veltrano::os::default_env(), server().socket_connection(), &admin),
      recman::Status::kSuccess);
  pg::Result r;
  ASSERT_EQ(admin->exec("INSERT INTO " + table +
                            " (log, started, record, writer, wseq)"
                            " SELECT log, started, record, writer, wseq FROM " +
                            table + " WHERE writer IS NOT NULL ON CONFLICT DO NOTHING",
                        &r),
            recman::Status::kSuccess);
  EXPECT_STREQ(PQcmdTuples(r.get()), "0");
  EXPECT_EQ(programs(*log), (std::vector<std::string>{"Older", "Newer"}));
}

TEST_F(ServerLogTest, RecordsAcknowledgedBeforeTheServerRestartsAreThereAfterIt) {
  LogRecord record = log_record("Kept", 1);
  ASSERT_EQ(make_log(schema_of_test())->append(record.data()), 0);
  {
    auto gone = make_log(schema_of_test());
    server().stop();
    EXPECT_EQ(gone->append(record.data()), 95) << "no server";
  }
  ASSERT_TRUE(server().start()) << server().reason();
  // The new server's port is in the new connection string.
  auto log = make_log(schema_of_test());
  EXPECT_EQ(programs(*log), std::vector<std::string>{"Kept"});
  EXPECT_EQ(log->append(record.data()), 0);
}

}  // namespace
}  // namespace veltrano::suite
