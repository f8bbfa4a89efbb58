// Speed of _BTRV on the PostgreSQL server store against its floor, for
// 124-byte records with a 43-byte key (the suite's largest standard file)
// and 100,000 records, in one run on a server the benchmark starts itself.
//
//   btrv   the record manager: _BTRV, its engine and the server store
//   libpq  the floor: the same statements in the same round trips, issued
//          directly through libpq in pipeline mode on a connection of its
//          own, with hand-made parameters (the statements' texts are the
//          store's own, the stored records made as the engine makes them)
//   bare   one prepared statement per call and nothing around it: a get
//          equal's keyset query alone, an insert's row alone (its address
//          its own, no writer lock, no sequence), each committed by itself
// The keys and records are made before the timed loops.
// Operations, one transaction each: get equal (a random existing key; one
// round trip: BEGIN and the keyset query, the COMMIT read with the next
// one), get next (a walk along the key, wrapping), insert (a new key: the
// shared writer lock with a new address from the file's sequence, then the
// row with the COMMIT) and update (a get equal, then the lock check, the
// shared writer lock with the record read FOR UPDATE, then the row with the
// COMMIT). Writes run with
// synchronous_commit on (the server's default: each commit waits for its
// WAL flush, whose time on a shared disk dominates) and off for the session
// (the statements' own cost).
//
// The server inherits the benchmark's CPU mask: under taskset -c N client
// and server share the one core and the times count the work of both.
// Medians and spread: --benchmark_repetitions=5.
#include <benchmark/benchmark.h>
#include <libpq-fe.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <memory>
#include <random>
#include <string>
#include <vector>

#include "bench/bench_records.h"
#include "bench/record_batch.h"
#include "platform/recman/store/pg/server_store.h"
#include "platform/recman/stored_record.h"
#include "tests/recman_store/spec_builder.h"
#include "tests/support/pg_server.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace {

constexpr uint64_t kRecords = 100000;
constexpr const char* kSchema = "bench";

using veltrano::bench::kKey;
using veltrano::bench::kRecord;
using veltrano::bench::make_record;
using veltrano::recman::StoredRecord;

[[noreturn]] void die(const std::string& what) {
  std::fprintf(stderr, "btrv_pg_bench: %s\n", what.c_str());
  std::exit(1);
}

int16_t btrv(std::array<uint8_t, 128>& block, int16_t op, void* data, uint16_t length, void* key,
             int16_t key_number = 0) {
  int16_t status = -1;
  _BTRV(&op, &status, block.data(), data, &length, key, &key_number, nullptr, nullptr);
  return status;
}

// One statement of the floor: prepared (by name) or a text, its parameters
// in binary form.
struct Stmt {
  std::string name;  // empty: sql is a text
  std::string sql;
  std::vector<std::string> values;
};

class Floor {
 public:
  explicit Floor(const std::string& connection) : conn_(PQconnectdb(connection.c_str())) {
    if (PQstatus(conn_) != CONNECTION_OK) die(PQerrorMessage(conn_));
    PGresult* r = PQexec(conn_, (std::string("SET search_path TO ") + kSchema).c_str());
    if (PQresultStatus(r) != PGRES_COMMAND_OK) die(PQerrorMessage(conn_));
    PQclear(r);
    if (!PQenterPipelineMode(conn_)) die("pipeline mode");
  }
  void prepare(const std::string& name, const std::string& sql) {
    if (!PQsendPrepare(conn_, name.c_str(), sql.c_str(), 0, nullptr)) die(PQerrorMessage(conn_));
    later_.push_back(1);
    if (!PQpipelineSync(conn_)) die("sync");
  }
  // Runs a batch in one round trip; the results of the last statement.
  PGresult* run(const std::vector<Stmt>& batch) {
    drain();
    send(batch);
    PGresult* last = nullptr;
    for (std::size_t i = 0; i < batch.size(); ++i) {
      PGresult* r = PQgetResult(conn_);
      const ExecStatusType t = PQresultStatus(r);
      if (t != PGRES_COMMAND_OK && t != PGRES_TUPLES_OK) die(PQerrorMessage(conn_));
      while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
      if (i + 1 == batch.size()) {
        last = r;
      } else {
        PQclear(r);
      }
    }
    await_sync();
    return last;
  }
  // Sends a batch whose results are read before the next one.
  void send_later(const std::vector<Stmt>& batch) {
    drain();
    send(batch);
    later_.push_back(static_cast<int>(batch.size()));
  }

