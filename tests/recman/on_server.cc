// The record manager's test cases on the store of a PostgreSQL server: with
// VELTRANO_RECMAN_TEST_STORE=postgresql the program starts a server of its
// own (scripts/pg-server) and chooses its store before the first case, so
// the same cases run on both stores, and with VELTRANO_RECMAN_TEST_POOLER
// through PgBouncer in that pool mode. Without a server's programs every case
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
    // With VELTRANO_RECMAN_TEST_POOLER=session the cases reach the server
    // through PgBouncer in session pooling, over its loopback port.
    std::string connection = pg->socket_connection();
    const char* pooler = std::getenv("VELTRANO_RECMAN_TEST_POOLER");
    if (pooler != nullptr && *pooler) {
      const std::string port = pg->start_pooler(pooler);
      if (port.empty() && pg->pooler_missing() && !required())
        GTEST_SKIP() << "no PgBouncer (scripts/setup installs pgbouncer): " << pg->reason();
      ASSERT_FALSE(port.empty()) << pg->reason();
      connection = pg->tcp_connection_on(port);
    }
    ASSERT_EQ(veltrano_recman_use_store("postgresql", connection.c_str(), "cases"), 0);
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
