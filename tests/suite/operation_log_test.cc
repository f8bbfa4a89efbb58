// The operation log and Smena04, its file-access program, on the real record
// manager.
#include "suite/mapped_operation_log.h"

#include <gtest/gtest.h>

#include "tests/support/fork_only.h"
#if VELTRANO_TESTS_HAVE_FORK
#include <sys/mman.h>

#include "tests/recman/forked.h"
#endif

#include <atomic>
#include <csignal>
#include <cstring>
#include <fstream>
#include <functional>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "module/layouts/common_area.h"
#include "module/layouts/digit_field.h"
#include "module/layouts/file_spec.h"
#include "module/layouts/operation_log_record.h"
#include "suite/btrv_handle.h"
#include "tests/suite/log_record.h"
#include "tests/suite/suite_world.h"
#include "tests/support/fault_env.h"
#include "veltrano/runtime.h"

namespace veltrano::suite {
namespace {

#if VELTRANO_TESTS_HAVE_FORK
using recman::testing::Channel;
using recman::testing::Forked;
#endif

class OperationLogTest : public SuiteWorld {
 protected:
  // Smena04 as step 36 of the standard flow calls it.
  void smena04(LogRecord& record, char (&status)[7], const char* operation = "00002") {
    std::string common(layouts::CommonArea::kSize, ' ');
    char op[5], key_number[4], open_mode[3], log_key[60];
    std::memcpy(op, operation, 5);
    std::memcpy(key_number, "0000", 4);
    std::memcpy(open_mode, "000", 3);
    std::memset(log_key, 0, sizeof log_key);
    void* argv[] = {common.data(), op, record.data(), log_key, status, key_number, open_mode};
    veltrano_call("Smena04", 7, argv);
    EXPECT_EQ(std::string(op, 5), operation);
  }

  std::vector<OperationLog::Entry> entries(bool newest_first = false,
                                           OperationLog::Skipped* skipped = nullptr) {
    std::vector<OperationLog::Entry> out;
    MappedOperationLog log(unit, settings(), *os::default_env());
    EXPECT_EQ(log.for_each(
                  newest_first,
                  [&](const OperationLog::Entry& e) {
                    out.push_back(e);
                    return true;
                  },
                  skipped),
              0);
    return out;
  }

  static std::string program_of(OperationLog::Entry entry) {
    return std::string(layouts::OperationLogRecord(entry.record.data()).program_name().trimmed());
  }
  static uint64_t time_of(OperationLog::Entry entry) {
    return layouts::OperationLogRecord(entry.record.data()).start_time().get();
  }

  // Back to no log and no error log, for the next case of a table.
  void start_again();
  std::size_t said(const std::string& what) const;

  // Segments of 8192 bytes: 23 frames each, so a few records fill several.
  static constexpr uint64_t kSmallSegment = 8192;
  static constexpr uint64_t kFramesPerSmallSegment = kSmallSegment / MappedOperationLog::kFrameSize;
};

TEST_F(OperationLogTest, Smena04InsertsInInsertionOrderAndNeverChangesTheStatus) {
  start();
  EXPECT_FALSE(std::filesystem::exists(dir / "OPLOG.DAT"));
  EXPECT_TRUE(entries().empty()) << "no file, no records";
  // The clock goes backwards on purpose: the order is that of the inserts.
  const uint64_t times[] = {9300500, 9300100, 9300100, 9000000};
  for (int i = 0; i < 4; ++i) {
    LogRecord record = log_record("Kovia0" + std::to_string(i + 3), times[i]);
    LogRecord copy = record;
    char status[7];
    std::memcpy(status, i == 2 ? "0000084" : "0000005", 7);
    smena04(record, status);
    EXPECT_EQ(std::string(status, 7), i == 2 ? "0000084" : "0000005");
    EXPECT_EQ(record, copy);
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "OPLOG.DAT")) << "created on first use";
  auto all = entries();
  ASSERT_EQ(all.size(), 4u);
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(all[i].sequence, static_cast<uint64_t>(i + 1));
    EXPECT_EQ(layouts::OperationLogRecord(all[i].record.data()).program_name().trimmed(),
              "Kovia0" + std::to_string(i + 3));
    EXPECT_EQ(layouts::OperationLogRecord(all[i].record.data()).start_time().get(), times[i]);
  }
  auto newest = entries(true);
  ASSERT_EQ(newest.size(), 4u);
  EXPECT_EQ(newest[0].sequence, 4u);

  LogRecord ignored = log_record("Kovia09", 1);
  char status[7] = {'0', '0', '0', '0', '0', '0', '0'};
  smena04(ignored, status, "00005");
  EXPECT_EQ(entries().size(), 4u) << "only inserts are kept";
}