 private:
  void send(const std::vector<Stmt>& batch) {
    for (const Stmt& s : batch) {
      std::vector<const char*> v;
      std::vector<int> l, f;
      for (const std::string& value : s.values) {
        v.push_back(value.data());
        l.push_back(static_cast<int>(value.size()));
        f.push_back(1);
      }
      const int n = static_cast<int>(v.size());
      const int ok =
          s.name.empty()
              ? PQsendQueryParams(conn_, s.sql.c_str(), n, nullptr, v.data(), l.data(), f.data(), 1)
              : PQsendQueryPrepared(conn_, s.name.c_str(), n, v.data(), l.data(), f.data(), 1);
      if (!ok) die(PQerrorMessage(conn_));
    }
    if (!PQpipelineSync(conn_)) die("sync");
  }
  void await_sync() {
    for (;;) {
      PGresult* r = PQgetResult(conn_);
      if (r == nullptr) continue;
      const bool sync = PQresultStatus(r) == PGRES_PIPELINE_SYNC;
      PQclear(r);
      if (sync) return;
    }
  }
  void drain() {
    for (int count : later_) {
      for (int i = 0; i < count; ++i) {
        PQclear(PQgetResult(conn_));
        while (PGresult* extra = PQgetResult(conn_)) PQclear(extra);
      }
      await_sync();
    }
    later_.clear();
  }

  PGconn* conn_;
  std::vector<int> later_;
};

std::string int8(int64_t v) {
  std::string b(8, '\0');
  for (int i = 0; i < 8; ++i)
    b[static_cast<std::size_t>(i)] = static_cast<char>(v >> (8 * (7 - i)));
  return b;
}

// The bare inserts' addresses: far past those the file's sequence hands
// out in a run.
uint32_t bare_address = uint32_t{3} << 30;

uint64_t be64(const char* p) {
  uint64_t v = 0;
  for (int i = 0; i < 8; ++i) v = (v << 8) | static_cast<uint8_t>(p[i]);
  return v;
}

struct World {
  std::unique_ptr<veltrano::testing::PgServer> server;
  std::filesystem::path root;
  std::string sync_connection, async_connection;
  std::string chosen;  // the connection of the store chosen now
  std::array<uint8_t, 128> block{};
  std::string path;  // the data file, as the key buffer gives it
  int64_t id = 0, oid = 0;
  std::unique_ptr<Floor> floor;
  bool floor_sync = true;
};

// Chooses the store of a connection, the file open on it.
void choose(World& w, const std::string& connection) {
  if (w.chosen == connection) return;
  char none[1];
  if (!w.chosen.empty()) btrv(w.block, 1, none, 0, none);
  if (veltrano_recman_use_store("postgresql", connection.c_str(), kSchema) != 0) die("use store");
  char owner[9] = {};
  if (btrv(w.block, 0, owner, 9, w.path.data()) != 0) die("open");
  w.chosen = connection;
}

World& world() {
  static World* w = [] {
    auto* w = new World;
    w->server = std::make_unique<veltrano::testing::PgServer>();
    if (w->server->state() != veltrano::testing::PgServer::State::kRunning)
      die("no server: " + w->server->reason());
    w->root = w->server->folder() / "root";
    std::filesystem::create_directories(w->root);
    veltrano_set_data_root(w->root.c_str());
    w->sync_connection = w->server->socket_connection();
    w->async_connection = w->sync_connection + " options='-c synchronous_commit=off'";
    w->path = "BENCH.DAT ";
    if (veltrano_recman_use_store("postgresql", w->async_connection.c_str(), kSchema) != 0)
      die("use store");
    // One modifiable string key at the record's start.
    std::vector<uint8_t> s = veltrano::recman::testing::build_spec(kRecord, {{{1, kKey, 2}}});
    if (btrv(w->block, 14, s.data(), static_cast<uint16_t>(s.size()), w->path.data()) != 0)
      die("create");
    w->chosen.clear();
    choose(*w, w->async_connection);
    char rec[kRecord];
    for (uint64_t i = 0; i < kRecords; ++i) {
      make_record(i, rec);
      if (btrv(w->block, 2, rec, kRecord, rec) != 0) die("load");
    }
    // The file's id and its table's oid, for the floor's statements.
    PGconn* look = PQconnectdb(w->sync_connection.c_str());
    const std::string sql = std::string("SELECT f.id, c.oid::bigint FROM ") + kSchema +
                            ".veltrano_files f JOIN pg_class c ON c.relname = 'veltrano_file_' || "
                            "f.id WHERE f.path_key = convert_to(lower($1), 'UTF8')";
    const std::string resolved = (w->root / "BENCH.DAT").string();
    const char* v[] = {resolved.c_str()};
    PGresult* r = PQexecParams(look, sql.c_str(), 1, nullptr, v, nullptr, nullptr, 0);
    if (PQresultStatus(r) != PGRES_TUPLES_OK || PQntuples(r) != 1) die(PQerrorMessage(look));
    w->id = std::stoll(PQgetvalue(r, 0, 0));
    w->oid = std::stoll(PQgetvalue(r, 0, 1));
    PQclear(r);
    PQclear(PQexec(
        look, (std::string("VACUUM ANALYZE ") + kSchema + ".veltrano_file_" + std::to_string(w->id))
                  .c_str()));
    PQfinish(look);
    w->floor = std::make_unique<Floor>(w->sync_connection);
    for (const char* tag :
         {"e=.0", "e>.0", "ef.0", "na", "rlock", "ins", "upd.1", "wlock", "held"}) {
      const std::string name = std::string("floor_") + tag;
      w->floor->prepare(name, veltrano::recman::server_statement(w->id, 1, tag));
    }
    return w;
  }();
  return *w;
}

