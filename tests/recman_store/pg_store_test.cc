// The store on a real PostgreSQL server, started by the test program itself
// (scripts/pg-server): files, the order of every kind of key as the server
// sorts the forms, duplicates, version checks, record locks between two
// sessions playing two machines, transactions, and a server restart.
#include "platform/recman/pg/pg_store.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "platform/recman/key_encoding.h"
#include "platform/recman/pg/connect.h"
#include "platform/recman/pg/pg_file_locks.h"
#include "tests/recman_store/spec_builder.h"
#include "tests/support/pg_server_environment.h"

namespace veltrano::recman::pg {
namespace {

using testing::build_spec;
using veltrano::testing::PgServer;
using veltrano::testing::PgServerEnvironment;

const auto* const kServer = ::testing::AddGlobalTestEnvironment(new PgServerEnvironment);

PgServer& server() {
  return *PgServerEnvironment::server();
}

// The schema of the running test: every test has an installation of its own.
std::string schema_of_test() {
  std::string s =
      std::string("t_") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) {
    return static_cast<char>(std::isalnum(c) ? std::tolower(c) : '_');
  });
  return s.substr(0, 48);
}

constexpr uint16_t kDup = key_flag::kDuplicates;
constexpr uint16_t kMod = key_flag::kModifiable;

// Records of 20 bytes:
//   key 0  bytes 1-4, a signed integer, unique
//   key 1  bytes 5-10 case-insensitive, with duplicates, modifiable
//   key 2  bytes 11-12 unsigned binary descending, then byte 13: with
//          duplicates, modifiable, null when all spaces
constexpr uint16_t kLength = 20;
std::vector<uint8_t> standard_spec() {
  return build_spec(
      kLength,
      {
          {{1, 4, key_flag::kExtendedType, 1}},
          {{5, 6, kDup | kMod | key_flag::kCaseInsensitive}},
          {{11, 2,
            kDup | kMod | key_flag::kBinary | key_flag::kDescending | key_flag::kNullAnySegment, 0,
            ' '},
           {13, 1, kDup | kMod | key_flag::kNullAnySegment, 0, ' '}},
      });
}

using Record = std::vector<uint8_t>;

Record make_record(int32_t id, const char* name, uint16_t code = 7, char tag = 'x') {
  Record r(kLength, '.');
  std::memcpy(&r[0], &id, 4);  // little-endian on the machines we build for
  std::memset(&r[4], ' ', 6);
  std::memcpy(&r[4], name, std::min<std::size_t>(6, std::strlen(name)));
  r[10] = static_cast<uint8_t>(code);
  r[11] = static_cast<uint8_t>(code >> 8);
  r[12] = static_cast<uint8_t>(tag);
  return r;
}

int32_t id_of(const Record& r) {
  int32_t id;
  std::memcpy(&id, r.data(), 4);
  return id;
}

class PgStoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VELTRANO_NEED_PG_SERVER();
    a_ = connect();
    ASSERT_TRUE(a_);
    const std::vector<uint8_t> spec = standard_spec();
    ASSERT_EQ(a_->create_file("data/people.dat", spec.data(), spec.size(), {}, &fa_),
              Status::kSuccess);
  }

  // A second session on the same installation: another machine.
  std::unique_ptr<Store> connect(bool tcp = false) {
    std::unique_ptr<Store> s;
    std::string message;
    const Status st = Store::open(tcp ? server().tcp_connection() : server().socket_connection(),
                                  schema_of_test(), &s, &message);
    EXPECT_EQ(st, Status::kSuccess) << message;
    return s;
  }

  StoredRow insert(const Record& r, int key = 0) {
    StoredRow row;
    EXPECT_EQ(a_->insert(*fa_, key, r.data(), r.size(), &row), Status::kSuccess);
    return row;
  }

  // The ids along a key, first to last and last to first.
  std::vector<int32_t> walk(Store& s, const OpenFile& f, int key, bool backwards = false) {
    std::vector<int32_t> ids;
    StoredRow row;
    Status st = backwards ? s.get_last(f, key, &row) : s.get_first(f, key, &row);
    while (st == Status::kSuccess) {
      ids.push_back(id_of(row.record));
      const KeyPosition at = row.position;
      st = backwards ? s.get_previous(f, at, &row) : s.get_next(f, at, &row);
    }
    EXPECT_EQ(st, Status::kEndOfFile);
    return ids;
  }

  std::unique_ptr<Store> a_;
  const OpenFile* fa_ = nullptr;
};

