/*
 * Pins the texts that operation_name and status_meaning give for numbers, including the fallback
 * texts for numbers they do not know.
 */
#include "platform/suite/status_text.h"

#include <gtest/gtest.h>

namespace veltrano::suite {
namespace {

// A number is a base operation plus biases: 255 is 5 (get equal) + 50 (get key) + 200 (single lock
// no wait). 505 is unknown although its base, 5, is known.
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
      {16, "unknown operation"},
      {102, "unknown operation"},  // an insert takes no lock bias
      {74, "unknown operation"},   // step next takes no get-key bias
      {505, "unknown operation"},
      {-1, "unknown operation"},
  };
  for (const auto& c : cases) EXPECT_EQ(operation_name(c.operation), c.name) << c.operation;
}

TEST(StatusTextTest, EveryStatusThatTheModuleActsOnHasItsMeaning) {
  // This loop checks only that a text exists; the exact words are pinned for 84 and 12 below.
  for (int status : {0, 3, 4, 5, 9, 12, 80, 84, 3006}) {
    EXPECT_NE(status_meaning(status), "unknown status") << status;
  }
  EXPECT_EQ(status_meaning(84), "record locked by another position block");
  EXPECT_EQ(status_meaning(12), "file not found");
  EXPECT_EQ(status_meaning(13), "unknown status");
}

}  // namespace
}  // namespace veltrano::suite
