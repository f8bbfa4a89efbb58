// Speed of the record manager against LMDB used directly, for 124-byte
// records with a 43-byte key (the suite's largest standard file).
//
// Three stores do the same work, one transaction per operation:
//   btrv    our _BTRV
//   plain   LMDB as a plain map: key -> record
//   layout  LMDB in the record manager's first layout: address -> record,
//           and an index key -> address (files of that layout still read so)
//   writemap  the plain map with MDB_WRITEMAP (writes only), for the choice
//           of LMDB's flags
// Operations: get equal (a random existing key), get next (a walk along the
// key), insert (a new random key), update (read a random record, then write
// it changed). The records and keys are made before the timed loop. Durability: "process" (the
// default: MDB_NOSYNC, survives the death of the process) and "sync" (a sync per write). Sizes
// 10,000 and 1,000,000 records; 10,000,000 too with VELTRANO_BENCH_LARGE=1, for btrv and plain only
// (each store of that size takes about 2.5 GB and a minute to load). insert_log/btrv/process:
// inserts into a file shaped like the suite's operation log (335-byte records, a unique 10-byte
// key), from empty. two_files/{single,transaction}/{process,sync}: one insert into each of two
// files, as two operations of their own or in one exclusive transaction (begin, the two inserts,
// end), from files of 10,000 records. Writes report what the process handed to the kernel per
// operation
// (written_per_op bytes and writes_per_op calls, from /proc/self/io): the
// pages of LMDB's commits, a figure that the load of the machine leaves alone.
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <unistd.h>

#include <array>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>
#include <random>
#include <string>
#include <tuple>
#include <vector>

#include "bench/bench_records.h"
#include "bench/record_batch.h"
#include "platform/recman/store/lmdb/lmdb_val.h"
#include "veltrano/file_spec.h"
#include "veltrano/recman.h"
#include "veltrano/runtime.h"

namespace {

// A file spec of one key of one segment at the record's start, as the
// suite lays it out (unused bytes the character "0").
std::vector<uint8_t> one_key_spec(uint16_t record_length, uint16_t key_length, uint16_t flags) {
  namespace spec = veltrano::file_spec;
  std::vector<uint8_t> bytes(spec::size_for(1), '0');
  const spec::Writer w(bytes.data());
  w.set_record_length(record_length);
  w.set_page_size(4096);
  w.set_number_of_keys(1);
  w.set_file_version(0);
  w.set_file_flags(32);
  w.set_position(0, 1);
  w.set_length(0, key_length);
  w.set_key_flags(0, flags);
  return bytes;
}

namespace fs = std::filesystem;

using veltrano::bench::kKey;
using veltrano::bench::kRecord;
using veltrano::bench::make_record;

// A temporary folder for the files, removed at exit; never destroyed itself,
// so that the exit handler still finds it.
const fs::path& bench_root() {
  static const fs::path* root = [] {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern = std::string(tmp ? tmp : "/tmp") + "/recman-bench-XXXXXX";
    if (!mkdtemp(pattern.data())) std::abort();
    veltrano_set_data_root(pattern.c_str());
    auto* p = new fs::path(pattern);
    std::atexit([] {
      std::error_code ec;
      fs::remove_all(bench_root(), ec);
    });
    return p;
  }();
  return *root;
}

// The write calls and bytes of the process so far; zeros when unknown.
struct Written {
  uint64_t calls = 0;
  uint64_t bytes = 0;
};
Written written_so_far() {
  Written w;
  if (FILE* f = std::fopen("/proc/self/io", "r")) {
    char line[128];
    while (std::fgets(line, sizeof line, f)) {
      unsigned long long v = 0;
      if (std::sscanf(line, "wchar: %llu", &v) == 1) w.bytes = v;
      if (std::sscanf(line, "syscw: %llu", &v) == 1) w.calls = v;
    }
    std::fclose(f);
  }
  return w;
}

void report_written(benchmark::State& state, const Written& before) {
  const Written after = written_so_far();
  state.counters["written_per_op"] = benchmark::Counter(
      static_cast<double>(after.bytes - before.bytes), benchmark::Counter::kAvgIterations);
  state.counters["writes_per_op"] = benchmark::Counter(
      static_cast<double>(after.calls - before.calls), benchmark::Counter::kAvgIterations);
}

class Store {
 public:
  virtual ~Store() = default;
  virtual bool get_equal(const char* key, char* out) = 0;
  virtual bool get_next(char* out) = 0;  // from the last record read; wraps
  virtual bool insert(const char* record) = 0;
  virtual bool update(const char* key, char fill) = 0;
};

// ---- our _BTRV ----
class BtrvStore : public Store {
 public:
  BtrvStore(const std::string& name, uint64_t n, bool sync) {
    veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_PROCESS);
    std::vector<uint8_t> spec = one_key_spec(kRecord, kKey, 2);
    path_ = name + " ";
    if (call(14, spec.data(), 32, path_.data(), 0) != 0) std::abort();
    char owner[9] = {};
    if (call(0, owner, 9, path_.data(), 0) != 0) std::abort();
    char rec[kRecord];
    for (uint64_t i = 0; i < n; ++i) {
      make_record(i, rec);
      if (call(2, rec, kRecord, rec, 0) != 0) std::abort();
    }
    veltrano_recman_set_durability(sync ? VELTRANO_RECMAN_DURABILITY_SYNC
                                        : VELTRANO_RECMAN_DURABILITY_PROCESS);
    // One write first, so that a synced store starts with nothing left to
    // flush from the loading.
    call(12, buffer_, kRecord, key_, 0);
    call(3, buffer_, kRecord, key_, 0);
  }
  bool get_equal(const char* key, char* out) override {
    std::memcpy(key_, key, kKey);
    return call(5, out, kRecord, key_, 0) == 0;
  }
  bool get_next(char* out) override {
    if (call(6, out, kRecord, key_, 0) == 0) return true;
    return call(12, out, kRecord, key_, 0) == 0;
  }
  bool insert(const char* record) override {
    std::memcpy(buffer_, record, kRecord);
    return call(2, buffer_, kRecord, key_, 0) == 0;
  }
  bool update(const char* key, char fill) override {
    std::memcpy(key_, key, kKey);
    if (call(5, buffer_, kRecord, key_, 0) != 0) return false;
    buffer_[kRecord - 1] = fill;
    return call(3, buffer_, kRecord, key_, 0) == 0;
  }

