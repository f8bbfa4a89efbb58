// Speed of the record manager's store on PostgreSQL against the floor: the
// same prepared statements issued directly through libpq, on the same
// server, in the same run, for 124-byte records with a 43-byte key (the
// suite's largest standard file) and 100,000 records.
//
//   store  pg::Store: key forms, parameters, result rows, version checks
//   libpq  the store's own statement texts, prepared on a connection of
//          its own and run with hand-made parameters (the key bytes as they
//          are: a string key's form is its bytes)
// Operations: get equal (a random existing key), get next (a walk along the
// key from the last record read, keyset), insert (a new key), update (get
// equal, then the update with its version check). One server transaction
// per statement. Writes run twice: "sync", synchronous_commit on (the
// server's default: a write waits for its WAL flush, so the disk's flush
// time, shared with whatever else the machine writes, dominates), and
// "async", synchronous_commit off for the session (the statements' own cost).
//
// The server is started by the benchmark itself (scripts/pg-server) in a
// temporary folder and inherits the benchmark's CPU mask: under
// taskset -c N client and server share the one core, so the times count the
// work of both sides. Medians and spread: --benchmark_repetitions=5.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_records.h"
#include "bench/recman_pg/pg_bench_cases.h"
#include "platform/recman/pg/pg_store.h"
#include "tests/recman_store/spec_builder.h"
#include "tests/support/pg_server.h"

namespace {

using veltrano::recman::Status;
namespace pg = veltrano::recman::pg;

constexpr uint64_t kRecords = 100000;

using veltrano::bench::kKey;
using veltrano::bench::kRecord;
using veltrano::bench::make_record;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "pg_bench: %s\n", what.c_str());
  std::exit(1);
}

struct World {
  std::unique_ptr<veltrano::testing::PgServer> server;
  std::unique_ptr<pg::Store> store;
  const pg::OpenFile* file = nullptr;
  PGconn* floor = nullptr;
  std::string eq, next, first, insert, update;  // the statements' names on both connections
};

World& world() {
  static World* w = [] {
    auto* w = new World;
    w->server = std::make_unique<veltrano::testing::PgServer>();
    if (w->server->state() != veltrano::testing::PgServer::State::kRunning)
      die("no server: " + w->server->reason());
    std::string message;
    if (pg::Store::open(w->server->socket_connection(), "bench", &w->store, &message) !=
        Status::kSuccess)
      die("store: " + message);
    const std::vector<uint8_t> spec =
        veltrano::recman::testing::build_spec(kRecord, {{{1, kKey, 0}}});
    if (w->store->create_file("bench.dat", spec.data(), spec.size(), {}, &w->file) !=
        Status::kSuccess)
      die("create");
    // Loaded in transactions of 5,000: the load is not measured.
    uint8_t rec[kRecord];
    pg::StoredRow row;
    for (uint64_t i = 0; i < kRecords; ++i) {
      if (i % 5000 == 0 && w->store->begin_transaction() != Status::kSuccess) die("begin");
      make_record(i, rec);
      if (w->store->insert(*w->file, 0, rec, kRecord, &row) != Status::kSuccess) die("load");
      if (i % 5000 == 4999 && w->store->end_transaction() != Status::kSuccess) die("end");
    }
    w->floor = PQconnectdb(w->server->socket_connection().c_str());
    for (const char* sql : {"SET search_path = \"bench\"", "VACUUM ANALYZE"}) {
      PGresult* r = PQexec(w->floor, sql);
      if (PQresultStatus(r) != PGRES_COMMAND_OK) die(PQerrorMessage(w->floor));
      PQclear(r);
    }
    for (const auto& [name, sql] : pg::Store::file_statements(*w->file)) {
      PGresult* p = PQprepare(w->floor, name.c_str(), sql.c_str(), 0, nullptr);
      if (PQresultStatus(p) != PGRES_COMMAND_OK) die(PQerrorMessage(w->floor));
      PQclear(p);
    }
    const std::string f = "f" + std::to_string(w->file->id) + "_";
    w->eq = f + "eq0", w->next = f + "next0", w->first = f + "first0";
    w->insert = f + "insert", w->update = f + "update";
    return w;
  }();
  return *w;
}

// The floor: PQexecPrepared with binary parameters and results.
struct Floor {
  PGconn* conn;
  PGresult* run(const std::string& name, int n, const char* const* values, const int* lengths) {
    static const int formats[8] = {1, 1, 1, 1, 1, 1, 1, 1};
    return PQexecPrepared(conn, name.c_str(), n, values, lengths, formats, 1);
  }
};

uint64_t be64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

// Keys past every loaded one, for inserts; apart per kind.
uint64_t inserted[2] = {uint64_t{1} << 40, uint64_t{2} << 40};