TEST_F(OperationLogTest, TwoWritersKeepOneSequenceWithoutGaps) {
  start();
  // Two run units' logs on one file, taking turns: each learns the other's
  // inserts through the duplicate key and goes on after them.
  MappedOperationLog first(unit, settings(), *os::default_env());
  MappedOperationLog second(unit, settings(), *os::default_env());
  for (int i = 0; i < 6; ++i) {
    LogRecord record = log_record(i % 3 == 0 ? "First" : "Second", static_cast<uint64_t>(i));
    ASSERT_EQ((i % 3 == 0 ? first : second).append(record.data()), 0) << i;
  }
  auto all = entries();
  ASSERT_EQ(all.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(all[i].sequence, static_cast<uint64_t>(i + 1));
    EXPECT_EQ(layouts::OperationLogRecord(all[i].record.data()).start_time().get(),
              static_cast<uint64_t>(i));
  }
}

TEST_F(OperationLogTest, ARecordThatCannotBeKeptIsReported) {
  start([](Settings& s) { s.operation_log_file = "NO-SUCH-FOLDER\\OPLOG.DAT"; });
  LogRecord record = log_record("Kovia03", 1);
  char status[7] = {'0', '0', '0', '0', '0', '0', '4'};
  ::testing::internal::CaptureStderr();
  smena04(record, status);
  std::string err = ::testing::internal::GetCapturedStderr();
  EXPECT_NE(err.find("Smena04: operation 2 (insert) into the operation log NO-SUCH-FOLDER"),
            std::string::npos)
      << err;
  EXPECT_EQ(std::string(status, 7), "0000004");
  EXPECT_NE(read(dir / "error.log").find("the record is lost"), std::string::npos);
  // Counted, so that the caller's caller learns that the call failed.
  EXPECT_EQ(installation->lost_log_records(), 1u);
  ::testing::internal::CaptureStderr();
  smena04(record, status);
  ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(installation->lost_log_records(), 2u);
}

#if VELTRANO_TESTS_HAVE_FORK
TEST_F(OperationLogTest, SeveralProcessesAppendAtOnceAndEachRecordIsKeptOnce) {
  start();
  {
    MappedOperationLog creator(unit, settings(), *os::default_env(), kSmallSegment);
    ASSERT_EQ(creator.create(), 0);
  }
  constexpr int kWriters = 4, kEach = 300;
  std::vector<std::unique_ptr<Forked>> writers;
  for (int w = 0; w < kWriters; ++w) {
    writers.push_back(std::make_unique<Forked>([&, w](const Channel& ch) {
      ch.wait();
      MappedOperationLog log(unit, settings(), *os::default_env());
      for (int i = 0; i < kEach; ++i) {
        LogRecord record = log_record("Writer" + std::to_string(w), static_cast<uint64_t>(i));
        if (log.append(record.data()) != 0) return 1;
      }
      return 0;
    }));
  }
  for (auto& w : writers) w->channel().signal();  // all at once
  for (auto& w : writers) EXPECT_EQ(w->join(), 0);

  OperationLog::Skipped skipped;
  auto all = entries(false, &skipped);
  ASSERT_EQ(all.size(), static_cast<std::size_t>(kWriters * kEach));
  EXPECT_EQ(skipped.holes, 0u);
  EXPECT_EQ(skipped.damaged, 0u);
  // One sequence without gaps or repeats, and each writer's records in its
  // own order.
  std::map<std::string, uint64_t> next_time;
  for (std::size_t i = 0; i < all.size(); ++i) {
    EXPECT_EQ(all[i].sequence, i + 1);
    uint64_t& expected = next_time[program_of(all[i])];
    EXPECT_EQ(time_of(all[i]), expected) << program_of(all[i]);
    expected = time_of(all[i]) + 1;
  }
  EXPECT_EQ(next_time.size(), static_cast<std::size_t>(kWriters));
  auto newest = entries(true);
  ASSERT_EQ(newest.size(), all.size());
  EXPECT_EQ(newest.front().sequence, all.back().sequence);
  EXPECT_EQ(newest.back().sequence, 1u);
}
#else
VELTRANO_SKIPPED_WITHOUT_FORK(OperationLogTest, SeveralProcessesAppendAtOnceAndEachRecordIsKeptOnce)
#endif