TEST(PgServerTest, ServesTheSocketAndTheLoopbackPortAsAnUnprivilegedUser) {
  VELTRANO_NEED_PG_SERVER();
  for (const std::string& conninfo : {server().socket_connection(), server().tcp_connection()}) {
    SCOPED_TRACE(conninfo);
    std::unique_ptr<Connection> c;
    std::string message;
    ASSERT_EQ(Connection::open(conninfo, &c, &message), Status::kSuccess) << message;
    Result r;
    ASSERT_EQ(c->exec("SELECT current_setting('synchronous_commit')", &r), Status::kSuccess);
    EXPECT_STREQ(PQgetvalue(r.get(), 0, 0), "on");
  }
  struct stat st {};
  ASSERT_EQ(stat((server().folder() / "data").c_str(), &st), 0);
  EXPECT_NE(st.st_uid, 0u) << "the cluster belongs to root";
  if (geteuid() != 0) {
    EXPECT_EQ(st.st_uid, geteuid());
  }
  // The password is in libpq's password file only, readable by its owner.
  struct stat pw {};
  ASSERT_EQ(stat((server().folder() / "pgpass").c_str(), &pw), 0);
  EXPECT_EQ(pw.st_mode & 077, 0u);
  // Without the password file the port refuses.
  std::unique_ptr<Connection> c;
  std::string refused = server().tcp_connection();
  refused = refused.substr(0, refused.find(" passfile=")) + " passfile=/nonexistent";
  EXPECT_EQ(Connection::open(refused, &c), server_status::kSessionInvalid);
}

// A session is bounded where the connection text says nothing (a server
// machine that vanishes ends a call with a status, not after the system's
// TCP timeout of minutes), and what the text says wins, in both its forms.
TEST(PgServerTest, ConnectionsAreBoundedUnlessTheirTextSaysOtherwise) {
  VELTRANO_NEED_PG_SERVER();
  const std::string tcp = server().tcp_connection();
  struct Case {
    std::string conninfo;
    std::map<std::string, std::string> expected;
  };
  const Case cases[] = {
      {tcp,
       {{"connect_timeout", "10"},
        {"keepalives", "1"},
        {"keepalives_idle", "10"},
        {"keepalives_interval", "5"},
        {"keepalives_count", "3"},
        {"tcp_user_timeout", "30000"}}},
      {tcp + " connect_timeout=3 tcp_user_timeout=5000",
       {{"connect_timeout", "3"}, {"tcp_user_timeout", "5000"}, {"keepalives_idle", "10"}}},
      {server().socket_connection() + " keepalives=0", {{"keepalives", "0"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.conninfo);
    PGconn* conn = veltrano::recman::pg::connect_bounded(c.conninfo);
    ASSERT_NE(conn, nullptr);
    EXPECT_EQ(PQstatus(conn), CONNECTION_OK) << PQerrorMessage(conn);
    std::map<std::string, std::string> in_use;
    PQconninfoOption* options = PQconninfo(conn);
    for (PQconninfoOption* o = options; o != nullptr && o->keyword != nullptr; ++o)
      if (o->val != nullptr) in_use[o->keyword] = o->val;
    PQconninfoFree(options);
    PQfinish(conn);
    for (const auto& [keyword, value] : c.expected) EXPECT_EQ(in_use[keyword], value) << keyword;
  }
}

// A program that dies without stopping its server (a crash) leaves none
// running: the watcher that pg-server started for it stops it.
TEST(PgServerTest, TheServerOfAProgramThatDiesIsStopped) {
  VELTRANO_NEED_PG_SERVER();
  int fds[2];
  ASSERT_EQ(pipe2(fds, O_CLOEXEC), 0);
  const pid_t child = fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    close(fds[0]);
    auto* own = new PgServer;  // never stopped, never removed
    const std::string line = own->state() == PgServer::State::kRunning
                                 ? own->folder().string()
                                 : std::string("failed: ") + own->reason();
    (void)!write(fds[1], line.data(), line.size());
    _exit(0);
  }
  close(fds[1]);
  std::string folder;
  char buffer[256];
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) folder.append(buffer, n);
  close(fds[0]);
  int status = 0;
  waitpid(child, &status, 0);
  ASSERT_EQ(folder.rfind('/', 0), 0u) << folder;
  const std::filesystem::path pid_file = std::filesystem::path(folder) / "data" / "postmaster.pid";
  // Up to a minute for the watcher to notice and the server to go.
  bool gone = false;
  for (int i = 0; i < 600 && !gone; ++i) {
    gone = !std::filesystem::exists(pid_file);
    if (!gone) usleep(100 * 1000);
  }
  EXPECT_TRUE(gone) << "the server in " << folder << " still runs";
  std::error_code ec;
  std::filesystem::remove_all(folder, ec);
}

