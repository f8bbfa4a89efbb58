// End to end on the real platform: KOVIA03 called by name through the
// host run-time, on an installation in a temporary folder (its settings,
// catalogue, record manager files, journal and operation log), beside the
// same work done directly on LMDB and by a COBOL program on GnuCOBOL's own
// indexed files.
//
//   e2e/kovia03_get_equal/D  a get equal and its operation log insert
//   e2e/kovia03_insert/D     an insert and its operation log insert
//   e2e/lmdb_insert/D        one 34-byte put, as KOVIA03's insert would make alone
//   e2e/lmdb_get_insert/D    one LMDB get and one 325-byte put, in two files
//   e2e/lmdb_insert_insert/D one 34-byte put and one 325-byte put
//   e2e/cobol_read_write     a READ by key and a WRITE of a 325-byte record
//   e2e/floor_get_equal      the floor of a get equal and its log record: one
//                            LMDB get in its read transaction and one frame
//                            of a 325-byte record stored into a mapped file
//                            that grows as the operation log's does
//
// D is the durability: 0 the default (a write survives the death of any
// process), 1 one sync per write. The COBOL peer's files are GnuCOBOL's and
// make no promise of either kind (its writes are not atomic).
//
// Notes. The operation log is an append-only file of fixed frames
// (suite/operation_log.h): a get equal's log record is a store
// into a mapped window, no system call; with durability 1 it is one msync
// of the frame's pages. The kill test (e2e_kill, beside this benchmark)
// kills a caller with SIGKILL at a random moment and counts, against the
// calls acknowledged in shared memory, the records that ours and the
// peer's files kept.
#include <benchmark/benchmark.h>
#include <lmdb.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>

#include "bench/e2e/e2e_platform.h"
#include "platform/os/env.h"
#include "platform/recman/store/lmdb/lmdb_val.h"
#include "tests/tool_support/find_program.h"

namespace {

using veltrano::bench::key_of;
using veltrano::bench::TemporaryFolder;
namespace fs = std::filesystem;

// An installation in a temporary folder of its own.
class Platform {
 public:
  explicit Platform(bool sync) : platform_(home_.path(), sync) {}
  int call(const char* operation, unsigned char record[34]) {
    return platform_.call(operation, record);
  }

 private:
  TemporaryFolder home_;
  veltrano::bench::Platform platform_;
};

void BM_Kovia03GetEqual(benchmark::State& state) {
  Platform platform(state.range(0) == 1);
  unsigned char record[34];
  for (uint32_t n = 0; n < 1000; ++n) {
    key_of(n, record);
    if (platform.call("00002", record) != 0) return state.SkipWithError("the set-up insert failed");
  }
  uint32_t n = 0;
  for (auto _ : state) {
    key_of(n++ % 1000, record);
    if (platform.call("00005", record) != 0) return state.SkipWithError("the get equal failed");
  }
  state.SetLabel(state.range(0) ? "sync" : "process");
}
BENCHMARK(BM_Kovia03GetEqual)
    ->Name("e2e/kovia03_get_equal")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

void BM_Kovia03Insert(benchmark::State& state) {
  Platform platform(state.range(0) == 1);
  unsigned char record[34];
  uint32_t n = 0;
  for (auto _ : state) {
    key_of(n++, record);
    if (platform.call("00002", record) != 0) return state.SkipWithError("the insert failed");
  }
  state.SetLabel(state.range(0) ? "sync" : "process");
}
BENCHMARK(BM_Kovia03Insert)
    ->Name("e2e/kovia03_insert")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// One LMDB file opened as the record manager opens its files.
class LmdbFile {
 public:
  LmdbFile(const fs::path& path, bool sync) {
    mdb_env_create(&env_);
    mdb_env_set_mapsize(env_, std::size_t{1} << 30);
    if (mdb_env_open(env_, path.c_str(),
                     MDB_NOSUBDIR | MDB_NOTLS | (sync ? 0u : unsigned{MDB_NOSYNC}), 0644) != 0)
      std::abort();
    MDB_txn* txn;
    mdb_txn_begin(env_, nullptr, 0, &txn);
    mdb_dbi_open(txn, nullptr, 0, &dbi_);
    mdb_txn_commit(txn);
  }
  ~LmdbFile() { mdb_env_close(env_); }