 private:
  int16_t call(int16_t op, void* data, uint16_t len, void* key, int16_t key_number) {
    int16_t status;
    _BTRV(&op, &status, block_.data(), data, &len, key, &key_number, nullptr, nullptr);
    return status;
  }
  std::array<uint8_t, 128> block_{};
  std::string path_;
  char key_[256] = {};
  char buffer_[kRecord] = {};
};

// ---- LMDB directly ----
class LmdbStore : public Store {
 public:
  LmdbStore(const std::string& name, uint64_t n, bool sync, bool layout, bool writemap)
      : layout_(layout) {
    mdb_env_create(&env_);
    mdb_env_set_maxdbs(env_, 4);
    mdb_env_set_mapsize(env_, std::size_t{8} << 30);
    const std::string path = (bench_root() / name).string();
    const unsigned flags = MDB_NOSUBDIR | MDB_NOTLS | MDB_NOSYNC | (writemap ? MDB_WRITEMAP : 0u);
    if (mdb_env_open(env_, path.c_str(), flags, 0644) != 0) {
      std::abort();
    }
    MDB_txn* txn;
    mdb_txn_begin(env_, nullptr, 0, &txn);
    mdb_dbi_open(txn, "index", MDB_CREATE, &index_);
    if (layout_) mdb_dbi_open(txn, "records", MDB_CREATE | MDB_INTEGERKEY, &records_);
    mdb_txn_commit(txn);
    // One transaction per record, as the file of a record manager grows:
    // the pages end up as scattered as in the file that _BTRV builds.
    char rec[kRecord];
    for (uint64_t i = 0; i < n; ++i) {
      make_record(i, rec);
      if (!insert(rec)) std::abort();
    }
    mdb_env_sync(env_, 1);
    mdb_env_set_flags(env_, MDB_NOSYNC, sync ? 0 : 1);
    mdb_txn_begin(env_, nullptr, MDB_RDONLY, &reader_);
    mdb_txn_reset(reader_);
    mdb_txn_renew(reader_);
    mdb_cursor_open(reader_, index_, &cursor_);
    mdb_txn_reset(reader_);
  }
  ~LmdbStore() override {
    mdb_cursor_close(cursor_);
    mdb_txn_abort(reader_);
    mdb_env_close(env_);
  }
  bool get_equal(const char* key, char* out) override {
    mdb_txn_renew(reader_);
    MDB_val k = veltrano::lmdb::val_of(key, kKey), v;
    bool ok = mdb_get(reader_, index_, &k, &v) == 0 && fetch(v, out);
    if (ok) std::memcpy(last_, key, kKey);
    mdb_txn_reset(reader_);
    return ok;
  }
  bool get_next(char* out) override {
    mdb_txn_renew(reader_);
    mdb_cursor_renew(reader_, cursor_);
    MDB_val k{kKey, last_}, v;
    int rc = mdb_cursor_get(cursor_, &k, &v, MDB_SET_RANGE);
    if (rc == 0 && k.mv_size == kKey && std::memcmp(k.mv_data, last_, kKey) == 0) {
      rc = mdb_cursor_get(cursor_, &k, &v, MDB_NEXT);
    }
    if (rc == MDB_NOTFOUND) rc = mdb_cursor_get(cursor_, &k, &v, MDB_FIRST);
    const bool ok = rc == 0 && fetch(v, out);
    if (ok) std::memcpy(last_, k.mv_data, kKey);
    mdb_txn_reset(reader_);
    return ok;
  }
  bool insert(const char* record) override {
    MDB_txn* txn;
    mdb_txn_begin(env_, nullptr, 0, &txn);
    if (!put_new(txn, record)) {
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }
  bool update(const char* key, char fill) override {
    char rec[kRecord];
    if (!get_equal(key, rec)) return false;
    rec[kRecord - 1] = fill;
    MDB_txn* txn;
    mdb_txn_begin(env_, nullptr, 0, &txn);
    MDB_val k = veltrano::lmdb::val_of(key, kKey), v;
    int rc = mdb_get(txn, index_, &k, &v);
    if (rc == 0 && layout_) {
      uint32_t address;
      std::memcpy(&address, v.mv_data, 4);
      MDB_val rk{4, &address}, rv;
      rc = mdb_get(txn, records_, &rk, &rv);
      MDB_val nv{kRecord, rec};
      if (rc == 0) rc = mdb_put(txn, records_, &rk, &nv, 0);
    } else if (rc == 0) {
      MDB_val nv{kRecord, rec};
      rc = mdb_put(txn, index_, &k, &nv, 0);
    }
    if (rc != 0) {
      mdb_txn_abort(txn);
      return false;
    }
    return mdb_txn_commit(txn) == 0;
  }

 private:
  bool fetch(const MDB_val& v, char* out) {
    if (!layout_) {
      std::memcpy(out, v.mv_data, kRecord);
      return true;
    }
    uint32_t address;
    std::memcpy(&address, v.mv_data, 4);
    MDB_val rk{4, &address}, rv;
    if (mdb_get(reader_, records_, &rk, &rv) != 0) return false;
    std::memcpy(out, rv.mv_data, kRecord);
    return true;
  }
  bool put_new(MDB_txn* txn, const char* record) {
    MDB_val k = veltrano::lmdb::val_of(record, kKey);
    if (!layout_) {
      MDB_val v = veltrano::lmdb::val_of(record, kRecord);
      return mdb_put(txn, index_, &k, &v, MDB_NOOVERWRITE) == 0;
    }
    const uint32_t address = next_address_;
    MDB_val v = veltrano::lmdb::val_of(&address, 4);
    if (mdb_put(txn, index_, &k, &v, MDB_NOOVERWRITE) != 0) return false;
    MDB_val rk = veltrano::lmdb::val_of(&address, 4), rv = veltrano::lmdb::val_of(record, kRecord);
    if (mdb_put(txn, records_, &rk, &rv, MDB_APPEND) != 0) return false;
    ++next_address_;
    return true;
  }

  bool layout_;
  MDB_env* env_ = nullptr;
  MDB_txn* reader_ = nullptr;
  MDB_cursor* cursor_ = nullptr;
  MDB_dbi index_ = 0, records_ = 0;
  uint32_t next_address_ = 1;
  char last_[kKey] = {};
};

struct StoreKey {
  std::string kind;
  uint64_t n;
  bool sync;
  bool operator<(const StoreKey& o) const {
    return std::tie(kind, n, sync) < std::tie(o.kind, o.n, o.sync);
  }
};

// One store per kind, size and durability, built on first use and kept for
// all of its benchmarks, so that their rounds may be interleaved
// (--benchmark_enable_random_interleaving). A store of 10,000,000 records is
// the only one open while it lives: its rows run in their order.
constexpr uint64_t kLarge = 10000000;

Store& store(const std::string& kind, uint64_t n, bool sync) {
  static std::map<StoreKey, std::unique_ptr<Store>> stores;
  auto& s = stores[{kind, n, sync}];
  if (!s) {
    for (auto& [k, other] : stores) {
      if (other.get() != s.get() && (n >= kLarge || k.n >= kLarge)) other.reset();
    }
    const std::string name = kind + "-" + std::to_string(n) + (sync ? "-sync" : "-process");
    bench_root();
    if (kind == "btrv") {
      s = std::make_unique<BtrvStore>(name, n, sync);
    } else {
      s = std::make_unique<LmdbStore>(name, n, sync, kind == "layout", kind == "writemap");
    }
  }
  return *s;
}

void run(benchmark::State& state, const std::string& kind, const std::string& op, uint64_t n,
         bool sync) {
  Store& s = store(kind, n, sync);
  std::mt19937_64 rng(42);
  char rec[kRecord];
  static uint64_t inserted = 0;  // keys past every preloaded one
  // Random existing records for the reads and updates, new ones past every
  // preloaded key for the inserts.
  veltrano::bench::Batch records(kRecord, [&](uint64_t, char* out) {
    if (op == "insert") {
      make_record(uint64_t{1} << 40 | inserted++, out);
    } else {
      make_record(rng() % n, out);
    }
  });
  char fill = 'a';
  const Written before = written_so_far();
  for (auto _ : state) {
    bool ok = true;
    if (op == "get_equal") {
      ok = s.get_equal(records.next(state), rec);
    } else if (op == "get_next") {
      ok = s.get_next(rec);
    } else if (op == "insert") {
      ok = s.insert(records.next(state));
    } else {
      ok = s.update(records.next(state), fill = fill == 'z' ? 'a' : static_cast<char>(fill + 1));
    }
    if (!ok) {
      state.SkipWithError("operation failed");
      break;
    }
    benchmark::DoNotOptimize(rec);
  }
  if (op == "insert" || op == "update") report_written(state, before);
}

// Inserts into a file shaped like the operation log, one call each.
void run_log_insert(benchmark::State& state) {
  constexpr uint16_t kLogRecord = 335;
  constexpr uint16_t kLogKey = 10;
  veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_PROCESS);
  bench_root();
  static uint64_t run = 0;
  std::string path = "log-" + std::to_string(run++) + " ";
  std::array<uint8_t, 128> block{};
  auto call = [&](int16_t op, void* data, uint16_t len, void* key) {
    int16_t status, key_number = 0;
    _BTRV(&op, &status, block.data(), data, &len, key, &key_number, nullptr, nullptr);
    return status;
  };
  std::vector<uint8_t> spec = one_key_spec(kLogRecord, kLogKey, 0);
  if (call(14, spec.data(), 32, path.data()) != 0) std::abort();
  char owner[9] = {};
  if (call(0, owner, 9, path.data()) != 0) std::abort();
  char rec[kLogRecord], key[kLogRecord];
  std::memset(rec, 'l', sizeof rec);
  veltrano::bench::Batch heads(kLogKey, [](uint64_t i, char* out) {
    char head[kLogKey + 1];
    std::snprintf(head, sizeof head, "%010llu", static_cast<unsigned long long>(i));
    std::memcpy(out, head, kLogKey);
  });
  const Written before = written_so_far();
  for (auto _ : state) {
    std::memcpy(rec, heads.next(state), kLogKey);
    if (call(2, rec, kLogRecord, key) != 0) {
      state.SkipWithError("operation failed");
      break;
    }
  }
  report_written(state, before);
  call(1, nullptr, 0, nullptr);
}

