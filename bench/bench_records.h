// The records of the record manager's benchmarks: 124 bytes with a 43-byte
// key at the start (the suite's largest standard file), the keys in a random
// order of the records' numbers.
#ifndef VELTRANO_BENCH_BENCH_RECORDS_H_
#define VELTRANO_BENCH_BENCH_RECORDS_H_

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>

namespace veltrano::bench {

constexpr std::size_t kRecord = 124;
constexpr std::size_t kKey = 43;

inline uint64_t mix(uint64_t x) {
  x ^= x >> 30;
  x *= 0xbf58476d1ce4e5b9ULL;
  x ^= x >> 27;
  x *= 0x94d049bb133111ebULL;
  x ^= x >> 31;
  return x;
}

// Record i: its key, then filler.
inline void make_record(uint64_t i, void* out, char fill = 'r') {
  std::memset(out, fill, kRecord);
  char head[kKey + 1];
  std::snprintf(head, sizeof head, "%016llx%027llu", static_cast<unsigned long long>(mix(i)),
                static_cast<unsigned long long>(i));
  std::memcpy(out, head, kKey);
}

}  // namespace veltrano::bench

#endif  // VELTRANO_BENCH_BENCH_RECORDS_H_