// Without the server's programs the script says so with its own status,
// which the tests turn into a skip (a failure on CI).
TEST(PgServerTest, MissingProgramsAreToldApart) {
  veltrano::testing::TemporaryFolder folder("veltrano-pg-missing");
  const std::string line = std::string("VELTRANO_PG_BIN_DIR=/nonexistent bash '") +
                           VELTRANO_PG_SERVER_SCRIPT + "' start '" + folder.path().string() +
                           "' 2>/dev/null";
  const int status = std::system(line.c_str());
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 77);
  EXPECT_FALSE(std::filesystem::exists(folder.path() / "data"));
}

TEST_F(PgStoreTest, FilesAreFoundByPathFromAnotherSessionAndNeverSpliced) {
  auto b = connect(true);
  const OpenFile* fb = nullptr;
  ASSERT_EQ(b->open_file("data/people.dat", &fb), Status::kSuccess);
  EXPECT_EQ(fb->id, fa_->id);
  EXPECT_EQ(fb->spec, encode_file_spec(fa_->layout));
  EXPECT_EQ(b->open_file("data/nobody.dat", &fb), Status::kFileNotFound);
  const std::vector<uint8_t> spec = standard_spec();
  EXPECT_EQ(b->create_file("data/people.dat", spec.data(), spec.size(), {}, &fb),
            Status::kFileExists);
  // A bad spec is refused with the record manager's own status.
  std::vector<uint8_t> bad = spec;
  bad[0] = bad[1] = 0;
  EXPECT_EQ(b->create_file("data/bad.dat", bad.data(), bad.size(), {}, &fb),
            Status::kBadRecordLength);

  // Paths of any bytes are values, not SQL: quotes, a statement, non-UTF-8.
  const std::vector<std::string> paths = {"x'); DROP TABLE veltrano_files; --", "\"q\"\\ $1 %s",
                                          std::string("\xff\xfe\x00z", 4)};
  const std::vector<uint8_t> owner = {1, 2, 3};
  for (const std::string& path : paths) {
    const OpenFile* made = nullptr;
    ASSERT_EQ(a_->create_file(path, spec.data(), spec.size(), owner, &made), Status::kSuccess);
    ASSERT_EQ(b->open_file(path, &fb), Status::kSuccess);
    EXPECT_EQ(fb->id, made->id);
    EXPECT_EQ(fb->owner_hash, owner);
  }
  EXPECT_EQ(b->open_file("data/people.dat", &fb), Status::kSuccess);
}

