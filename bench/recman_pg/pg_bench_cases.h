// The cases of the benchmarks on a PostgreSQL server: get equal and get next
// (synced writes only make sense for writes), insert and update with
// synchronous_commit on ("sync") and off ("async"), each for the store under
// test and for its floor through libpq, named op/kind/[sync|async/]records.
#ifndef VELTRANO_BENCH_RECMAN_PG_PG_BENCH_CASES_H_
#define VELTRANO_BENCH_RECMAN_PG_PG_BENCH_CASES_H_

#include <benchmark/benchmark.h>

#include <cstdint>
#include <functional>
#include <string>

namespace veltrano::bench {

// run(state, op, sync, ours): ours is the store under test, else the floor.
inline void register_pg_cases(
    const std::string& ours_name, uint64_t records,
    const std::function<void(benchmark::State&, const std::string&, bool, bool)>& run) {
  for (const char* op : {"get_equal", "get_next", "insert", "update"}) {
    const bool write = std::string(op) == "insert" || std::string(op) == "update";
    for (bool sync : {true, false}) {
      if (!write && !sync) continue;  // reads wait for no flush
      for (const std::string& kind : {ours_name, std::string("libpq")}) {
        const std::string name = std::string(op) + "/" + kind + "/" +
                                 (write ? (sync ? "sync/" : "async/") : "") +
                                 std::to_string(records);
        const bool ours = kind == ours_name;
        const std::string operation = op;
        benchmark::RegisterBenchmark(name.c_str(), [=](benchmark::State& st) {
          run(st, operation, sync, ours);
        })->Unit(benchmark::kMicrosecond);
      }
    }
  }
}

}  // namespace veltrano::bench

#endif  // VELTRANO_BENCH_RECMAN_PG_PG_BENCH_CASES_H_