// Keys past every loaded one, for inserts; apart per kind (ours, the
// floor's, the bare statement's).
uint64_t inserted[3] = {uint64_t{1} << 40, uint64_t{2} << 40, uint64_t{3} << 40};

// The records of an operation's timed loop, made before it: random loaded
// ones for the reads and updates, new ones of kind for the inserts.
veltrano::bench::Batch batch_for(const std::string& op, int kind) {
  auto rng = std::make_shared<std::mt19937_64>(42);
  return veltrano::bench::Batch(kRecord, [op, kind, rng](uint64_t, char* out) {
    make_record(op == "insert" ? inserted[kind]++ : (*rng)() % kRecords, out);
  });
}

void run_btrv(benchmark::State& state, const std::string& op, bool sync) {
  World& w = world();
  choose(w, sync ? w.sync_connection : w.async_connection);
  char rec[kRecord], key[256] = {}, buffer[kRecord];
  char fill = 'a';
  veltrano::bench::Batch records = batch_for(op, 0);
  if (btrv(w.block, 12, buffer, kRecord, key) != 0) die("first");
  for (auto _ : state) {
    int16_t st = 0;
    if (op == "get_equal") {
      std::memcpy(key, records.next(state), kKey);
      st = btrv(w.block, 5, buffer, kRecord, key);
    } else if (op == "get_next") {
      st = btrv(w.block, 6, buffer, kRecord, key);
      if (st == 9) st = btrv(w.block, 12, buffer, kRecord, key);
    } else if (op == "insert") {
      std::memcpy(rec, records.next(state), kRecord);
      st = btrv(w.block, 2, rec, kRecord, key);
    } else {
      std::memcpy(key, records.next(state), kKey);
      st = btrv(w.block, 5, buffer, kRecord, key);
      buffer[kRecord - 1] = fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1);
      if (st == 0) st = btrv(w.block, 3, buffer, kRecord, key);
    }
    if (st != 0) {
      state.SkipWithError(("status " + std::to_string(st)).c_str());
      break;
    }
    benchmark::DoNotOptimize(buffer);
  }
}