TEST_F(PgStoreTest, KeysWalkInTheRecordManagersOrderOnTheServer) {
  // Random records; the walk along each key must match a sort by meaning,
  // duplicates in insertion order.
  std::mt19937 rng(12345);
  const char* names[] = {"adam", "ADAM", "Bea", "bea", "[x", "_y", "zed", "Zed", "", "b"};
  std::vector<Record> records;
  for (int i = 0; i < 200; ++i) {
    const int32_t id = static_cast<int32_t>(rng()) / (i % 3 == 0 ? 1 : 65536);
    const uint16_t code = static_cast<uint16_t>(rng() % 4 == 0 ? 0x2020 : rng() % 600);
    Record r = make_record(id, names[rng() % 10], code, "a b"[rng() % 3]);
    StoredRow row;
    const Status st = a_->insert(*fa_, 1, r.data(), r.size(), &row);
    if (st == Status::kDuplicateKey) continue;  // the same id twice
    ASSERT_EQ(st, Status::kSuccess);
    records.push_back(r);
  }
  auto b = connect(true);
  const OpenFile* fb = nullptr;
  ASSERT_EQ(b->open_file("data/people.dat", &fb), Status::kSuccess);
  for (int key = 0; key < 3; ++key) {
    SCOPED_TRACE("key " + std::to_string(key));
    const KeyLayout& k = fa_->layout.keys[key];
    std::vector<Record> expected;
    for (const Record& r : records)
      if (!k.is_null(r.data())) expected.push_back(r);
    std::stable_sort(expected.begin(), expected.end(), [&](const Record& x, const Record& y) {
      std::vector<uint8_t> vx(k.length), vy(k.length);
      k.value_from_record(x.data(), vx.data());
      k.value_from_record(y.data(), vy.data());
      return compare_key_values(k, vx.data(), vy.data()) < 0;
    });
    std::vector<int32_t> ids;
    for (const Record& r : expected) ids.push_back(id_of(r));
    EXPECT_EQ(walk(*b, *fb, key), ids);
    std::reverse(ids.begin(), ids.end());
    EXPECT_EQ(walk(*b, *fb, key, true), ids);
  }
  // Get equal finds the first of a group of duplicates, case folded.
  StoredRow row;
  std::vector<uint8_t> value(6, ' ');
  std::memcpy(value.data(), "BEA", 3);
  const Status st = b->get_equal(*fb, 1, value.data(), &row);
  const auto first_bea = std::find_if(records.begin(), records.end(), [](const Record& r) {
    return strncasecmp(reinterpret_cast<const char*>(&r[4]), "bea   ", 6) == 0;
  });
  if (first_bea == records.end()) {
    EXPECT_EQ(st, Status::kKeyNotFound);
  } else {
    ASSERT_EQ(st, Status::kSuccess);
    EXPECT_EQ(id_of(row.record), id_of(*first_bea));
  }
}

TEST_F(PgStoreTest, ARecordWhoseDuplicateKeyChangesGoesToTheEndOfItsNewGroup) {
  insert(make_record(1, "smith"));
  const StoredRow second = insert(make_record(2, "jones"));
  insert(make_record(3, "smith"));
  insert(make_record(4, "jones"));
  EXPECT_EQ(walk(*a_, *fa_, 1), (std::vector<int32_t>{2, 4, 1, 3}));

  // 2 becomes a smith: after 1 and 3, though its address is lower.
  StoredRow row;
  Record changed = make_record(2, "SMITH");
  ASSERT_EQ(a_->update(*fa_, second.address, 1, 1, changed.data(), changed.size(), &row),
            Status::kSuccess);
  EXPECT_EQ(row.version, 2u);
  EXPECT_EQ(walk(*a_, *fa_, 1), (std::vector<int32_t>{4, 1, 3, 2}));
  // An update that keeps the value keeps the place.
  Record same = make_record(2, "smith", 9);
  ASSERT_EQ(a_->update(*fa_, second.address, 2, 1, same.data(), same.size(), &row),
            Status::kSuccess);
  EXPECT_EQ(walk(*a_, *fa_, 1), (std::vector<int32_t>{4, 1, 3, 2}));
  // Next from the position that the update returned: the end.
  EXPECT_EQ(a_->get_next(*fa_, row.position, &row), Status::kEndOfFile);
}

TEST_F(PgStoreTest, UpdateAndDeleteCheckTheVersionSeenAcrossSessions) {
  const StoredRow first = insert(make_record(1, "ann"));
  insert(make_record(2, "bob"));
  auto b = connect();
  const OpenFile* fb = nullptr;
  ASSERT_EQ(b->open_file("data/people.dat", &fb), Status::kSuccess);
  StoredRow seen_by_b;
  std::vector<uint8_t> id(4);
  const int32_t one = 1;
  std::memcpy(id.data(), &one, 4);
  ASSERT_EQ(b->get_equal(*fb, 0, id.data(), &seen_by_b), Status::kSuccess);
  EXPECT_EQ(seen_by_b.address, first.address);

  StoredRow row;
  Record r = make_record(1, "anne");
  ASSERT_EQ(a_->update(*fa_, first.address, 1, 0, r.data(), r.size(), &row), Status::kSuccess);
  // b saw version 1: both of its writes meet 80, and change nothing.
  Record rb = make_record(1, "bert");
  EXPECT_EQ(b->update(*fb, seen_by_b.address, seen_by_b.version, 0, rb.data(), rb.size(), &row),
            Status::kConflict);
  EXPECT_EQ(b->erase(*fb, seen_by_b.address, seen_by_b.version), Status::kConflict);
  ASSERT_EQ(b->get_direct(*fb, first.address, 1, &row), Status::kSuccess);
  EXPECT_EQ(row.record, r);
  EXPECT_EQ(row.version, 2u);

  // The fixed key 0 may not change: 10, the record as it was.
  Record moved = make_record(7, "anne");
  EXPECT_EQ(b->update(*fb, first.address, 2, 0, moved.data(), moved.size(), &row),
            Status::kKeyNotModifiable);
  Record clash = make_record(2, "anne");
  EXPECT_EQ(a_->insert(*fa_, 0, clash.data(), clash.size(), &row), Status::kDuplicateKey);

  // a deletes it; b's writes now meet 82, and the address is not given again.
  ASSERT_EQ(a_->erase(*fa_, first.address, 2), Status::kSuccess);
  EXPECT_EQ(b->update(*fb, first.address, 2, 0, r.data(), r.size(), &row), Status::kLostPosition);
  EXPECT_EQ(b->erase(*fb, first.address, 2), Status::kLostPosition);
  EXPECT_EQ(b->get_direct(*fb, first.address, 0, &row), Status::kInvalidRecordAddress);
  const StoredRow again = insert(make_record(1, "ann"));
  EXPECT_GT(again.address, first.address);
}

