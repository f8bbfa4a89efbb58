// PgServerEnvironment starts one PostgreSQL server for a whole test program
// (a GoogleTest environment); a test asks for it with VELTRANO_NEED_PG_SERVER(),
// which skips the test with the reason when the server's programs are not
// installed, and fails it instead on CI (CI set) or when the server would not
// start.
#ifndef VELTRANO_TESTS_SUPPORT_PG_SERVER_ENVIRONMENT_H_
#define VELTRANO_TESTS_SUPPORT_PG_SERVER_ENVIRONMENT_H_

#include <gtest/gtest.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "tests/support/pg_server.h"

namespace veltrano::testing {

class PgServerEnvironment : public ::testing::Environment {
 public:
  static PgServer* server() { return server_.get(); }
  void SetUp() override { server_ = std::make_unique<PgServer>(); }
  void TearDown() override { server_.reset(); }

  // Whether a test must fail rather than skip when the programs are missing.
  static bool required() {
    const char* ci = std::getenv("CI");
    return ci && *ci && std::string(ci) != "false" && std::string(ci) != "0";
  }

 private:
  static inline std::unique_ptr<PgServer> server_;
};

}  // namespace veltrano::testing

// In a test body or fixture SetUp: go on only with a running server.
#define VELTRANO_NEED_PG_SERVER()                                                              \
  do {                                                                                         \
    auto* pg_server_ = ::veltrano::testing::PgServerEnvironment::server();                     \
    if (pg_server_ && pg_server_->state() == ::veltrano::testing::PgServer::State::kRunning)   \
      break;                                                                                   \
    if (pg_server_ && pg_server_->state() == ::veltrano::testing::PgServer::State::kMissing && \
        !::veltrano::testing::PgServerEnvironment::required())                                 \
      GTEST_SKIP() << "no PostgreSQL server programs (scripts/setup installs postgresql): "    \
                   << pg_server_->reason();                                                    \
    FAIL() << "no PostgreSQL server: "                                                         \
           << (pg_server_ ? pg_server_->reason() : std::string("environment not set up"));     \
  } while (0)

#endif  // VELTRANO_TESTS_SUPPORT_PG_SERVER_ENVIRONMENT_H_
