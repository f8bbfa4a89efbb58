// The operation log and Smena04, its file-access program, on the real record
// manager.
#include "platform/suite/operation_log.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "module/frame/common_area.h"
#include "module/frame/operation_log_record.h"
#include "suite_world.h"
#include "veltrano/runtime.h"

namespace veltrano::suite {
namespace {

using LogRecord = std::array<unsigned char, frame::OperationLogRecord::kSize>;

LogRecord log_record(std::string_view program, uint64_t time) {
  LogRecord bytes;
  bytes.fill(' ');
  frame::OperationLogRecord record(bytes.data());
  record.start_date().set(20240501);
  record.start_time().set(time);
  record.program_name().set(program);
  return bytes;
}

class OperationLogTest : public SuiteWorld {
 protected:
  // Smena04 as step 36 of the standard flow calls it.
  void smena04(LogRecord& record, char (&status)[7], const char* operation = "00002") {
    std::string common(frame::CommonArea::kSize, ' ');
    char op[5], key_number[4], open_mode[3], log_key[60];
    std::memcpy(op, operation, 5);
    std::memcpy(key_number, "0000", 4);
    std::memcpy(open_mode, "000", 3);
    std::memset(log_key, 0, sizeof log_key);
    void* argv[] = {common.data(), op, record.data(), log_key, status, key_number, open_mode};
    veltrano_call("Smena04", 7, argv);
    EXPECT_EQ(std::string(op, 5), operation);
  }

  std::vector<OperationLog::Entry> entries(bool newest_first = false) {
    std::vector<OperationLog::Entry> out;
    OperationLog log(unit, settings());
    EXPECT_EQ(log.for_each(newest_first,
                           [&](const OperationLog::Entry& e) {
                             out.push_back(e);
                             return true;
                           }),
              0);
    return out;
  }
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
    EXPECT_EQ(frame::OperationLogRecord(all[i].record.data()).program_name().trimmed(),
              "Kovia0" + std::to_string(i + 3));
    EXPECT_EQ(frame::OperationLogRecord(all[i].record.data()).start_time().get(), times[i]);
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
  OperationLog first(unit, settings());
  OperationLog second(unit, settings());
  for (int i = 0; i < 6; ++i) {
    LogRecord record = log_record(i % 3 == 0 ? "First" : "Second", static_cast<uint64_t>(i));
    ASSERT_EQ((i % 3 == 0 ? first : second).append(record.data()), 0) << i;
  }
  auto all = entries();
  ASSERT_EQ(all.size(), 6u);
  for (int i = 0; i < 6; ++i) {
    EXPECT_EQ(all[i].sequence, static_cast<uint64_t>(i + 1));
    EXPECT_EQ(frame::OperationLogRecord(all[i].record.data()).start_time().get(),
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

}  // namespace
}  // namespace veltrano::suite