TEST_F(PgStoreTest, NextAndPreviousFindTheNeighboursOfADeletedPosition) {
  insert(make_record(10, "a"));
  const StoredRow middle = insert(make_record(20, "b"));
  insert(make_record(30, "c"));
  ASSERT_EQ(a_->erase(*fa_, middle.address, 1), Status::kSuccess);
  StoredRow row;
  ASSERT_EQ(a_->get_next(*fa_, middle.position, &row), Status::kSuccess);
  EXPECT_EQ(id_of(row.record), 30);
  ASSERT_EQ(a_->get_previous(*fa_, middle.position, &row), Status::kSuccess);
  EXPECT_EQ(id_of(row.record), 10);
  // A null key keeps its record out of that key only.
  insert(make_record(40, "d", 0x2020, ' '));
  EXPECT_EQ(walk(*a_, *fa_, 2).size(), 2u);
  EXPECT_EQ(walk(*a_, *fa_, 0).size(), 3u);
}

TEST_F(PgStoreTest, RecordLocksHoldAcrossSessionsUntilUnlockOrDisconnection) {
  const StoredRow r = insert(make_record(1, "ann"));
  auto b = connect(true);
  const OpenFile* fb = nullptr;
  ASSERT_EQ(b->open_file("data/people.dat", &fb), Status::kSuccess);

  ASSERT_EQ(a_->lock_record(*fa_, r.address, 0), Status::kSuccess);
  ASSERT_EQ(a_->lock_record(*fa_, r.address, 0), Status::kSuccess);  // once is enough
  EXPECT_EQ(b->lock_record(*fb, r.address, 0), Status::kRecordLocked);
  EXPECT_EQ(b->lock_record(*fb, r.address, 50), Status::kRecordLocked);  // waited, then 84
  // Another record of the file is free.
  const StoredRow other = insert(make_record(2, "bob"));
  EXPECT_EQ(b->lock_record(*fb, other.address, 0), Status::kSuccess);

  // A wait that ends in 84 inside a transaction leaves the transaction alive.
  ASSERT_EQ(b->begin_transaction(), Status::kSuccess);
  EXPECT_EQ(b->lock_record(*fb, r.address, 20), Status::kRecordLocked);
  Record changed = make_record(2, "bobby");
  StoredRow row;
  EXPECT_EQ(b->update(*fb, other.address, 1, 0, changed.data(), changed.size(), &row),
            Status::kSuccess);
  EXPECT_EQ(b->end_transaction(), Status::kSuccess);

  // One unlock frees it (taken once above).
  ASSERT_EQ(a_->unlock_record(*fa_, r.address), Status::kSuccess);
  ASSERT_EQ(b->lock_record(*fb, r.address, 0), Status::kSuccess);
  EXPECT_EQ(a_->lock_record(*fa_, r.address, 0), Status::kRecordLocked);
  // b's session ends (its process dies or disconnects): its locks go.
  b.reset();
  EXPECT_EQ(a_->lock_record(*fa_, r.address, 1000), Status::kSuccess);
  EXPECT_EQ(a_->lock_record(*fa_, other.address, 0), Status::kSuccess);
  EXPECT_EQ(a_->unlock_all(), Status::kSuccess);
}

