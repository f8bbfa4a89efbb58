// The record manager's tools for an installation's files: the compacting
// copy, the check of a whole file against files damaged on purpose, and
// holding a file while it is put back.
#include <lmdb.h>
#ifndef _WIN32
#include <unistd.h>
#endif

#include <fstream>
#include <functional>
#include <iterator>
#include <sstream>

#include "platform/recman/store/lmdb/lmdb_val.h"
#include "tests/recman/recman_client.h"

namespace veltrano::recman::testing {
namespace {

namespace fs = std::filesystem;

struct Problem {
  std::string where, what;
};

struct CheckResult {
  int status = -1;
  veltrano_recman_check_totals totals{};
  std::vector<Problem> problems;

  std::string text() const {
    std::string out;
    for (const Problem& p : problems) out += p.where + ": " + p.what + "\n";
    return out;
  }
};

CheckResult check(const fs::path& path) {
  CheckResult result;
  result.status = veltrano_recman_check_file(
      path.string().c_str(),
      [](void* context, const char* where, const char* what) {
        static_cast<CheckResult*>(context)->problems.push_back({where, what});
      },
      &result, &result.totals);
  return result;
}

// Key 0: the first 6 bytes, unique. Key 1: bytes 7-10, duplicates allowed.
std::vector<uint8_t> two_keys() {
  return file_spec(60, 1024, 2, {{1, 6, 2}, {7, 4, 3}});
}

std::string record(int n) {
  char head[16];
  std::snprintf(head, sizeof head, "R%05dG%03d", n, n % 7);
  return record_of(head, 60, 'x');
}

class FileToolsOnLmdbTest : public RecmanTest {
 protected:
  // A file of `records` records, with every tenth deleted again, closed.
  fs::path make_file(const std::string& name, int records) {
    Client c;
    EXPECT_EQ(c.create(name, two_keys()), 0);
    EXPECT_EQ(c.open(name), 0);
    for (int n = 1; n <= records; ++n) EXPECT_EQ(c.insert(record(n)), 0);
    for (int n = 10; n <= records; n += 10) {
      EXPECT_EQ(c.read(5, record(n).substr(0, 6)), 0);
      EXPECT_EQ(c.erase(), 0);
    }
    EXPECT_EQ(c.close(), 0);
    return file(name);
  }
};

TEST_F(FileToolsOnLmdbTest, ASoundFileChecksCleanAlsoWhileItIsOpen) {
  const fs::path path = make_file("SOUND.DAT", 600);
  CheckResult closed = check(path);
  ASSERT_EQ(closed.status, 0);
  EXPECT_EQ(closed.text(), "");
  EXPECT_EQ(closed.totals.records, 540u);
  EXPECT_EQ(closed.totals.keys, 2u);
  EXPECT_EQ(closed.totals.index_entries, 1080u);
  EXPECT_GT(closed.totals.pages, 10u);  // branch pages too

  Client c;
  ASSERT_EQ(c.open(path.filename().string()), 0);
  ASSERT_EQ(c.insert(record(9999)), 0);
  CheckResult open = check(path);
  EXPECT_EQ(open.status, 0);
  EXPECT_EQ(open.text(), "");
  EXPECT_EQ(open.totals.records, 541u);
  EXPECT_EQ(c.close(), 0);

  EXPECT_EQ(check(file("MISSING.DAT")).status, 12);
  std::ofstream(file("TEXT.DAT")) << "not a data file\n";
  EXPECT_EQ(check(file("TEXT.DAT")).status, 30);
  // A path that names no regular file is said so, not taken for damage.
  fs::create_directory(file("FOLDER.DAT"));
  EXPECT_EQ(check(file("FOLDER.DAT")).status, 11);
  EXPECT_EQ(veltrano_recman_copy_file(file("FOLDER.DAT").string().c_str(),
                                      file("X.DAT").string().c_str()),
            11);
}

TEST_F(FileToolsOnLmdbTest, ACopyIsCompactAndHoldsWhatWasCommittedBeforeIt) {
  const fs::path path = make_file("SOURCE.DAT", 300);
  Client c;
  ASSERT_EQ(c.open(path.filename().string()), 0);  // a copy while the file is open
  ASSERT_EQ(veltrano_recman_copy_file(path.string().c_str(), file("COPY.DAT").string().c_str()), 0);
  ASSERT_EQ(c.insert(record(5000)), 0);  // after the copy: not in it
  EXPECT_EQ(veltrano_recman_copy_file(path.string().c_str(), file("COPY.DAT").string().c_str()),
            59);
  EXPECT_EQ(
      veltrano_recman_copy_file(file("NONE.DAT").string().c_str(), file("X.DAT").string().c_str()),
      12);
  EXPECT_FALSE(fs::exists(file("X.DAT")));

  CheckResult copied = check(file("COPY.DAT"));
  EXPECT_EQ(copied.status, 0);
  EXPECT_EQ(copied.text(), "");
  EXPECT_EQ(copied.totals.records, 270u);
  EXPECT_LE(fs::file_size(file("COPY.DAT")), fs::file_size(path));
  Client reader;
  ASSERT_EQ(reader.open("COPY.DAT", -2), 0);
  EXPECT_EQ(reader.read(5, record(299).substr(0, 6)), 0);
  EXPECT_EQ(reader.data, record(299));
  EXPECT_EQ(reader.read(5, record(5000).substr(0, 6)), 4);
  EXPECT_EQ(reader.read(5, record(10).substr(0, 6)), 4);  // deleted before the copy
  EXPECT_EQ(reader.close(), 0);
  EXPECT_EQ(c.close(), 0);
}

// Damage done to a closed file with LMDB itself, behind the record manager.
class Lmdb {
 public:
  explicit Lmdb(const fs::path& path) {
    EXPECT_EQ(mdb_env_create(&env_), 0);
    mdb_env_set_maxdbs(env_, 130);
    EXPECT_EQ(mdb_env_open(env_, path.string().c_str(), MDB_NOSUBDIR, 0644), 0);
    EXPECT_EQ(mdb_txn_begin(env_, nullptr, 0, &txn_), 0);
  }
  ~Lmdb() {
    EXPECT_EQ(mdb_txn_commit(txn_), 0);
    mdb_env_close(env_);
  }
  MDB_dbi table(const char* name, unsigned flags = 0) {
    MDB_dbi dbi = 0;
    EXPECT_EQ(mdb_dbi_open(txn_, name, flags, &dbi), 0);
    return dbi;
  }
  MDB_txn* txn() { return txn_; }