#if VELTRANO_TESTS_HAVE_FORK
TEST_F(OperationLogTest, AWriterKilledBetweenItsSlotAndItsFrameLeavesAHoleThatReadersSkip) {
  start();
  MappedOperationLog log(unit, settings(), *os::default_env());
  LogRecord first = log_record("Before", 1);
  ASSERT_EQ(log.append(first.data()), 0);
  // The child takes its slot through the log its parent opened.
  Forked dying([&](const Channel& ch) {
    uint64_t taken[2] = {0, static_cast<uint64_t>(::getpid())};
    if (log.reserve(&taken[0]) != 0) return 1;
    ch.send(taken, sizeof taken);
    ch.wait();  // killed here, its frame never stored
    return 0;
  });
  uint64_t taken[2] = {};
  ASSERT_EQ(::read(dying.channel().in, taken, sizeof taken), static_cast<ssize_t>(sizeof taken));
  EXPECT_EQ(taken[0], 1u);
  {
    // The slot names its writer.
    std::ifstream file(dir / "OPLOG.DAT", std::ios::binary);
    file.seekg(static_cast<std::streamoff>(MappedOperationLog::kHeaderSize +
                                           MappedOperationLog::kFrameSize + 4));
    uint32_t pid = 0;
    file.read(reinterpret_cast<char*>(&pid), sizeof pid);
    EXPECT_EQ(pid, taken[1]);
  }
  dying.kill();
  EXPECT_EQ(dying.join(), 128 + SIGKILL);
  LogRecord after = log_record("After", 3);
  ASSERT_EQ(log.append(after.data()), 0);

  OperationLog::Skipped skipped;
  auto all = entries(false, &skipped);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(program_of(all[0]), "Before");
  EXPECT_EQ(program_of(all[1]), "After");
  EXPECT_EQ(all[1].sequence, 3u) << "the dead writer's sequence stays unused";
  EXPECT_EQ(skipped.holes, 1u);
  EXPECT_EQ(skipped.damaged, 0u);
}
#else
VELTRANO_SKIPPED_WITHOUT_FORK(OperationLogTest,
                              AWriterKilledBetweenItsSlotAndItsFrameLeavesAHoleThatReadersSkip)
#endif

#if VELTRANO_TESTS_HAVE_FORK
// A writer killed with SIGKILL at a moment it does not choose: every record
// it was told is kept is there, in its order, and the log opens.
TEST_F(OperationLogTest, AWriterKilledMidStreamLosesNothingAcknowledged) {
  for (const Durability durability : {Durability::kProcess, Durability::kSync}) {
    SCOPED_TRACE(durability == Durability::kSync ? "sync" : "process");
    installation.reset();
    unit.release_all_states();
    std::filesystem::remove(dir / "OPLOG.DAT");
    start([&](Settings& s) { s.durability = durability; });
    void* page = ::mmap(nullptr, sizeof(uint64_t), PROT_READ | PROT_WRITE,
                        MAP_SHARED | MAP_ANONYMOUS, -1, 0);
    ASSERT_NE(page, MAP_FAILED);
    auto* acknowledged = new (page) std::atomic<uint64_t>(0);
    constexpr uint64_t kFailed = ~uint64_t{0};
    Forked writer([&](const Channel&) {
      MappedOperationLog log(unit, settings(), *os::default_env(),
                             kSmallSegment);  // windows change often
      for (uint64_t i = 0;; ++i) {
        LogRecord record = log_record("Writer", i);
        if (log.append(record.data()) != 0) {
          acknowledged->store(kFailed);  // ends the parent's wait
          return 1;
        }
        acknowledged->fetch_add(1);
      }
    });
    const uint64_t wanted = durability == Durability::kSync ? 50 : 5000;
    while (acknowledged->load() < wanted) std::this_thread::yield();
    writer.kill();
    EXPECT_EQ(writer.join(), 128 + SIGKILL);
    const uint64_t told = acknowledged->load();
    ::munmap(page, sizeof(uint64_t));
    ASSERT_NE(told, kFailed) << "an append failed";
    OperationLog::Skipped skipped;
    auto all = entries(false, &skipped);
    ASSERT_GE(all.size(), told);
    EXPECT_LE(all.size(), told + 1) << "at most the record under way besides";
    for (uint64_t i = 0; i < all.size(); ++i) ASSERT_EQ(time_of(all[i]), i);
    EXPECT_EQ(skipped.damaged, 0u);
  }
}
#else
VELTRANO_SKIPPED_WITHOUT_FORK(OperationLogTest, AWriterKilledMidStreamLosesNothingAcknowledged)
#endif

TEST_F(OperationLogTest, AFullDiskAnswers18AndTheProcessGoesOn) {
  // The installation's files, Smena04's log among them, go through the
  // fault-injecting Env (the system's own limit and its signal:
  // tests/os/file_size_signal_test.cc).
  veltrano::testing::FaultEnv faults;
  env = &faults;
  start();
  {
    MappedOperationLog creator(unit, settings(), faults);
    ASSERT_EQ(creator.create(), 0);
  }
  // A file that cannot grow past its header: the window's reservation
  // fails, where a store into an unreserved page would have raised SIGBUS.
  const auto limited = [&] {
    faults.limit_file_size(MappedOperationLog::kHeaderSize);
    MappedOperationLog log(unit, settings(), faults);
    LogRecord record = log_record("Kovia03", 1);
    if (log.append(record.data()) != 18) return 2;
    if (log.append(record.data()) != 18) return 3;  // and again, still alive
    // Smena04 reports it and leaves the caller's status alone.
    std::string common(layouts::CommonArea::kSize, ' ');
    char op[5] = {'0', '0', '0', '0', '2'}, key_number[4] = {'0', '0', '0', '0'},
         open_mode[3] = {'0', '0', '0'}, log_key[60] = {}, status[7];
    std::memcpy(status, "0000000", 7);
    void* argv[] = {common.data(), op, record.data(), log_key, status, key_number, open_mode};
    const uint64_t lost = installation->lost_log_records();
    veltrano_call("Smena04", 7, argv);
    // Counted, so that whoever made the call learns that it failed.
    if (installation->lost_log_records() != lost + 1) return 5;
    return std::string(status, 7) == "0000000" ? 0 : 4;
  };
  EXPECT_EQ(limited(), 0);
  EXPECT_NE(read(dir / "error.log").find("status 18"), std::string::npos)
      << read(dir / "error.log");
  EXPECT_TRUE(entries().empty());
  // With room again the log goes on.
  faults.clear();
  {
    MappedOperationLog log(unit, settings(), faults);
    LogRecord record = log_record("Kovia03", 2);
    EXPECT_EQ(log.append(record.data()), 0);
    EXPECT_EQ(entries().size(), 1u);
  }
  // The installation and its programs' states go before the Env their files
  // went through.
  installation.reset();
  unit.release_all_states();
}