TEST_F(PgStoreTest, TransactionsAreAtomicAndUnseenUntilTheEnd) {
  auto b = connect(true);
  const OpenFile* fb = nullptr;
  ASSERT_EQ(b->open_file("data/people.dat", &fb), Status::kSuccess);
  EXPECT_EQ(a_->end_transaction(), server_status::kNoTransaction);
  EXPECT_EQ(a_->abort_transaction(), server_status::kNoTransaction);

  ASSERT_EQ(a_->begin_transaction(), Status::kSuccess);
  EXPECT_EQ(a_->begin_transaction(), server_status::kTransactionActive);
  insert(make_record(1, "ann"));
  insert(make_record(2, "bob"));
  // A duplicate inside answers 5 and leaves the transaction going.
  Record dup = make_record(1, "again");
  StoredRow row;
  EXPECT_EQ(a_->insert(*fa_, 0, dup.data(), dup.size(), &row), Status::kDuplicateKey);
  EXPECT_EQ(walk(*b, *fb, 0), std::vector<int32_t>{});
  ASSERT_EQ(a_->end_transaction(), Status::kSuccess);
  EXPECT_EQ(walk(*b, *fb, 0), (std::vector<int32_t>{1, 2}));

  ASSERT_EQ(a_->begin_transaction(), Status::kSuccess);
  insert(make_record(3, "cy"));
  ASSERT_EQ(a_->get_first(*fa_, 0, &row), Status::kSuccess);
  ASSERT_EQ(a_->erase(*fa_, row.address, row.version), Status::kSuccess);
  EXPECT_EQ(walk(*a_, *fa_, 0), (std::vector<int32_t>{2, 3}));
  ASSERT_EQ(a_->abort_transaction(), Status::kSuccess);
  EXPECT_EQ(walk(*a_, *fa_, 0), (std::vector<int32_t>{1, 2}));
  EXPECT_EQ(walk(*b, *fb, 0), (std::vector<int32_t>{1, 2}));
}

TEST_F(PgStoreTest, AnUpdateToATakenUniqueValueAnswers5AndTheTransactionGoesOn) {
  // A file whose unique key may change: bytes 1-4.
  const std::vector<uint8_t> spec = build_spec(kLength, {{{1, 4, kMod}}});
  const OpenFile* f = nullptr;
  ASSERT_EQ(a_->create_file("data/codes.dat", spec.data(), spec.size(), {}, &f), Status::kSuccess);
  StoredRow one, two, row;
  const Record r1 = make_record(1, "a"), r2 = make_record(2, "b"), r3 = make_record(3, "c");
  ASSERT_EQ(a_->insert(*f, 0, r1.data(), r1.size(), &one), Status::kSuccess);
  ASSERT_EQ(a_->insert(*f, 0, r2.data(), r2.size(), &two), Status::kSuccess);
  for (bool in_transaction : {false, true}) {
    SCOPED_TRACE(in_transaction ? "in a transaction" : "alone");
    if (in_transaction) {
      ASSERT_EQ(a_->begin_transaction(), Status::kSuccess);
    }
    const Record taken = make_record(1, "b");
    EXPECT_EQ(a_->update(*f, two.address, two.version, 0, taken.data(), taken.size(), &row),
              Status::kDuplicateKey);
    const Record moved = make_record(3, "b");
    ASSERT_EQ(a_->update(*f, two.address, two.version, 0, moved.data(), moved.size(), &two),
              Status::kSuccess);
    const Record back = make_record(2, "b");
    ASSERT_EQ(a_->update(*f, two.address, two.version, 0, back.data(), back.size(), &two),
              Status::kSuccess);
    if (in_transaction) {
      EXPECT_EQ(a_->end_transaction(), Status::kSuccess);
    }
  }
  EXPECT_EQ(two.version, 5u);
  EXPECT_EQ(walk(*a_, *f, 0), (std::vector<int32_t>{1, 2}));
}

