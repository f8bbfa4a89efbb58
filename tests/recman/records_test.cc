// Record operations through _BTRV: gets, steps, insert, update, delete,
// currency, buffers, key orders and locks between position blocks.
#include <algorithm>
#include <chrono>
#include <cstring>
#include <random>
#include <thread>

#include "platform/recman/file_spec.h"
#include "tests/recman/recman_client.h"
#include "tests/recman_store/key_meaning.h"

namespace veltrano::recman::testing {
namespace {

constexpr uint16_t kLen = 34;

// A file with one unique, modifiable key on the first 4 bytes, holding the
// keys 0010, 0020, ..., 0050.
class RecordsTest : public RecmanTest {
 protected:
  void SetUp() override {
    RecmanTest::SetUp();
    ASSERT_EQ(c.create("F.DAT", file_spec(kLen, 1024, 1, {{1, 4, 2}})), 0);
    ASSERT_EQ(c.open("F.DAT"), 0);
    for (const char* k : {"0030", "0010", "0050", "0020", "0040"}) {
      ASSERT_EQ(c.insert(record_of(k, kLen)), 0);
    }
  }
  std::string key_of(const Client& cl) const { return cl.data.substr(0, 4); }
  Client c;
};

TEST_F(RecordsTest, GetsAlongAKey) {
  struct Case {
    int16_t op;
    const char* key;
    int16_t status;
    const char* found;
  } cases[] = {
      {5, "0030", 0, "0030"},  {5, "0031", 4, ""},      {8, "0030", 0, "0040"},
      {8, "0031", 0, "0040"},  {8, "0050", 9, ""},      {9, "0030", 0, "0030"},
      {9, "0031", 0, "0040"},  {9, "0051", 9, ""},      {10, "0030", 0, "0020"},
      {10, "0031", 0, "0030"}, {10, "0010", 9, ""},     {11, "0030", 0, "0030"},
      {11, "0031", 0, "0030"}, {11, "0009", 9, ""},     {12, "", 0, "0010"},
      {13, "", 0, "0050"},     {11, "9999", 0, "0050"}, {10, "0000", 9, ""},
  };
  for (const auto& t : cases) {
    SCOPED_TRACE(::testing::Message() << "op " << t.op << " key " << t.key);
    ASSERT_EQ(c.read(t.op, t.key), t.status);
    if (t.status == 0) {
      EXPECT_EQ(key_of(c), t.found);
      EXPECT_EQ(c.data.size(), kLen);
      EXPECT_EQ(c.key.substr(0, 4), t.found) << "the key buffer gets the record's key";
    }
  }
}

TEST_F(RecordsTest, NextAndPreviousWalkTheKeyAndNeedItsNumber) {
  ASSERT_EQ(c.read(12, ""), 0);
  std::string walked;
  while (c.read(6, c.key) == 0) walked += key_of(c) + " ";
  EXPECT_EQ(walked, "0020 0030 0040 0050 ");
  EXPECT_EQ(c.read(6, c.key), 9) << "and stays at the end";
  walked.clear();
  ASSERT_EQ(c.read(13, ""), 0);
  while (c.read(7, c.key) == 0) walked += key_of(c) + " ";
  EXPECT_EQ(walked, "0040 0030 0020 0010 ");
  EXPECT_EQ(c.read(6, "", 1), 6) << "no key 1";
  EXPECT_EQ(c.read(5, "0010", -1), 6);

  Client fresh;
  ASSERT_EQ(fresh.open("F.DAT"), 0);
  EXPECT_EQ(fresh.read(6, ""), 8) << "no get before";
  ASSERT_EQ(fresh.read(33, ""), 0);
  EXPECT_EQ(fresh.read(6, ""), 8) << "a step leaves no place on a key";
}

TEST_F(RecordsTest, CurrencyAfterInsertUpdateAndDelete) {
  // Insert makes the new record current on the key given.
  ASSERT_EQ(c.insert(record_of("0025", kLen)), 0);
  EXPECT_EQ(c.key.substr(0, 4), "0025");
  ASSERT_EQ(c.read(6, c.key), 0);
  EXPECT_EQ(key_of(c), "0030");
  // Update follows the record to its new key value.
  ASSERT_EQ(c.read(5, "0020"), 0);
  ASSERT_EQ(c.update(record_of("0045", kLen, 'u')), 0);
  ASSERT_EQ(c.read(6, c.key), 0);
  EXPECT_EQ(key_of(c), "0050");
  ASSERT_EQ(c.read(5, "0045"), 0);
  EXPECT_EQ(c.data, record_of("0045", kLen, 'u'));
  EXPECT_EQ(c.read(5, "0020"), 4);
  // After a delete, next and previous give the neighbours.
  ASSERT_EQ(c.read(5, "0030"), 0);
  ASSERT_EQ(c.erase(), 0);
  EXPECT_EQ(c.erase(), 8) << "no current record";
  EXPECT_EQ(c.update(record_of("0030", kLen)), 8);
  ASSERT_EQ(c.read(6, "xxxx"), 0);
  EXPECT_EQ(key_of(c), "0040");
  ASSERT_EQ(c.read(5, "0040"), 0);
  ASSERT_EQ(c.erase(), 0);
  ASSERT_EQ(c.read(7, "xxxx"), 0);
  EXPECT_EQ(key_of(c), "0025");
  EXPECT_EQ(c.read(5, "0030"), 4);
}

TEST_F(RecordsTest, WritesThatAreRefused) {
  EXPECT_EQ(c.insert(record_of("0010", kLen)), 5) << "duplicate";
  EXPECT_EQ(c.insert(record_of("0099", kLen - 1)), 22) << "shorter than the record";
  ASSERT_EQ(c.read(5, "0010"), 0);
  EXPECT_EQ(c.update(record_of("0020", kLen)), 5) << "to an existing value";
  EXPECT_EQ(c.update(record_of("0010", kLen - 1)), 22);
  ASSERT_EQ(c.read(5, "0010"), 0);
  EXPECT_EQ(c.data, record_of("0010", kLen)) << "nothing changed";
  // The data length is the buffer's size: a longer buffer writes the record.
  ASSERT_EQ(c.update(record_of("0010", kLen + 20, 'v')), 0);
  ASSERT_EQ(c.read(5, "0010"), 0);
  EXPECT_EQ(c.data, record_of("0010", kLen, 'v'));

  Client fixed;
  ASSERT_EQ(fixed.create("K.DAT", file_spec(kLen, 1024, 1, {{1, 4, 0}})), 0);
  ASSERT_EQ(fixed.open("K.DAT"), 0);
  ASSERT_EQ(fixed.insert(record_of("0001", kLen)), 0);
  EXPECT_EQ(fixed.update(record_of("0002", kLen)), 10) << "key not modifiable";
  EXPECT_EQ(fixed.update(record_of("0001", kLen, 'x')), 0) << "other bytes are";
  const std::vector<int16_t> unserved = {16,  17,  18,  26,  31,  32, 36,  49,  75,   99,  102,
                                         114, 125, 150, 199, 500, -1, 777, 119, 1020, 1005};
  for (int16_t op : unserved) EXPECT_EQ(fixed.read(op, "0001"), 1) << op;
}

TEST_F(RecordsTest, ShortBuffersAnswer22AndNothingIsWrittenPastThem) {
  std::string buf(kLen + 8, '#');
  uint16_t len = 0;
  std::string key = "0010";
  key.resize(16, '#');
  EXPECT_EQ(c.call(5, buf.data(), kLen - 1, key.data(), 0, &len), 22);
  EXPECT_EQ(buf, std::string(kLen + 8, '#')) << "nothing written";
  EXPECT_EQ(c.call(5, buf.data(), kLen, key.data(), 0, &len), 0);
  EXPECT_EQ(len, kLen);
  EXPECT_EQ(buf.substr(kLen), "########") << "guard bytes after the record";
  EXPECT_EQ(key.substr(4), std::string(12, '#')) << "guard bytes after the key";
  // Stat and get position want room too.
  EXPECT_EQ(c.call(15, buf.data(), 31, key.data(), 0), 22);
  EXPECT_EQ(c.call(22, buf.data(), 3, key.data(), 0), 22);
}

TEST_F(RecordsTest, DataAndKeyBufferMayBeOneStorage) {
  // As the suite calls: the record is both data and key buffer.
  std::string record = record_of("0040", kLen);
  uint16_t len = 0;
  ASSERT_EQ(c.call(5, record.data(), kLen, record.data(), 0, &len), 0);
  EXPECT_EQ(record, record_of("0040", kLen));
  record = record_of("0041", kLen, 'n');
  ASSERT_EQ(c.call(2, record.data(), kLen, record.data(), 0), 0);
  EXPECT_EQ(record, record_of("0041", kLen, 'n'));
  record = record_of("0041", kLen, 'm');
  ASSERT_EQ(c.call(3, record.data(), kLen, record.data(), 0), 0);
  ASSERT_EQ(c.call(6, record.data(), kLen, record.data(), 0), 0);
  EXPECT_EQ(record, record_of("0050", kLen));
}

TEST_F(RecordsTest, GetKeyPositionsWithoutARecord) {
  std::string buf(kLen, '#');
  std::string key = "0030";
  ASSERT_EQ(c.call(55, buf.data(), kLen, key.data(), 0), 0);
  EXPECT_EQ(buf, std::string(kLen, '#')) << "no record returned";
  EXPECT_EQ(c.update(record_of("0030", kLen)), 8);
  ASSERT_EQ(c.call(56, buf.data(), kLen, key.data(), 0), 0);
  EXPECT_EQ(key, "0040");
  ASSERT_EQ(c.read(6, key), 0);
  EXPECT_EQ(key_of(c), "0050");
}

TEST_F(RecordsTest, StepsPositionAndDirect) {
  // Physical order is the order of insertion here.
  std::string walked;
  for (int16_t op = 33; c.read(op, "") == 0; op = 24) walked += key_of(c) + " ";
  EXPECT_EQ(walked, "0030 0010 0050 0020 0040 ");
  walked.clear();
  for (int16_t op = 34; c.read(op, "") == 0; op = 35) walked += key_of(c) + " ";
  EXPECT_EQ(walked, "0040 0020 0050 0010 0030 ");

  ASSERT_EQ(c.read(5, "0050"), 0);
  char pos[4];
  uint16_t len = 0;
  ASSERT_EQ(c.call(22, pos, 4, nullptr, 0, &len), 0);
  EXPECT_EQ(len, 4);
  ASSERT_EQ(c.read(12, ""), 0);
  // Get direct: the address in the data buffer; sets currency on the key.
  std::string buf(kLen, '\0');
  std::memcpy(buf.data(), pos, 4);
  std::string key(4, '\0');
  ASSERT_EQ(c.call(23, buf.data(), kLen, key.data(), 0, &len), 0);
  EXPECT_EQ(buf, record_of("0050", kLen));
  EXPECT_EQ(key, "0050");
  ASSERT_EQ(c.read(7, key), 0);
  EXPECT_EQ(key_of(c), "0040");
  std::memset(buf.data(), 0x7f, 4);
  EXPECT_EQ(c.call(23, buf.data(), kLen, key.data(), 0), 43);
  std::memset(buf.data(), 0, 4);
  EXPECT_EQ(c.call(23, buf.data(), kLen, key.data(), 0), 43);
  ASSERT_EQ(c.read(5, "0050"), 0);
  ASSERT_EQ(c.erase(), 0);
  EXPECT_EQ(c.call(22, pos, 4, nullptr, 0), 8);
  std::memcpy(buf.data(), pos, 4);
  EXPECT_EQ(c.call(23, buf.data(), kLen, key.data(), 0), 43) << "deleted";
}

// Keys with duplicates, segments and the orders a key may have.
class KeyOrderTest : public RecmanTest {};

TEST_F(KeyOrderTest, DuplicatesComeInInsertionOrderAndAChangedRecordGoesLast) {
  // Key 0 unique on bytes 1-2; key 1 duplicates on bytes 3-4 then 5-6.
  Client c;
  ASSERT_EQ(c.create("D.DAT", file_spec(10, 512, 2, {{1, 2, 0}, {3, 2, 19}, {5, 2, 3}})), 0);
  ASSERT_EQ(c.open("D.DAT"), 0);
  for (const char* r : {"01BBxx", "02AAzz", "03BBxx", "04AAzz", "05BBxx", "06BByy"}) {
    ASSERT_EQ(c.insert(record_of(r, 10), 1), 0);
  }
  auto walk = [&](int16_t first, int16_t then) {
    std::string out;
    for (int16_t op = first; c.read(op, c.key, 1) == 0; op = then) out += c.data.substr(0, 2) + " ";
    return out;
  };
  EXPECT_EQ(walk(12, 6), "02 04 01 03 05 06 ");
  EXPECT_EQ(walk(13, 7), "06 05 03 01 04 02 ");
  ASSERT_EQ(c.read(5, "BBxx", 1), 0);
  EXPECT_EQ(c.data.substr(0, 2), "01") << "get equal finds the oldest";
  ASSERT_EQ(c.read(11, "BBxx", 1), 0);
  EXPECT_EQ(c.data.substr(0, 2), "05") << "less or equal: the newest of the group";
  ASSERT_EQ(c.read(8, "AAzz", 1), 0);
  EXPECT_EQ(c.data.substr(0, 2), "01") << "greater: past the whole group";
  ASSERT_EQ(c.read(10, "BBxx", 1), 0);
  EXPECT_EQ(c.data.substr(0, 2), "04");
  // 01 leaves its group and comes back: now it is the last of BBxx.
  ASSERT_EQ(c.read(5, "01", 0), 0);
  ASSERT_EQ(c.update(record_of("01BByy", 10), 1), 0);
  ASSERT_EQ(c.read(5, "01", 0), 0);
  ASSERT_EQ(c.update(record_of("01BBxx", 10), 1), 0);
  EXPECT_EQ(walk(12, 6), "02 04 03 05 01 06 ");
  // A change of other bytes keeps the place.
  ASSERT_EQ(c.read(5, "03", 0), 0);
  ASSERT_EQ(c.update(record_of("03BBxx", 10, '!'), 1), 0);
  EXPECT_EQ(walk(12, 6), "02 04 03 05 01 06 ");
  // Stat counts the distinct values of each key.
  std::vector<uint8_t> st(100);
  ASSERT_EQ(c.call(15, st.data(), 100, nullptr, 0), 0);
  EXPECT_EQ(st[6], 6);
  EXPECT_EQ(st[16 + 6], 6);
  EXPECT_EQ(st[32 + 6], 3);
  EXPECT_EQ(st[48 + 6], 3);
}

TEST_F(KeyOrderTest, BinaryDescendingAndCaseInsensitiveKeys) {
  struct Case {
    const char* what;
    Segment segment;
    std::vector<std::string> keys;      // inserted
    std::vector<std::string> expected;  // in key order
  } cases[] = {
      {"string", {1, 2, 0}, {"b", "a", "B", "ab"}, {"B", "a", "ab", "b"}},
      {"case-insensitive", {1, 2, 1024 | 1}, {"b", "a", "B", "ab"}, {"a", "ab", "b", "B"}},
      {"descending", {1, 2, 64}, {"b", "a", "B", "ab"}, {"b", "ab", "a", "B"}},
      {"binary, little-endian",
       {1, 2, 4},
       {std::string("\x01\x02", 2), std::string("\x02\x01", 2), std::string("\xff\x00", 2)},
       {std::string("\xff\x00", 2), std::string("\x02\x01", 2), std::string("\x01\x02", 2)}},
      {"integer",
       {1, 2, 256, 1},
       {std::string("\xff\xff", 2), std::string("\x01\x00", 2), std::string("\x00\x80", 2)},
       {std::string("\x00\x80", 2), std::string("\xff\xff", 2), std::string("\x01\x00", 2)}},
  };
  int n = 0;
  for (auto& t : cases) {
    SCOPED_TRACE(t.what);
    Client c;
    const std::string name = "O" + std::to_string(n++) + ".DAT";
    ASSERT_EQ(c.create(name, file_spec(8, 512, 1, {t.segment})), 0);
    ASSERT_EQ(c.open(name), 0);
    for (auto k : t.keys) {
      k.resize(2, ' ');
      ASSERT_EQ(c.insert(record_of(k, 8)), 0);
    }
    std::vector<std::string> got;
    for (int16_t op = 12; c.read(op, c.key) == 0; op = 6) got.push_back(c.data.substr(0, 2));
    std::vector<std::string> expected;
    for (auto k : t.expected) {
      k.resize(2, ' ');
      expected.push_back(k);
    }
    EXPECT_EQ(got, expected);
  }
  // Case-insensitive: get equal finds the record whatever the case.
  Client c;
  ASSERT_EQ(c.create("CI.DAT", file_spec(8, 512, 1, {{1, 4, 1024}})), 0);
  ASSERT_EQ(c.open("CI.DAT"), 0);
  ASSERT_EQ(c.insert(record_of("Abcd", 8)), 0);
  EXPECT_EQ(c.insert(record_of("ABCD", 8)), 5);
  ASSERT_EQ(c.read(5, "aBCD"), 0);
  EXPECT_EQ(c.key.substr(0, 4), "Abcd");
}

TEST_F(KeyOrderTest, RecordsWithANullKeyStayOutOfItsIndex) {
  // Key 1 on bytes 3-4 with duplicates and the null flag; its null value is
  // the character "0", as the suite's filler leaves it.
  Client c;
  std::vector<uint8_t> spec = file_spec(8, 512, 2, {{1, 2, 0}, {3, 2, 1 | 2 | 8}});
  ASSERT_EQ(c.create("N.DAT", spec), 0);
  ASSERT_EQ(c.open("N.DAT"), 0);
  for (const char* r : {"01AA", "0200", "03BB", "040x"}) ASSERT_EQ(c.insert(record_of(r, 8)), 0);
  auto walk = [&] {
    std::string out;
    for (int16_t op = 12; c.read(op, c.key, 1) == 0; op = 6) out += c.data.substr(0, 2) + " ";
    return out;
  };
  EXPECT_EQ(walk(), "04 01 03 ") << "02 has the null value";
  ASSERT_EQ(c.read(5, "02", 0), 0);
  ASSERT_EQ(c.update(record_of("02AA", 8), 0), 0);
  ASSERT_EQ(c.read(5, "03", 0), 0);
  ASSERT_EQ(c.update(record_of("0300", 8), 0), 0);
  EXPECT_EQ(walk(), "04 01 02 ");
}

// Seeded random records on three keys of every kind at once: each walk,
// forwards and backwards, comes in the key's order by meaning (numbers as
// numbers, letters folded), duplicates in insertion order and records with a
// null key left out, as the store orders the index forms it keeps.
TEST_F(KeyOrderTest, RandomRecordsWalkEveryKeyInItsOrderByMeaning) {
  // Key 0: bytes 1-4 a signed integer, unique. Key 1: bytes 5-10
  // case-insensitive, with duplicates. Key 2: bytes 11-12 unsigned binary
  // descending, then byte 13; with duplicates, null when either segment
  // holds only "0".
  constexpr uint16_t kDup = 1 | 2, kNullAny = 512;
  constexpr uint16_t kLength = 20;
  const std::vector<uint8_t> spec = file_spec(kLength, 512, 3,
                                              {{1, 4, 256, 1},
                                               {5, 6, kDup | 1024},
                                               {11, 2, kDup | kNullAny | 4 | 64 | 16},
                                               {13, 1, kDup | kNullAny}});
  FileLayout layout;
  ASSERT_EQ(parse_file_spec(spec.data(), spec.size(), &layout), Status::kSuccess);
  Client c;
  ASSERT_EQ(c.create("R.DAT", spec), 0);
  ASSERT_EQ(c.open("R.DAT"), 0);

  std::mt19937 rng(12345);
  const char* names[] = {"adam", "ADAM", "Bea", "bea", "[x", "_y", "zed", "Zed", "", "b"};
  std::vector<std::string> records;  // in the order of their insertion
  for (int i = 0; i < 200; ++i) {
    std::string r(kLength, '.');
    const int32_t id = static_cast<int32_t>(rng()) / (i % 3 == 0 ? 1 : 65536);
    std::memcpy(&r[0], &id, 4);  // little-endian on the machines we build for
    const std::string name = names[rng() % 10];
    r.replace(4, 6, (name + "      ").substr(0, 6));
    const uint16_t code = static_cast<uint16_t>(rng() % 4 == 0 ? 0x3030 : rng() % 600);
    r[10] = static_cast<char>(code);
    r[11] = static_cast<char>(code >> 8);
    r[12] = "a0b"[rng() % 3];
    const int16_t st = c.insert(r);
    if (st == 5) continue;  // the same id twice
    ASSERT_EQ(st, 0);
    records.push_back(r);
  }
  ASSERT_GT(records.size(), 150u);
  auto id_of = [](const std::string& r) {
    int32_t id;
    std::memcpy(&id, r.data(), 4);
    return id;
  };
  for (int16_t key = 0; key < 3; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    const KeyLayout& k = layout.keys[key];
    std::vector<std::string> expected;
    for (const std::string& r : records)
      if (!k.is_null(reinterpret_cast<const uint8_t*>(r.data()))) expected.push_back(r);
    std::stable_sort(expected.begin(), expected.end(),
                     [&](const std::string& x, const std::string& y) {
                       std::vector<uint8_t> vx(k.length), vy(k.length);
                       k.value_from_record(reinterpret_cast<const uint8_t*>(x.data()), vx.data());
                       k.value_from_record(reinterpret_cast<const uint8_t*>(y.data()), vy.data());
                       return compare_key_values(k, vx.data(), vy.data()) < 0;
                     });
    std::vector<int32_t> ids;
    for (const std::string& r : expected) ids.push_back(id_of(r));
    std::vector<int32_t> forwards, backwards;
    for (int16_t op = 12; c.read(op, c.key, key) == 0; op = 6) forwards.push_back(id_of(c.data));
    for (int16_t op = 13; c.read(op, c.key, key) == 0; op = 7) backwards.push_back(id_of(c.data));
    EXPECT_EQ(forwards, ids);
    std::reverse(ids.begin(), ids.end());
    EXPECT_EQ(backwards, ids);
  }
}

// Versions and locks between two position blocks of one process.
class ConcurrencyTest : public RecordsTest {
 protected:
  void SetUp() override {
    RecordsTest::SetUp();
    ASSERT_EQ(other.open("F.DAT"), 0);
  }
  Client other;
};

TEST_F(ConcurrencyTest, AnUpdateAfterAStaleReadAnswers80) {
  ASSERT_EQ(c.read(5, "0010"), 0);
  ASSERT_EQ(other.read(5, "0010"), 0);
  ASSERT_EQ(other.update(record_of("0010", kLen, 'o')), 0);
  EXPECT_EQ(c.update(record_of("0010", kLen, 'c')), 80);
  EXPECT_EQ(c.erase(), 80);
  ASSERT_EQ(c.read(5, "0010"), 0) << "a fresh read clears it";
  EXPECT_EQ(c.data, record_of("0010", kLen, 'o'));
  ASSERT_EQ(c.update(record_of("0010", kLen, 'c')), 0);
  // A record deleted meanwhile: the position is lost, and a fresh read of
  // the key does not find it, so a retry would not help.
  ASSERT_EQ(other.read(5, "0020"), 0);
  ASSERT_EQ(c.read(5, "0020"), 0);
  ASSERT_EQ(c.erase(), 0);
  EXPECT_EQ(other.update(record_of("0020", kLen, 'x')), 82);
  EXPECT_EQ(other.erase(), 82);
  EXPECT_EQ(other.read(5, "0020"), 4);
  EXPECT_EQ(other.update(record_of("0020", kLen, 'x')), 82);
}

// An address is never given twice, not even after the record with the
// highest one is deleted, in this process or after the file is opened anew:
// a position block still holding the old address and version must meet 82,
// not the new record.
TEST_F(ConcurrencyTest, AnAddressOfADeletedRecordIsNotGivenAgain) {
  auto address_of = [](Client& cl) {
    uint32_t a = 0;
    EXPECT_EQ(cl.call(22, &a, 4, nullptr, 0), 0);
    return a;
  };
  std::string newest = "0040";  // the latest insert: the highest address
  uint32_t previous = 0;
  for (int round = 0; round < 3; ++round) {
    SCOPED_TRACE(round);
    ASSERT_EQ(c.read(5, newest), 0);
    ASSERT_EQ(other.read(5, newest), 0);
    const uint32_t deleted = address_of(c);
    if (round > 0) {
      EXPECT_EQ(deleted, previous);
    }
    ASSERT_EQ(c.erase(), 0);
    if (round == 2) {
      // Every block closed: the file is opened afresh from its pages.
      ASSERT_EQ(c.close(), 0);
      ASSERT_EQ(other.close(), 0);
      ASSERT_EQ(c.open("F.DAT"), 0);
      ASSERT_EQ(other.open("F.DAT"), 0);
    }
    const std::string inserted = "006" + std::to_string(round);
    ASSERT_EQ(c.insert(record_of(inserted, kLen)), 0);
    previous = address_of(c);
    EXPECT_GT(previous, deleted);
    if (round < 2) {
      EXPECT_EQ(other.update(record_of(newest, kLen, 'x')), 82);
    } else {
      std::string buf(kLen, '\0'), key(4, '\0');
      std::memcpy(buf.data(), &deleted, 4);
      EXPECT_EQ(other.call(23, buf.data(), kLen, key.data(), 0), 43);
    }
    ASSERT_EQ(c.read(5, inserted), 0);
    EXPECT_EQ(c.data, record_of(inserted, kLen));
    newest = inserted;
  }
}

TEST_F(ConcurrencyTest, LocksBetweenPositionBlocks) {
  // Single lock, no wait.
  ASSERT_EQ(c.read(205, "0010"), 0);
  EXPECT_EQ(other.read(205, "0010"), 84);
  EXPECT_EQ(other.read(405, "0010"), 84);
  EXPECT_EQ(other.read(5, "0010"), 0) << "a plain read still succeeds";
  EXPECT_EQ(other.update(record_of("0010", kLen, 'o')), 84);
  EXPECT_EQ(other.erase(), 84);
  EXPECT_EQ(other.read(205, "0020"), 0) << "another record is free";
  // Wait: gives up after the bound.
  veltrano_recman_set_lock_wait_ms(50);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(other.read(105, "0010"), 84);
  EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::milliseconds(50));
  // A single lock goes with the next single-lock read.
  ASSERT_EQ(c.read(205, "0030"), 0);
  EXPECT_EQ(other.read(205, "0010"), 0);
  EXPECT_EQ(c.read(205, "0010"), 84);
  // ... with the update of its holder.
  ASSERT_EQ(other.update(record_of("0010", kLen, 'o')), 0);
  EXPECT_EQ(c.read(205, "0010"), 0);
  // ... with unlock; unlocking what is not held answers 81.
  char addr[4] = {};
  ASSERT_EQ(c.call(27, addr, 4, nullptr, 0), 0);
  EXPECT_EQ(c.call(27, addr, 4, nullptr, 0), 81);
  EXPECT_EQ(other.read(205, "0010"), 0);
  // ... with close.
  ASSERT_EQ(other.close(), 0);
  EXPECT_EQ(c.read(205, "0010"), 0);
  ASSERT_EQ(other.open("F.DAT"), 0);

