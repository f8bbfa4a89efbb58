// How large the LMDB store maps a data file, by the size of the address
// space the process has.
//
// A 64-bit process has room to spare: a file is mapped at twice its size,
// at least 64 MiB, and a full map doubles. A map takes address space, not
// memory, and LMDB on POSIX leaves the file as long as the pages written.
//
// A 32-bit process has about 2 GiB for everything (about 26 maps of 64 MiB
// once the run-time, the programs and their heaps are in), and a run unit
// holds the six data files of the suite, the catalogue, the log and the
// auxiliary file open at once. LMDB on Windows also makes the file as long
// as the map at every writable open, so a map larger than the file grows
// the file on disk, and doubling at each open grows it without end. There
// a file is mapped at its own size rounded up to the next MiB (so that an
// open does not lengthen a file that LMDB sized before), at least 1 MiB,
// and a full map grows by a quarter, at least 1 MiB, rounded up to a MiB:
// small maps that grow on demand, by steps that keep the number of regrowths
// logarithmic without doubling a large file's share of the address space.
#ifndef VELTRANO_PLATFORM_RECMAN_STORE_LMDB_MAP_POLICY_H_
#define VELTRANO_PLATFORM_RECMAN_STORE_LMDB_MAP_POLICY_H_

#include <cstddef>
#include <cstdint>

namespace veltrano::recman {

struct MapPolicy {
  // The address space's width: 32 or 64.
  unsigned pointer_bits = sizeof(void*) * 8;

  static constexpr uint64_t kMiB = uint64_t{1} << 20;
  static constexpr uint64_t kWideMinimum = 64 * kMiB;
  static constexpr uint64_t kNarrowMinimum = kMiB;

  bool narrow() const { return pointer_bits < 64; }

  // The map of a file of file_size bytes as an open sets it.
  uint64_t for_open(uint64_t file_size) const {
    if (narrow()) return round_up(file_size < kNarrowMinimum ? kNarrowMinimum : file_size);
    uint64_t m = kWideMinimum;
    while (m < file_size * 2) m *= 2;
    return m;
  }
  // The map of a new file.
  uint64_t for_create() const { return narrow() ? kNarrowMinimum : kWideMinimum; }
  // The next map when the map of map bytes is full.
  uint64_t grown(uint64_t map) const {
    if (!narrow()) return map * 2;
    const uint64_t step = map / 4 < kMiB ? kMiB : map / 4;
    return round_up(map + step);
  }

 private:
  static uint64_t round_up(uint64_t n) { return (n + kMiB - 1) / kMiB * kMiB; }
};

}  // namespace veltrano::recman

#endif  // VELTRANO_PLATFORM_RECMAN_STORE_LMDB_MAP_POLICY_H_