void run_store(benchmark::State& state, const std::string& op) {
  World& w = world();
  std::mt19937_64 rng(42);
  uint8_t rec[kRecord], key[kRecord];
  pg::StoredRow row;
  char fill = 'a';
  if (w.store->get_first(*w.file, 0, &row) != Status::kSuccess) die("first");
  for (auto _ : state) {
    Status st = Status::kSuccess;
    if (op == "get_equal") {
      make_record(rng() % kRecords, key);
      st = w.store->get_equal(*w.file, 0, key, &row);
    } else if (op == "get_next") {
      st = w.store->get_next(*w.file, row.position, &row);
      if (st == Status::kEndOfFile) st = w.store->get_first(*w.file, 0, &row);
    } else if (op == "insert") {
      make_record(inserted[0]++, rec);
      st = w.store->insert(*w.file, 0, rec, kRecord, &row);
    } else {
      make_record(rng() % kRecords, key);
      st = w.store->get_equal(*w.file, 0, key, &row);
      if (st == Status::kSuccess) {
        row.record[kRecord - 1] = fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
        st =
            w.store->update(*w.file, row.address, row.version, 0, row.record.data(), kRecord, &row);
      }
    }
    if (st != Status::kSuccess) {
      state.SkipWithError(("status " + std::to_string(static_cast<int>(st))).c_str());
      break;
    }
    benchmark::DoNotOptimize(row);
  }
}

void run_floor(benchmark::State& state, const std::string& op) {
  World& w = world();
  Floor f{w.floor};
  std::mt19937_64 rng(42);
  uint8_t rec[kRecord], key[kRecord];
  // The last record read: its key (the get next position).
  std::vector<char> last(kKey);
  auto keep = [&](PGresult* r) {
    const bool ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
    if (ok) std::memcpy(last.data(), PQgetvalue(r, 0, 2), kKey);
    return ok;
  };
  {
    PGresult* r = f.run(w.first, 0, nullptr, nullptr);
    if (!keep(r)) die("first");
    PQclear(r);
  }
  char fill = 'a';
  for (auto _ : state) {
    bool ok = true;
    if (op == "get_equal") {
      make_record(rng() % kRecords, key);
      const char* v[] = {reinterpret_cast<char*>(key)};
      const int l[] = {kKey};
      PGresult* r = f.run(w.eq, 1, v, l);
      ok = keep(r);
      PQclear(r);
    } else if (op == "get_next") {
      const char* v[] = {last.data()};
      const int l[] = {kKey};
      PGresult* r = f.run(w.next, 1, v, l);
      if (PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 0) {
        PQclear(r);
        r = f.run(w.first, 0, nullptr, nullptr);
      }
      ok = keep(r);
      PQclear(r);
    } else if (op == "insert") {
      make_record(inserted[1]++, rec);
      const char* v[] = {reinterpret_cast<char*>(rec), reinterpret_cast<char*>(rec)};
      const int l[] = {kRecord, kKey};
      PGresult* r = f.run(w.insert, 2, v, l);
      ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
      PQclear(r);
    } else {
      make_record(rng() % kRecords, key);
      const char* v[] = {reinterpret_cast<char*>(key)};
      const int l[] = {kKey};
      PGresult* r = f.run(w.eq, 1, v, l);
      ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1;
      if (ok) {
        char address[8], version[8], record[kRecord];
        std::memcpy(address, PQgetvalue(r, 0, 0), 8);
        std::memcpy(version, PQgetvalue(r, 0, 1), 8);
        std::memcpy(record, PQgetvalue(r, 0, 2), kRecord);
        PQclear(r);
        record[kRecord - 1] = fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
        const char* uv[] = {address, version, record, record};
        const int ul[] = {8, 8, kRecord, kKey};
        r = f.run(w.update, 4, uv, ul);
        ok = PQresultStatus(r) == PGRES_TUPLES_OK && PQntuples(r) == 1 &&
             be64(PQgetvalue(r, 0, 0)) == be64(version) + 1;
      }
      PQclear(r);
    }
    if (!ok) {
      state.SkipWithError(PQerrorMessage(w.floor));
      break;
    }
    benchmark::DoNotOptimize(last);
  }
}

// synchronous_commit for the sessions of both kinds.
void set_durability(bool sync) {
  World& w = world();
  const std::string sql = std::string("SET synchronous_commit = ") + (sync ? "on" : "off");
  if (w.store->connection().exec(sql) != Status::kSuccess) die("set synchronous_commit");
  PGresult* r = PQexec(w.floor, sql.c_str());
  if (PQresultStatus(r) != PGRES_COMMAND_OK) die(PQerrorMessage(w.floor));
  PQclear(r);
}

}  // namespace

int main(int argc, char** argv) {
  veltrano::bench::register_pg_cases(
      "store", kRecords, [](benchmark::State& st, const std::string& op, bool sync, bool ours) {
        set_durability(sync);
        if (ours) {
          run_store(st, op);
        } else {
          run_floor(st, op);
        }
      });
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  world().server->stop();
  return 0;
}