 private:
  MDB_env* env_ = nullptr;
  MDB_txn* txn_ = nullptr;
};

// The address of the record with this key 0, in either layout: the first
// 4 bytes of its entry.
uint32_t address_of(Lmdb& db, const std::string& key0) {
  MDB_val k{key0.size(), const_cast<char*>(key0.data())}, v;
  EXPECT_EQ(mdb_get(db.txn(), db.table("key0"), &k, &v), 0);
  uint32_t address = 0;
  std::memcpy(&address, v.mv_data, 4);
  return address;
}

// Replaces bytes [at, at + bytes.size()) of an entry's value (from its end
// when at is negative).
void change_value(Lmdb& db, MDB_dbi table, MDB_val k, long at, const std::string& bytes) {
  MDB_val v;
  ASSERT_EQ(mdb_get(db.txn(), table, &k, &v), 0);
  std::string value(static_cast<const char*>(v.mv_data), v.mv_size);
  value.replace(at < 0 ? value.size() + at : static_cast<std::size_t>(at), bytes.size(), bytes);
  v = MDB_val{value.size(), value.data()};
  ASSERT_EQ(mdb_put(db.txn(), table, &k, &v, 0), 0);
}

MDB_val key(const std::string& s) {
  return lmdb::val_of(s);
}

std::string address_bytes(uint32_t address) {
  return std::string(reinterpret_cast<const char*>(&address), 4);
}

struct DamageCase {
  const char* name;
  void (*damage)(Lmdb& db, uint32_t address);  // address: that of record 7
  std::string expected;                        // the problems, one a line
};

class DamageOnLmdbTest : public FileToolsOnLmdbTest {
 protected:
  // Damages a copy of `path` as each case says and checks it.
  void check_cases(const std::function<fs::path(int)>& make, const std::string& key0_of_7,
                   const std::vector<DamageCase>& cases) {
    int n = 0;
    for (const DamageCase& c : cases) {
      SCOPED_TRACE(c.name);
      const fs::path path = make(++n);
      {
        Lmdb db(path);
        c.damage(db, address_of(db, key0_of_7));
      }
      CheckResult result = check(path);
      EXPECT_EQ(result.status, 0);
      EXPECT_EQ(result.text(), c.expected);
      EXPECT_EQ(result.totals.problems, result.problems.size());
    }
  }
};

// Records kept in key 0's order: key 0's entries hold the records, the
// addresses lead to them, the other keys' entries hold addresses.
TEST_F(DamageOnLmdbTest, DamageToARecordOrAnIndexIsFoundAndSaidWhere) {
  static const std::string k7 = "R00007", k8 = "R00008";
  // Key 1 of records 7 and 8: G000 and G001, each with its stamp.
  static const std::string g7 = std::string("G000") + std::string(7, '\0') + '\x07';
  static const std::string g8 = std::string("G001") + std::string(7, '\0') + '\x08';
  const std::vector<DamageCase> cases = {
      {"a record's byte changed",
       [](Lmdb& db, uint32_t) { change_value(db, db.table("key0"), key(k7), -1, "y"); },
       "record 7: its checksum does not match its bytes\n"},
      {"a record gone from key 0 (its address left)",
       [](Lmdb& db, uint32_t) {
         MDB_val k = key(k7);
         ASSERT_EQ(mdb_del(db.txn(), db.table("key0"), &k, nullptr), 0);
       },
       "address 7: names key 0 entry 523030303037, which is not there\n"
       "record 7: holds 0 bytes, less than its header\n"
       "key 1 entry 473030300000000000000007: names record 7, which is not there\n"},
      {"an address gone",
       [](Lmdb& db, uint32_t address) {
         MDB_val a{4, &address};
         ASSERT_EQ(mdb_del(db.txn(), db.table("addresses", MDB_INTEGERKEY), &a, nullptr), 0);
       },
       "key 0 entry 523030303037: holds record 7, which has no address\n"},
      {"a record under key 0 holding another address",
       [](Lmdb& db, uint32_t) {
         change_value(db, db.table("key0"), key(k7), 0, address_bytes(99999));
       },
       "address 7: names key 0 entry 523030303037, which holds record 99999\n"
       "key 0 entry 523030303037: holds record 99999, which has no address\n"
       "record 7: holds 0 bytes, less than its header\n"
       "key 1 entry 473030300000000000000007: names record 7, which is not there\n"},
      {"an address leading to another record",
       [](Lmdb& db, uint32_t address) {
         change_value(db, db.table("addresses", MDB_INTEGERKEY), MDB_val{4, &address}, 1, k8);
       },
       "address 7: names key 0 entry 523030303038, which holds record 8\n"
       "key 0 entry 523030303037: holds record 7, whose address leads elsewhere\n"
       "record 7: holds 0 bytes, less than its header\n"},
      {"an index entry gone",
       [](Lmdb& db, uint32_t) {
         MDB_val k = key(g7);
         ASSERT_EQ(mdb_del(db.txn(), db.table("key1"), &k, nullptr), 0);
       },
       "record 7: is not in key 1 (its entry would be 473030300000000000000007)\n"},
      {"an index entry naming a record that is not there",
       [](Lmdb& db, uint32_t) {
         change_value(db, db.table("key1"), key(g7), 0, address_bytes(99999));
       },
       "record 7: its entry in key 1 names record 99999\n"
       "key 1 entry 473030300000000000000007: names record 99999, which is not there\n"},
      {"an index entry naming another record",
       [](Lmdb& db, uint32_t address) {
         change_value(db, db.table("key1"), key(g8), 0, address_bytes(address));
       },
       "record 8: its entry in key 1 names record 7\n"
       "key 1 entry 473030310000000000000008: names record 7, whose key 1 is "
       "473030300000000000000007\n"},
  };
  check_cases([&](int n) { return make_file("DAMAGED" + std::to_string(n) + ".DAT", 40); }, k7,
              cases);
}

// Records under their addresses, each key's entries naming addresses.
TEST_F(DamageOnLmdbTest, DamageToAFileOfTheFirstLayoutIsFoundAndSaidWhere) {
  if (sizeof(void*) != 8) GTEST_SKIP() << "the kept file is of a 64-bit build";
  // Record A0000007 of the fixture (layout_fixture.h) is at address 4,
  // A0000008 at address 12.
  const std::vector<DamageCase> cases = {
      {"a record's byte changed",
       [](Lmdb& db, uint32_t address) {
         change_value(db, db.table("records", MDB_INTEGERKEY), MDB_val{4, &address}, -1, "y");
       },
       "record 4: its checksum does not match its bytes\n"},
      {"an index entry gone",
       [](Lmdb& db, uint32_t) {
         std::string key = "A0000007";
         MDB_val k{key.size(), key.data()};
         ASSERT_EQ(mdb_del(db.txn(), db.table("key0"), &k, nullptr), 0);
       },
       "record 4: is not in key 0 (its entry would be 4130303030303037)\n"},
      {"an index entry naming a record that is not there",
       [](Lmdb& db, uint32_t) {
         std::string key = "A0000007";
         uint32_t nowhere = 99999;
         MDB_val k{key.size(), key.data()}, v{4, &nowhere};
         ASSERT_EQ(mdb_put(db.txn(), db.table("key0"), &k, &v, 0), 0);
       },
       "record 4: its entry in key 0 names record 99999\n"
       "key 0 entry 4130303030303037: names record 99999, which is not there\n"},
      {"an index entry naming another record",
       [](Lmdb& db, uint32_t address) {
         std::string key = "A0000008";
         MDB_val k{key.size(), key.data()}, v{4, &address};
         ASSERT_EQ(mdb_put(db.txn(), db.table("key0"), &k, &v, 0), 0);
       },
       "record 12: its entry in key 0 names record 4\n"
       "key 0 entry 4130303030303038: names record 4, whose key 0 is 4130303030303037\n"},
  };
  check_cases(
      [&](int n) {
        const fs::path to = file("FIRST" + std::to_string(n) + ".DAT");
        fs::copy_file(fs::path(VELTRANO_RECMAN_FIXTURES) / "LAYOUT1.DAT", to);
        return to;
      },
      "A0000007", cases);
}

TEST_F(FileToolsOnLmdbTest, ADamagedPageIsFoundWithoutLmdbFollowingIt) {
  // A compact copy holds each record once, on a page in use.
  const fs::path source = make_file("SOURCE.DAT", 400);
  std::string sound;
  const fs::path copy = file("COPY.DAT");
  ASSERT_EQ(veltrano_recman_copy_file(source.string().c_str(), copy.string().c_str()), 0);
  {
    std::ifstream in(copy, std::ios::binary);
    sound.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const std::size_t page_size = 4096;  // LMDB's page: the system's
#ifndef _WIN32
  ASSERT_EQ(static_cast<std::size_t>(sysconf(_SC_PAGESIZE)), page_size);
#endif
  const std::size_t at = sound.find(record(123));
  ASSERT_NE(at, std::string::npos);
  const std::size_t page = at / page_size;
  // The leaf node of the record in key 0: its header (8), its key (6
  // bytes), its 4-byte address, then the stored record, whose header is 16
  // bytes with one key of duplicates.
  const std::size_t node = at - 16 - 4 - 6 - 8;
  const std::string where = "page " + std::to_string(page);
  // The page header: its number (a word of the build: 8 bytes or 4), pad,
  // flags, the free space's bounds; the nodes' places after it.
  constexpr std::size_t kWord = sizeof(std::size_t);
  constexpr std::size_t kFlags = kWord + 2, kLower = kWord + 4, kNodes = kWord + 8;
  struct Case {
    const char* name;
    std::size_t offset;  // in the page, or from the record's node when from_node
    bool from_node;
    std::vector<uint8_t> bytes;
    std::string where, what;
  };
  const Case cases[] = {
      {"the header", 0, false, std::vector<uint8_t>(kNodes, 0), where,
       "holds the header of page 0"},
      {"the page's kind", kFlags, false, {0x04, 0x00}, where, "a leaf page was expected"},
      {"the free space bounds", kLower, false, {0xf0, 0xff}, where, "its free space bounds 65520"},
      {"a node's place",
       kNodes,
       false,
       {0x05, 0x00},
       where + " entry 0",
       "lies at offset 5, outside the page's used part"},
      {"a node's key size", 6, true, {0xff, 0xff}, "", "a key of 65535 bytes runs past"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::string bytes = sound;
    const std::size_t base = c.from_node ? node : page * page_size;
    std::memcpy(&bytes[base + c.offset], c.bytes.data(), c.bytes.size());
    const fs::path path = file("PAGE" + std::to_string(++n) + ".DAT");
    {
      std::ofstream out(path, std::ios::binary | std::ios::trunc);
      out << bytes;
    }
    CheckResult result = check(path);
    EXPECT_EQ(result.status, 0);
    ASSERT_FALSE(result.problems.empty());
    if (!c.where.empty()) {
      EXPECT_EQ(result.problems[0].where, c.where) << result.text();
    }
    EXPECT_EQ(result.problems[0].where.rfind(where, 0), 0u) << result.text();
    EXPECT_NE(result.problems[0].what.find(c.what), std::string::npos) << result.text();
    // The records and indexes are not read from pages that are not sound.
    EXPECT_EQ(result.totals.records, 0u);
  }
}

TEST_F(FileToolsOnLmdbTest, AHeldFileOpensNowhereAndAnOpenFileCannotBeHeld) {
  const fs::path path = make_file("HELD.DAT", 3);
  Client c;
  ASSERT_EQ(c.open(path.filename().string()), 0);
  int handle = -1;
  EXPECT_EQ(veltrano_recman_hold_file(path.string().c_str(), &handle), 85);
  ASSERT_EQ(c.close(), 0);
  ASSERT_EQ(veltrano_recman_hold_file(path.string().c_str(), &handle), 0);
  EXPECT_EQ(c.open(path.filename().string()), 85);
  int again = -1;
  EXPECT_EQ(veltrano_recman_hold_file(path.string().c_str(), &again), 85);
  veltrano_recman_release_file(handle);
  EXPECT_EQ(c.open(path.filename().string()), 0);
  EXPECT_EQ(c.close(), 0);
}

}  // namespace
}  // namespace veltrano::recman::testing