// The same refusals through the fault-injecting Env, in this process: the
// window's reservation meets the full disk or the file-size limit.
TEST_F(OperationLogTest, AReservationRefusedByTheEnvAnswers18UntilThereIsRoom) {
  start();
  veltrano::testing::FaultEnv env;
  MappedOperationLog log(unit, settings(), env);
  ASSERT_EQ(log.create(), 0);
  LogRecord record = log_record("Kovia03", 1);
  const std::vector<std::function<void()>> faults = {
      [&] { env.set_free_space(0); },
      [&] { env.limit_file_size(MappedOperationLog::kHeaderSize); },
  };
  for (const auto& inject : faults) {
    env.clear();
    inject();
    EXPECT_EQ(log.append(record.data()), 18);
    EXPECT_EQ(log.append(record.data()), 18);  // and again, still alive
  }
  EXPECT_TRUE(entries().empty());
  env.clear();
  EXPECT_EQ(log.append(record.data()), 0);
  EXPECT_EQ(entries().size(), 1u);
}

TEST_F(OperationLogTest, ADamagedOrTornFrameIsSkippedAndCounted) {
  start();
  MappedOperationLog log(unit, settings(), *os::default_env());
  for (uint64_t i = 1; i <= 4; ++i) {
    LogRecord record = log_record("Kovia0" + std::to_string(i), i);
    ASSERT_EQ(log.append(record.data()), 0);
  }
  log.close();
  struct Damage {
    uint64_t slot;
    std::size_t at;  // within the frame
    const char* what;
  };
  // One byte of the record changed; a frame whose second half never reached
  // the disk (zeros where the record's end and the CRC were).
  const Damage damages[] = {{1, 16 + 100, "a changed byte"}, {2, 200, "a torn frame"}};
  {
    std::fstream file(dir / "OPLOG.DAT", std::ios::in | std::ios::out | std::ios::binary);
    for (const Damage& d : damages) {
      const auto at = static_cast<std::streamoff>(MappedOperationLog::kHeaderSize +
                                                  d.slot * MappedOperationLog::kFrameSize + d.at);
      file.seekp(at);
      if (d.slot == 1) {
        file.put('#');
      } else {
        const std::string zeros(MappedOperationLog::kFrameSize - d.at, '\0');
        file.write(zeros.data(), static_cast<std::streamsize>(zeros.size()));
      }
    }
  }
  OperationLog::Skipped skipped;
  auto all = entries(false, &skipped);
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].sequence, 1u);
  EXPECT_EQ(all[1].sequence, 4u);
  EXPECT_EQ(skipped.damaged, 2u);
  EXPECT_EQ(skipped.holes, 0u);
}

// After a crash of the machine the header's page may be older than the
// frames written after it: readers still find those frames, and writers
// pass over their slots instead of writing over them.
TEST_F(OperationLogTest, FramesPastAnOldHeadersNextSlotAreReadAndNeverWrittenOver) {
  start();
  {
    MappedOperationLog log(unit, settings(), *os::default_env(), kSmallSegment);
    for (uint64_t i = 1; i <= 30; ++i) {  // into the second segment
      LogRecord record = log_record("Before", i);
      ASSERT_EQ(log.append(record.data()), 0);
    }
  }
  {
    std::fstream file(dir / "OPLOG.DAT", std::ios::in | std::ios::out | std::ios::binary);
    const uint64_t stale = 2;  // next_slot as an old header page had it
    file.seekp(24);
    file.write(reinterpret_cast<const char*>(&stale), sizeof stale);
  }
  EXPECT_EQ(entries().size(), 30u);
  EXPECT_EQ(entries(true).front().sequence, 30u);
  MappedOperationLog log(unit, settings(), *os::default_env());
  LogRecord record = log_record("After", 99);
  ASSERT_EQ(log.append(record.data()), 0);
  auto all = entries();
  ASSERT_EQ(all.size(), 31u);
  for (uint64_t i = 0; i < 30; ++i) EXPECT_EQ(program_of(all[i]), "Before") << i;
  EXPECT_EQ(program_of(all[30]), "After");
  EXPECT_EQ(all[30].sequence, 31u);
}