  int put(const void* key, std::size_t key_size, const void* data, std::size_t size) {
    MDB_txn* txn;
    if (int rc = mdb_txn_begin(env_, nullptr, 0, &txn); rc != 0) return rc;
    MDB_val k = veltrano::lmdb::val_of(key, key_size), v = veltrano::lmdb::val_of(data, size);
    if (int rc = mdb_put(txn, dbi_, &k, &v, MDB_NOOVERWRITE); rc != 0) {
      mdb_txn_abort(txn);
      return rc;
    }
    return mdb_txn_commit(txn);
  }

  // A get in a read transaction kept reset between reads, as a cached
  // reader does.
  int get(const void* key, std::size_t key_size, void* out, std::size_t size) {
    if (reader_ == nullptr) {
      if (int rc = mdb_txn_begin(env_, nullptr, MDB_RDONLY, &reader_); rc != 0) return rc;
    } else if (int rc = mdb_txn_renew(reader_); rc != 0) {
      return rc;
    }
    MDB_val k = veltrano::lmdb::val_of(key, key_size), v;
    int rc = mdb_get(reader_, dbi_, &k, &v);
    if (rc == 0) std::memcpy(out, v.mv_data, std::min(size, v.mv_size));
    mdb_txn_reset(reader_);
    return rc;
  }

  void close_reader() {
    if (reader_ != nullptr) mdb_txn_abort(reader_);
    reader_ = nullptr;
  }

 private:
  MDB_env* env_ = nullptr;
  MDB_dbi dbi_ = 0;
  MDB_txn* reader_ = nullptr;
};

// KOVIA03's records of keys 0 to 999, as the get equals of the rows find them.
void load_records(LmdbFile& data) {
  unsigned char record[34];
  for (uint32_t n = 0; n < 1000; ++n) {
    key_of(n, record);
    data.put(record, 4, record, 34);
  }
}

void lmdb_pairs(benchmark::State& state, bool read_first) {
  TemporaryFolder directory;
  const bool sync = state.range(0) == 1;
  LmdbFile data(directory.path() / "DATA.MDB", sync);
  LmdbFile log(directory.path() / "LOG.MDB", sync);
  unsigned char record[34], log_record[325];
  std::memset(log_record, 'L', sizeof log_record);
  load_records(data);
  uint64_t sequence = 0;
  uint32_t n = 1000;
  for (auto _ : state) {
    int rc;
    if (read_first) {
      key_of(n++ % 1000, record);
      rc = data.get(record, 4, record, 34);
    } else {
      key_of(n++, record);
      rc = data.put(record, 4, record, 34);
    }
    ++sequence;
    if (rc == 0) rc = log.put(&sequence, sizeof sequence, log_record, sizeof log_record);
    if (rc != 0) return state.SkipWithError(mdb_strerror(rc));
  }
  data.close_reader();
  state.SetLabel(sync ? "sync" : "process");
}

// One put of KOVIA03's record into a file of its own, with the flags of the
// record manager's files: what a KOVIA03 insert would cost with no log.
void BM_LmdbInsert(benchmark::State& state) {
  TemporaryFolder directory;
  const bool sync = state.range(0) == 1;
  LmdbFile data(directory.path() / "DATA.MDB", sync);
  unsigned char record[34];
  uint32_t n = 0;
  for (auto _ : state) {
    key_of(n++, record);
    if (int rc = data.put(record, 4, record, 34); rc != 0)
      return state.SkipWithError(mdb_strerror(rc));
  }
  state.SetLabel(sync ? "sync" : "process");
}
BENCHMARK(BM_LmdbInsert)->Name("e2e/lmdb_insert")->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

void BM_LmdbGetInsert(benchmark::State& state) {
  lmdb_pairs(state, true);
}
BENCHMARK(BM_LmdbGetInsert)
    ->Name("e2e/lmdb_get_insert")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

void BM_LmdbInsertInsert(benchmark::State& state) {
  lmdb_pairs(state, false);
}
BENCHMARK(BM_LmdbInsertInsert)
    ->Name("e2e/lmdb_insert_insert")
    ->Arg(0)
    ->Arg(1)
    ->Unit(benchmark::kMicrosecond);

// Frames stored one after the other into a file that grows as the operation
// log's does (suite/operation_log.h): segments of 16 MiB, each reserved
// whole, mapped and its pages made writable at once (os::File's allocate
// and map), the frame's word stored last.
class GrowingFrames {
 public:
  static constexpr std::size_t kFrame = 352;
  static constexpr uint64_t kSegment = uint64_t{16} << 20;
  static constexpr uint64_t kHeader = 4096;