// One insert into each of two files a round, alone or in a transaction.
void run_two_files(benchmark::State& state, bool in_transaction, bool sync) {
  bench_root();
  veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_PROCESS);
  static uint64_t made = 0;
  std::array<std::array<uint8_t, 128>, 2> blocks{};
  auto call = [](int16_t op, uint8_t* block, void* data, uint16_t len, void* key) {
    int16_t status, key_number = 0;
    _BTRV(&op, &status, block, data, &len, key, &key_number, nullptr, nullptr);
    return status;
  };
  std::vector<uint8_t> spec = one_key_spec(kRecord, kKey, 2);
  char rec[kRecord], key[kRecord];
  for (auto& block : blocks) {
    std::string path = "two-" + std::to_string(made++) + " ";
    if (call(14, block.data(), spec.data(), 32, path.data()) != 0) std::abort();
    char owner[9] = {};
    if (call(0, block.data(), owner, 9, path.data()) != 0) std::abort();
    for (uint64_t i = 0; i < 10000; ++i) {
      make_record(i, rec);
      if (call(2, block.data(), rec, kRecord, key) != 0) std::abort();
    }
  }
  veltrano_recman_set_durability(sync ? VELTRANO_RECMAN_DURABILITY_SYNC
                                      : VELTRANO_RECMAN_DURABILITY_PROCESS);
  static uint64_t next = uint64_t{1} << 41;
  bool ok = true;
  for (auto _ : state) {
    if (in_transaction) ok = call(19, nullptr, nullptr, 0, nullptr) == 0;
    for (auto& block : blocks) {
      make_record(next++, rec);
      ok = ok && call(2, block.data(), rec, kRecord, key) == 0;
    }
    if (in_transaction) ok = ok && call(20, nullptr, nullptr, 0, nullptr) == 0;
    if (!ok) {
      state.SkipWithError("operation failed");
      break;
    }
  }
  for (auto& block : blocks) call(1, block.data(), nullptr, 0, nullptr);
  veltrano_recman_set_durability(VELTRANO_RECMAN_DURABILITY_PROCESS);
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<uint64_t> sizes = {10000, 1000000};
  if (const char* large = std::getenv("VELTRANO_BENCH_LARGE"); large && *large == '1') {
    sizes.push_back(kLarge);
  }
  for (bool sync : {false, true}) {
    for (uint64_t n : sizes) {
      for (const char* kind : {"btrv", "plain", "layout", "writemap"}) {
        for (const char* op : {"get_equal", "get_next", "insert", "update"}) {
          const bool write = std::string(op) == "insert" || std::string(op) == "update";
          if (sync && !write) continue;  // reads do not sync
          // MDB_WRITEMAP, measured for the choice of flags (data_file.cc).
          if (std::string(kind) == "writemap" && (sync || !write)) continue;
          if (n == kLarge && std::string(kind) != "btrv" && std::string(kind) != "plain") continue;
          const std::string name = std::string(op) + "/" + kind + "/" +
                                   (sync ? "sync" : "process") + "/" + std::to_string(n);
          auto* b = benchmark::RegisterBenchmark(
              name.c_str(), [=](benchmark::State& st) { run(st, kind, op, n, sync); });
          b->Unit(benchmark::kMicrosecond);
          if (sync) b->Iterations(300);
        }
      }
    }
  }
  benchmark::RegisterBenchmark("insert_log/btrv/process", run_log_insert)
      ->Unit(benchmark::kMicrosecond);
  // The peers in turn, in one run.
  for (bool sync : {false, true}) {
    for (bool in_transaction : {false, true}) {
      const std::string name = std::string("two_files/") +
                               (in_transaction ? "transaction/" : "single/") +
                               (sync ? "sync" : "process");
      auto* b = benchmark::RegisterBenchmark(
          name.c_str(), [=](benchmark::State& st) { run_two_files(st, in_transaction, sync); });
      b->Unit(benchmark::kMicrosecond);
      if (sync) b->Iterations(300);
    }
  }
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
