// The record manager's test cases on the store of a PostgreSQL server: with
// VELTRANO_RECMAN_TEST_STORE=postgresql the program starts a server of its
// own (scripts/pg-server) and chooses its store before the first case, so
// the same cases run on both stores. Without a server's programs every case
// is skipped (failed on CI).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "tests/support/pg_server_environment.h"
#include "veltrano/recman.h"

namespace veltrano::recman::testing {
namespace {

class ServerStoreEnvironment : public veltrano::testing::PgServerEnvironment {
 public:
  void SetUp() override {
    PgServerEnvironment::SetUp();
    auto* pg = server();
    if (pg->state() == veltrano::testing::PgServer::State::kMissing && !required())
      GTEST_SKIP() << "no PostgreSQL server programs: " << pg->reason();
    ASSERT_EQ(pg->state(), veltrano::testing::PgServer::State::kRunning) << pg->reason();
    ASSERT_EQ(veltrano_recman_use_store("postgresql", pg->socket_connection().c_str(), "cases"), 0);
  }
};

const bool registered = [] {
  const char* store = std::getenv("VELTRANO_RECMAN_TEST_STORE");
  if (store != nullptr && std::string(store) == "postgresql")
    ::testing::AddGlobalTestEnvironment(new ServerStoreEnvironment);
  return true;
}();

}  // namespace
}  // namespace veltrano::recman::testing
