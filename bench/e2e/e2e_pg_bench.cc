// End to end on the server store: KOVIA03 called by name through the host
// run-time on an installation whose data files are on a PostgreSQL server
// (the catalogue too; the operation log stays a file of this machine),
// beside the same calls on an installation of LMDB files, in one run.
//
//   e2e_pg/kovia03_get_equal/lmdb        a get equal and its operation log record
//   e2e_pg/kovia03_get_equal/postgresql  the same on the server store (its socket)
//   .../postgresql_tcp                   the same over loopback TCP
//   .../postgresql_pgbouncer             the same through PgBouncer in session pooling,
//                                        on loopback TCP (started by the benchmark)
//   e2e_pg/kovia03_insert/lmdb           an insert and its operation log record
//   e2e_pg/kovia03_insert/postgresql     the same; the server's synchronous_commit
//                                        on (its default): the insert waits for
//                                        its WAL flush
//
// The server is started by the benchmark itself (scripts/pg-server) in a
// temporary folder and inherits the benchmark's CPU mask: under taskset -c N
// client and server share the one core, so the times count the work of both
// sides and the socket's round trips between them. The records are those of
// e2e_bench (1,000 records read in turn). Medians and spread:
// --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>

#include "bench/e2e/e2e_platform.h"
#include "tests/support/pg_server.h"

namespace {

using veltrano::bench::key_of;
using veltrano::bench::ServerStore;
using veltrano::bench::TemporaryFolder;

veltrano::testing::PgServer* server = nullptr;

// An installation of either store in a temporary folder of its own; each
// on the server under a schema of its own, reached as `kind` says.
enum Kind : int64_t { kLmdb, kSocket, kTcp, kPooler };

class Installation {
 public:
  explicit Installation(int64_t kind) {
    static int count = 0;
    std::optional<ServerStore> store;
    if (kind != kLmdb) store = ServerStore{connection(kind), "e2e_" + std::to_string(++count)};
    platform_.emplace(home_.path(), false, store);
  }
  int call(const char* operation, unsigned char record[34]) {
    return platform_->call(operation, record);
  }
  uint64_t lost_log_records() const { return platform_->lost_log_records(); }

 private:
  static std::string connection(int64_t kind) {
    if (kind == kSocket) return server->socket_connection();
    if (kind == kTcp) return server->tcp_connection() + " sslmode=disable";
    static const std::string port = server->start_pooler("session");
    return server->tcp_connection_on(port);
  }

  TemporaryFolder home_;
  std::optional<veltrano::bench::Platform> platform_;
};

const char* store_name(int64_t kind) {
  const char* const names[] = {"lmdb", "postgresql", "postgresql_tcp", "postgresql_pgbouncer"};
  return names[kind];
}

void BM_Kovia03GetEqual(benchmark::State& state) {
  Installation installation(state.range(0));
  unsigned char record[34];
  for (uint32_t n = 0; n < 1000; ++n) {
    key_of(n, record);
    if (installation.call("00002", record) != 0)
      return state.SkipWithError("the set-up insert failed");
  }
  uint32_t n = 0;
  for (auto _ : state) {
    key_of(n++ % 1000, record);
    if (installation.call("00005", record) != 0) return state.SkipWithError("the get equal failed");
  }
  if (installation.lost_log_records() != 0) return state.SkipWithError("log records were lost");
  state.SetLabel(store_name(state.range(0)));
}
BENCHMARK(BM_Kovia03GetEqual)
    ->Name("e2e_pg/kovia03_get_equal")
    ->ArgName("server")
    ->DenseRange(kLmdb, kPooler)
    ->Unit(benchmark::kMicrosecond);

void BM_Kovia03Insert(benchmark::State& state) {
  Installation installation(state.range(0));
  unsigned char record[34];
  uint32_t n = 0;
  for (auto _ : state) {
    key_of(n++, record);
    if (installation.call("00002", record) != 0) return state.SkipWithError("the insert failed");
  }
  if (installation.lost_log_records() != 0) return state.SkipWithError("log records were lost");
  state.SetLabel(store_name(state.range(0)));
}
BENCHMARK(BM_Kovia03Insert)
    ->Name("e2e_pg/kovia03_insert")
    ->ArgName("server")
    ->DenseRange(kLmdb, kPooler)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  auto pg = std::make_unique<veltrano::testing::PgServer>();
  if (pg->state() != veltrano::testing::PgServer::State::kRunning) {
    std::fprintf(stderr, "e2e_pg_bench: no server: %s\n", pg->reason().c_str());
    return pg->state() == veltrano::testing::PgServer::State::kMissing ? 77 : 1;
  }
  server = pg.get();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