#if VELTRANO_TESTS_HAVE_FORK
TEST_F(OperationLogTest, PruneDropsWholeOldSegmentsWhileAWriterGoesOn) {
  start();
  MappedOperationLog old_writer(unit, settings(), *os::default_env(), kSmallSegment);
  // 60 records of January: segments 0 and 1 full of them, segment 2 with
  // 14 of them and then the new ones.
  constexpr uint64_t kOld = 60;
  for (uint64_t i = 0; i < kOld; ++i) {
    LogRecord record = log_record("Old", i, 20240115);
    ASSERT_EQ(old_writer.append(record.data()), 0);
  }
  old_writer.close();
  // A writer of June goes on in another process, counting what it was told
  // is kept.
  Forked writer([&](const Channel& ch) {
    MappedOperationLog log(unit, settings(), *os::default_env());
    ch.signal();
    for (uint64_t i = 0; i < 400; ++i) {
      LogRecord record = log_record("New", i, 20240601);
      if (log.append(record.data()) != 0) return 1;
    }
    return 0;
  });
  ASSERT_TRUE(writer.channel().wait());
  MappedOperationLog pruner(unit, settings(), *os::default_env());
  OperationLog::Pruned pruned;
  ASSERT_EQ(pruner.prune_before(log_stamp("2024-03-01"), &pruned), 0);
  EXPECT_EQ(writer.join(), 0);
  EXPECT_EQ(pruned.segments, 2u);
  EXPECT_EQ(pruned.records, 2 * kFramesPerSmallSegment);

  auto all = entries();
  ASSERT_EQ(all.size(), kOld - 2 * kFramesPerSmallSegment + 400);
  EXPECT_EQ(all.front().sequence, 2 * kFramesPerSmallSegment + 1);
  uint64_t next_new = 0;
  for (const auto& e : all) {
    if (program_of(e) == "New") {
      EXPECT_EQ(time_of(e), next_new++);
    }
  }
  EXPECT_EQ(next_new, 400u) << "every record the writer was told is kept";
  // Pruning again drops nothing: segment 2 has June's records.
  ASSERT_EQ(pruner.prune_before(log_stamp("2024-03-01"), &pruned), 0);
  EXPECT_EQ(pruned.segments, 0u);
  // The next slot after the pruned ones, for a writer that starts now.
  MappedOperationLog late(unit, settings(), *os::default_env());
  LogRecord record = log_record("Late", 0, 20240602);
  ASSERT_EQ(late.append(record.data()), 0);
  EXPECT_EQ(entries(true).front().sequence, kOld + 400 + 1);
}
#else
VELTRANO_SKIPPED_WITHOUT_FORK(OperationLogTest, PruneDropsWholeOldSegmentsWhileAWriterGoesOn)
#endif

TEST_F(OperationLogTest, PruneLeavesASegmentThatIsAWritersWindow) {
  start();
  MappedOperationLog idle(unit, settings(), *os::default_env(), kSmallSegment);
  LogRecord record = log_record("Idle", 0, 20240101);
  ASSERT_EQ(idle.append(record.data()), 0);  // its window: segment 0
  MappedOperationLog busy(unit, settings(), *os::default_env());
  for (uint64_t i = 0; i < kFramesPerSmallSegment; ++i) ASSERT_EQ(busy.append(record.data()), 0);
  MappedOperationLog pruner(unit, settings(), *os::default_env());
  OperationLog::Pruned pruned;
  ASSERT_EQ(pruner.prune_before(log_stamp("2025-01-01"), &pruned), 0);
  EXPECT_EQ(pruned.segments, 0u);
  EXPECT_TRUE(pruned.stopped_by_writer);
  // Its next record goes to the newest segment and lets go of segment 0.
  ASSERT_EQ(idle.append(record.data()), 0);
  ASSERT_EQ(pruner.prune_before(log_stamp("2025-01-01"), &pruned), 0);
  EXPECT_EQ(pruned.segments, 1u);
  EXPECT_EQ(entries().size(), 2u);
}

