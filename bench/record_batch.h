// The records a benchmark's timed loop works on, made before it.
#ifndef VELTRANO_BENCH_RECORD_BATCH_H_
#define VELTRANO_BENCH_RECORD_BATCH_H_

#include <benchmark/benchmark.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <vector>

namespace veltrano::bench {

// The records a timed loop works on, made before it in batches: making a
// key (a formatted number) costs about as much as a read, and would hide
// part of the difference between the stores. A batch that runs out is made
// again with the timer paused.
class Batch {
 public:
  static constexpr std::size_t kSize = 1 << 16;

  // make(i, out) writes the i-th record of the run into out.
  template <typename Make>
  Batch(std::size_t width, Make make) : width_(width), make_(make), bytes_(kSize * width) {
    refill();
  }
  const char* next(benchmark::State& state) {
    if (used_ == kSize) {
      state.PauseTiming();
      refill();
      state.ResumeTiming();
    }
    return bytes_.data() + used_++ * width_;
  }

 private:
  void refill() {
    for (std::size_t k = 0; k < kSize; ++k) make_(made_++, bytes_.data() + k * width_);
    used_ = 0;
  }
  std::size_t width_;
  std::function<void(uint64_t, char*)> make_;
  std::vector<char> bytes_;
  uint64_t made_ = 0;
  std::size_t used_ = 0;
};

}  // namespace veltrano::bench

#endif  // VELTRANO_BENCH_RECORD_BATCH_H_
