// A data file's map lasts while a position block of the process has the
// file open: a file that nobody has open any more releases its map, so that
// a run unit opens and closes many large files in turn within a 32-bit
// address space (about 2 GiB there, where the map of a large file takes its
// size; platform/recman/store/lmdb/map_policy.h).
#ifdef _WIN32
#include "platform/os/windows_system.h"
#else
#include <unistd.h>
#endif

#include <cinttypes>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "platform/recman/store/lmdb/map_policy.h"
#include "tests/recman/recman_client.h"

namespace veltrano::recman::testing {
namespace {

constexpr uint64_t kMiB = uint64_t{1} << 20;

// The address space that the process has taken, in bytes.
uint64_t address_space_in_use() {
#ifdef _WIN32
  // Every region of the process's part of the address space that is not
  // free (reserved or committed: a view of a file is one).
  SYSTEM_INFO system;
  GetSystemInfo(&system);
  uint64_t in_use = 0;
  const auto* at = static_cast<const char*>(system.lpMinimumApplicationAddress);
  const auto* end = static_cast<const char*>(system.lpMaximumApplicationAddress);
  MEMORY_BASIC_INFORMATION region;
  while (at < end && VirtualQuery(at, &region, sizeof region) == sizeof region) {
    if (region.State != MEM_FREE) in_use += region.RegionSize;
    at = static_cast<const char*>(region.BaseAddress) + region.RegionSize;
  }
  return in_use;
#else
  std::ifstream statm("/proc/self/statm");
  uint64_t pages = 0;
  statm >> pages;
  return pages * static_cast<uint64_t>(::sysconf(_SC_PAGESIZE));
#endif
}

// A data file of one record, made as long as `length` (as LMDB on Windows
// leaves a file whose map had that size; the bytes past its pages are
// holes).
void make_long_file(const std::string& name, const std::filesystem::path& path, uint64_t length) {
  Client maker;
  ASSERT_EQ(maker.create(name, file_spec(20, 4096, 1, {{1, 4, 2}})), 0);
  ASSERT_EQ(maker.open(name), 0);
  ASSERT_EQ(maker.insert(record_of("0001", 20)), 0);
  ASSERT_EQ(maker.close(), 0);
  std::filesystem::resize_file(path, length);
}

constexpr uint64_t kLength = 256 * kMiB;
// The map of such a file, as an open sets it.
const uint64_t kMap = MapPolicy{}.for_open(kLength);

// Files of 256 MiB, each mapped at least at its size: kept mapped, a few
// of them would fill a 32-bit process.
TEST_F(RecmanTest, ManyLargeFilesOpenedAndClosedInTurnReleaseTheirMapsOnLmdb) {
  constexpr int kFiles = 24;  // 6 GiB of maps at least, if none were released
  const uint64_t before = address_space_in_use();
  ASSERT_GT(before, 0u);
  for (int n = 0; n < kFiles; ++n) {
    char name[16];
    std::snprintf(name, sizeof name, "BIG%02d.DAT", n);
    SCOPED_TRACE(name);
    ASSERT_NO_FATAL_FAILURE(make_long_file(name, file(name), kLength));
    Client cl;
    ASSERT_EQ(cl.open(name), 0);
    ASSERT_EQ(cl.read(5, "0001"), 0);
    EXPECT_GE(address_space_in_use(), before + kMap) << "the open file is mapped whole";
    ASSERT_EQ(cl.close(), 0);
    EXPECT_LT(address_space_in_use(), before + kMap / 2) << "its map went with its last close";
    std::filesystem::remove(file(name));
  }
}

// The map stays while any position block of the process has the file open,
// and goes with the last.
TEST_F(RecmanTest, AMapLastsUntilTheLastPositionBlockOfTheFileClosesOnLmdb) {
  ASSERT_NO_FATAL_FAILURE(make_long_file("SHARED.DAT", file("SHARED.DAT"), kLength));
  const uint64_t before = address_space_in_use();
  Client first, second;
  ASSERT_EQ(first.open("SHARED.DAT"), 0);
  ASSERT_EQ(second.open("SHARED.DAT"), 0);
  EXPECT_GE(address_space_in_use(), before + kMap);
  EXPECT_LT(address_space_in_use(), before + 2 * kMap) << "one map for both blocks";
  ASSERT_EQ(first.close(), 0);
  EXPECT_GE(address_space_in_use(), before + kMap) << "the second block still has the file";
  ASSERT_EQ(second.read(5, "0001"), 0);
  ASSERT_EQ(second.close(), 0);
  EXPECT_LT(address_space_in_use(), before + kMap / 2);
}

}  // namespace
}  // namespace veltrano::recman::testing
