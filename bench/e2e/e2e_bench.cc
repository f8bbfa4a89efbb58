// End to end on the real platform: KOVIA03 called by name through the
// host run-time, on an installation in a temporary folder (its settings,
// catalogue, record manager files, journal and operation log), beside the
// same work done directly on LMDB and by a COBOL program on GnuCOBOL's own
// indexed files.
//
//   e2e/kovia03_get_equal/D  a get equal and its operation log insert
//   e2e/kovia03_insert/D     an insert and its operation log insert
//   e2e/lmdb_get_insert/D    one LMDB get and one 325-byte put, in two files
//   e2e/lmdb_insert_insert/D one 34-byte put and one 325-byte put
//   e2e/cobol_read_write     a READ by key and a WRITE of a 325-byte record
//
// D is the durability: 0 the default (a write survives the death of any
// process), 1 one sync per write. The COBOL peer's files are GnuCOBOL's and
// make no promise of either kind (its writes are not atomic).
#include <benchmark/benchmark.h>
#include <lmdb.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <regex>
#include <sstream>
#include <string>
#include <vector>

#include "module/frame/common_area.h"
#include "platform/suite/catalogue.h"
#include "platform/suite/installation.h"
#include "platform/suite/settings.h"
#include "run_unit.h"
#include "tests/tool_support/find_program.h"
#include "veltrano/runtime.h"

namespace {

namespace fs = std::filesystem;

class TempDirectory {
 public:
  TempDirectory() {
    std::string pattern = (fs::temp_directory_path() / "veltrano-bench-XXXXXX").string();
    if (mkdtemp(pattern.data()) == nullptr) std::abort();
    path_ = pattern;
  }
  ~TempDirectory() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  const fs::path& path() const { return path_; }

 private:
  fs::path path_;
};

// An installation with KOVIA03 catalogued, started in a run unit of its own.
class Platform {
 public:
  explicit Platform(bool sync) {
    namespace suite = veltrano::suite;
    if (!suite::write_default_settings(home_.path()).ok()) std::abort();
    if (sync) {
      const fs::path file = home_.path() / suite::kSettingsFileName;
      std::ifstream in(file);
      std::stringstream text;
      text << in.rdbuf();
      in.close();
      std::ofstream(file, std::ios::trunc) << std::regex_replace(
          text.str(), std::regex("durability = \"process\""), "durability = \"sync\"");
    }
    fs::create_directories(home_.path() / "DATA");
    if (!suite::Installation::open(home_.path(), &installation_).ok()) std::abort();
    scope_.emplace(unit_);
    if (!installation_->start(unit_).ok()) std::abort();
    if (unit_.locate_library("Veltrano.dll") != 0) std::abort();
    suite::Catalogue catalogue(unit_, installation_->settings());
    suite::CatalogueEntry entry;
    entry.program = "KOVIA03";
    entry.path_a = "DATA\\KOVIA03.DAT";
    entry.record_length = 34;
    entry.page_size = 512;
    if (catalogue.create() != 0 || catalogue.put(entry) != 0) std::abort();
    catalogue.close();

    common_.assign(veltrano::frame::CommonArea::kSize, ' ');
    veltrano::frame::CommonArea common(common_.data());
    common.record_manager_context_number().set(0);
    common.case_length().set(0);
    common.case_result().set(0);
    common.fatal_error_flag().set("N");
    installation_->apply_call_settings(common_.data());
  }

  ~Platform() {
    unit_.release_all_states();
    installation_->stop();
    scope_.reset();
  }

  // One KOVIA03 call by name; answers the status as a number.
  int call(const char* operation_text, unsigned char record[34]) {
    char operation[5], status[7], key_number[4], open_mode[3];
    std::memcpy(operation, operation_text, 5);
    std::memcpy(key_number, "0000", 4);
    std::memcpy(open_mode, "000", 3);
    void* argv[] = {common_.data(), operation, record, status, key_number, open_mode};
    veltrano_call("KOVIA03", 6, argv);
    int value = 0;
    for (char c : status) value = value * 10 + (c - '0');
    return value;
  }

 private:
  TempDirectory home_;
  veltrano::runtime::RunUnit unit_;
  std::optional<veltrano::runtime::RunUnit::Scope> scope_;
  std::unique_ptr<veltrano::suite::Installation> installation_;
  std::vector<unsigned char> common_;
};

void key_of(uint32_t n, unsigned char record[34]) {
  std::memset(record, ' ', 34);
  std::memcpy(record, &n, 4);
  std::memcpy(record + 4, "a record of thirty bytes", 24);
}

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
    MDB_val k{key_size, const_cast<void*>(key)}, v{size, const_cast<void*>(data)};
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
    MDB_val k{key_size, const_cast<void*>(key)}, v;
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

void lmdb_pairs(benchmark::State& state, bool read_first) {
  TempDirectory directory;
  const bool sync = state.range(0) == 1;
  LmdbFile data(directory.path() / "DATA.MDB", sync);
  LmdbFile log(directory.path() / "LOG.MDB", sync);
  unsigned char record[34], log_record[325];
  std::memset(log_record, 'L', sizeof log_record);
  for (uint32_t n = 0; n < 1000; ++n) {
    key_of(n, record);
    data.put(record, 4, record, 34);
  }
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

// The COBOL peer times its own loop (process start and file set-up stay
// out); each benchmark iteration is one run of PAIRS pairs.
void BM_CobolReadWrite(benchmark::State& state) {
  const std::string cobc = veltrano::testing::find_program("cobc");
  if (cobc.empty()) return state.SkipWithError("cobc (GnuCOBOL) is not installed");
  TempDirectory directory;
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
