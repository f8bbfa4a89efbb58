// Data files written in an earlier layout, kept in fixtures/: they open and
// answer as they did when they were written (every key's order, duplicates
// in insertion order, the addresses given out then, steps, stat), pass the
// whole-file check and the compacting copy, and take changes.
#include <map>
#include <utility>

#include "tests/recman/layout_fixture.h"

namespace veltrano::recman::testing {
namespace {

namespace fs = std::filesystem;
namespace fixture = layout_fixture;

// What a file answers, as text, to compare with what it answered when it
// was written: each record by its key 0.
struct Answers {
  std::string keys[3];       // every key first to last
  std::string backwards[3];  // every key last to first
  std::string steps;         // step first, then step next, with get position's address
  std::string steps_back;    // step last, then step previous
  std::string direct;        // get direct by each address, then get next on key 1
  uint32_t records = 0;      // as stat tells
};

std::string key0_of(const std::string& record) {
  return record.substr(0, 8);
}

Answers answers_of(Client& c) {
  Answers a;
  for (int16_t k = 0; k < 3; ++k) {
    for (int16_t op = 12; c.read(op, c.key, k) == 0; op = 6) a.keys[k] += key0_of(c.data) + " ";
    for (int16_t op = 13; c.read(op, c.key, k) == 0; op = 7) {
      a.backwards[k] += key0_of(c.data) + " ";
    }
  }
  std::vector<uint32_t> addresses;
  for (int16_t op = 33; c.read(op, "") == 0; op = 24) {
    uint32_t address = 0;
    EXPECT_EQ(c.call(22, &address, 4, nullptr, 0), 0);
    addresses.push_back(address);
    a.steps += key0_of(c.data) + "@" + std::to_string(address) + " ";
  }
  for (int16_t op = 34; c.read(op, "") == 0; op = 35) a.steps_back += key0_of(c.data) + " ";
  for (uint32_t address : addresses) {
    std::string buf(fixture::kRecordLength, '\0');
    std::memcpy(buf.data(), &address, 4);
    std::string key(8, '\0');
    if (c.call(23, buf.data(), fixture::kRecordLength, key.data(), 1) != 0) {
      a.direct += "(43) ";
      continue;
    }
    a.direct += key0_of(buf) + ">";
    a.direct += c.read(6, key, 1) == 0 ? key0_of(c.data) + " " : std::string("end ");
  }
  std::vector<uint8_t> stat(16 + 16 * 3 + 64, 0);
  std::string name(64, '\0');
  EXPECT_EQ(c.call(15, stat.data(), static_cast<uint16_t>(stat.size()), name.data(), 0), 0);
  std::memcpy(&a.records, stat.data() + 6, 4);
  return a;
}

// What the fixture answered when it was written.
Answers as_written() {
  Answers a;
  a.keys[0] =
      "A0000001 A0000002 A0000004 A0000005 A0000006 A0000007 A0000008 A0000009 A0000011 "
      "A0000012 A0000013 ";
  a.backwards[0] =
      "A0000013 A0000012 A0000011 A0000009 A0000008 A0000007 A0000006 A0000005 "
      "A0000004 A0000002 A0000001 ";
  // Branches 0 (12 9 6), 1 (4 1 13 2: 2 moved there last), 2 (5 11 8), 9 (7).
  a.keys[1] =
      "A0000012 A0000009 A0000006 A0000004 A0000001 A0000013 A0000002 A0000005 A0000011 "
      "A0000008 A0000007 ";
  a.backwards[1] =
      "A0000007 A0000008 A0000011 A0000005 A0000002 A0000013 A0000001 A0000004 "
      "A0000006 A0000009 A0000012 ";
  // Every fourth record's key 2 is null: 4, 8 and 12 are not in it.
  a.keys[2] = "A0000005 A0000001 A0000006 A0000011 A0000002 A0000007 A0000013 A0000009 ";
  a.backwards[2] = "A0000009 A0000013 A0000007 A0000002 A0000011 A0000006 A0000001 A0000005 ";
  // Addresses in insertion order; 2 (record 10) and 11 (record 3) deleted.
  a.steps =
      "A0000005@1 A0000002@3 A0000007@4 A0000012@5 A0000004@6 A0000009@7 A0000001@8 "
      "A0000006@9 A0000011@10 A0000008@12 A0000013@13 ";
  a.steps_back =
      "A0000013 A0000008 A0000011 A0000006 A0000001 A0000009 A0000004 A0000012 "
      "A0000007 A0000002 A0000005 ";
  a.direct =
      "A0000005>A0000011 A0000002>A0000005 A0000007>end A0000012>A0000009 "
      "A0000004>A0000001 A0000009>A0000006 A0000001>A0000013 A0000006>A0000004 "
      "A0000011>A0000008 A0000008>A0000007 A0000013>A0000002 ";
  a.records = 11;
  return a;
}

void expect_answers(const Answers& got, const Answers& want) {
  for (int k = 0; k < 3; ++k) {
    EXPECT_EQ(got.keys[k], want.keys[k]) << "key " << k;
    EXPECT_EQ(got.backwards[k], want.backwards[k]) << "key " << k << " backwards";
  }
  EXPECT_EQ(got.steps, want.steps);
  EXPECT_EQ(got.steps_back, want.steps_back);
  EXPECT_EQ(got.direct, want.direct);
  EXPECT_EQ(got.records, want.records);
}

struct CheckResult {
  int status = -1;
  veltrano_recman_check_totals totals{};
  std::string problems;
};

CheckResult check(const fs::path& path) {
  CheckResult r;
  r.status = veltrano_recman_check_file(
      path.string().c_str(),
      [](void* context, const char* where, const char* what) {
        static_cast<CheckResult*>(context)->problems += std::string(where) + ": " + what + "\n";
      },
      &r, &r.totals);
  return r;
}

class LayoutOnLmdbTest : public RecmanTest {
 protected:
  // The kept files are of a 64-bit build: the 32-bit one answers 30 to them
  // (`veltrano file dump` and `load` carry such a file's records over).
  static bool fixtures_open_here() { return sizeof(void*) == 8; }
  fs::path copy_of_fixture(const char* name) {
    const fs::path to = file(name);
    fs::copy_file(fs::path(VELTRANO_RECMAN_FIXTURES) / name, to);
    return to;
  }
};

TEST_F(LayoutOnLmdbTest, AFileOfTheFirstLayoutAnswersAsWhenItWasWritten) {
  if (!fixtures_open_here()) GTEST_SKIP() << "the kept file is of a 64-bit build";
  const fs::path path = copy_of_fixture(fixture::kFirstLayout);
  for (int16_t mode : {-2, 0, -4, 0}) {  // read-only first, then writable, a second time too
    SCOPED_TRACE(::testing::Message() << "open mode " << mode);
    Client c;
    ASSERT_EQ(c.open(path.filename().string(), mode), 0);
    expect_answers(answers_of(c), as_written());
    EXPECT_EQ(c.read(5, "B001", 1), 0) << "a duplicate: the first inserted";
    EXPECT_EQ(key0_of(c.data), "A0000004");
    EXPECT_EQ(c.read(5, "000000", 2), 4) << "a null key has no entry";
    EXPECT_EQ(c.read(5, fixture::key0(6), 0), 0);
    EXPECT_EQ(c.data, fixture::record(6));
    EXPECT_EQ(c.close(), 0);
  }
}

TEST_F(LayoutOnLmdbTest, AFileOfTheFirstLayoutChecksCleanAndCopies) {
  if (!fixtures_open_here()) GTEST_SKIP() << "the kept file is of a 64-bit build";
  const fs::path path = copy_of_fixture(fixture::kFirstLayout);
  for (bool opened_before : {false, true}) {
    SCOPED_TRACE(opened_before ? "after a writable open" : "as kept");
    if (opened_before) {
      Client c;
      ASSERT_EQ(c.open(path.filename().string()), 0);
      EXPECT_EQ(c.close(), 0);
    }
    const CheckResult r = check(path);
    ASSERT_EQ(r.status, 0);
    EXPECT_EQ(r.problems, "");
    EXPECT_EQ(r.totals.problems, 0u);
    EXPECT_EQ(r.totals.records, 11u);
    EXPECT_EQ(r.totals.keys, 3u);
    EXPECT_EQ(r.totals.index_entries, 11u + 11u + 8u);
  }
  const fs::path copy = file("COPY.DAT");
  ASSERT_EQ(veltrano_recman_copy_file(path.string().c_str(), copy.string().c_str()), 0);
  EXPECT_EQ(check(copy).totals.problems, 0u);
  Client c;
  ASSERT_EQ(c.open(copy.filename().string()), 0);
  expect_answers(answers_of(c), as_written());
}

TEST_F(LayoutOnLmdbTest, AFileOfTheFirstLayoutTakesChangesAndKeepsThem) {
  if (!fixtures_open_here()) GTEST_SKIP() << "the kept file is of a 64-bit build";
  const fs::path path = copy_of_fixture(fixture::kFirstLayout);
  {
    Client c;
    ASSERT_EQ(c.open(path.filename().string()), 0);
    ASSERT_EQ(c.insert(fixture::record(14)), 0);  // branch 2; key 2 behind record 9
    ASSERT_EQ(c.read(5, fixture::key0(5)), 0);
    ASSERT_EQ(c.update(fixture::record(5, 0)), 0);  // behind 12 9 6 in branch 0
    ASSERT_EQ(c.read(5, fixture::key0(1)), 0);
    ASSERT_EQ(c.erase(), 0);
    EXPECT_EQ(c.insert(fixture::record(2)), 5) << "key 0 is unique";
    ASSERT_EQ(c.close(), 0);
  }
  Answers want;
  want.keys[0] =
      "A0000002 A0000004 A0000005 A0000006 A0000007 A0000008 A0000009 A0000011 "
      "A0000012 A0000013 A0000014 ";
  want.backwards[0] =
      "A0000014 A0000013 A0000012 A0000011 A0000009 A0000008 A0000007 A0000006 "
      "A0000005 A0000004 A0000002 ";
  want.keys[1] =
      "A0000012 A0000009 A0000006 A0000005 A0000004 A0000013 A0000002 A0000011 "
      "A0000008 A0000014 A0000007 ";
  want.backwards[1] =
      "A0000007 A0000014 A0000008 A0000011 A0000002 A0000013 A0000004 A0000005 "
      "A0000006 A0000009 A0000012 ";
  want.keys[2] = "A0000005 A0000006 A0000011 A0000002 A0000007 A0000013 A0000009 A0000014 ";
  want.backwards[2] = "A0000014 A0000009 A0000013 A0000007 A0000002 A0000011 A0000006 A0000005 ";
  want.steps =
      "A0000005@1 A0000002@3 A0000007@4 A0000012@5 A0000004@6 A0000009@7 A0000006@9 "
      "A0000011@10 A0000008@12 A0000013@13 A0000014@14 ";
  want.steps_back =
      "A0000014 A0000013 A0000008 A0000011 A0000006 A0000009 A0000004 A0000012 "
      "A0000007 A0000002 A0000005 ";
  want.direct =
      "A0000005>A0000004 A0000002>A0000011 A0000007>end A0000012>A0000009 "
      "A0000004>A0000013 A0000009>A0000006 A0000006>A0000005 A0000011>A0000008 "
      "A0000008>A0000014 A0000013>A0000002 A0000014>A0000007 ";
  want.records = 11;
  for (int run = 0; run < 2; ++run) {
    SCOPED_TRACE(::testing::Message() << "open " << run + 1 << " after the changes");
    Client c;
    ASSERT_EQ(c.open(path.filename().string()), 0);
    expect_answers(answers_of(c), want);
    EXPECT_EQ(c.close(), 0);
  }
  const CheckResult r = check(path);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.problems, "");
  EXPECT_EQ(r.totals.index_entries, 11u + 11u + 8u);
}

// A file of the layout written now: records kept in key 0's order, reached
// by the other key and by address too, also those whose key 0 is null and
// those whose key 0 changes (their other entries then point to where they
// were).
TEST_F(LayoutOnLmdbTest, RecordsInKey0sOrderAreReachedByEveryKeyAndByTheirAddress) {
  constexpr uint16_t kLen = 20;
  // Key 0: bytes 1-4, duplicates, modifiable, null when "0000". Key 1:
  // bytes 5-8, unique, modifiable.
  const fs::path path = file("ORDER.DAT");
  Client c;
  ASSERT_EQ(c.create(path.filename().string(), file_spec(kLen, 1024, 2, {{1, 4, 11}, {5, 4, 2}})),
            0);
  ASSERT_EQ(c.open(path.filename().string()), 0);
  auto rec = [&](const std::string& key0, const std::string& key1) {
    return record_of(key0 + key1, kLen, '-');
  };
  std::map<std::string, uint32_t> address;  // by key 1
  for (const auto& [k0, k1] : std::vector<std::pair<std::string, std::string>>{{"K003", "U001"},
                                                                               {"0000", "U002"},
                                                                               {"K001", "U003"},
                                                                               {"K003", "U004"},
                                                                               {"0000", "U005"}}) {
    ASSERT_EQ(c.insert(rec(k0, k1)), 0);
    ASSERT_EQ(c.call(22, &address[k1], 4, nullptr, 0), 0);
  }
  auto walk = [&](Client& cl, int16_t key) {
    std::string out;
    for (int16_t op = 12; cl.read(op, cl.key, key) == 0; op = 6) out += cl.data.substr(0, 8) + " ";
    return out;
  };
  auto steps = [&](Client& cl) {
    std::string out;
    for (int16_t op = 33; cl.read(op, "") == 0; op = 24) out += cl.data.substr(4, 4) + " ";
    return out;
  };
  auto direct = [&](Client& cl) {
    std::string out;
    for (const auto& [k1, a] : address) {
      std::string buf(kLen, '\0');
      std::memcpy(buf.data(), &a, 4);
      std::string key(8, '\0');
      const int16_t st = cl.call(23, buf.data(), kLen, key.data(), 1);
      out += st == 0 ? buf.substr(0, 8) + " " : k1 + ":" + std::to_string(st) + " ";
    }
    return out;
  };
  auto expect_clean = [&](uint64_t records, uint64_t entries) {
    veltrano_recman_check_totals totals{};
    std::string problems;
    ASSERT_EQ(veltrano_recman_check_file(
                  path.string().c_str(),
                  [](void* context, const char* where, const char* what) {
                    *static_cast<std::string*>(context) += std::string(where) + ": " + what + "\n";
                  },
                  &problems, &totals),
              0);
    EXPECT_EQ(problems, "");
    EXPECT_EQ(totals.records, records);
    EXPECT_EQ(totals.index_entries, entries);
  };

  EXPECT_EQ(walk(c, 0), "K001U003 K003U001 K003U004 ") << "duplicates in insertion order";
  EXPECT_EQ(steps(c), "U001 U002 U003 U004 U005 ") << "in address order";
  expect_clean(5, 3 + 5);

  // Into key 0 from null, out of it to null, and along it.
  for (const auto& [k1, k0] : std::vector<std::pair<std::string, std::string>>{
           {"U002", "K002"}, {"U001", "0000"}, {"U004", "K000"}}) {
    ASSERT_EQ(c.read(5, k1, 1), 0);
    ASSERT_EQ(c.update(rec(k0, k1), 1), 0);
  }
  const std::string keys = "K000U004 K001U003 K002U002 ";
  const std::string by_key1 = "0000U001 K002U002 K001U003 K000U004 0000U005 ";
  for (int run = 0; run < 2; ++run) {  // and from a second position block
    SCOPED_TRACE(run == 0 ? "the writer" : "another position block");
    Client other;
    Client& cl = run == 0 ? c : other;
    if (run == 1) {
      ASSERT_EQ(other.open(path.filename().string(), -2), 0);
    }
    EXPECT_EQ(walk(cl, 0), keys);
    EXPECT_EQ(walk(cl, 1), by_key1);
    EXPECT_EQ(steps(cl), "U001 U002 U003 U004 U005 ");
    EXPECT_EQ(direct(cl), by_key1) << "the addresses given before the changes";
    ASSERT_EQ(cl.read(5, "U004", 1), 0);
    ASSERT_EQ(cl.read(6, cl.key, 1), 0) << "on from a record that moved in key 0";
    EXPECT_EQ(cl.data.substr(0, 8), "0000U005");
  }
  expect_clean(5, 3 + 5);

  for (const char* k1 : {"U005", "U003"}) {  // one with a null key 0, one without
    ASSERT_EQ(c.read(5, k1, 1), 0);
    ASSERT_EQ(c.erase(), 0);
  }
  EXPECT_EQ(walk(c, 0), "K000U004 K002U002 ");
  EXPECT_EQ(direct(c), "0000U001 K002U002 U003:43 K000U004 U005:43 ");
  EXPECT_EQ(steps(c), "U001 U002 U004 ");
  ASSERT_EQ(c.insert(rec("K002", "U006")), 0);
  uint32_t a6 = 0;
  ASSERT_EQ(c.call(22, &a6, 4, nullptr, 0), 0);
  EXPECT_EQ(a6, 6u) << "an address is not given twice";
  EXPECT_EQ(walk(c, 0), "K000U004 K002U002 K002U006 ");
  EXPECT_EQ(c.close(), 0);
  expect_clean(4, 3 + 4);
}

}  // namespace
}  // namespace veltrano::recman::testing
