// One operation log record on each of the log's storages, as Smena04
// appends it at the end of every call:
//
//   mapped/process  the mapped file, durability "process" (the default)
//   mapped/sync     the mapped file, the frame's pages synced per record
//   server/process  the table on PostgreSQL, one INSERT committed per record
//                   with synchronous_commit off (the log's default: kept
//                   across a crash of the writer's process)
//   server/sync     the same, synchronous_commit on (the commit waits for
//                   the server's WAL flush)
//   server/batch16  for comparison only: 16 records in one transaction, the
//                   time per record. The log does not do this: records
//                   gathered in the writer would be lost with its process.
//
// The server is started by the benchmark itself (scripts/pg-server) in a
// temporary folder and inherits the CPU mask: under taskset -c N client and
// server share the one core. Medians and spread: --benchmark_repetitions=5.
#include <benchmark/benchmark.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>

#include "module/layouts/operation_log_record.h"
#include "platform/runtime/run_unit.h"
#include "suite/installation.h"
#include "suite/mapped_operation_log.h"
#include "suite/server_connection.h"
#include "suite/server_operation_log.h"
#include "tests/support/pg_server.h"
#include "tests/support/temporary_folder.h"

namespace {

using namespace veltrano;

struct World {
  World() {
    installation = std::make_unique<suite::Installation>(suite::Settings::defaults(folder.path()),
                                                         *veltrano::os::default_env());
    if (!installation->start(unit).ok()) std::abort();
    sync_settings = installation->settings();
    sync_settings.durability = suite::Durability::kSync;
    record.fill(' ');
    layouts::OperationLogRecord log(record.data());
    log.start_date().set(20240501);
    log.start_time().set(9300000);
    log.end_date().set(20240501);
    log.program_name().set("Kovia03");
    if (server.state() != testing::PgServer::State::kRunning) {
      std::fprintf(stderr, "log_bench: no PostgreSQL server: %s\n", server.reason().c_str());
      std::exit(1);
    }
  }
  ~World() {
    installation.reset();
    unit.release_all_states();
  }

  testing::TemporaryFolder folder{"veltrano-log-bench"};
  runtime::RunUnit unit;
  runtime::RunUnit::Scope scope{unit};
  std::unique_ptr<suite::Installation> installation;
  suite::Settings sync_settings;
  testing::PgServer server;
  std::array<unsigned char, 325> record;
};

World& world() {
  static World w;
  return w;
}

void append_all(benchmark::State& state, suite::OperationLog& log) {
  World& w = world();
  if (log.create() != 0) state.SkipWithError("the log cannot be created");
  for (auto _ : state) {
    if (log.append(w.record.data()) != 0) {
      state.SkipWithError("an append failed");
      break;
    }
  }
  state.SetItemsProcessed(state.iterations());
}

void BM_LogAppend_Mapped(benchmark::State& state) {
  World& w = world();
  const bool sync = state.range(0) != 0;
  suite::MappedOperationLog log(w.unit, sync ? w.sync_settings : w.installation->settings(),
                                *veltrano::os::default_env());
  append_all(state, log);
  state.SetLabel(sync ? "mapped/sync" : "mapped/process");
}
BENCHMARK(BM_LogAppend_Mapped)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

void BM_LogAppend_Server(benchmark::State& state) {
  World& w = world();
  const bool sync = state.range(0) != 0;
  suite::ServerOperationLog log(w.server.socket_connection(), "log_bench", "OPLOG.DAT",
                                sync ? suite::Durability::kSync : suite::Durability::kProcess,
                                *veltrano::os::default_env());
  append_all(state, log);
  state.SetLabel(sync ? "server/sync" : "server/process");
}
BENCHMARK(BM_LogAppend_Server)->Arg(0)->Arg(1)->UseRealTime()->Unit(benchmark::kMicrosecond);

// What batching in the writer would save, with the promise it would break.
void BM_LogAppend_ServerBatch16(benchmark::State& state) {
  World& w = world();
  {
    suite::ServerOperationLog log(w.server.socket_connection(), "log_bench", "OPLOG.DAT",
                                  suite::Durability::kProcess, *veltrano::os::default_env());
    if (log.create() != 0) state.SkipWithError("the log cannot be created");
  }
  std::unique_ptr<suite::pg::Connection> c;
  if (suite::pg::Connection::open(*veltrano::os::default_env(), w.server.socket_connection(), &c) !=
      recman::Status::kSuccess) {
    state.SkipWithError("no connection");
    return;
  }
  c->exec("SET synchronous_commit = off");
  c->prepare("append",
             "INSERT INTO log_bench.veltrano_operation_log (log, started, record)"
             " VALUES ('OPLOG.DAT', '2024050109300000', $1)");
  constexpr int kBatch = 16;
  for (auto _ : state) {
    c->exec("BEGIN");
    for (int i = 0; i < kBatch; ++i)
      c->exec_prepared("append", suite::pg::Params().bytes(w.record.data(), w.record.size()));
    c->exec("COMMIT");
  }
  state.SetItemsProcessed(state.iterations() * kBatch);
  state.SetLabel("server/batch16 (not used: per 16 records)");
}
BENCHMARK(BM_LogAppend_ServerBatch16)->UseRealTime()->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