TEST_F(OperationLogTest, AKeyedLogOfEarlierVersionsIsImportedOnceOnFirstOpen) {
  start();
  // The keyed file as earlier versions kept it: a 10-digit sequence, key 0,
  // then the 325-byte record.
  {
    BtrvHandle keyed(unit);
    unsigned char spec_bytes[layouts::FileSpecification::size_for(1)];
    layouts::FileSpecification spec(spec_bytes, sizeof spec_bytes);
    spec.reset();
    spec.set_record_length(335);
    spec.set_page_size(4096);
    spec.set_number_of_keys(1);
    spec.set_segment(0, {1, 10, 0});
    ASSERT_EQ(keyed.create("OPLOG.DAT", spec_bytes, sizeof spec_bytes), 0);
    ASSERT_EQ(keyed.open("OPLOG.DAT", 0, ""), 0);
    for (uint64_t i = 1; i <= 3; ++i) {
      std::array<unsigned char, 335> record;
      layouts::DigitField<10>(record.data()).set(i * 10);  // sequences need not be dense
      LogRecord log = log_record("Kept" + std::to_string(i), i);
      std::memcpy(record.data() + 10, log.data(), log.size());
      unsigned char key[10];
      std::memcpy(key, record.data(), 10);
      uint16_t length = 335;
      ASSERT_EQ(keyed.call(2, record.data(), &length, key, 0), 0);
    }
  }
  auto all = entries();
  ASSERT_EQ(all.size(), 3u);
  for (uint64_t i = 0; i < 3; ++i) {
    EXPECT_EQ(all[i].sequence, i + 1);
    EXPECT_EQ(program_of(all[i]), "Kept" + std::to_string(i + 1));
  }
  EXPECT_TRUE(std::filesystem::exists(dir / "OPLOG.DAT.imported"));
  // The second time: the log is there, nothing imported again, and new
  // records go after the imported ones.
  MappedOperationLog log(unit, settings(), *os::default_env());
  LogRecord record = log_record("New", 9);
  ASSERT_EQ(log.append(record.data()), 0);
  all = entries();
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[3].sequence, 4u);
  EXPECT_EQ(program_of(all[3]), "New");
}

TEST_F(OperationLogTest, TheDurableSettingKeepsTheSameRecords) {
  start([](Settings& s) { s.durability = Durability::kSync; });
  MappedOperationLog log(unit, settings(), *os::default_env(), kSmallSegment);
  for (uint64_t i = 0; i < kFramesPerSmallSegment + 2; ++i) {
    LogRecord record = log_record("Durable", i);
    ASSERT_EQ(log.append(record.data()), 0);
  }
  EXPECT_EQ(entries().size(), kFramesPerSmallSegment + 2);
}

// ---- A damaged header, a log cut short, a disk that fills ------------------

// The log as it starts again for the next case of a table: no file, no
// error log, a new installation.
void OperationLogTest::start_again() {
  installation.reset();
  unit.release_all_states();
  for (const auto& entry : std::filesystem::directory_iterator(dir)) {
    const std::string name = entry.path().filename().string();
    if (name.starts_with("OPLOG.DAT") || name == "error.log") std::filesystem::remove(entry.path());
  }
  start();
}

// How many lines of the error log say what.
std::size_t OperationLogTest::said(const std::string& what) const {
  const std::string text = read(dir / "error.log");
  std::size_t n = 0;
  for (std::size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1)) ++n;
  return n;
}

void put(const std::filesystem::path& file, std::size_t at, const void* bytes, std::size_t n) {
  std::fstream out(file, std::ios::in | std::ios::out | std::ios::binary);
  out.seekp(static_cast<std::streamoff>(at));
  out.write(static_cast<const char*>(bytes), static_cast<std::streamsize>(n));
}
void put64(const std::filesystem::path& file, std::size_t at, uint64_t value) {
  put(file, at, &value, sizeof value);
}

