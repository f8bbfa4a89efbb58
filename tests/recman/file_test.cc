// Create, open, close and stat; position blocks; damaged files.
#include <fcntl.h>
#include <lmdb.h>
#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>
#include <random>

#include "tests/recman/recman_client.h"
#include "tests/support/test_seed.h"

namespace veltrano::recman::testing {
namespace {

// The two-key file spec the suite builds for its first file.
std::vector<uint8_t> two_key_spec() {
  // Flag 19 is 16 + 2 + 1: segmented, modifiable, duplicates. The 16 joins the second and third
  // segments into key 1 (4 + 100 bytes), so two keys take three segments and the spec is 16 + 3 *
  // 16 = 64 bytes.
  return file_spec(118, 1024, 2, {{1, 14, 3}, {1, 4, 19}, {15, 100, 3}});
}

// Stat answers in the layout that create took, so most of its answer can be compared with the spec
// byte by byte. The one record inserted gives the counts a known value.
TEST_F(RecmanTest, CreatesTheSuiteSpecificationsAndStatReportsThemBack) {
  struct Case {
    const char* name;
    std::vector<uint8_t> spec;
  } cases[] = {
      {"TWO.DAT", two_key_spec()},
      {"ONE.DAT", file_spec(124, 2048, 1, {{1, 43, 2}})},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    Client cl;
    ASSERT_EQ(cl.create(c.name, c.spec), 0);
    ASSERT_EQ(cl.open(c.name), 0);
    // The record length is the spec's first two bytes, low byte first: 118 is 0x76 and 0x00. The
    // insert thus fits whichever spec the case holds.
    ASSERT_EQ(cl.insert(record_of("ABCD", c.spec[0] | (c.spec[1] << 8))), 0);
    // The buffer is longer than either answer (64 and 32 bytes) and filled with 0xEE, so a byte
    // written past the returned length shows.
    std::vector<uint8_t> out(400, 0xEE);
    uint16_t len = 0;
    ASSERT_EQ(cl.call(15, out.data(), static_cast<uint16_t>(out.size()), cl.key.data(), 0, &len),
              0);
    ASSERT_EQ(len, c.spec.size());
    // Header: record length, page size, keys, record count 1, file flags 32.
    EXPECT_EQ(0, std::memcmp(out.data(), c.spec.data(), 4));
    EXPECT_EQ(out[4], c.spec[4]);
    EXPECT_EQ(out[6], 1);
    EXPECT_EQ(out[10], 32);
    for (std::size_t seg = 0; seg * 16 + 16 < c.spec.size(); ++seg) {
      const std::size_t at = 16 + 16 * seg;
      // Only the first 6 bytes of a segment come back as given. The unique count after them is
      // stat's own answer: one record has one value in each key, hence 1.
      EXPECT_EQ(0, std::memcmp(&out[at], &c.spec[at], 6)) << "segment " << seg;
      EXPECT_EQ(out[at + 6], 1) << "one unique value";
      EXPECT_EQ(out[at + 10], 0) << "filler is not an extended type";
    }
    EXPECT_EQ(out[len], 0xEE) << "nothing past the file spec";
    EXPECT_EQ(cl.close(), 0);
  }
}

// Each case breaks one rule, so its status can be tied to that rule. Positions count from 1: a key
// at 30 of length 8 would end at byte 37 of a 34-byte record. Flag 16 joins two segments into one
// key, and these must agree on duplicates and on modifiable. The last case names two keys but
// brings the segment of one.
TEST_F(RecmanTest, RefusesSpecificationsThatMakeNoSense) {
  struct Case {
    const char* what;
    std::vector<uint8_t> spec;
    int16_t status;
  } cases[] = {
      {"zero record length", file_spec(0, 1024, 1, {{1, 4, 2}}), 28},
      {"page size not a multiple of 512", file_spec(34, 1000, 1, {{1, 4, 2}}), 24},
      {"page size zero", file_spec(34, 0, 1, {{1, 4, 2}}), 24},
      {"no keys", file_spec(34, 1024, 0, {}), 26},
      {"key past the record's end", file_spec(34, 1024, 1, {{30, 8, 2}}), 27},
      {"key at position 0", file_spec(34, 1024, 1, {{0, 4, 2}}), 27},
      {"key of length 0", file_spec(34, 1024, 1, {{1, 0, 2}}), 29},
      {"integer key of 3 bytes", file_spec(34, 1024, 1, {{1, 3, 256, 1}}), 29},
      {"duplicates on one segment only", file_spec(34, 1024, 1, {{1, 4, 16 | 1}, {5, 4, 0}}), 45},
      {"modifiable on one segment only", file_spec(34, 1024, 1, {{1, 4, 16}, {5, 4, 2}}), 45},
      {"segments missing", file_spec(34, 1024, 2, {{1, 4, 2}}), 22},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    Client cl;
    EXPECT_EQ(cl.create("BAD.DAT", c.spec), c.status);
    // A refusal must come before the file is made. The cases share one name, so a file left by one
    // would also show in those after it.
    EXPECT_FALSE(std::filesystem::exists(file("BAD.DAT"))) << "nothing created";
  }
  // A file spec shorter than its header.
  Client cl;
  std::vector<uint8_t> shortened = file_spec(34, 1024, 1, {{1, 4, 2}});
  std::string key = "BAD.DAT ";
  // The buffer holds a good spec, but the length passed is 10, less than the 16-byte header. The
  // answer must rest on that length and not on what lies behind it.
  EXPECT_EQ(cl.call(14, shortened.data(), 10, key.data(), 0), 22);
}

TEST_F(RecmanTest, CreateOverAnExistingFileAnswers59AndKeepsItsRecordsOnLmdb) {
  Client first;
  ASSERT_EQ(first.create("KOVIA03.DAT", file_spec(34, 1024, 1, {{1, 4, 2}})), 0);
  ASSERT_EQ(first.open("KOVIA03.DAT"), 0);
  ASSERT_EQ(first.insert(record_of("0001", 34)), 0);
  // A second run unit that also found the file missing a moment ago.
  Client second;
  // The name in other case must find the same file, and the different spec must not replace the
  // first one. The 34-byte record read below shows that neither create touched it, though `first`
  // still has the file open.
  EXPECT_EQ(second.create("kovia03.dat", file_spec(50, 1024, 1, {{1, 8, 2}})), 59);
  EXPECT_EQ(second.create("KOVIA03.DAT", file_spec(34, 1024, 1, {{1, 4, 2}})), 59);
  ASSERT_EQ(second.open("KOVIA03.DAT"), 0);
  EXPECT_EQ(second.read(5, "0001"), 0);
  EXPECT_EQ(second.data, record_of("0001", 34));
  // A file that is no data file is left alone as well.
  { std::ofstream(file("OTHER.TXT")) << "hello"; }
  EXPECT_EQ(first.create("OTHER.TXT", file_spec(34, 1024, 1, {{1, 4, 2}})), 59);
  std::ifstream in(file("OTHER.TXT"));
  std::string text;
  in >> text;
  EXPECT_EQ(text, "hello");
}

TEST_F(RecmanTest, PathsAsTheSuiteWritesThemOnLmdb) {
  std::filesystem::create_directory(file("Data"));
  Client cl;
  ASSERT_EQ(cl.create("DATA\\KOVIA04.DAT", file_spec(117, 1024, 1, {{1, 14, 2}})), 0);
  // The backslash path in capitals must lead into the folder that exists as "Data". Where file
  // names are case-sensitive, a second folder "DATA" would fail this check.
  EXPECT_TRUE(std::filesystem::exists(file("Data/KOVIA04.DAT")));
  std::array<char, 9> owner{};
#ifndef _WIN32
  // Drive letter (mapped to the data root by default), other case, NUL end.
  // (On Windows the suite's drive letters meet the system's own: the path
  // resolver's question, open there.)
  std::string key = std::string("c:\\data\\kovia04.dat") + '\0' + "garbage";
  // The path ends at the NUL, so "garbage" is not part of the name. The nine zero bytes in the
  // data buffer give no owner name.
  EXPECT_EQ(cl.call(0, owner.data(), 9, key.data(), 0), 0);
  EXPECT_EQ(cl.close(), 0);
#endif
  // A missing folder and a missing file both answer 12, and create makes no folders. A name with a
  // forbidden character answers 11, as does a path of blanks only, which names nothing.
  EXPECT_EQ(cl.open("NOWHERE\\KOVIA04.DAT"), 12);
  EXPECT_EQ(cl.open("DATA\\MISSING.DAT"), 12);
  EXPECT_EQ(cl.open("DATA\\BAD|NAME.DAT"), 11);
  EXPECT_EQ(cl.create("NOWHERE\\NEW.DAT", file_spec(34, 1024, 1, {{1, 4, 2}})), 12);
  std::string empty(20, ' ');
  EXPECT_EQ(cl.call(0, owner.data(), 9, empty.data(), 0), 11);
}

// Each block is tried with each operation, and none may reach a file. That includes close, which
// on a changed copy of an open block must not close the real one.
TEST_F(RecmanTest, PositionBlocksThatHoldNoOpenFileAnswer3) {
  Client cl;
  ASSERT_EQ(cl.create("F.DAT", file_spec(34, 1024, 1, {{1, 4, 2}})), 0);
  const uint32_t seed = veltrano::testing::test_seed();
  std::mt19937 rng(seed);
  std::array<uint8_t, 128> closed{};
  {
    Client c2;
    ASSERT_EQ(c2.open("F.DAT"), 0);
    // The copy is taken before the close, so it holds the bytes of a block that was good a moment
    // ago. Only the engine's own record of what is open can tell that it no longer is.
    closed = c2.block;
    ASSERT_EQ(c2.close(), 0);
    EXPECT_EQ(c2.close(), 3) << "closed twice";
  }
  Client open_one;
  ASSERT_EQ(open_one.open("F.DAT"), 0);
  std::vector<std::array<uint8_t, 128>> blocks;
  blocks.push_back({});      // all zeros
  blocks.push_back(closed);  // a closed block, its slot perhaps in use again
  for (int i = 0; i < 200; ++i) {
    std::array<uint8_t, 128> b;
    for (auto& x : b) x = static_cast<uint8_t>(rng());
    blocks.push_back(b);
  }
  // Garbage that keeps the magic, and an open block with one byte changed.
  for (int i = 4; i < 28; ++i) {
    // One bit is changed in each of bytes 4 to 27 in turn, which gives 24 blocks. A change in any
    // of these bytes must be noticed, or the block would pass for the open one.
    auto b = open_one.block;
    b[i] ^= 0x10;
    blocks.push_back(b);
  }
  for (std::size_t i = 0; i < blocks.size(); ++i) {
    for (int16_t op : {1, 2, 3, 4, 5, 6, 12, 15, 22, 23, 24, 27, 29, 30, 33, 105, 212}) {
      // A new client takes a fresh copy for each call, so that nothing an operation writes into
      // the block carries over to the next. Operations 105 and 212 are 5 and 12 with a lock added.
      Client g;
      g.block = blocks[i];
      std::string buf(200, 'x');
      EXPECT_EQ(g.call(op, buf.data(), 200, buf.data(), 0), 3) << "block " << i << " op " << op;
    }
  }
  // Status 9 is the answer of an empty file, so the block was accepted after all the calls with
  // its changed copies.
  EXPECT_EQ(open_one.read(12, ""), 9) << "the open block still works";
  // No block at all.
  int16_t op = 5, status = 0, key_number = 0;
  uint16_t len = 10;
  char buf[10];
  // The entry point is called directly, since a Client brings a block of its own. A null block
  // answers 23, apart from the 3 of a block that holds no open file.
  EXPECT_EQ(_BTRV(&op, &status, nullptr, buf, &len, buf, &key_number, nullptr, nullptr), 23);
}

TEST_F(RecmanTest, ThousandsOfOpenPositionBlocks) {
  Client cl;
  ASSERT_EQ(cl.create("F.DAT", file_spec(34, 1024, 1, {{1, 4, 2}})), 0);
  ASSERT_EQ(cl.open("F.DAT"), 0);
  ASSERT_EQ(cl.insert(record_of("0001", 34)), 0);
  std::vector<Client> many(3000);
  for (auto& c : many) ASSERT_EQ(c.open("F.DAT"), 0);
  // Every 97th block is read, 31 in all, spread from the first to near the last. This shows that
  // early blocks still work after thousands of later opens.
  for (std::size_t i = 0; i < many.size(); i += 97) {
    ASSERT_EQ(many[i].read(5, "0001"), 0);
  }
  for (auto& c : many) ASSERT_EQ(c.close(), 0);
  // Closing the 3000 others must leave the file open for this one.
  EXPECT_EQ(cl.read(5, "0001"), 0);
}

// The mode goes in as the key number: -2 opens read-only, -4 exclusively. An exclusive open
// answers 88 while others have the file, and other opens answer 85 while someone holds it
// exclusively.
TEST_F(RecmanTest, OpenModesAndSharing) {
  Client cl;
  ASSERT_EQ(cl.create("F.DAT", file_spec(34, 1024, 1, {{1, 4, 2}})), 0);
  Client ro;
  ASSERT_EQ(ro.open("F.DAT", -2), 0);
  EXPECT_EQ(ro.insert(record_of("0001", 34)), 46);
  Client rw;
  ASSERT_EQ(rw.open("F.DAT", 0), 0);
  ASSERT_EQ(rw.insert(record_of("0001", 34)), 0);
  // The read gives `ro` a current record, so the 46 of the update and the erase comes from the
  // read-only mode and not from a missing position. It also sees what `rw` inserted.
  ASSERT_EQ(ro.read(5, "0001"), 0);
  EXPECT_EQ(ro.update(record_of("0001", 34, 'u')), 46);
  EXPECT_EQ(ro.erase(), 46);
  Client ex;
  EXPECT_EQ(ex.open("F.DAT", -4), 88) << "others have it open";
  EXPECT_EQ(ro.close(), 0);
  EXPECT_EQ(rw.close(), 0);
  ASSERT_EQ(ex.open("F.DAT", -4), 0);
  Client other;
  EXPECT_EQ(other.open("F.DAT", 0), 85);
  EXPECT_EQ(other.open("F.DAT", -2), 85);
  EXPECT_EQ(ex.read(5, "0001"), 0);
  EXPECT_EQ(ex.close(), 0);
  EXPECT_EQ(other.open("F.DAT", -1), 0);
  EXPECT_EQ(other.close(), 0);
  EXPECT_EQ(other.open("F.DAT", 5), 1) << "no such mode";
}

TEST_F(RecmanTest, OwnerNames) {
  Client cl;
  ASSERT_EQ(cl.create("F.DAT", file_spec(34, 1024, 1, {{1, 4, 2}})), 0);
  ASSERT_EQ(cl.open("F.DAT"), 0);
  ASSERT_EQ(cl.insert(record_of("0001", 34)), 0);
  char name[9] = "SECRET";
  char again[9] = "SECRET";
  char other[9] = "OTHER";
  // Operation 29 takes the name twice, in the data and in the key buffer, and sets it only when
  // both agree. A name already set must be cleared with operation 30 before another is given.
  EXPECT_EQ(cl.call(29, name, 9, other, 0), 51) << "the two names differ";
  ASSERT_EQ(cl.call(29, name, 9, again, 0), 0);
  EXPECT_EQ(cl.call(29, name, 9, again, 0), 51) << "an owner is set already";
  // The name is not in the file in clear.
  std::ifstream in(file("F.DAT"), std::ios::binary);
  std::string bytes((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(bytes.find("SECRET"), std::string::npos);

  Client anon;
  EXPECT_EQ(anon.open("F.DAT"), 51);
  EXPECT_EQ(anon.open("F.DAT", 0, "WRONG"), 51);
  ASSERT_EQ(anon.open("F.DAT", 0, "SECRET"), 0);
  EXPECT_EQ(anon.read(5, "0001"), 0);
  ASSERT_EQ(anon.close(), 0);

  // Read-only access without the name.
  ASSERT_EQ(cl.call(30, nullptr, 0, nullptr, 0), 0);
  // The key number 1 lets others read without the name. An open without it then succeeds, but as a
  // read-only one, so that an update and the clearing of the owner both answer 46.
  ASSERT_EQ(cl.call(29, name, 9, again, 1), 0);
  ASSERT_EQ(anon.open("F.DAT"), 0);
  EXPECT_EQ(anon.read(5, "0001"), 0);
  EXPECT_EQ(anon.update(record_of("0001", 34, 'z')), 46);
  EXPECT_EQ(anon.call(30, nullptr, 0, nullptr, 0), 46);
  ASSERT_EQ(anon.close(), 0);
  ASSERT_EQ(cl.call(30, nullptr, 0, nullptr, 0), 0);
  EXPECT_EQ(anon.open("F.DAT"), 0) << "cleared";
}

// Damage: what is not a data file, or is one cut short, answers 30 or 2.
TEST_F(RecmanTest, DamagedFilesAnswer30Or2OnLmdb) {
  Client maker;
  ASSERT_EQ(maker.create("GOOD.DAT", file_spec(124, 4096, 1, {{1, 43, 2}})), 0);
  ASSERT_EQ(maker.open("GOOD.DAT"), 0);
  // The keys are 43 digits with leading zeros, so they are unique and ascending. So many records
  // spread over enough pages that a file cut in half still has its first pages and lacks others.
  for (int i = 0; i < 3000; ++i) {
    char head[44];
    std::snprintf(head, sizeof head, "%043d", i);
    ASSERT_EQ(maker.insert(record_of(head, 124)), 0);
  }
  ASSERT_EQ(maker.close(), 0);
  // Where its pages in use end: the file's end on POSIX; on Windows LMDB
  // makes the file as long as its map, and the pages past them hold nothing.
  uint64_t good_size = 0;
  {
    MDB_env* env;
    ASSERT_EQ(mdb_env_create(&env), 0);
    // Opened read-only and without a lock file, so that measuring leaves the file and its folder
    // as they are. The two results are plain structs and outlive the environment.
    ASSERT_EQ(mdb_env_open(env, file("GOOD.DAT").string().c_str(),
                           MDB_NOSUBDIR | MDB_RDONLY | MDB_NOLOCK, 0644),
              0);
    MDB_envinfo info;
    MDB_stat stat;
    ASSERT_EQ(mdb_env_info(env, &info), 0);
    ASSERT_EQ(mdb_env_stat(env, &stat), 0);
    mdb_env_close(env);
    // Page numbers start at 0, hence the + 1: a last page 99 with pages of 4096 bytes gives
    // 409600. Widening first keeps the product from overflowing where size_t has 32 bits.
    good_size = (uint64_t{info.me_last_pgno} + 1) * stat.ms_psize;
  }
  ASSERT_GT(good_size, 64 * 1024u);
  ASSERT_LE(good_size, std::filesystem::file_size(file("GOOD.DAT")));

  struct Case {
    const char* what;
    std::function<void(const std::filesystem::path&)> damage;
    std::vector<int16_t> statuses;
  } cases[] = {
      {"empty", [](auto& p) { std::filesystem::resize_file(p, 0); }, {30}},
      {"text", [](auto& p) { std::ofstream(p) << "not a data file at all"; }, {30}},
      {"one page", [](auto& p) { std::filesystem::resize_file(p, 4096); }, {30, 2}},
      {"cut in half", [&](auto& p) { std::filesystem::resize_file(p, good_size / 2); }, {2}},
      {"cut by one page", [&](auto& p) { std::filesystem::resize_file(p, good_size - 4096); }, {2}},
      {"LMDB without our tables",
       [](auto& p) {
         // This makes a sound LMDB file that holds one foreign entry. LMDB itself opens it, so the
         // 30 must come from the missing tables.
         std::filesystem::remove(p);
         MDB_env* env;
         mdb_env_create(&env);
         mdb_env_open(env, p.string().c_str(), MDB_NOSUBDIR, 0644);
         MDB_txn* txn;
         mdb_txn_begin(env, nullptr, 0, &txn);
         MDB_dbi dbi;
         mdb_dbi_open(txn, nullptr, 0, &dbi);
         MDB_val k{3, const_cast<char*>("abc")}, v{3, const_cast<char*>("def")};
         mdb_put(txn, dbi, &k, &v, 0);
         mdb_txn_commit(txn);
         mdb_env_close(env);
       },
       {30}},
  };
  for (auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto path = file("COPY.DAT");
    std::filesystem::remove(path);
    // The lock file beside the data file belongs to the copy before, and goes with it so that each
    // case starts anew.
    std::filesystem::remove(file("COPY.DAT-lock"));
    std::filesystem::copy_file(file("GOOD.DAT"), path);
    c.damage(path);
    Client cl;
    const int16_t status = cl.open("COPY.DAT");
    EXPECT_NE(std::find(c.statuses.begin(), c.statuses.end(), status), c.statuses.end())
        << "status " << status;
    if (status == 0) cl.close();
    // LMDB takes a file of no bytes as a new one and writes its first pages into it. The open must
    // refuse before that happens, or an emptied data file would turn into a good one without
    // records.
    EXPECT_EQ(std::filesystem::file_size(path) == 0, std::string(c.what) == "empty")
        << "an empty file stays empty";
  }
}

TEST_F(RecmanTest, ADamagedRecordAnswers2OnLmdb) {
  Client cl;
  ASSERT_EQ(cl.create("F.DAT", file_spec(124, 4096, 1, {{1, 43, 2}})), 0);
  ASSERT_EQ(cl.open("F.DAT"), 0);
  const std::string rec = record_of("KEY-0001", 124, 'R');
  ASSERT_EQ(cl.insert(rec), 0);
  ASSERT_EQ(cl.close(), 0);
  // Change one byte of the record's data in the file, where LMDB keeps it.
  std::fstream f(file("F.DAT"), std::ios::in | std::ios::out | std::ios::binary);
  // The iterators read the stream's buffer directly, so reaching the end sets no error flag on
  // `f`, and the seek and write below still work.
  std::string bytes((std::istreambuf_iterator<char>(f)), {});
  // These 64 bytes are longer than the 43-byte key, so the search finds the record and not the
  // copy of its key in the index.
  const std::string tail = rec.substr(60);
  const auto at = bytes.find(tail);
  ASSERT_NE(at, std::string::npos);
  f.seekp(static_cast<std::streamoff>(at + 10));
  f.put('X');
  f.close();
  ASSERT_EQ(cl.open("F.DAT"), 0);
  // The key value is the record's first 43 bytes, filler included. The entry is found, and the
  // changed byte must then be noticed. Operation 33 comes to the same record without a key value
  // and must answer the same.
  EXPECT_EQ(cl.read(5, record_of("KEY-0001", 43, 'R')), 2);
  EXPECT_EQ(cl.read(33, ""), 2);
}

}  // namespace
}  // namespace veltrano::recman::testing