  // Multiple locks accumulate until unlocked.
  ASSERT_EQ(c.read(405, "0040"), 0);
  uint16_t len = 0;
  char pos40[4];
  ASSERT_EQ(c.call(22, pos40, 4, nullptr, 0, &len), 0);
  ASSERT_EQ(c.read(405, "0050"), 0);
  EXPECT_EQ(other.read(405, "0040"), 84);
  EXPECT_EQ(other.read(405, "0050"), 84);
  ASSERT_EQ(c.call(27, pos40, 4, nullptr, -1), 0);
  EXPECT_EQ(c.call(27, pos40, 4, nullptr, -1), 81);
  EXPECT_EQ(other.read(205, "0040"), 0);
  EXPECT_EQ(other.read(205, "0050"), 84);
  ASSERT_EQ(c.call(27, nullptr, 0, nullptr, -2), 0);
  EXPECT_EQ(other.read(205, "0050"), 0);
  // Delete releases the lock on its record; reset releases every lock.
  ASSERT_EQ(c.read(405, "0020"), 0);
  ASSERT_EQ(c.erase(), 0);
  ASSERT_EQ(c.read(405, "0030"), 0);
  ASSERT_EQ(c.call(28, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(other.read(205, "0030"), 0);
}

TEST_F(ConcurrencyTest, AWaitingLockReadGetsTheRecordWhenItIsFreed) {
  ASSERT_EQ(c.read(205, "0010"), 0);
  veltrano_recman_set_lock_wait_ms(5000);
  // The holder lets go from another thread while this one waits.
  std::thread holder([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    char addr[4] = {};
    EXPECT_EQ(c.call(27, addr, 4, nullptr, 0), 0);
  });
  Client waiter;
  ASSERT_EQ(waiter.open("F.DAT"), 0);
  EXPECT_EQ(waiter.read(105, "0010"), 0);
  holder.join();
}

}  // namespace
}  // namespace veltrano::recman::testing