// Each header field that a reader or writer trusted, and a file that is no
// log at all: a reader answers 2 and names it, prune punches no hole, and
// the next writer keeps its record in a new log, the damaged one kept
// beside it and said once in the error log.
TEST_F(OperationLogTest, ADamagedLogIsNamedToReadersAndSetAsideByTheNextWriter) {
  using Path = std::filesystem::path;
  constexpr uint64_t kFar = uint64_t{1} << 40;
  const struct {
    const char* what;
    std::function<void(const Path&)> damage;
    const char* named;
  } cases[] = {
      {"a next slot past the file's end", [&](const Path& f) { put64(f, 24, kFar); },
       "its next slot 1099511627776 lies past the file's end"},
      {"a first live segment past the next slot", [&](const Path& f) { put64(f, 32, kFar); },
       "its first live segment 1099511627776"},
      {"a segment larger than any", [&](const Path& f) { put64(f, 16, kFar); },
       "its segment size 1099511627776"},
      {"a segment smaller than the frames'", [&](const Path& f) { put64(f, 16, 4096); },
       "the header's segment size does not match the frames"},
      {"another frame size",
       [&](const Path& f) {
         const uint32_t size = 100;
         put(f, 8, &size, sizeof size);
       },
       "its frame size is 100"},
      {"a file cut inside its header", [&](const Path& f) { std::filesystem::resize_file(f, 100); },
       "it ends inside its header"},
      {"neither a log nor a keyed file",
       [&](const Path& f) { std::ofstream(f, std::ios::trunc) << "not a log\n"; },
       "neither an operation log nor the keyed file"},
  };
  const Path file = dir / "OPLOG.DAT";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_again();
    {
      MappedOperationLog log(unit, settings(), *os::default_env());
      for (uint64_t i = 0; i < 30; ++i) {  // past the frames of a 4096-byte segment
        LogRecord record = log_record("Before", i);
        ASSERT_EQ(log.append(record.data()), 0);
      }
    }
    c.damage(file);
    const std::string damaged = read(file);
    {
      MappedOperationLog reader(unit, settings(), *os::default_env());
      int visited = 0;
      EXPECT_EQ(reader.for_each(true,
                                [&](const OperationLog::Entry&) {
                                  ++visited;
                                  return true;
                                }),
                2);
      EXPECT_EQ(visited, 0);
      EXPECT_NE(reader.damage().find(c.named), std::string::npos) << reader.damage();
      OperationLog::Pruned pruned;
      EXPECT_EQ(reader.prune_before("9999123123595999", &pruned), 2);
      EXPECT_NE(reader.damage().find(c.named), std::string::npos) << reader.damage();
      EXPECT_EQ(pruned.segments, 0u);
    }
    EXPECT_TRUE(read(file) == damaged) << "a reader punches no hole and writes nothing";
    EXPECT_FALSE(std::filesystem::exists(dir / "OPLOG.DAT.damaged-1"));

    for (uint64_t i = 1; i <= 2; ++i) {
      MappedOperationLog writer(unit, settings(), *os::default_env());
      LogRecord record = log_record("After", i);
      EXPECT_EQ(writer.append(record.data()), 0);
    }
    auto all = entries();
    ASSERT_EQ(all.size(), 2u);
    EXPECT_EQ(all[0].sequence, 1u);
    EXPECT_EQ(program_of(all[1]), "After");
    std::string kept = read(dir / "OPLOG.DAT.damaged-1");
    ASSERT_EQ(kept.size(), damaged.size());
    // Marked set aside, for a writer that still has it open.
    if (kept.size() >= MappedOperationLog::kHeaderSize) {
      EXPECT_EQ(kept[12], 1);
      kept[12] = damaged[12];
    }
    EXPECT_TRUE(kept == damaged) << "the damaged log is kept as it was";
    EXPECT_EQ(said("kept as " + (dir / "OPLOG.DAT.damaged-1").string()), 1u)
        << read(dir / "error.log");
    EXPECT_EQ(said(c.named), 1u) << read(dir / "error.log");
  }
}