  GrowingFrames(veltrano::os::Env* env, const fs::path& path) {
    veltrano::os::OpenOptions options;
    options.access = veltrano::os::Access::kReadWrite;
    options.creation = veltrano::os::Creation::kCreateNew;
    if (!env->open_file(path.string(), options, &file_).ok()) std::abort();
  }

  bool store(const unsigned char* record, std::size_t size) {
    if (!window_ || at_ + kFrame > kSegment) {
      if (!next_segment()) return false;
    }
    unsigned char* frame = window_->data() + at_;
    std::memcpy(frame + 16, record, size);
    std::atomic_ref<uint32_t>(*reinterpret_cast<uint32_t*>(frame))
        .store(1, std::memory_order_release);
    at_ += kFrame;
    return true;
  }

 private:
  bool next_segment() {
    window_.reset();
    const uint64_t start = kHeader + segment_++ * kSegment;
    if (!file_->allocate(start, kSegment).ok()) return false;
    at_ = 0;
    return file_->map(start, kSegment, &window_).ok();
  }

  std::unique_ptr<veltrano::os::File> file_;
  std::unique_ptr<veltrano::os::MappedRegion> window_;
  uint64_t segment_ = 0;
  uint64_t at_ = 0;
};

// The floor of e2e/kovia03_get_equal/0: what no get equal with its log
// record can leave out, one LMDB get of KOVIA03's record in a read
// transaction kept reset between reads and one 325-byte log record stored
// with the log's page growth.
void BM_FloorGetEqual(benchmark::State& state) {
  TemporaryFolder directory;
  LmdbFile data(directory.path() / "DATA.MDB", false);
  GrowingFrames log(veltrano::os::default_env(), directory.path() / "OPLOG.DAT");
  unsigned char record[34], log_record[325];
  std::memset(log_record, 'L', sizeof log_record);
  load_records(data);
  uint32_t n = 0;
  for (auto _ : state) {
    key_of(n++ % 1000, record);
    if (int rc = data.get(record, 4, record, 34); rc != 0)
      return state.SkipWithError(mdb_strerror(rc));
    if (!log.store(log_record, sizeof log_record)) return state.SkipWithError("log store failed");
    benchmark::DoNotOptimize(record);
  }
  data.close_reader();
  state.SetLabel("process");
}
BENCHMARK(BM_FloorGetEqual)->Name("e2e/floor_get_equal")->Unit(benchmark::kMicrosecond);

// The COBOL peer times its own loop (process start and file set-up stay
// out); each benchmark iteration is one run of PAIRS pairs.
void BM_CobolReadWrite(benchmark::State& state) {
  const std::string cobc = veltrano::testing::find_program("cobc");
  if (cobc.empty()) return state.SkipWithError("cobc (GnuCOBOL) is not installed");
  TemporaryFolder directory;
  const fs::path program = directory.path() / "cobol_peer";
  const std::string compile =
      cobc + " -x -O -o '" + program.string() + "' '" + COBOL_PEER_SOURCE + "' 2>&1";
  if (std::system(compile.c_str()) != 0) return state.SkipWithError("cobc failed");
  constexpr long kPairs = 200000;
  double total_seconds = 0;
  for (auto _ : state) {
    const std::string command =
        "'" + program.string() + "' '" + directory.path().string() + "' " + std::to_string(kPairs);
    std::FILE* out = popen(command.c_str(), "r");
    long pairs = 0, hundredths = 0;
    if (out == nullptr || std::fscanf(out, "pairs %ld hundredths %ld", &pairs, &hundredths) != 2 ||
        pairs != kPairs) {
      if (out) pclose(out);
      return state.SkipWithError("the COBOL peer failed");
    }
    pclose(out);
    const double seconds = hundredths / 100.0;
    total_seconds += seconds;
    state.SetIterationTime(seconds / kPairs);
  }
  state.counters["pairs_per_run"] = kPairs;
  (void)total_seconds;
}
BENCHMARK(BM_CobolReadWrite)
    ->Name("e2e/cobol_read_write")
    ->UseManualTime()
    ->Iterations(3)
    ->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