// The storage interface's FileLocks on the server: two connections play two
// processes; record locks share their keys with Store::lock_record.
TEST_F(PgStoreTest, FileLocksMeetThoseOfAnotherSession) {
  std::unique_ptr<Connection> c1, c2;
  ASSERT_EQ(Connection::open(server().socket_connection(), &c1), Status::kSuccess);
  ASSERT_EQ(Connection::open(server().tcp_connection(), &c2), Status::kSuccess);
  auto one = std::make_unique<PgFileLocks>(*c1, fa_->id);
  PgFileLocks two(*c2, fa_->id);
  PgFileLocks other_file(*c2, fa_->id + 1000);

  // Shared with shared; an owner with nobody else.
  EXPECT_TRUE(one->share_file());
  EXPECT_TRUE(two.share_file());
  EXPECT_FALSE(one->own_file());
  two.release_file();
  EXPECT_TRUE(one->own_file());  // from shared to owned, alone
  EXPECT_FALSE(two.share_file());
  EXPECT_FALSE(two.own_file());
  EXPECT_TRUE(other_file.own_file());
  one->release_file();
  EXPECT_TRUE(two.own_file());
  EXPECT_FALSE(one->share_file());
  two.release_file();

  // Records: taken once, told apart from one's own, freed by unlock.
  EXPECT_TRUE(one->lock_record(7));
  EXPECT_TRUE(one->lock_record(7));
  EXPECT_FALSE(two.lock_record(7));
  EXPECT_TRUE(two.locked_elsewhere(7));
  EXPECT_FALSE(one->locked_elsewhere(7));
  EXPECT_FALSE(two.locked_elsewhere(8));
  EXPECT_TRUE(two.lock_record(0xffffffffu));  // the highest address too
  EXPECT_TRUE(one->locked_elsewhere(0xffffffffu));
  EXPECT_FALSE(other_file.locked_elsewhere(7));
  one->unlock_record(7);
  EXPECT_FALSE(two.locked_elsewhere(7));

  // The same keys as the store's record locks.
  ASSERT_EQ(a_->lock_record(*fa_, 9, 0), Status::kSuccess);
  EXPECT_TRUE(two.locked_elsewhere(9));
  EXPECT_FALSE(two.lock_record(9));
  ASSERT_EQ(a_->unlock_record(*fa_, 9), Status::kSuccess);
  EXPECT_TRUE(two.lock_record(9));
  auto b = connect();
  const OpenFile* fb = nullptr;
  ASSERT_EQ(b->open_file("data/people.dat", &fb), Status::kSuccess);
  EXPECT_EQ(b->lock_record(*fb, 9, 0), Status::kRecordLocked);

  // A session that ends takes its locks along; one whose object goes too.
  EXPECT_TRUE(one->lock_record(11));
  EXPECT_TRUE(one->share_file());
  one.reset();
  EXPECT_FALSE(two.locked_elsewhere(11));
  EXPECT_TRUE(two.own_file());
  two.release_file();
  EXPECT_TRUE(two.lock_record(12));
  // The other process dies without a release: the server drops its locks.
  Result pid;
  ASSERT_EQ(c2->exec("SELECT pg_backend_pid()", &pid), Status::kSuccess);
  ASSERT_EQ(a_->connection().exec("SELECT pg_terminate_backend($1, 30000)",
                                  Params().int4(int4_at(pid.get(), 0, 0))),
            Status::kSuccess);
  EXPECT_EQ(b->lock_record(*fb, 12, 1000), Status::kSuccess);
  EXPECT_EQ(b->lock_record(*fb, 9, 0), Status::kSuccess);
}

// Last: the server stops under a session and starts again on the same data.
TEST_F(PgStoreTest, ASessionOfAStoppedServerAnswers95AndANewOneFindsTheData) {
  insert(make_record(1, "ann"));
  server().stop();
  StoredRow row;
  Record r = make_record(2, "bob");
  EXPECT_EQ(a_->insert(*fa_, 0, r.data(), r.size(), &row), server_status::kSessionInvalid);
  EXPECT_EQ(a_->get_first(*fa_, 0, &row), server_status::kSessionInvalid);
  ASSERT_TRUE(server().start()) << server().reason();
  EXPECT_EQ(a_->get_first(*fa_, 0, &row), server_status::kSessionInvalid);  // the session is gone
  auto b = connect();
  const OpenFile* fb = nullptr;
  ASSERT_EQ(b->open_file("data/people.dat", &fb), Status::kSuccess);
  EXPECT_EQ(walk(*b, *fb, 0), std::vector<int32_t>{1});
}

}  // namespace
}  // namespace veltrano::recman::pg