#if VELTRANO_TESTS_HAVE_FORK
// The file cut short by another process while a writer has it mapped: the
// writer's next record faults no page (the process would end with SIGBUS)
// and is kept, in the log mended as the cut left it.
TEST_F(OperationLogTest, ALogCutShortUnderAWriterNeverEndsItAndItsNextRecordIsKept) {
  const struct {
    const char* what;
    uint64_t size;
    uint64_t sequence;  // of the record after the cut
    bool set_aside;
    const char* said;
  } cases[] = {
      {"to nothing", 0, 1, false, "it was empty; a new log is started in its place"},
      {"inside its header", 100, 1, true, "it ends inside its header"},
      {"to its header", MappedOperationLog::kHeaderSize, 1, true,
       "lies past the file's end (4096 bytes hold 0 frames)"},
      {"inside its first segment, past its frames", uint64_t{8} << 20, 6, false, nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_again();
    Forked writer([&](const Channel& ch) {
      MappedOperationLog log(unit, settings(), *os::default_env());
      for (uint64_t i = 1; i <= 5; ++i) {
        LogRecord record = log_record("Before", i);
        if (log.append(record.data()) != 0) return 1;
      }
      ch.signal();
      ch.wait();  // cut meanwhile
      LogRecord record = log_record("After", 9);
      return log.append(record.data()) == 0 ? 0 : 2;
    });
    ASSERT_TRUE(writer.channel().wait());
    std::filesystem::resize_file(dir / "OPLOG.DAT", c.size);
    writer.channel().signal();
    EXPECT_EQ(writer.join(), 0) << "128 + " << SIGBUS << " is SIGBUS";
    auto all = entries();
    ASSERT_FALSE(all.empty());
    EXPECT_EQ(all.size(), c.sequence);
    EXPECT_EQ(program_of(all.back()), "After");
    EXPECT_EQ(all.back().sequence, c.sequence);
    EXPECT_EQ(std::filesystem::exists(dir / "OPLOG.DAT.damaged-1"), c.set_aside);
    if (c.said != nullptr) {
      EXPECT_EQ(said(c.said), 1u) << read(dir / "error.log");
    } else {
      EXPECT_EQ(read(dir / "error.log"), "");
    }
  }
}
#else
VELTRANO_SKIPPED_WITHOUT_FORK(OperationLogTest,
                              ALogCutShortUnderAWriterNeverEndsItAndItsNextRecordIsKept)
#endif

#if VELTRANO_TESTS_HAVE_FORK
// The same cuts, again and again, while the writer goes on: whenever a cut
// comes between its check of the file and its stores, the store meets a page
// that is no longer there. No append ends the process; one whose log was cut
// under it three times over may answer 2, and once the cuts stop the next
// record is kept.
TEST_F(OperationLogTest, AWriterLivesThroughCutsThatComeWhileItStores) {
  start();
  constexpr int kAppends = 3000, kEvery = 10;
  const uint64_t sizes[] = {0, MappedOperationLog::kHeaderSize, uint64_t{8} << 20};
  Forked writer([&](const Channel& ch) {
    MappedOperationLog log(unit, settings(), *os::default_env());
    for (int i = 0; i < kAppends; ++i) {
      LogRecord record = log_record("During", static_cast<uint64_t>(i));
      const int status = log.append(record.data()).code();
      if (status != 0 && status != 2) return 1;
      if (i % kEvery == 0) ch.signal(1);
    }
    ch.signal(2);
    ch.wait();  // the cuts are over
    LogRecord record = log_record("After", 1);
    return log.append(record.data()) == 0 ? 0 : 3;
  });
  int cuts = 0;
  char said = 0;
  for (; ::read(writer.channel().in, &said, 1) == 1 && said == 1; ++cuts) {
    std::error_code ec;  // the file may be between its replacement's two steps
    std::filesystem::resize_file(dir / "OPLOG.DAT", sizes[cuts % 3], ec);
  }
  if (said == 2) writer.channel().signal();  // not to a writer that is gone
  EXPECT_EQ(writer.join(), 0) << "128 + " << SIGBUS << " is SIGBUS";
  EXPECT_EQ(cuts, kAppends / kEvery);
  MappedOperationLog reader(unit, settings(), *os::default_env());
  std::vector<OperationLog::Entry> newest;
  EXPECT_EQ(reader.for_each(true,
                            [&](const OperationLog::Entry& e) {
                              newest.push_back(e);
                              return false;
                            }),
            0)
      << reader.damage();
  ASSERT_FALSE(newest.empty());
  EXPECT_EQ(program_of(newest.front()), "After");
}
#else
VELTRANO_SKIPPED_WITHOUT_FORK(OperationLogTest, AWriterLivesThroughCutsThatComeWhileItStores)
#endif

// A disk with little room left, or a file-size limit below a segment: the
// reservation shrinks to what is left (half of the disk's room, the other
// half for the data files) rather than lose a record, down to the last
// page, and only then answers 18.
TEST_F(OperationLogTest, AReservationShrinksToTheRoomLeftBeforeARecordIsLost) {
  const struct {
    const char* what;
    uint64_t free_space;  // 0: as the disk has it
    uint64_t size_limit;  // 0: none
  } cases[] = {
      {"9 MiB free", uint64_t{9} << 20, 0},
      {"100 KiB free", 100 << 10, 0},
      {"a limit of 400 KiB", 0, 400 << 10},
      {"a limit a page past the header", 0, MappedOperationLog::kHeaderSize + 4096},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    start_again();
    veltrano::testing::FaultEnv env;
    MappedOperationLog log(unit, settings(), env);
    ASSERT_EQ(log.create(), 0);
    if (c.free_space != 0) env.set_free_space(c.free_space);
    if (c.size_limit != 0) env.limit_file_size(c.size_limit);
    const uint64_t room =
        c.free_space != 0 ? c.free_space : c.size_limit - MappedOperationLog::kHeaderSize;
    // Every record while more than two pages are left; never more than
    // the room holds.
    const uint64_t at_least =
        room > 2 * 4096 ? (room - 2 * 4096) / MappedOperationLog::kFrameSize : 0;
    uint64_t kept = 0;
    int status = 0;
    for (; kept <= room / MappedOperationLog::kFrameSize; ++kept) {
      LogRecord record = log_record("Kept", kept);
      if (status = log.append(record.data()).code(); status != 0) break;
      if (kept == 0 && c.free_space > (uint64_t{1} << 20)) break;  // the first one is the point
    }
    EXPECT_TRUE(status == 0 || status == 18) << status;
    if (c.free_space > (uint64_t{1} << 20)) {
      EXPECT_EQ(status, 0);
      continue;
    }
    EXPECT_EQ(status, 18);
    EXPECT_GE(kept, at_least);
    EXPECT_EQ(entries().size(), kept);
    LogRecord record = log_record("Lost", 0);
    EXPECT_EQ(log.append(record.data()), 18) << "and again, still alive";
    env.clear();
    EXPECT_EQ(log.append(record.data()), 0) << "with room again the log goes on";
  }
}

TEST(LogStampTest, TheFormsOfADateAndTime) {
  const std::pair<const char*, const char*> cases[] = {
      {"2024-05-01", "2024050100000000"},
      {"2024-05-01 09:30", "2024050109300000"},
      {"2024-05-01T09:30:15", "2024050109301500"},
      {"20240501093015", "2024050109301500"},
      {"2024-05-01 09:30:15.25", "2024050109301525"},
      {"2024-5-1", ""},
      {"yesterday", ""},
      {"2024-05-01 9:30", ""},
      {"", ""},
  };
  for (const auto& [text, stamp] : cases) EXPECT_EQ(log_stamp(text), stamp) << text;
}

}  // namespace
}  // namespace veltrano::suite
