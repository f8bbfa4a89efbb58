// The data file kept in fixtures/ as a file of the first layout (records
// under their addresses, each key's index pointing to addresses): what it
// holds and how make_layout_fixture wrote it, so that the test reading it
// knows what every answer must be. The file is an LMDB file of a 64-bit
// build (LMDB's pages follow the word size).
#ifndef VELTRANO_TESTS_RECMAN_LAYOUT_FIXTURE_H_
#define VELTRANO_TESTS_RECMAN_LAYOUT_FIXTURE_H_

#include <cstdio>
#include <string>

#include "tests/recman/recman_client.h"

namespace veltrano::recman::testing::layout_fixture {

constexpr uint16_t kRecordLength = 40;
constexpr const char* kFirstLayout = "LAYOUT1.DAT";

// Key 0: bytes 1-8, unique, not modifiable. Key 1: bytes 9-12, duplicates,
// modifiable. Key 2: bytes 13-18, duplicates, modifiable, null when all of
// it is "0".
inline std::vector<uint8_t> spec() {
  return file_spec(kRecordLength, 1024, 3, {{1, 8, 0}, {9, 4, 3}, {13, 6, 11}});
}

// Record n: key 0 "A000000n", key 1 "B00" n%3, key 2 null for every fourth.
inline std::string record(int n, int branch = -1) {
  char head[32];
  if (branch < 0) branch = n % 3;
  if (n % 4 == 0) {
    std::snprintf(head, sizeof head, "A%07dB%03d000000", n, branch);
  } else {
    std::snprintf(head, sizeof head, "A%07dB%03dC%05d", n, branch, n % 5);
  }
  return record_of(head, kRecordLength, static_cast<char>('a' + n % 26));
}

inline std::string key0(int n) {
  char k[16];
  std::snprintf(k, sizeof k, "A%07d", n);
  return k;
}

// What was done to the file, in order: records 1 to 12 inserted in the
// order 5, 10, 2, 7, 12, 4, 9, 1, 6, 11, 3, 8; record 7 moved to branch 9;
// records 3 and 10 deleted; record 13 inserted; record 2 moved to branch 1
// (behind the records already there).
// False when a call did not answer 0.
inline bool write_contents(Client& c) {
  bool ok = true;
  auto expect_0 = [&](int16_t status) { ok = ok && status == 0; };
  for (int i = 1; i <= 12; ++i) expect_0(c.insert(record(i * 5 % 13)));
  expect_0(c.read(5, key0(7)));
  expect_0(c.update(record(7, 9)));
  for (int n : {3, 10}) {
    expect_0(c.read(5, key0(n)));
    expect_0(c.erase());
  }
  expect_0(c.insert(record(13)));
  expect_0(c.read(5, key0(2)));
  expect_0(c.update(record(2, 1)));
  return ok;
}

}  // namespace veltrano::recman::testing::layout_fixture

#endif  // VELTRANO_TESTS_RECMAN_LAYOUT_FIXTURE_H_