// The floor: the store's statements on libpq; bare, one prepared statement
// per call and no transaction around it (a get equal's keyset query, an
// insert's row with an address of its own).
void run_floor(benchmark::State& state, const std::string& op, bool sync, bool bare) {
  World& w = world();
  Floor& f = *w.floor;
  if (w.floor_sync != sync) {
    PQclear(f.run({{"", std::string("SET synchronous_commit TO ") + (sync ? "on" : "off"), {}}}));
    w.floor_sync = sync;
  }
  char rec[kRecord];
  veltrano::bench::Batch records = batch_for(op, bare ? 2 : 1);
  const std::vector<Stmt> commit = {{"", "COMMIT", {}}};
  auto read = [&](const char* name, std::vector<std::string> values) {
    PGresult* r = f.run({{"", "BEGIN ISOLATION LEVEL REPEATABLE READ READ ONLY", {}},
                         {name, "", std::move(values)}});
    f.send_later(commit);
    return r;
  };
  // The last record read: its key column (the get next position).
  std::string last;
  auto keep = [&](PGresult* r) {
    const bool ok = PQntuples(r) == 1;
    if (ok) last.assign(PQgetvalue(r, 0, 2), static_cast<std::size_t>(PQgetlength(r, 0, 2)));
    return ok;
  };
  {
    PGresult* r = read("floor_ef.0", {});
    if (!keep(r)) die("first");
    PQclear(r);
  }
  const std::string writer = int8((int64_t{1} << 32) + w.oid);
  char fill = 'a';
  for (auto _ : state) {
    bool ok = true;
    if (op == "get_equal" && bare) {
      PGresult* r = f.run({{"floor_e=.0", "", {std::string(records.next(state), kKey)}}});
      ok = keep(r);
      PQclear(r);
    } else if (op == "get_equal") {
      PGresult* r = read("floor_e=.0", {std::string(records.next(state), kKey)});
      ok = keep(r);
      PQclear(r);
    } else if (op == "insert" && bare) {
      std::memcpy(rec, records.next(state), kRecord);
      const uint32_t address = bare_address++;
      std::vector<uint8_t> stored;
      StoredRecord::build(address, 1, {}, reinterpret_cast<uint8_t*>(rec), kRecord, &stored);
      PQclear(f.run(
          {{"floor_ins",
            "",
            {int8(address), std::string(stored.begin(), stored.end()), std::string(rec, kKey)}}}));
    } else if (op == "get_next") {
      PGresult* r = read("floor_e>.0", {last});
      if (PQntuples(r) == 0) {
        PQclear(r);
        r = read("floor_ef.0", {});
      }
      ok = keep(r);
      PQclear(r);
    } else if (op == "insert") {
      std::memcpy(rec, records.next(state), kRecord);
      PGresult* r = f.run({{"", "BEGIN ISOLATION LEVEL READ COMMITTED", {}},
                           {"floor_wlock", "", {writer}},
                           {"floor_na", "", {}}});
      const uint64_t next = be64(PQgetvalue(r, 0, 0));
      PQclear(r);
      // The stored form the engine writes, so that the file stays sound.
      std::vector<uint8_t> stored;
      StoredRecord::build(static_cast<uint32_t>(next), 1, {}, reinterpret_cast<uint8_t*>(rec),
                          kRecord, &stored);
      PQclear(f.run({{"floor_ins",
                      "",
                      {int8(static_cast<int64_t>(next)), std::string(stored.begin(), stored.end()),
                       std::string(rec, kKey)}},
                     commit[0]}));
    } else {
      PGresult* r = read("floor_e=.0", {std::string(records.next(state), kKey)});
      ok = PQntuples(r) == 1;
      const std::string address(PQgetvalue(r, 0, 0), 8);
      const StoredRecord seen(reinterpret_cast<const uint8_t*>(PQgetvalue(r, 0, 1)),
                              static_cast<std::size_t>(PQgetlength(r, 0, 1)), 0);
      std::vector<uint8_t> data(seen.data(), seen.data() + seen.data_size());
      const uint32_t version = seen.version();
      PQclear(r);
      PQclear(f.run({{"floor_held", "", {int8(w.oid & 0xffffffff), int8(be64(address.data()))}}}));
      PQclear(f.run({{"", "BEGIN ISOLATION LEVEL READ COMMITTED", {}},
                     {"floor_wlock", "", {writer}},
                     {"floor_rlock", "", {address}}}));
      data.back() = static_cast<uint8_t>(fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1));
      std::vector<uint8_t> stored;
      StoredRecord::build(static_cast<uint32_t>(be64(address.data())), version + 1, {}, data.data(),
                          data.size(), &stored);
      PQclear(f.run(
          {{"floor_upd.1", "", {address, std::string(stored.begin(), stored.end())}}, commit[0]}));
    }
    if (!ok) {
      state.SkipWithError("no row");
      break;
    }
    benchmark::DoNotOptimize(last);
  }
}

// The cases: get equal and get next (synced writes only make sense for
// writes), insert and update with synchronous_commit on ("sync") and off
// ("async"), each for _BTRV and for its floor, get equal and insert also for
// the bare statement, named op/btrv|libpq|bare/[sync|async/]records.
void register_cases() {
  for (const char* op : {"get_equal", "get_next", "insert", "update"}) {
    const bool write = std::string(op) == "insert" || std::string(op) == "update";
    for (bool sync : {true, false}) {
      if (!write && !sync) continue;  // reads wait for no flush
      for (const char* kind : {"btrv", "libpq", "bare"}) {
        const bool ours = std::string(kind) == "btrv", bare = std::string(kind) == "bare";
        if (bare && std::string(op) != "get_equal" && std::string(op) != "insert") continue;
        const std::string name = std::string(op) + "/" + kind + "/" +
                                 (write ? (sync ? "sync/" : "async/") : "") +
                                 std::to_string(kRecords);
        const std::string operation = op;
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) {
          if (ours) {
            run_btrv(st, operation, sync);
          } else {
            run_floor(st, operation, sync, bare);
          }
        })->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  register_cases();
  benchmark::Initialize(&argc, argv);
  world();
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  world().server->stop();
  return 0;
}
