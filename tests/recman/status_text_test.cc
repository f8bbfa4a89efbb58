// The record manager's texts for its numbering, as every report and the tool
// print them.
#include <gtest/gtest.h>

#include <string>

#include "veltrano/recman.h"

namespace {

std::string operation_name(int operation) {
  return veltrano_recman_operation_name(operation);
}
std::string status_meaning(int status) {
  return veltrano_recman_strerror(status);
}

TEST(StatusTextTest, OperationsWithAndWithoutTheirReadBiases) {
  const struct {
    int operation;
    const char* name;
  } cases[] = {
      {0, "open"},
      {5, "get equal"},
      {27, "unlock"},
      {55, "get equal, get key"},
      {105, "get equal, single lock wait"},
      {206, "get next, single lock no wait"},
      {312, "get first, multiple lock wait"},
      {424, "step next, multiple lock no wait"},
      {255, "get equal, get key, single lock no wait"},
      {19, "begin transaction"},
      {1019, "begin transaction, concurrent"},
      {21, "abort transaction"},
      {1020, "unknown operation"},  // only a begin is concurrent
      {119, "unknown operation"},
      {16, "unknown operation"},
      {102, "unknown operation"},  // an insert takes no lock bias
      {74, "unknown operation"},   // step next takes no get-key bias
      {505, "unknown operation"},
      {-1, "unknown operation"},
  };
  for (const auto& c : cases) EXPECT_EQ(operation_name(c.operation), c.name) << c.operation;
}

TEST(StatusTextTest, EveryStatusThatTheModuleActsOnHasItsMeaning) {
  for (int status : {0, 3, 4, 5, 9, 12, 80, 84, 3006}) {
    EXPECT_NE(status_meaning(status), "unknown status") << status;
  }
  EXPECT_EQ(status_meaning(84), "record locked by another position block");
  EXPECT_EQ(status_meaning(12), "file not found");
  EXPECT_EQ(status_meaning(13), "unknown status");
}

TEST(StatusTextTest, EveryStatusTheRecordManagerAnswersHasItsMeaning) {
  // The statuses of its own failures (a file it may not use) too.
  for (int status : {VELTRANO_RECMAN_INACTIVE, VELTRANO_RECMAN_NOT_A_DATA_FILE,
                     VELTRANO_RECMAN_FILE_LOCKED, VELTRANO_RECMAN_PERMISSION_ERROR,
                     VELTRANO_RECMAN_CONNECTION_LOST, VELTRANO_RECMAN_TRANSACTION_ERROR,
                     VELTRANO_RECMAN_TRANSACTION_ACTIVE, VELTRANO_RECMAN_TRANSACTION_CONTROL_ERROR,
                     VELTRANO_RECMAN_NO_TRANSACTION, VELTRANO_RECMAN_DEADLOCK,
                     VELTRANO_RECMAN_OPERATION_NOT_ALLOWED, VELTRANO_RECMAN_SESSION_NOT_VALID}) {
    EXPECT_NE(status_meaning(status), "unknown status") << status;
  }
  EXPECT_EQ(status_meaning(VELTRANO_RECMAN_PERMISSION_ERROR), "permission error");
}

TEST(StatusTextTest, TheTextsStayPutAcrossCalls) {
  // Callers keep the pointer (a C caller prints it later).
  const char* first = veltrano_recman_operation_name(206);
  EXPECT_EQ(first, veltrano_recman_operation_name(206));
  EXPECT_EQ(veltrano_recman_strerror(84), veltrano_recman_strerror(84));
}

}  // namespace
