// The map-size policy for both address spaces. The fault it keeps out of a
// 32-bit process: LMDB on Windows makes the file as long as the map at each
// writable open, so a map chosen from the file's size must not exceed what
// the previous open left, or every open lengthens the file (doubling took a
// log file from 64 MiB to 1 GiB in four opens).
#include <gtest/gtest.h>

#include <cstdint>

#include "platform/recman/store/lmdb/map_policy.h"

namespace veltrano::recman {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

TEST(MapPolicy, SizesByAddressSpace) {
  struct Case {
    unsigned bits;
    uint64_t file_size;
    uint64_t open_map;
  };
  const Case cases[] = {
      {64, 0, 64 * kMiB},
      {64, 32 * kMiB, 64 * kMiB},
      {64, 33 * kMiB, 128 * kMiB},
      {64, 100 * kMiB, 256 * kMiB},
      {32, 0, kMiB},
      {32, 8192, kMiB},
      {32, kMiB, kMiB},
      {32, kMiB + 1, 2 * kMiB},
      {32, 300 * kMiB, 300 * kMiB},
  };
  for (const Case& c : cases) {
    const MapPolicy policy{c.bits};
    EXPECT_EQ(policy.for_open(c.file_size), c.open_map) << c.bits << " bits, " << c.file_size;
    EXPECT_GE(policy.for_open(c.file_size), c.file_size);
  }
  EXPECT_EQ(MapPolicy{64}.for_create(), 64 * kMiB);
  EXPECT_EQ(MapPolicy{32}.for_create(), kMiB);
}

TEST(MapPolicy, ReopeningAFileAsLongAsItsMapKeepsItsSizeIn32Bits) {
  const MapPolicy policy{32};
  for (uint64_t size : {uint64_t{0}, uint64_t{4096}, kMiB, 5 * kMiB + 7, 64 * kMiB}) {
    // Each writable open makes the file as long as the map.
    uint64_t file = policy.for_open(size);
    for (int open = 0; open < 8; ++open) {
      const uint64_t map = policy.for_open(file);
      EXPECT_EQ(map, file) << "from " << size << ", open " << open;
      file = map;
    }
  }
}

TEST(MapPolicy, AFullMapGrowsBySteps) {
  struct Case {
    unsigned bits;
    uint64_t map;
    uint64_t grown;
  };
  const Case cases[] = {
      {64, 64 * kMiB, 128 * kMiB}, {32, kMiB, 2 * kMiB},       {32, 4 * kMiB, 5 * kMiB},
      {32, 8 * kMiB, 10 * kMiB},   {32, 10 * kMiB, 13 * kMiB}, {32, 1000 * kMiB, 1250 * kMiB},
  };
  for (const Case& c : cases)
    EXPECT_EQ(MapPolicy{c.bits}.grown(c.map), c.grown) << c.bits << " bits, " << c.map;
}

TEST(MapPolicy, NineFreshFilesTakeLittleOfA32BitAddressSpace) {
  // A run unit's six data files, the catalogue, the log and the auxiliary
  // file, each grown ten times from a new file.
  const MapPolicy policy{32};
  uint64_t total = 0;
  for (int file = 0; file < 9; ++file) {
    uint64_t map = policy.for_create();
    for (int growth = 0; growth < 10; ++growth) map = policy.grown(map);
    total += map;
  }
  EXPECT_LT(total, 256 * kMiB);
}

}  // namespace
}  // namespace veltrano::recman
